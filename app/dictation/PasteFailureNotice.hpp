#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace parlino {

// Puts a failed paste's message on the screen through the desktop's notification service
// (org.freedesktop.Notifications), where the user looks while another application is in front. A
// newer message takes the place of the one shown. The call is not waited for; without a service
// nothing shows, and the main window's own notice remains. Main thread only.
class PasteFailureNotice final : public QObject {
    Q_OBJECT

public:
    static constexpr const char* summary = "Transcript not pasted";

    explicit PasteFailureNotice(QDBusConnection bus, QObject* parent = nullptr);

    void show(const QString& message);

private:
    QDBusConnection bus_;
    // The notification shown last, which the next one replaces.
    quint32 shown_ = 0;
};

} // namespace parlino
