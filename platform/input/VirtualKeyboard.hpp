#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

struct zwp_virtual_keyboard_v1;

namespace platform::input {

class WaylandDisplay;

// Types into whatever has the keyboard focus on a Wayland desktop, through the compositor's virtual
// keyboard (zwp_virtual_keyboard_manager_v1), as a keyboard of our own would. Its keymap holds just
// the keys it types: Control, Shift, V and Return always, and for text each of the text's characters
// on a key of its own, so any text and any shortcut comes out whatever layout the user has. Every
// key it presses it also releases. Single-threaded.
class VirtualKeyboard {
public:
    // Keys one keymap holds; longer texts are typed a keymap at a time.
    static constexpr std::size_t keysPerKeymap = 200;

    // `displayName` empty: $WAYLAND_DISPLAY. Throws InputError when no compositor answers or it
    // offers no virtual keyboard.
    explicit VirtualKeyboard(const std::string& displayName = {});
    ~VirtualKeyboard();
    VirtualKeyboard(const VirtualKeyboard&) = delete;
    VirtualKeyboard& operator=(const VirtualKeyboard&) = delete;

    // Ctrl+V, a terminal's Ctrl+Shift+V, and Return, with no modifier of the user's. Throw
    // InputError when the compositor refuses them or has gone.
    void postPaste();
    void postTerminalPaste();
    void postReturn();
    // Types UTF-8 text character by character; a line break is Return, a tab Tab. Text holding
    // another control character throws InputError before anything is typed.
    void type(const std::string& text);

private:
    // Hands the compositor a keymap holding `keysyms`, made afresh when the last one lacks any.
    void useKeymapWith(const std::vector<std::uint32_t>& keysyms);
    void makeKeymap(const std::vector<std::uint32_t>& keysyms);
    std::uint32_t keycodeOf(std::uint32_t keysym) const;
    void tap(std::uint32_t keysym, std::initializer_list<std::uint32_t> modifiers);
    void key(std::uint32_t keycode, bool pressed);
    void setModifiers(std::uint32_t depressed);

    std::unique_ptr<WaylandDisplay> display_;
    zwp_virtual_keyboard_v1* keyboard_ = nullptr;
    std::vector<std::uint32_t> keymap_;   // the keysym on each key, from keycode 9 up
    std::string keymapText_;
    std::uint32_t controlMask_ = 0;
    std::uint32_t shiftMask_ = 0;
};

} // namespace platform::input
