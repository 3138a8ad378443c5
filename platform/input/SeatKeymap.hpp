#pragma once

#include <optional>
#include <string>

namespace platform::input {

// The keymap a Wayland compositor gives its clients for the seat's keyboard, as XKB text: the
// user's layout, with which the compositor reads every keyboard's keys, a virtual one of
// /dev/uinput too. Single-threaded.
class SeatKeymap {
public:
    // `displayName` empty: $WAYLAND_DISPLAY. Nothing when the compositor gives none (no keyboard
    // on the seat); throws InputError when no compositor answers.
    static std::optional<std::string> read(const std::string& displayName = {});
};

} // namespace platform::input
