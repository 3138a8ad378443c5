/*
 * Turns the desktop's global shortcuts portal into the key tap the push-to-talk triggers expect,
 * reporting each hold of the bound shortcut as a press and release of Right Ctrl through
 * handlers_.onKey. startTap opens a GlobalShortcutsPortal session and binds one shortcut. The
 * portal's Activated and Deactivated callbacks feed activated() and deactivated(), which keep
 * down_, latched_ and sendsReleases_ and call send() for each transition. stopTap only marks the
 * tap stopped and leaves the close to a zero-delay timer, which the stops_ counter cancels when
 * another start or stop comes first.
 */
#include "app/dictation/PortalTriggerInput.hpp"

#include "platform/input/Keys.hpp"

#include <QTimer>

namespace parlino {

using Transition = platform::input::KeyTapEvent::Transition;

PortalTriggerInput::PortalTriggerInput(QDBusConnection bus, Clock& clock, WaylandFrontWindow& front, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
    , clock_(clock)
    , front_(front)
{
}

PortalTriggerInput::~PortalTriggerInput() = default;

std::string PortalTriggerInput::missing()
{
    return bus_.isConnected() ? std::string {} : std::string {"there is no D-Bus session bus to reach the desktop's portals"};
}

void PortalTriggerInput::startTap(Handlers handlers)
{
    handlers_ = std::move(handlers);
    running_ = true;
    // Bumping stops_ makes a close already scheduled by an earlier stopTap find a different count
    // and do nothing, so a restart keeps the session.
    ++stops_;
    // An open session is reused as it is: the bound trigger and the hold and latch state carry
    // over, and only the handlers change.
    if (portal_ && portal_->isOpen()) {
        return;
    }
    brokenReason_.clear();
    boundTrigger_.clear();
    down_ = false;
    latched_ = false;
    // The portal's delayed actions are scheduled on clock_, so its time limits run on the same
    // clock that times the presses.
    portal_ = std::make_unique<platform::portal::GlobalShortcutsPortal>(
        bus_, [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
            clock_.schedule(delay, context, std::move(action));
        },
        platform::portal::GlobalShortcutsPortal::Handlers {
            .onBound = [this](const QList<platform::portal::GlobalShortcutsPortal::Bound>& bound) {
                for (const auto& shortcut : bound) {
                    // Only the entry with this shortcut's id sets boundTrigger_; a bound list
                    // without it leaves the previous description in place.
                    if (shortcut.id == QLatin1String(shortcutId)) {
                        boundTrigger_ = shortcut.triggerDescription;
                    }
                }
                // notice() and globeKeyName() are built from boundTrigger_, so a new binding is
                // announced while the tap runs.
                if (running_ && handlers_.onNoticeChanged) {
                    handlers_.onNoticeChanged();
                }
            },
            .onActivated = [this](const QString& id, quint64) {
                if (id == QLatin1String(shortcutId)) {
                    activated();
                }
            },
            // The desktops' timestamps differ in their units (Plasma sends none); the clock's own time serves.
            .onDeactivated = [this](const QString& id, quint64) {
                if (id == QLatin1String(shortcutId)) {
                    deactivated();
                }
            },
            .onFailed = [this](const QString& reason) {
                // The failure is recorded even when the tap is stopped, so brokenReason() can
                // answer later; the handlers run only while running_.
                brokenReason_ = reason.toStdString();
                boundTrigger_.clear();
                if (!running_) {
                    return;
                }
                // The hold in progress ends as a release, so a running dictation stops and keeps its text.
                if (down_) {
                    // send clears down_, so the hold is over before onBroken runs.
                    send(Transition::released);
                }
                if (handlers_.onBroken) {
                    handlers_.onBroken();
                }
            },
        });
    // The session token is the same at every start, and the list binds one shortcut: its id, the
    // description "Dictate" and preferredTrigger.
    portal_->bind(QString::fromLatin1(sessionToken),
                  {{QString::fromLatin1(shortcutId), QStringLiteral("Dictate"), QString::fromLatin1(preferredTrigger)}});
}

void PortalTriggerInput::stopTap()
{
    // Clearing running_ at once makes activated(), deactivated() and the failure handler ignore
    // the portal until the deferred close runs.
    running_ = false;
    // A start on this same turn (a restart) keeps the session; otherwise it closes.
    QTimer::singleShot(0, this, [this, stop = ++stops_] { closeUnlessRestarted(stop); });
}

void PortalTriggerInput::closeUnlessRestarted(std::uint64_t stop)
{
    // stopTap also bumps stops_, so of two stops on one turn only the later one closes, and a
    // start in between cancels both.
    if (stop != stops_ || running_) {
        return;
    }
    // Dropping portal_ ends the session; the hold and latch are cleared so the next start begins
    // with no key down, while brokenReason_ is kept.
    portal_.reset();
    boundTrigger_.clear();
    down_ = false;
    latched_ = false;
}

bool PortalTriggerInput::isTapRunning() const
{
    // A portal that failed still counts as running, because portal_ stays set until the close.
    return running_ && portal_ != nullptr;
}

// Right Ctrl is reported only when down_ survived a restart, since the open session and its hold
// are reused.
std::vector<platform::input::Keysym> PortalTriggerInput::keysHeldAtStart() const
{
    // A hold that went on across a restart is still the same hold.
    return down_ ? std::vector<platform::input::Keysym> {platform::input::keysym::controlRight} : std::vector<platform::input::Keysym> {};
}

bool PortalTriggerInput::isCapsLockOn() const
{
    // Caps Lock cannot be bound as a shortcut, so its state is never reported as on.
    return false;
}

std::optional<platform::input::FrontWindow> PortalTriggerInput::frontmost()
{
    return front_.current();
}

std::string PortalTriggerInput::howToGrant()
{
    return "Allow Parlino's \"Dictate\" shortcut when the desktop asks, or set it in the desktop's keyboard shortcut settings";
}

std::string PortalTriggerInput::tapName()
{
    return "global shortcuts portal";
}

std::string PortalTriggerInput::brokenReason()
{
    return brokenReason_;
}

std::string PortalTriggerInput::notice()
{
    QString text = boundTrigger_.isEmpty()
        ? QStringLiteral("Hold the \"Dictate\" shortcut set in the desktop's keyboard settings to dictate")
        : QStringLiteral("Hold %1 (the desktop's \"Dictate\" shortcut) to dictate").arg(boundTrigger_);
    // The part about Right Shift and Caps Lock is appended in both cases.
    return (text + QStringLiteral("; Right Shift and Caps Lock cannot be bound as desktop shortcuts")).toStdString();
}

std::string PortalTriggerInput::globeKeyName()
{
    return boundTrigger_.isEmpty() ? std::string {"the \"Dictate\" shortcut"} : boundTrigger_.toStdString();
}

bool PortalTriggerInput::openDesktopSettings()
{
    // Settings open only once the portal reports the shortcut bound; before that the call returns
    // false and does nothing.
    if (!portal_ || !portal_->isBound()) {
        return false;
    }
    portal_->configure();
    return true;
}

void PortalTriggerInput::activated()
{
    if (!running_) {
        return;
    }
    const auto now = clock_.now();
    // std::exchange stores now and yields the previous activation time, so sincePrevious is the
    // gap since the last Activated, repeat or not.
    const auto sincePrevious = now - std::exchange(lastActivated_, now);
    if (!down_) {
        pressedAt_ = now;
        send(Transition::pressed);
        return;
    }
    // A latched hold ends at the next activation. Example: Activated, then Deactivated 50 ms later
    // with no real release seen yet, latches; the user's next press sends the release.
    if (latched_) {
        latched_ = false;
        send(Transition::released);
        return;
    }
    // The desktop repeats the press while the keys are held; a desktop without releases is told
    // apart by the pause before the user's next press.
    if (sendsReleases_ || sincePrevious < repeatGap) {
        return;
    }
    // Reached only when no real release has been seen. Example: activations at 0, 400 and 800 ms
    // are one hold; one at 2500 ms, 1700 ms after the last, ends it.
    send(Transition::released);
}

void PortalTriggerInput::deactivated()
{
    // A latched hold waits for a press, so releases are ignored until then.
    if (!running_ || !down_ || latched_) {
        return;
    }
    // The first release 300 ms or more after its press sets sendsReleases_; after that every
    // release ends the hold however quick, and repeated presses are always ignored.
    if (clock_.now() - pressedAt_ < tapLimit && !sendsReleases_) {
        latched_ = true;
        return;
    }
    sendsReleases_ = true;
    send(Transition::released);
}

void PortalTriggerInput::send(Transition transition)
{
    // down_ follows the transition even when no onKey handler is set.
    down_ = transition == Transition::pressed;
    if (handlers_.onKey) {
        // The time is the clock's, in milliseconds since its epoch, and the cast keeps only its
        // low 32 bits.
        const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(clock_.now().time_since_epoch());
        handlers_.onKey({platform::input::keysym::controlRight, transition, 0, static_cast<std::uint32_t>(elapsed.count())});
    }
}

} // namespace parlino
