/*
 * Binds the hotkey as a global shortcut through the portal and turns the desktop's activation
 * signals into single presses. grab converts the key into the portal's trigger notation, and it
 * opens a session only when none is open. ungrab defers the close to the next event-loop turn. A
 * counter bumped by both calls lets a later grab cancel that pending close. Activations are
 * filtered, so presses the desktop repeats while the keys are held call onPressed_ once.
 */
#include "app/dictation/PortalHotkeyInput.hpp"

#include "platform/input/Keys.hpp"

#include <QTimer>
#include <X11/Xlib.h>

#include <stdexcept>

namespace parlino {

namespace keysym = platform::input::keysym;
namespace modifier = platform::input::modifier;

PortalHotkeyInput::PortalHotkeyInput(QDBusConnection bus, Clock& clock, QObject* parent)
    : QObject(parent)
    , bus_(std::move(bus))
    , clock_(clock)
{
}

PortalHotkeyInput::~PortalHotkeyInput() = default;

QString PortalHotkeyInput::triggerOf(platform::input::Keysym key, unsigned xModifiers)
{
    // A shortcut made of a modifier alone is refused here, before any session is touched, so the
    // caller hears of it at once.
    constexpr platform::input::Keysym modifierKeys[] {keysym::shiftLeft, keysym::shiftRight, keysym::controlLeft,
                                                      keysym::controlRight, keysym::capsLock, keysym::altLeft,
                                                      keysym::altRight, keysym::superLeft, keysym::superRight, keysym::altGr};
    for (const auto modifierKey : modifierKeys) {
        if (key == modifierKey) {
            throw std::invalid_argument("a lone modifier key cannot be bound as a desktop shortcut");
        }
    }
    const char* name = XKeysymToString(key);
    if (!name) {
        throw std::invalid_argument("the key has no name a desktop shortcut could use");
    }
    QString trigger;
    // Modifiers are written in this fixed order: Control and Shift with k give "CTRL+SHIFT+k".
    // Mask bits other than these four are left out.
    for (const auto& [mask, word] : {std::pair {modifier::control, "CTRL"}, std::pair {modifier::mod1, "ALT"},
                                     std::pair {modifier::shift, "SHIFT"}, std::pair {modifier::mod4, "LOGO"}}) {
        if (xModifiers & mask) {
            trigger += QString::fromLatin1(word) + QLatin1Char('+');
        }
    }
    return trigger + QString::fromLatin1(name);
}

void PortalHotkeyInput::grab(platform::input::Keysym key, unsigned xModifiers)
{
    const QString trigger = triggerOf(key, xModifiers);
    grabbed_ = true;
    // Bumping the counter makes a close queued by an earlier ungrab see a newer count and do
    // nothing.
    ++ungrabs_;
    // An open session keeps the binding it was made with, so a different key passed here reaches
    // the desktop only after the session is closed and made again.
    if (portal_ && portal_->isOpen()) {
        return;
    }
    failure_.clear();
    portal_ = std::make_unique<platform::portal::GlobalShortcutsPortal>(
        bus_,
        [this](std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
            clock_.schedule(delay, context, std::move(action));
        },
        platform::portal::GlobalShortcutsPortal::Handlers {
            .onActivated = [this](const QString& id, quint64) {
                if (id != QLatin1String(shortcutId)) {
                    return;
                }
                const auto now = clock_.now();
                // Once a release has been seen the desktop is known to send them, so any press
                // while held is a repeat. Until then, presses within repeatGap of the last one
                // count as repeats: presses at 0 ms and 400 ms with no release run the action
                // once.
                const bool repeated = held_ && (sendsReleases_ || now - lastActivated_ < repeatGap);
                lastActivated_ = now;
                held_ = true;
                // Presses while ungrabbed still update held_ and the time, so repeat detection
                // stays right when the hotkey is grabbed again.
                if (!repeated && grabbed_ && onPressed_) {
                    onPressed_();
                }
            },
            .onDeactivated = [this](const QString& id, quint64) {
                if (id == QLatin1String(shortcutId)) {
                    held_ = false;
                    sendsReleases_ = true;
                }
            },
            .onFailed = [this](const QString& reason) { failure_ = reason; },
        });
    portal_->bind(QString::fromLatin1(sessionToken), {{QString::fromLatin1(shortcutId), QStringLiteral("Start or stop recording"), trigger}});
}

void PortalHotkeyInput::ungrab()
{
    grabbed_ = false;
    // Closed unless grabbed again on this turn: a session closed and opened again under the same
    // name at once may lose its bindings to the closing one.
    QTimer::singleShot(0, this, [this, ungrab = ++ungrabs_] {
        // Only the close queued by the latest ungrab, with no grab since, drops the portal and
        // thus ends the session.
        if (ungrab == ungrabs_ && !grabbed_) {
            portal_.reset();
        }
    });
}

} // namespace parlino
