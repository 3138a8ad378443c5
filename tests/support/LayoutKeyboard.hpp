#pragma once

#include <memory>
#include <string>

struct zwp_virtual_keyboard_v1;

namespace platform::input {
class WaylandDisplay;
}

namespace testsupport {

// The user's own keyboard on a Wayland compositor, with a layout of the xkeyboard-config database
// ("us" with variant "dvorak", "ru", "fr", ...): its keys are pressed by position (evdev codes), and
// what they mean is the layout's business, as with a physical keyboard. A test types with it so that
// the window in front has the user's keymap, not the program's, when the program's keys arrive.
class LayoutKeyboard {
public:
    // Throws std::runtime_error when the compositor or the layout cannot be had.
    LayoutKeyboard(const std::string& displayName, const std::string& layout, const std::string& variant = {});
    ~LayoutKeyboard();
    LayoutKeyboard(const LayoutKeyboard&) = delete;
    LayoutKeyboard& operator=(const LayoutKeyboard&) = delete;

    // Presses and lets go the key with evdev code `code`; returns once the compositor has both.
    void tap(unsigned code);

private:
    std::unique_ptr<platform::input::WaylandDisplay> display_;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
};

} // namespace testsupport
