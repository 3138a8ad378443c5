#include "app/dictation/WaylandFrontWindow.hpp"

#include "platform/input/InputError.hpp"
#include "platform/input/SwayWindows.hpp"

#include <QGuiApplication>

#include <unistd.h>

namespace parlino {

namespace {

// sway's windows when this session has them to tell; a socket that does not answer (a session
// inherited from elsewhere) leaves the plain Wayland view.
std::optional<platform::input::SwayWindows> swayWindows()
{
    const auto socket = platform::input::SwayWindows::sessionSocket();
    if (!socket) {
        return std::nullopt;
    }
    return platform::input::SwayWindows(*socket);
}

} // namespace

std::optional<platform::input::FrontWindow> WaylandFrontWindow::current()
{
    if (const auto sway = swayWindows()) {
        try {
            return sway->focused();
        } catch (const platform::input::InputError&) {
        }
    }
    if (isOwnWindowInFront()) {
        return platform::input::FrontWindow {ownWindow, static_cast<int>(::getpid())};
    }
    return platform::input::FrontWindow {anotherWindow, std::nullopt};
}

bool WaylandFrontWindow::activate(platform::input::WindowId window)
{
    if (window == anotherWindow) {
        return true;
    }
    if (const auto sway = swayWindows()) {
        try {
            return sway->focus(window);
        } catch (const platform::input::InputError&) {
        }
    }
    return false;
}

bool WaylandFrontWindow::isOwnWindowInFront()
{
    return QGuiApplication::focusWindow() != nullptr;
}

} // namespace parlino
