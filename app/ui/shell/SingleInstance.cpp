/*
 * Decides whether this launch runs, hands over or must stop. The constructor tries to lock the
 * library folder: a primary starts listening, a secondary can call `activateRunning`, and a
 * filesystem error leaves the launch blocked with its reason. `activateRunning` keeps asking the
 * listener until it connects or the deadline passes, and records the outcome in `activation_`.
 * `showWhyNotRunning` then picks its message from `role_` and `activation_`.
 */
#include "app/ui/shell/SingleInstance.hpp"

#include "app/ui/ConsoleLog.hpp"

#include <QLocalServer>
#include <QLocalSocket>
#include <QMessageBox>
#include <QThread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace parlino {

namespace {

constexpr std::chrono::milliseconds retryPause {50};

// The same folder reached by any path, from any session and as any user, gives the same name.
std::optional<QString> socketNameOf(const std::filesystem::path& library)
{
    struct stat status {};
    // A folder that cannot be stat'ed has no name; `listen` and `activateRunning` both treat that
    // as not reachable.
    if (::stat(library.c_str(), &status) != 0) {
        return std::nullopt;
    }
    // Device and inode in hex: device 0x803 and inode 0x1a2b give "parlino-library-803-1a2b".
    return QStringLiteral("parlino-library-%1-%2")
        .arg(static_cast<qulonglong>(status.st_dev), 0, 16)
        .arg(static_cast<qulonglong>(status.st_ino), 0, 16);
}

// An abstract socket has no file permissions: only this user and root may ask for the window.
bool mayAsk(const QLocalSocket& connection)
{
    ucred peer {};
    socklen_t size = sizeof peer;
    // If the peer's credentials cannot be read, the connection is refused rather than answered.
    if (::getsockopt(static_cast<int>(connection.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
        return false;
    }
    return peer.uid == ::geteuid() || peer.uid == 0;
}

std::chrono::milliseconds leftUntil(std::chrono::steady_clock::time_point deadline)
{
    // Clamped at zero because Qt's `waitFor…` calls take -1 as "no timeout"; a deadline already
    // past must mean no wait, not an endless one.
    return std::max(std::chrono::milliseconds(0),
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()));
}

struct Asked {
    SingleInstance::Activation activation;
    QString reason;
    // Only a failed connection sets this false, and that is the one outcome `activateRunning`
    // retries.
    bool connected = true;
};

// Connects and waits for the running program's answer.
Asked ask(const QString& name, std::chrono::steady_clock::time_point deadline)
{
    using Activation = SingleInstance::Activation;
    QLocalSocket socket;
    socket.setSocketOptions(QLocalSocket::AbstractNamespaceOption);
    socket.connectToServer(name);
    if (!socket.waitForConnected(static_cast<int>(leftUntil(deadline).count()))) {
        return {Activation::unreachable, QStringLiteral("it does not listen (") + socket.errorString() + QStringLiteral(")"), false};
    }
    QByteArray heard;
    // Reads until a newline arrives. Data is collected even after a failed wait, because the peer
    // may have sent its answer and then closed.
    while (!heard.contains('\n')) {
        const bool ready = socket.waitForReadyRead(static_cast<int>(leftUntil(deadline).count()));
        heard += socket.readAll();
        if (ready || heard.contains('\n')) {
            continue;
        }
        if (socket.state() != QLocalSocket::ConnectedState) {
            return {Activation::unreachable, QStringLiteral("it closed the connection without an answer")};
        }
        // A frozen program's socket still takes the connection; only the answer shows it is alive.
        return {Activation::silent, QStringLiteral("it did not answer within ")
                + QString::number(SingleInstance::activationTimeout.count() / 1000) + QStringLiteral(" seconds")};
    }
    socket.disconnectFromServer();
    // The bytes must equal the answer exactly; extra or different bytes count as unreachable.
    if (heard != SingleInstance::answer) {
        return {Activation::unreachable, QStringLiteral("it gave a wrong answer")};
    }
    return {Activation::shown, {}};
}

void alert(const QString& objectName, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok);
    box.setObjectName(objectName);
    // Modal: returns only once the user dismisses the box.
    box.exec();
}

} // namespace

