/*
 * Pastes through a uinput virtual keyboard: each post call first reads the keymap through layout_
 * and hands the compiled key places to the keyboard, so the keystrokes land where the current
 * layout puts them. The window in front comes from WaylandFrontWindow, and held modifiers come
 * from an optional evdev watcher whose descriptor a socket notifier drains.
 */
#include "app/dictation/UinputPasteInput.hpp"

#include "platform/input/InputError.hpp"
#include "platform/input/Keys.hpp"
#include "platform/input/SeatKeymap.hpp"

#include <QSocketNotifier>

namespace parlino {

UinputPasteInput::UinputPasteInput(std::unique_ptr<platform::input::UinputKeyboard> keyboard,
                                   std::optional<platform::input::EvdevKeyWatcher::Options> heldKeys, Layout layout,
                                   WaylandFrontWindow& front, QObject* parent)
    : QObject(parent)
    , layout_(layout ? std::move(layout) : Layout([]() -> std::optional<std::string> {
                  try {
                      return platform::input::SeatKeymap::read();
                  } catch (const platform::input::InputError&) {
                      return std::nullopt;
                  }
              }))
    , front_(front)
    , keyboard_(std::move(keyboard))
{
    // Without watcher options no watcher is made, and heldModifiers reports none.
    if (!heldKeys) {
        return;
    }
    try {
        heldKeys_ = std::make_unique<platform::input::EvdevKeyWatcher>(platform::input::EvdevKeyWatcher::Handlers {}, *heldKeys);
    } catch (const platform::input::InputError&) {
        // A watcher that cannot be opened is left out the same way, and no notifier is made.
        return;
    }
    // The notifier drains the watcher whenever its descriptor is readable, keeping its modifier
    // state current between pastes.
    notifier_ = std::make_unique<QSocketNotifier>(heldKeys_->fd(), QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { heldKeys_->dispatch(); });
}

UinputPasteInput::~UinputPasteInput()
{
    // The notifier goes before the watcher that owns the descriptor it watches.
    notifier_.reset();
}

std::optional<platform::input::FrontWindow> UinputPasteInput::frontmost()
{
    return front_.current();
}

bool UinputPasteInput::activate(platform::input::WindowId window)
{
    return front_.activate(window);
}

unsigned UinputPasteInput::heldModifiers()
{
    if (!heldKeys_) {
        return 0;
    }
    // Draining pending events first makes the answer reflect this moment rather than the last
    // event-loop pass.
    heldKeys_->dispatch();
    // The lock bit is masked out, so Caps Lock never counts as a held modifier.
    return heldKeys_->modifiers() & ~platform::input::modifier::lock;
}

void UinputPasteInput::followLayout()
{
    // Read afresh each time: the user may have switched layouts since.
    const auto text = layout_();
    // When no keymap could be read, nothing is passed on to useLayout.
    keyboard_->useLayout(text ? platform::input::KeymapPlaces::compile(*text) : std::nullopt);
}

void UinputPasteInput::postPaste()
{
    followLayout();
    keyboard_->postPaste();
}

void UinputPasteInput::postTerminalPaste()
{
    followLayout();
    keyboard_->postTerminalPaste();
}

void UinputPasteInput::postReturn()
{
    followLayout();
    keyboard_->postReturn();
}

} // namespace parlino
