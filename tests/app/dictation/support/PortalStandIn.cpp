/*
 * Plays the org.freedesktop.portal.Desktop service on a test bus. Every method call under
 * desktopPath reaches handleMessage, which records it under a short "Interface.method" name, asks
 * a per-method script (or granted()) for an Answer, and replies. Methods on the request list get a
 * request object path at once and later a Response signal; a successful CreateSession also gets a
 * session path, remembered per interface. Clipboard.SelectionWrite hands out a pipe's write end
 * and keeps the read end by serial for readSelection. The send methods emit portal signals for the
 * desktop's side, and sync uses a signal barrier to check that a client has seen everything sent
 * before it.
 */
#include "app/dictation/support/PortalStandIn.hpp"

#include "platform/portal/GlobalShortcutsPortal.hpp"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>

#include "qtsupport/QtTestSupport.hpp"

#include <fcntl.h>
#include <unistd.h>

namespace dictationtest {

namespace {

const QString desktopPath = QStringLiteral("/org/freedesktop/portal/desktop");
// Stripped from interface names, so recorded names and script keys read like
// "GlobalShortcuts.BindShortcuts"; other interfaces, such as org.freedesktop.DBus.Properties, keep
// their full name.
const QString prefix = QStringLiteral("org.freedesktop.portal.");

// The methods that answer through a Request object.
bool answersThroughRequest(const QString& method)
{
    static const QStringList methods {
        QStringLiteral("GlobalShortcuts.CreateSession"), QStringLiteral("GlobalShortcuts.BindShortcuts"),
        QStringLiteral("GlobalShortcuts.ListShortcuts"), QStringLiteral("RemoteDesktop.CreateSession"),
        QStringLiteral("RemoteDesktop.SelectDevices"), QStringLiteral("RemoteDesktop.Start")};
    // Matched against the prefix-stripped name built in handleMessage.
    return methods.contains(method);
}

} // namespace

PortalStandIn::PortalStandIn(QDBusConnection bus)
    : bus_(std::move(bus))
{
    // SubPath sends every path below desktopPath, the request and session objects included, to
    // handleMessage. The service name is requested only if the object registered, and serving_ is
    // false if either step fails.
    serving_ = bus_.registerVirtualObject(desktopPath, this, QDBusConnection::SubPath)
               && bus_.registerService(QStringLiteral("org.freedesktop.portal.Desktop"));
}

PortalStandIn::~PortalStandIn()
{
    bus_.unregisterService(QStringLiteral("org.freedesktop.portal.Desktop"));
    bus_.unregisterObject(desktopPath, QDBusConnection::UnregisterTree);
    // The read ends kept for SelectionWrite belong to this object until now; readSelection leaves
    // them open.
    for (const auto& [serial, fd] : selectionReaders_) {
        ::close(fd);
    }
}

std::vector<QDBusMessage> PortalStandIn::calls(const QString& method) const
{
    // Copies in arrival order; empty if the method was never called.
    std::vector<QDBusMessage> found;
    for (const auto& [name, call] : calls_) {
        if (name == method) {
            found.push_back(call);
        }
    }
    return found;
}

QVariantMap PortalStandIn::options(const QDBusMessage& call, int index)
{
    const QVariant argument = call.arguments().value(index);
    // A dict from a received message arrives as a QDBusArgument and must be demarshalled, while a
    // locally built message holds a plain map. An out-of-range index gives an empty map.
    return argument.canConvert<QDBusArgument>() ? qdbus_cast<QVariantMap>(argument.value<QDBusArgument>()) : argument.toMap();
}

QString PortalStandIn::lastSession(const QString& interface) const
{
    const auto found = sessions_.find(interface);
    return found == sessions_.end() ? QString() : found->second;
}

QString PortalStandIn::introspect(const QString&) const
{
    return {};
}

bool PortalStandIn::handleMessage(const QDBusMessage& message, const QDBusConnection& connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage) {
        // Returning false leaves other message types to Qt.
        return false;
    }
    QString interface = message.interface();
    if (interface.startsWith(prefix)) {
        interface = interface.mid(prefix.size());
    }
    const QString method = interface + QLatin1Char('.') + message.member();
    // Recorded before any script runs, so failed and silent calls are counted too.
    calls_.emplace_back(method, message);

    const auto script = scripts_.find(method);
    Answer answer = script == scripts_.end() ? granted() : script->second(message);
    if (answer.kind == Answer::Kind::error) {
        // For request methods this also means no request path and no Response.
        connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"), QStringLiteral("scripted failure")));
        return true;
    }

    if (!answersThroughRequest(method)) {
        // No reply at all, so a caller blocking on the call waits out its own timeout.
        if (answer.kind == Answer::Kind::silent) {
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && message.member() == QLatin1String("Get")) {
            // Every Properties.Get answers 1u, whichever interface and property were asked.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant(1u)))));
            return true;
        }
        if (method == QLatin1String("Clipboard.SelectionWrite")) {
            int ends[2];
            if (::pipe2(ends, O_CLOEXEC) != 0) {
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"), QStringLiteral("no pipe")));
                return true;
            }
            // The read end is keyed by the serial in argument 1, for readSelection.
            selectionReaders_[message.arguments().value(1).toUInt()] = ends[0];
            connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
            ::close(ends[1]);
            return true;
        }
        connection.send(message.createReply());
        return true;
    }

