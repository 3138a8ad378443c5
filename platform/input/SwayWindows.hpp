#pragma once

#include "platform/input/ActiveWindow.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace platform::input {

// The windows of a sway session as its IPC socket tells them: which one has the focus, with its
// process and application id, and giving the focus to one. Each call is one short conversation on
// a connection of its own, so nothing is kept between calls. Single-threaded.
class SwayWindows {
public:
    static constexpr std::chrono::milliseconds replyLimit {1000};

    // The socket $SWAYSOCK names; nothing outside a sway session.
    static std::optional<std::string> sessionSocket();

    explicit SwayWindows(std::string socketPath);

    // The window with the keyboard focus: its container id, process and application id (a native
    // window's app_id, an X11 window's WM_CLASS class). Nothing when the focus is on an empty
    // workspace. Throws InputError when sway does not answer.
    std::optional<FrontWindow> focused() const;
    // Gives the focus to the window with that container id; false when sway has no such window.
    // Throws InputError when sway does not answer.
    bool focus(WindowId window) const;

private:
    std::string request(std::uint32_t type, const std::string& payload) const;

    std::string socketPath_;
};

} // namespace platform::input
