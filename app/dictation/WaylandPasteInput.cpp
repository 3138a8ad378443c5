/*
 * Sends pastes and Returns through the compositor's virtual keyboard, keeping one VirtualKeyboard
 * across calls and building a new one after a failure. Every keystroke goes through typeWith,
 * which refuses while one of our own windows has the focus. A paste types the text from
 * textToType_ instead of the paste keys when it supplies some.
 */
#include "app/dictation/WaylandPasteInput.hpp"

#include "platform/input/InputError.hpp"
#include "platform/input/VirtualKeyboard.hpp"

namespace parlino {

WaylandPasteInput::WaylandPasteInput(std::string displayName, TextToType textToType, WaylandFrontWindow& front)
    : displayName_(std::move(displayName))
    , textToType_(std::move(textToType))
    , front_(front)
    , keyboard_(std::make_unique<platform::input::VirtualKeyboard>(displayName_))
{
}

WaylandPasteInput::~WaylandPasteInput() = default;

std::optional<platform::input::FrontWindow> WaylandPasteInput::frontmost()
{
    return front_.current();
}

bool WaylandPasteInput::activate(platform::input::WindowId window)
{
    return front_.activate(window);
}

unsigned WaylandPasteInput::heldModifiers()
{
    return 0;
}

void WaylandPasteInput::typeWith(const std::function<void(platform::input::VirtualKeyboard&)>& keys)
{
    // The check comes before any keyboard work, so no key reaches our own window; the caller gets
    // an InputError instead.
    if (WaylandFrontWindow::isOwnWindowInFront()) {
        throw platform::input::InputError("a window of Parlino's own has the focus");
    }
    try {
        // A compositor that restarted is met afresh.
        if (!keyboard_) {
            keyboard_ = std::make_unique<platform::input::VirtualKeyboard>(displayName_);
        }
        keys(*keyboard_);
    } catch (const platform::input::InputError&) {
        // The broken keyboard is dropped, so the next call builds a new one, and the same
        // exception goes on to the caller.
        keyboard_.reset();
        throw;
    }
}

void WaylandPasteInput::paste(void (platform::input::VirtualKeyboard::*keys)())
{
    // An empty textToType_ counts as nothing to type, and the paste presses the keys.
    const auto text = textToType_ ? textToType_() : std::nullopt;
    typeWith([&text, keys](platform::input::VirtualKeyboard& keyboard) {
        if (text) {
            // The text is handed over as UTF-8 from toStdString.
            keyboard.type(text->toStdString());
        } else {
            (keyboard.*keys)();
        }
    });
}

void WaylandPasteInput::postPaste()
{
    paste(&platform::input::VirtualKeyboard::postPaste);
}

void WaylandPasteInput::postTerminalPaste()
{
    paste(&platform::input::VirtualKeyboard::postTerminalPaste);
}

void WaylandPasteInput::postReturn()
{
    // Return is pressed as a key even when a paste would type text.
    typeWith([](platform::input::VirtualKeyboard& keyboard) { keyboard.postReturn(); });
}

} // namespace parlino
