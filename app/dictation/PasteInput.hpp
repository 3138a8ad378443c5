#pragma once

#include "platform/input/ActiveWindow.hpp"

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

namespace parlino {

// What pasting needs of the desktop: the window in front, bringing one forward, the user's held
// modifiers and the synthetic Ctrl+V, terminal paste and Return. Main thread only.
class PasteInput {
public:
    virtual ~PasteInput() = default;

    virtual std::optional<platform::input::FrontWindow> frontmost() = 0;
    // False when the window is gone.
    virtual bool activate(platform::input::WindowId window) = 0;
    // The modifier keys the user holds now, as an X modifier mask.
    virtual unsigned heldModifiers() = 0;
    // Throw std::exception when the keys cannot be typed.
    virtual void postPaste() = 0;
    // The paste of a terminal emulator, which leaves Ctrl+V to the program running in it.
    virtual void postTerminalPaste() { throw std::runtime_error("this desktop's keyboard cannot paste into a terminal"); }
    virtual void postReturn() = 0;
    // Where the keys are typed after the call has returned: how a failure found then is told.
    virtual void setOnLateFailure(std::function<void(const std::string& reason)>) {}
};

} // namespace parlino
