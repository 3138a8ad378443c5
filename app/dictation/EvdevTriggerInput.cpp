/*
 * Watches the evdev keyboards for two trigger keys, right Ctrl and right Shift, and reports them
 * through the handlers given to startTap; any other key press counts as other input. A
 * QSocketNotifier on the watcher's descriptor runs dispatch on the Qt event loop. dispatch feeds
 * handleKey and notices when the keyboards can no longer be read. startTap replaces any earlier
 * watch, and stopTap and the destructor tear it down.
 */
#include "app/dictation/EvdevTriggerInput.hpp"

#include "platform/input/UinputKeyboard.hpp"

#include <linux/input-event-codes.h>

#include <QSocketNotifier>

namespace parlino {

namespace keysym = platform::input::keysym;
using Transition = platform::input::KeyTapEvent::Transition;

namespace {

// Only these two key codes are triggers; every other code returns nullopt and counts as other
// input.
std::optional<platform::input::Keysym> triggerKeysym(unsigned code)
{
    switch (code) {
    case KEY_RIGHTCTRL: return keysym::controlRight;
    case KEY_RIGHTSHIFT: return keysym::shiftRight;
    default: return std::nullopt;
    }
}

} // namespace

platform::input::EvdevKeyWatcher::Options EvdevTriggerInput::standardOptions()
{
    platform::input::EvdevKeyWatcher::Options options;
    // Skips the program's own uinput keyboard, so its synthetic paste keystrokes are not read back
    // as key presses.
    options.ignoredName = platform::input::UinputKeyboard::deviceName;
    return options;
}

EvdevTriggerInput::EvdevTriggerInput(platform::input::EvdevKeyWatcher::Options options, WaylandFrontWindow& front, QObject* parent)
    : QObject(parent)
    , options_(std::move(options))
    , front_(front)
{
}

EvdevTriggerInput::~EvdevTriggerInput()
{
    stopTap();
}

std::string EvdevTriggerInput::missing()
{
    return platform::input::EvdevKeyWatcher::missing(options_);
}

std::string EvdevTriggerInput::brokenReason()
{
    const std::string missing = this->missing();
    // An empty missing() means the keyboards look readable yet reading stopped; the reason then
    // names the directory instead.
    return missing.empty() ? "the keyboards under " + options_.directory.string() + " can no longer be read" : missing;
}

void EvdevTriggerInput::startTap(Handlers handlers)
{
    // Stops first, so an earlier notifier and watcher are gone before the handlers are replaced.
    stopTap();
    handlers_ = std::move(handlers);
    watcher_ = std::make_unique<platform::input::EvdevKeyWatcher>(
        platform::input::EvdevKeyWatcher::Handlers {
            .onKey = [this](unsigned code, bool pressed, unsigned modifiers) { handleKey(code, pressed, modifiers); },
            .onCapsLock =
                [this](bool isOn) {
                    if (handlers_.onCapsLock) {
                        handlers_.onCapsLock(isOn);
                    }
                },
        },
        options_);
    // Only trigger keys already down at the start are kept; for example, a right Ctrl held when
    // startTap runs lands here, while a held letter is dropped.
    heldAtStart_.clear();
    for (const unsigned code : watcher_->keysDown()) {
        if (const auto key = triggerKeysym(code)) {
            heldAtStart_.push_back(*key);
        }
    }
    // Reset so that each new watch can report itself broken once.
    brokenReported_ = false;
    notifier_ = std::make_unique<QSocketNotifier>(watcher_->fd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { dispatch(); });
}

void EvdevTriggerInput::stopTap()
{
    // The notifier goes before the watcher, so it never watches the descriptor of a destroyed
    // watcher.
    notifier_.reset();
    watcher_.reset();
    heldAtStart_.clear();
}

bool EvdevTriggerInput::isCapsLockOn() const
{
    return watcher_ && watcher_->isCapsLockOn();
}

std::optional<platform::input::FrontWindow> EvdevTriggerInput::frontmost()
{
    return front_.current();
}

void EvdevTriggerInput::dispatch()
{
    if (!watcher_) {
        return;
    }
    watcher_->dispatch();
    // Every keyboard gone and none may be read any more (access revoked): the watch is over.
    if (watcher_ && watcher_->keyboards().empty() && !brokenReported_ && !missing().empty()) {
        brokenReported_ = true;
        // Queued, so onBroken runs after dispatch returns and the handler can stop or restart the
        // tap without destroying the watcher mid-dispatch.
        QMetaObject::invokeMethod(this, [this] {
            if (handlers_.onBroken) {
                handlers_.onBroken();
            }
        }, Qt::QueuedConnection);
    }
}

void EvdevTriggerInput::handleKey(unsigned code, bool pressed, unsigned modifiers)
{
    if (const auto key = triggerKeysym(code)) {
        if (handlers_.onKey) {
            handlers_.onKey({*key, pressed ? Transition::pressed : Transition::released, modifiers, 0});
        }
        return;
    }
    // Only presses of other keys are reported; their releases are ignored.
    if (pressed && handlers_.onOtherInput) {
        handlers_.onOtherInput();
    }
}

} // namespace parlino
