#pragma once

#include "platform/input/Keys.hpp"

#include <optional>
#include <set>
#include <string>

namespace platform::input {

// The keyboard layout a Wayland compositor gives its clients, read over a connection of our own:
// the user's layout, with which the compositor reads every keyboard's keys (a virtual one of
// /dev/uinput too). An object of it knows which keysyms the first group has a key for at the
// levels a key reaches alone, with Shift and with AltGr: a desktop's remote keyboard types a
// keysym through such a key, and cannot type one the layout lacks. Single-threaded.
class SeatKeymap {
public:
    // The layout as XKB text. `displayName` empty: $WAYLAND_DISPLAY. Nothing when the compositor
    // gives none (no keyboard on the seat); throws InputError when no compositor answers.
    static std::optional<std::string> read(const std::string& displayName = {});

    // Throws InputError when no compositor answers or it sends no keymap it can be read from.
    explicit SeatKeymap(const std::string& displayName = {});

    bool hasKey(Keysym keysym) const { return keysyms_.contains(keysym); }

private:
    std::set<Keysym> keysyms_;
};

} // namespace platform::input
