#pragma once

#include "platform/portal/PortalRequest.hpp"
#include "platform/portal/PortalSession.hpp"

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace platform::portal {

// A keyboard lent by the desktop (org.freedesktop.portal.RemoteDesktop) and, where the desktop
// offers it, the clipboard of the same session (org.freedesktop.portal.Clipboard). The desktop asks
// the user the first time; the restore token it hands back lets a later start go through without
// asking. Every step is asynchronous and has a time limit; a portal that is missing, says no or stays
// silent ends in onFailed with a phrase for the settings status.
class RemoteDesktopPortal final : public QObject {
    Q_OBJECT

public:
    struct Handlers {
        // The keyboard may be used; `clipboard` says whether the session's clipboard may be set.
        std::function<void(bool clipboard)> onStarted;
        // A token for the next start; keep it.
        std::function<void(const QString& token)> onRestoreToken;
        // After it, the session is gone; start() starts a new one.
        std::function<void(const QString& reason)> onFailed;
    };

    // A key going down or up, by its keysym, or by its Linux input event code (KEY_*) where
    // `keycode` is set: the desktop types a keysym only through a key of its current layout.
    struct KeyEvent {
        int keysym = 0;
        bool pressed = false;
        int keycode = 0;
        bool operator==(const KeyEvent&) const = default;
    };
    // Why keys were not typed; empty when they were.
    using KeysDone = std::function<void(const QString& failure)>;

    static constexpr std::chrono::milliseconds sessionLimit {10'000};
    // How long one key event may wait for the desktop's answer.
    static constexpr std::chrono::milliseconds keyLimit {2'000};
    // Starting may wait for the user to answer the desktop's question.
    static constexpr std::chrono::milliseconds startLimit {120'000};

    RemoteDesktopPortal(QDBusConnection bus, Schedule schedule, Handlers handlers, QObject* parent = nullptr);
    ~RemoteDesktopPortal() override;

    // Starts a session in place of the running one. `restoreToken` empty: the desktop asks.
    void start(const QString& restoreToken, bool withClipboard);
    void close();
    bool isStarted() const { return started_; }
    bool hasClipboard() const { return clipboard_; }

    // Sends `keys` in order, each once the desktop has answered the one before (the portal passes
    // calls on as they come, so keys sent at once may arrive in another order), after every run
    // asked for before. A key the desktop refuses or leaves unanswered ends the run and every run
    // waiting behind it: the keys pressed so far are released, and each run's `done` gets the
    // reason. Nothing runs after the session closes.
    void sendKeys(std::vector<KeyEvent> keys, KeysDone done);
    // Keys are out or waiting to go.
    bool isTyping() const { return keyInFlight_ != 0 || !keyRuns_.empty(); }
    // Offers `text` as the session's clipboard; the desktop fetches it when something pastes.
    void setClipboardText(const QString& text);

private slots:
    void onSessionClosed(const QVariantMap& details, const QDBusMessage& message);
    void onSelectionTransfer(const QDBusObjectPath& session, const QString& mimeType, uint serial);

private:
    void call(const QString& interface, const QString& method, QVariantList arguments, std::function<void(const PortalAnswer&)> then,
              std::chrono::milliseconds limit);
    void fail(const QString& reason);
    void notifyWriteDone(uint serial, bool success);
    void sendNextKey();
    void keyAnswered(quint64 call, KeyEvent key, const QString& error);
    // Drops every run waiting and releases the keys still down; returns the dropped runs' callbacks.
    std::vector<KeysDone> abandonKeys();

    class Writer;
    struct KeyRun {
        std::vector<KeyEvent> keys;
        std::size_t next = 0;
        KeysDone done;
    };

    QDBusConnection bus_;
    Schedule schedule_;
    Handlers handlers_;
    PortalSession session_;
    quint64 attempt_ = 0;
    bool started_ = false;
    bool clipboard_ = false;
    QByteArray selection_;
    std::map<uint, std::unique_ptr<Writer>> writers_;
    std::deque<KeyRun> keyRuns_;
    // The key event the desktop has not answered yet; 0 while none is out.
    quint64 keyInFlight_ = 0;
    quint64 keyCalls_ = 0;
    // The releases of the keys the desktop took a press of and no release yet, in press order.
    std::vector<KeyEvent> keysDown_;
};

} // namespace platform::portal
