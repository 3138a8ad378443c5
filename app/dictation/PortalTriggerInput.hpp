#pragma once

#include "app/dictation/Clock.hpp"
#include "app/dictation/TriggerInput.hpp"
#include "app/dictation/WaylandFrontWindow.hpp"
#include "platform/portal/GlobalShortcutsPortal.hpp"

#include <QObject>

#include <memory>
#include <optional>

namespace parlino {

// The push-to-talk triggers through the desktop's global shortcuts: a "Dictate" shortcut bound in
// the desktop's own settings stands in for the Right Ctrl hold, so its thresholds and its setting
// apply. A held shortcut is a held key: the Activated signals the desktop repeats while the keys are
// held are that one press, and Deactivated is the release. Where the desktop sends no releases, the
// next press ends the dictation; a release that comes with the press (a desktop that cannot see
// releases) latches the same way, until the desktop has shown it reports real ones.
// Lone modifiers and lock keys cannot be bound as shortcuts, so Right Shift and Caps Lock stay
// silent here. The window in front is WaylandFrontWindow's, as for every Wayland road. Main thread
// only.
//
// The session outlives a restart of the tap (the manager starts it afresh a second after creation),
// since a desktop may still be tearing down a closed session's bindings while a new one with the
// same name binds them.
class PortalTriggerInput final : public QObject, public TriggerInput {
    Q_OBJECT

public:
    static constexpr const char* shortcutId = "dictate";
    // Names the session and the desktop's record of its bindings, the same at every start.
    static constexpr const char* sessionToken = "parlino_dictation";
    static constexpr const char* preferredTrigger = "CTRL+ALT+d";
    // A release sooner than this after its press is the desktop's own, not the user's.
    static constexpr Clock::Duration tapLimit {300};
    // Presses closer together than this while the shortcut is down are the desktop repeating it.
    static constexpr Clock::Duration repeatGap {1000};

    // The clock times the presses and the portal's time limits.
    PortalTriggerInput(QDBusConnection bus, Clock& clock, WaylandFrontWindow& front = WaylandFrontWindow::shared(),
                       QObject* parent = nullptr);
    ~PortalTriggerInput() override;

    std::string missing() override;
    // Binds the shortcut; the desktop may ask first. Failures arrive later through onBroken.
    void startTap(Handlers handlers) override;
    void stopTap() override;
    bool isTapRunning() const override;
    std::vector<platform::input::Keysym> keysHeldAtStart() const override;
    bool isCapsLockOn() const override;
    std::optional<platform::input::FrontWindow> frontmost() override;
    std::string howToGrant() override;
    std::string tapName() override;
    std::string brokenReason() override;
    // What the shortcut is bound to and which triggers cannot be bound.
    std::string notice() override;
    std::string globeKeyName() override;
    // The desktop's own settings for the shortcut, while it is bound.
    bool openDesktopSettings() override;

private:
    void activated();
    void deactivated();
    void send(platform::input::KeyTapEvent::Transition transition);
    void closeUnlessRestarted(std::uint64_t stop);

    QDBusConnection bus_;
    Clock& clock_;
    WaylandFrontWindow& front_;
    Handlers handlers_;
    std::unique_ptr<platform::portal::GlobalShortcutsPortal> portal_;
    bool running_ = false;
    std::uint64_t stops_ = 0;
    QString boundTrigger_;
    std::string brokenReason_;
    bool down_ = false;
    // The press that latched, waiting for the next press to end it.
    bool latched_ = false;
    // A release came long enough after its press to be the user's.
    bool sendsReleases_ = false;
    Clock::TimePoint pressedAt_ {};
    Clock::TimePoint lastActivated_ {};
};

} // namespace parlino
