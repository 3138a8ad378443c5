/*
 * Sends a failed paste's message to the desktop notification service as an asynchronous Notify
 * call. It keeps the id the service returns, so that the next message replaces that notification
 * instead of adding a second one.
 */
#include "app/dictation/PasteFailureNotice.hpp"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QGuiApplication>
#include <QVariantMap>

namespace parlino {

PasteFailureNotice::PasteFailureNotice(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
{
}

void PasteFailureNotice::show(const QString& message)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                       QStringLiteral("/org/freedesktop/Notifications"),
                                                       QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    const QVariantMap hints {
        {QStringLiteral("desktop-entry"), QGuiApplication::desktopFileName()},
        // Normal urgency: it should be seen, and it must not stay on screen until dismissed.
        {QStringLiteral("urgency"), QVariant::fromValue<uchar>(1)},
    };
    // The arguments follow Notify's order: the application name, then the id to replace (shown_,
    // which is 0 before any reply so the service makes a new notification), the icon, the summary
    // and the body. Then come no actions, the hints, and -1 so that the server picks how long it
    // stays.
    call << QStringLiteral("Parlino") << shown_ << QStringLiteral("parlino") << QString::fromLatin1(summary) << message
         << QStringList() << hints << qint32(-1);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
    // The reply comes later on the main thread. On an error shown_ keeps its old id. The watcher
    // is freed with deleteLater because it is still the sender of the signal being handled.
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* finished) {
        const QDBusPendingReply<quint32> reply = *finished;
        if (!reply.isError()) {
            shown_ = reply.value();
        }
        finished->deleteLater();
    });
}

} // namespace parlino