SingleInstance::SingleInstance(const std::filesystem::path& library, QObject* parent)
    : QObject(parent)
    , library_(library)
{
    try {
        // Either call may throw; the blocked role then keeps `lock_` empty and never listens.
        std::filesystem::create_directories(library);
        lock_ = platform::DirectoryLock::tryLock(library);
    } catch (const std::filesystem::filesystem_error& error) {
        role_ = Role::blocked;
        failure_ = QString::fromStdString(error.code().message());
        consoleLine(QStringLiteral("❌ Cannot make sure Parlino runs once: ") + QString::fromUtf8(error.what()));
        return;
    }
    role_ = lock_ ? Role::primary : Role::secondary;
    if (lock_) {
        listen();
    }
}

SingleInstance::~SingleInstance() = default;

void SingleInstance::listen()
{
    const auto name = socketNameOf(library_);
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::AbstractNamespaceOption);
    // A failure here is only logged: the launch still runs as primary, and later launches will
    // find it unreachable.
    if (!name || !server_->listen(*name)) {
        consoleLine(QStringLiteral("⚠️ Cannot listen for other launches: ")
            + (name ? server_->errorString() : QStringLiteral("the library folder cannot be read")));
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this] {
        bool asked = false;
        // Drains every pending connection. Only peers that pass `mayAsk` get the answer, and one
        // signal is emitted per batch however many asked.
        while (QLocalSocket* connection = server_->nextPendingConnection()) {
            if (mayAsk(*connection)) {
                connection->write(answer);
                asked = true;
            }
            connection->disconnectFromServer();
            connect(connection, &QLocalSocket::disconnected, connection, &QObject::deleteLater);
            // If the disconnect finished at once, `disconnected` was emitted before the connection
            // above was made, so the socket is deleted here instead.
            if (connection->state() == QLocalSocket::UnconnectedState) {
                connection->deleteLater();
            }
        }
        if (asked) {
            emit activationRequested();
        }
    });
}

bool SingleInstance::activateRunning(std::chrono::milliseconds within)
{
    const auto deadline = std::chrono::steady_clock::now() + within;
    const auto name = socketNameOf(library_);
    Asked asked {Activation::unreachable, QStringLiteral("its library folder cannot be read"), false};
    for (;;) {
        // Without a name the initial value stays and is not connected, so the loop keeps pausing
        // until the deadline.
        if (name) {
            asked = ask(*name, deadline);
        }
        // Not listening may be a program that took the lock a moment ago and listens next.
        if (asked.connected || std::chrono::steady_clock::now() + retryPause >= deadline) {
            break;
        }
        QThread::msleep(static_cast<unsigned long>(retryPause.count()));
    }
    activation_ = asked.activation;
    if (activation_ != Activation::shown) {
        consoleLine(QStringLiteral("❌ Parlino is already running, but its window could not be reached: ") + asked.reason);
    }
    return activation_ == Activation::shown;
}

void SingleInstance::showWhyNotRunning() const
{
    // Blocked launches get the lock-failure text with the folder path and `failure_`; every other
    // launch is told a program is already running.
    if (role_ == Role::blocked) {
        alert(QStringLiteral("cannotRunOnceAlert"), QStringLiteral("Parlino cannot start"),
            QStringLiteral("Parlino cannot lock its library folder %1 (%2), and without the lock a second Parlino "
                           "could record into it at the same time.")
                .arg(QString::fromStdString(library_.string()), failure_));
        return;
    }
    // Only a program that does not answer is said to be frozen: one that cannot be asked may be
    // recording.
    alert(QStringLiteral("alreadyRunningAlert"), QStringLiteral("Parlino is already running"),
        activation_ == Activation::silent
            ? QStringLiteral("Parlino is already running on this library, but it does not answer. Quit it, or end it in "
                             "the system monitor if it stays frozen, and open Parlino again.")
            : QStringLiteral("Parlino is already running on this library, but its window cannot be brought to the "
                             "front from here. Switch to it in the taskbar or the tray."));
}

} // namespace parlino
