/*
 * Answers which window is in front on Wayland by trying, in turn, sway's IPC, KWin's active-window
 * watch and Qt's own focus. KWin's string ids are mapped onto WindowId numbers kept in kwinIds_,
 * so activate can map a number back to the id KWin knows. The numbers 1 and 2 stand for another
 * window and this program's own when neither sway nor KWin answers.
 */
#include "app/dictation/WaylandFrontWindow.hpp"

#include "platform/input/InputError.hpp"
#include "platform/input/SwayWindows.hpp"
#include "platform/portal/KWinWindows.hpp"

#include <QGuiApplication>

#include <algorithm>
#include <unistd.h>

namespace parlino {

namespace {

// sway's windows when this session has them to tell; a socket that does not answer (a session
// inherited from elsewhere) leaves the plain Wayland view.
std::optional<platform::input::SwayWindows> swayWindows()
{
    // The socket is looked up on each call; no connection is kept between calls.
    const auto socket = platform::input::SwayWindows::sessionSocket();
    if (!socket) {
        return std::nullopt;
    }
    return platform::input::SwayWindows(*socket);
}

} // namespace

WaylandFrontWindow::WaylandFrontWindow(QDBusConnection bus)
    : kwin_(std::make_unique<platform::portal::KWinWindows>(std::move(bus)))
{
}

WaylandFrontWindow::~WaylandFrontWindow() = default;

WaylandFrontWindow& WaylandFrontWindow::shared()
{
    static WaylandFrontWindow* front = new WaylandFrontWindow(QDBusConnection::sessionBus());
    return *front;
}

std::optional<platform::input::FrontWindow> WaylandFrontWindow::current()
{
    // An InputError from sway falls through to KWin and then to Qt's focus.
    if (const auto sway = swayWindows()) {
        try {
            return sway->focused();
        } catch (const platform::input::InputError&) {
        }
    }
    if (kwin_->isWatching()) {
        const auto& active = kwin_->active();
        if (!active) {
            return std::nullopt;
        }
        // Past the two fixed ids.
        const auto known = kwinIds_.try_emplace(active->id, platform::input::WindowId(ownWindow + 1 + kwinIds_.size())).first;
        // The number is the one try_emplace gave the KWin id on first sight: the first id gets 3,
        // the next new one 4, and an id seen before keeps its number, since the map never shrinks.
        return platform::input::FrontWindow {known->second, active->pid, active->resourceClass.toStdString()};
    }
    if (isOwnWindowInFront()) {
        return platform::input::FrontWindow {ownWindow, static_cast<int>(::getpid())};
    }
    // Another window carries no process id.
    return platform::input::FrontWindow {anotherWindow, std::nullopt};
}

bool WaylandFrontWindow::activate(platform::input::WindowId window)
{
    // Another window is in front whenever ours is not, so there is nothing to bring forward.
    if (window == anotherWindow) {
        return true;
    }
    if (const auto sway = swayWindows()) {
        try {
            return sway->focus(window);
        } catch (const platform::input::InputError&) {
        }
    }
    // Only numbers handed out for KWin ids are found here; any other number, or an id KWin no
    // longer has, gives false.
    const auto known = std::find_if(kwinIds_.begin(), kwinIds_.end(), [window](const auto& entry) { return entry.second == window; });
    return known != kwinIds_.end() && kwin_->activate(known->first);
}

bool WaylandFrontWindow::isOwnWindowInFront()
{
    // Qt has a focus window only while one of this process's windows has the keyboard focus.
    return QGuiApplication::focusWindow() != nullptr;
}

} // namespace parlino
