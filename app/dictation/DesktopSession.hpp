#pragma once

#include <cstdlib>

namespace parlino {

// The kind of desktop session this process runs in, which decides the input families dictation tries.
enum class DesktopSession { x11, wayland };

// Wayland when WAYLAND_DISPLAY names a display.
inline DesktopSession desktopSessionFromEnvironment()
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return wayland && *wayland ? DesktopSession::wayland : DesktopSession::x11;
}

} // namespace parlino
