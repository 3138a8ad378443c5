#pragma once

#include "app/dictation/DesktopSession.hpp"
#include "app/dictation/InputBackends.hpp"
#include "app/support/Clock.hpp"
#include "platform/settings/UserDefaults.hpp"

#include <QDBusConnection>

#include <memory>

namespace parlino {

class EvdevBackends;
class PortalBackends;
class WaylandFrontWindow;
class WaylandProtocolBackends;

// The input families dictation tries in a desktop session, added to `chooser` in the order their
// backends are tried, and kept for as long as the chooser may make one of them. An X11 session has
// one way of each job. A Wayland session tries the kernel's devices before the compositor's
// protocols, those before the portals, and for the clipboard the text the program keeps itself,
// then Qt's (which other programs read only while a window of ours has the focus).
class DesktopInputFamilies {
public:
    DesktopInputFamilies(DesktopSession session, QDBusConnection bus, Clock& clock, platform::UserDefaults& defaults,
        InputBackends& chooser);
    ~DesktopInputFamilies();
    DesktopInputFamilies(const DesktopInputFamilies&) = delete;
    DesktopInputFamilies& operator=(const DesktopInputFamilies&) = delete;

private:
    std::unique_ptr<WaylandFrontWindow> front_;
    std::unique_ptr<EvdevBackends> evdev_;
    std::unique_ptr<WaylandProtocolBackends> protocols_;
    std::unique_ptr<PortalBackends> portals_;
};

} // namespace parlino
