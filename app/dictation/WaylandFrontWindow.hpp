#pragma once

#include "platform/input/ActiveWindow.hpp"

namespace parlino {

// The window in front as a Wayland client may know it. In a sway session its IPC names the window
// with the focus and brings one forward, so the paste goes to the window that was in front when the
// trigger went down. Elsewhere a client learns only whether one of this program's own windows has
// the focus: any other is "another window", which needs no bringing forward and is in front exactly
// when ours is not. Every Wayland trigger and typing road asks here, so their windows compare.
class WaylandFrontWindow {
public:
    static constexpr platform::input::WindowId anotherWindow = 1;
    static constexpr platform::input::WindowId ownWindow = 2;

    // The window with the focus; nothing when sway shows an empty workspace. Outside sway: ours
    // (with this process's id) while a window of this program has the focus, else another.
    static std::optional<platform::input::FrontWindow> current();
    // True when the window is in front or on its way there; false when it is gone.
    static bool activate(platform::input::WindowId window);
    // Whether a window of this program has the keyboard focus, as Qt knows it without asking.
    static bool isOwnWindowInFront();
};

} // namespace parlino
