#pragma once

#include "platform/input/ActiveWindow.hpp"

#include <QDBusConnection>
#include <QString>

#include <map>
#include <memory>
#include <optional>

namespace platform::portal {
class KWinWindows;
}

namespace parlino {

// The window in front as a Wayland client may know it. In a sway session its IPC names the window
// with the focus and brings one forward; on KDE Plasma, KWin's scripting does. There the paste goes
// to the window that was in front when the trigger went down. Elsewhere a client learns only
// whether one of this program's own windows has the focus: any other is "another window", which
// needs no bringing forward and is in front exactly when ours is not. Every Wayland trigger and
// typing road asks the same object, so their windows compare. Main thread only.
class WaylandFrontWindow {
public:
    static constexpr platform::input::WindowId anotherWindow = 1;
    static constexpr platform::input::WindowId ownWindow = 2;

    // Asks KWin on `bus` as well, where it runs.
    explicit WaylandFrontWindow(QDBusConnection bus);
    ~WaylandFrontWindow();
    WaylandFrontWindow(const WaylandFrontWindow&) = delete;
    WaylandFrontWindow& operator=(const WaylandFrontWindow&) = delete;

    // The application's, on the session bus.
    static WaylandFrontWindow& shared();

    // The window with the focus; nothing when sway shows an empty workspace or KWin has no window
    // active. Otherwise: ours (with this process's id) while a window of this program has the
    // focus, else another.
    std::optional<platform::input::FrontWindow> current();
    // True when the window is in front or on its way there; false when it is gone.
    bool activate(platform::input::WindowId window);
    // Whether a window of this program has the keyboard focus, as Qt knows it without asking.
    static bool isOwnWindowInFront();

private:
    std::unique_ptr<platform::portal::KWinWindows> kwin_;
    // KWin's window ids, as the numbers a FrontWindow carries; given out in turn.
    std::map<QString, platform::input::WindowId> kwinIds_;
};

} // namespace parlino
