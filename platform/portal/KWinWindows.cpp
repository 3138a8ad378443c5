#include "platform/portal/KWinWindows.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDir>
#include <QTemporaryFile>

#include <unistd.h>

namespace platform::portal {

namespace {

constexpr const char* kwinService = "org.kde.KWin";
constexpr const char* ourInterface = "org.parlino.KWinWindows";

QDBusMessage scripting(const QString& method, const QVariantList& arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kwinService), QStringLiteral("/Scripting"),
                                                       QStringLiteral("org.kde.kwin.Scripting"), method);
    call.setArguments(arguments);
    return call;
}

QString jsString(QString text)
{
    text.replace(QLatin1Char('\\'), QLatin1String("\\\\")).replace(QLatin1Char('"'), QLatin1String("\\\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// KWin 6 renamed the scripting names of KWin 5 (clientActivated, activeClient, clientList); the
// scripts take whichever this KWin has.
const char* watchScript = R"((function () {
    function report(window) {
        if (window) {
            callDBus(%1, %2, %3, "windowActivated", String(window.internalId), String(window.resourceClass), String(window.pid));
        } else {
            callDBus(%1, %2, %3, "noWindowActive");
        }
    }
    (workspace.windowActivated || workspace.clientActivated).connect(report);
    report(workspace.activeWindow !== undefined ? workspace.activeWindow : workspace.activeClient);
})();
)";

const char* activateScript = R"((function () {
    var windows = workspace.windowList ? workspace.windowList() : workspace.clientList();
    for (var i = 0; i < windows.length; ++i) {
        if (String(windows[i].internalId) === %1) {
            if (workspace.activeWindow !== undefined) {
                workspace.activeWindow = windows[i];
            } else {
                workspace.activeClient = windows[i];
            }
        }
    }
})();
)";

} // namespace

KWinWindows::KWinWindows(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
{
    if (!bus_.isConnected()) {
        return;
    }
    // Names of this object's own, so that several programs (or objects) watch side by side.
    const QString self = QString::number(::getpid()) + QLatin1Char('_') + QString::number(quintptr(this), 16);
    const QString path = QStringLiteral("/org/parlino/KWinWindows/") + self;
    if (!bus_.registerObject(path, this, QDBusConnection::ExportScriptableSlots)) {
        return;
    }
    path_ = path;
    watchName_ = QStringLiteral("parlino_") + self + QStringLiteral("_watch");
    activateName_ = QStringLiteral("parlino_") + self + QStringLiteral("_activate_");
    // The connection that answers is the one KWin's reports come from; the watch starts once it is known.
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(scripting(QStringLiteral("isScriptLoaded"), {watchName_})), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        if (watcher->isError()) {
            return;
        }
        kwin_ = watcher->reply().service();
        run(watchName_,
            QString::fromLatin1(watchScript)
                .arg(jsString(bus_.baseService()), jsString(path_), jsString(QString::fromLatin1(ourInterface))),
            watchScript_);
    });
}

KWinWindows::~KWinWindows()
{
    if (path_.isEmpty()) {
        return;
    }
    if (watchScript_) {
        unload(watchName_);
    }
    if (activations_ > 0) {
        unload(activateName_ + QString::number(activations_));
    }
    bus_.unregisterObject(path_);
}

bool KWinWindows::activate(const QString& id)
{
    if (!watching_) {
        return false;
    }
    if (activations_ > 0) {
        unload(activateName_ + QString::number(activations_));
    }
    run(activateName_ + QString::number(++activations_), QString::fromLatin1(activateScript).arg(jsString(id)), activateScript_);
    return true;
}

void KWinWindows::run(const QString& name, const QString& script, std::unique_ptr<QTemporaryFile>& file)
{
    // KWin reads the file when the script starts, after these calls return.
    file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/parlino-kwin-XXXXXX.js"));
    if (!file->open() || file->write(script.toUtf8()) < 0 || !file->flush()) {
        return;
    }
    file->close();
    bus_.send(scripting(QStringLiteral("loadScript"), {file->fileName(), name}));
    bus_.send(scripting(QStringLiteral("start"), {}));
}

void KWinWindows::unload(const QString& name)
{
    bus_.send(scripting(QStringLiteral("unloadScript"), {name}));
}

bool KWinWindows::fromKWin()
{
    return calledFromDBus() && !kwin_.isEmpty() && message().service() == kwin_;
}

void KWinWindows::windowActivated(const QString& id, const QString& resourceClass, const QString& pid)
{
    if (!fromKWin()) {
        return;
    }
    bool known = false;
    const int number = pid.toInt(&known);
    active_ = Window {id, resourceClass, known && number > 0 ? std::optional<int>(number) : std::nullopt};
    watching_ = true;
}

void KWinWindows::noWindowActive()
{
    if (!fromKWin()) {
        return;
    }
    active_.reset();
    watching_ = true;
}

} // namespace platform::portal
