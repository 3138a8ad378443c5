#pragma once

#include "platform/input/Keys.hpp"

#include <set>
#include <string>

namespace platform::input {

// The keyboard layout a Wayland compositor gives its clients, read once over a connection of our
// own: which keysyms it has a key for in its first group, at the levels a key reaches alone, with
// Shift and with AltGr. A desktop's remote keyboard types a keysym through such a key, and cannot
// type one the layout lacks.
class SeatKeymap {
public:
    // `displayName` empty: $WAYLAND_DISPLAY. Throws InputError when no compositor answers or it
    // sends no keymap.
    explicit SeatKeymap(const std::string& displayName = {});

    bool hasKey(Keysym keysym) const { return keysyms_.contains(keysym); }

private:
    std::set<Keysym> keysyms_;
};

} // namespace platform::input
