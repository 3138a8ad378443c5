#pragma once

#include "app/ui/design/DesktopAppearance.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

namespace uitest {

// The settings portal as a desktop offers it, with the colour scheme the test sets.
class FakeSettingsPortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

public:
    explicit FakeSettingsPortal(QDBusConnection bus)
        : bus_(std::move(bus))
    {
    }

    bool publish()
    {
        using parlino::design::DesktopAppearance;
        return bus_.registerService(QString::fromLatin1(DesktopAppearance::portalService))
            && bus_.registerObject(QString::fromLatin1(DesktopAppearance::portalPath), this, QDBusConnection::ExportAllSlots);
    }

public slots:
    // As the portal does: the value comes wrapped in one variant more than the signal's.
    QDBusVariant Read(const QString& group, const QString& key)
    {
        if (group == QLatin1String("org.freedesktop.appearance") && key == QLatin1String("color-scheme")) {
            return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme)));
        }
        return QDBusVariant(QVariant::fromValue(QDBusVariant(QString())));
    }

public:
    void say(uint newScheme)
    {
        using parlino::design::DesktopAppearance;
        scheme = newScheme;
        QDBusMessage changed = QDBusMessage::createSignal(QString::fromLatin1(DesktopAppearance::portalPath),
            QString::fromLatin1(DesktopAppearance::settingsInterface), QStringLiteral("SettingChanged"));
        changed << QStringLiteral("org.freedesktop.appearance") << QStringLiteral("color-scheme")
                << QVariant::fromValue(QDBusVariant(newScheme));
        bus_.send(changed);
    }

    uint scheme = 0;

private:
    QDBusConnection bus_;
};

// Counts the portal's signals as they reach a connection.
class SettingChangeCount : public QObject {
    Q_OBJECT

public:
    // False when the connection would not deliver them.
    bool listen(QDBusConnection bus)
    {
        using parlino::design::DesktopAppearance;
        return bus.connect(QString::fromLatin1(DesktopAppearance::portalService),
            QString::fromLatin1(DesktopAppearance::portalPath), QString::fromLatin1(DesktopAppearance::settingsInterface),
            QStringLiteral("SettingChanged"), this, SLOT(settingChanged(QDBusMessage)));
    }

    int count = 0;

public slots:
    void settingChanged(const QDBusMessage&) { ++count; }
};

} // namespace uitest