    // The request object is named after the caller and its token.
    const QVariantMap callOptions = options(message, message.arguments().size() - 1);
    // A unique name such as ":1.42" becomes "1_42", giving
    // desktopPath/request/1_42/<handle_token>.
    QString sender = message.service().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString request = desktopPath + QStringLiteral("/request/%1/%2").arg(sender, callOptions.value(QStringLiteral("handle_token")).toString());
    // The request path goes back as the reply before any Response is signalled on it.
    connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
    // The caller gets its request path, but no Response ever follows.
    if (answer.kind == Answer::Kind::silent) {
        return true;
    }
    // Only a successful CreateSession without a scripted session_handle gets one, built from
    // session_handle_token; sessions_ keeps the latest per interface for lastSession.
    if (message.member() == QLatin1String("CreateSession") && answer.response == 0
        && !answer.results.contains(QStringLiteral("session_handle"))) {
        const QString session = desktopPath + QStringLiteral("/session/%1/%2").arg(sender, callOptions.value(QStringLiteral("session_handle_token")).toString());
        answer.results.insert(QStringLiteral("session_handle"), session);
        sessions_[interface] = session;
    }
    QVariantMap results;
    // Copied entry by entry into the QVariantMap that the Response signal carries.
    for (auto entry = answer.results.cbegin(); entry != answer.results.cend(); ++entry) {
        results.insert(entry.key(), entry.value());
    }
    // Sent on bus_ as a broadcast on the request path, not as a reply on the incoming connection.
    emitSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"), {answer.response, results});
    return true;
}

void PortalStandIn::emitSignal(const QString& path, const QString& interface, const QString& name, const QVariantList& arguments)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(arguments);
    // No destination is set, so any client matching the path and interface receives the signal.
    bus_.send(signal);
}

void PortalStandIn::sendActivated(const QString& session, const QString& id, quint64 timestamp)
{
    emitSignal(desktopPath, prefix + QStringLiteral("GlobalShortcuts"), QStringLiteral("Activated"),
               {QVariant::fromValue(QDBusObjectPath(session)), id, QVariant::fromValue(qulonglong(timestamp)), QVariantMap {}});
}

void PortalStandIn::sendDeactivated(const QString& session, const QString& id, quint64 timestamp)
{
    emitSignal(desktopPath, prefix + QStringLiteral("GlobalShortcuts"), QStringLiteral("Deactivated"),
               {QVariant::fromValue(QDBusObjectPath(session)), id, QVariant::fromValue(qulonglong(timestamp)), QVariantMap {}});
}

void PortalStandIn::sendShortcutsChanged(const QString& session, const QString& id, const QString& trigger)
{
    // Registers the shortcut list type before it is put in a QVariant for marshalling.
    platform::portal::registerShortcutTypes();
    const platform::portal::PortalShortcutList shortcuts {{id, {{QStringLiteral("trigger_description"), trigger}}}};
    emitSignal(desktopPath, prefix + QStringLiteral("GlobalShortcuts"), QStringLiteral("ShortcutsChanged"),
               {QVariant::fromValue(QDBusObjectPath(session)), QVariant::fromValue(shortcuts)});
}

void PortalStandIn::sendSessionClosed(const QString& session)
{
    // Closed goes out on the session's own path, unlike the other signals, which use desktopPath.
    emitSignal(session, prefix + QStringLiteral("Session"), QStringLiteral("Closed"), {QVariantMap {}});
}

void PortalStandIn::sendSelectionTransfer(const QString& session, const QString& mimeType, uint serial)
{
    emitSignal(desktopPath, prefix + QStringLiteral("Clipboard"), QStringLiteral("SelectionTransfer"),
               {QVariant::fromValue(QDBusObjectPath(session)), mimeType, serial});
}

QByteArray PortalStandIn::readSelection(uint serial)
{
    const auto reader = selectionReaders_.find(serial);
    if (reader == selectionReaders_.end()) {
        // An unknown serial gives an empty array.
        return {};
    }
    // The writer is in this process: read what is there, never wait for more.
    ::fcntl(reader->second, F_SETFL, ::fcntl(reader->second, F_GETFL) | O_NONBLOCK);
    QByteArray data;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(reader->second, buffer, sizeof buffer)) > 0) {
        data.append(buffer, count);
    }
    return data;
}

bool PortalStandIn::sync(QDBusConnection client, std::chrono::milliseconds timeout)
{
    BarrierReceiver receiver;
    const QString path = QStringLiteral("/org/parlino/test");
    const QString interface = QStringLiteral("org.parlino.Test");
    client.connect(QString(), path, interface, QStringLiteral("Barrier"), &receiver, SLOT(reach(qulonglong)));
    // A round trip to the bus makes sure its match rule is in place before the barrier goes out.
    client.interface()->isServiceRegistered(QStringLiteral("org.parlino.Nobody"));
    // Barrier numbers grow with each sync, so an older barrier still in flight cannot satisfy a
    // later wait.
    const quint64 number = ++barriers_;
    emitSignal(path, interface, QStringLiteral("Barrier"), {QVariant::fromValue(qulonglong(number))});
    const bool reached = testsupport::processEventsUntil([&] { return receiver.reached >= number; }, timeout);
    // Disconnected before the local receiver goes out of scope.
    client.disconnect(QString(), path, interface, QStringLiteral("Barrier"), &receiver, SLOT(reach(qulonglong)));
    return reached;
}

} // namespace dictationtest
