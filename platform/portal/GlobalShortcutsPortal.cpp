#include "platform/portal/GlobalShortcutsPortal.hpp"

#include <QDBusMessage>
#include <QDBusMetaType>

#include <algorithm>

namespace platform::portal {

namespace {

constexpr const char* shortcutsInterface = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* sessionInterface = "org.freedesktop.portal.Session";

QString what()
{
    return QStringLiteral("the desktop's global shortcuts");
}

} // namespace

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

namespace {

PortalShortcutList shortcutsIn(const QVariant& value)
{
    return value.canConvert<QDBusArgument>() ? qdbus_cast<PortalShortcutList>(value.value<QDBusArgument>()) : PortalShortcutList {};
}

} // namespace

void registerShortcutTypes()
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcutList>();
}

GlobalShortcutsPortal::GlobalShortcutsPortal(QDBusConnection bus, Schedule schedule, Handlers handlers, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
    , schedule_(std::move(schedule))
    , handlers_(std::move(handlers))
    , session_(bus_)
{
    registerShortcutTypes();
}

GlobalShortcutsPortal::~GlobalShortcutsPortal()
{
    close();
}

PortalShortcutList GlobalShortcutsPortal::asked() const
{
    PortalShortcutList list;
    for (const Shortcut& shortcut : shortcuts_) {
        QVariantMap properties {{QStringLiteral("description"), shortcut.description}};
        if (!shortcut.preferredTrigger.isEmpty()) {
            properties.insert(QStringLiteral("preferred_trigger"), shortcut.preferredTrigger);
        }
        list << PortalShortcut {shortcut.id, properties};
    }
    return list;
}

void GlobalShortcutsPortal::bind(const QString& sessionToken, QList<Shortcut> shortcuts)
{
    close();
    shortcuts_ = std::move(shortcuts);
    open_ = true;
    const quint64 attempt = attempt_;
    const QVariantMap options {{QStringLiteral("session_handle_token"), sessionToken},
                               {QStringLiteral("shortcuts"), QVariant::fromValue(asked())}};
    PortalRequest::send(bus_, QString::fromLatin1(shortcutsInterface), QStringLiteral("CreateSession"), {options},
                        sessionLimit, schedule_, this, [this, attempt](const PortalAnswer& answer) {
        if (attempt != attempt_) {
            return;
        }
        if (!answer.isGranted()) {
            fail(answer.describe(what()));
            return;
        }
        if (!session_.open(answer.results)) {
            fail(what() + QStringLiteral(" gave no session"));
            return;
        }
        session_.follow(shortcutsInterface, QStringLiteral("Activated"), this,
                        SLOT(onActivatedSignal(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        session_.follow(shortcutsInterface, QStringLiteral("Deactivated"), this,
                        SLOT(onDeactivatedSignal(QDBusObjectPath, QString, qulonglong, QVariantMap)));
        session_.follow(shortcutsInterface, QStringLiteral("ShortcutsChanged"), this, SLOT(onShortcutsChangedSignal(QDBusMessage)));
        session_.follow(sessionInterface, QStringLiteral("Closed"), this, SLOT(onSessionClosed(QVariantMap)), true);
        // Plasma 5.27 and 6.0 answer with what they bound from the options.
        if (answer.results.contains(QStringLiteral("shortcuts"))) {
            settle(attempt, shortcutsIn(answer.results.value(QStringLiteral("shortcuts"))));
            return;
        }
        const QVariantList arguments {QVariant::fromValue(QDBusObjectPath(session_.path())), QVariantMap {}};
        PortalRequest::send(bus_, QString::fromLatin1(shortcutsInterface), QStringLiteral("ListShortcuts"), arguments,
                            sessionLimit, schedule_, this, [this, attempt](const PortalAnswer& listed) {
            if (attempt != attempt_) {
                return;
            }
            if (listed.outcome == PortalAnswer::Outcome::silent) {
                fail(listed.describe(what()));
                return;
            }
            settle(attempt, shortcutsIn(listed.results.value(QStringLiteral("shortcuts"))));
        });
    });
}

void GlobalShortcutsPortal::settle(quint64 attempt, const PortalShortcutList& known)
{
    const bool allBound = std::all_of(shortcuts_.begin(), shortcuts_.end(), [&](const Shortcut& shortcut) {
        return std::any_of(known.begin(), known.end(), [&](const PortalShortcut& bound) {
            return bound.id == shortcut.id
                && !bound.properties.value(QStringLiteral("trigger_description")).toString().isEmpty();
        });
    });
    if (allBound) {
        bound_ = true;
        tell(known);
        return;
    }
    bindInSession(attempt);
}

void GlobalShortcutsPortal::bindInSession(quint64 attempt)
{
    const QVariantList arguments {QVariant::fromValue(QDBusObjectPath(session_.path())), QVariant::fromValue(asked()), QString(),
                                  QVariantMap {}};
    PortalRequest::send(bus_, QString::fromLatin1(shortcutsInterface), QStringLiteral("BindShortcuts"), arguments,
                        bindLimit, schedule_, this, [this, attempt](const PortalAnswer& answer) {
        if (attempt != attempt_) {
            return;
        }
        if (!answer.isGranted()) {
            fail(answer.describe(what()));
            return;
        }
        bound_ = true;
        tell(shortcutsIn(answer.results.value(QStringLiteral("shortcuts"))));
    });
}

void GlobalShortcutsPortal::configure()
{
    if (session_.isOpen()) {
        bindInSession(attempt_);
    }
}

void GlobalShortcutsPortal::tell(const PortalShortcutList& bound)
{
    if (!handlers_.onBound) {
        return;
    }
    QList<Bound> list;
    for (const PortalShortcut& shortcut : bound) {
        list << Bound {shortcut.id, shortcut.properties.value(QStringLiteral("trigger_description")).toString()};
    }
    handlers_.onBound(list);
}

void GlobalShortcutsPortal::close()
{
    ++attempt_;
    bound_ = false;
    open_ = false;
    session_.close();
}

void GlobalShortcutsPortal::fail(const QString& reason)
{
    close();
    if (handlers_.onFailed) {
        handlers_.onFailed(reason);
    }
}

void GlobalShortcutsPortal::onActivatedSignal(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                                              const QVariantMap&)
{
    if (bound_ && session.path() == session_.path() && handlers_.onActivated) {
        handlers_.onActivated(id, timestamp);
    }
}

void GlobalShortcutsPortal::onDeactivatedSignal(const QDBusObjectPath& session, const QString& id, qulonglong timestamp,
                                                const QVariantMap&)
{
    if (bound_ && session.path() == session_.path() && handlers_.onDeactivated) {
        handlers_.onDeactivated(id, timestamp);
    }
}

void GlobalShortcutsPortal::onShortcutsChangedSignal(const QDBusMessage& message)
{
    const QVariantList arguments = message.arguments();
    if (!bound_ || arguments.size() < 2 || arguments[0].value<QDBusObjectPath>().path() != session_.path()) {
        return;
    }
    tell(shortcutsIn(arguments[1]));
}

void GlobalShortcutsPortal::onSessionClosed(const QVariantMap&)
{
    // The desktop ended the session (the user revoked the shortcuts, or the portal restarted).
    session_.close(false);
    fail(what() + QStringLiteral(" were withdrawn by the desktop"));
}

} // namespace platform::portal
