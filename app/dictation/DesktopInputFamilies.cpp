/*
 * Registers the session's input backends with the chooser; within each job the add order is the
 * order the chooser tries them. An X11 session adds one static backend per job and keeps no
 * objects. A Wayland session first builds the front-window tracker, which the evdev, protocol and
 * portal families hold by reference. The class owns all four objects, so the factories handed to
 * the chooser keep valid references for as long as this object lives.
 */
#include "app/dictation/DesktopInputFamilies.hpp"

#include "app/dictation/EvdevBackends.hpp"
#include "app/dictation/HeldClipboard.hpp"
#include "app/dictation/PortalBackends.hpp"
#include "app/dictation/WaylandFrontWindow.hpp"
#include "app/dictation/WaylandProtocolBackends.hpp"
#include "app/dictation/X11Backends.hpp"

namespace parlino {

DesktopInputFamilies::DesktopInputFamilies(DesktopSession session, QDBusConnection bus, Clock& clock,
    platform::UserDefaults& defaults, InputBackends& chooser)
{
    if (session == DesktopSession::x11) {
        chooser.addTriggers(X11Backends::triggers());
        chooser.addHotkey(X11Backends::hotkey());
        chooser.addTyping(X11Backends::typing());
        chooser.addClipboard(X11Backends::clipboard());
        return;
    }
    // Made first, because each family below takes a reference to it.
    front_ = std::make_unique<WaylandFrontWindow>(bus);
    evdev_ = std::make_unique<EvdevBackends>(*front_);
    protocols_ = std::make_unique<WaylandProtocolBackends>(*front_, HeldClipboard::textToType(chooser));
    // Made now, so that the portals' answers are in when a job first chooses.
    portals_ = std::make_unique<PortalBackends>(bus, clock, defaults, *front_, HeldClipboard::textToType(chooser));

    // Evdev is added before the portals for triggers and hotkey, while typing tries the protocols,
    // then the portals, then uinput.
    chooser.addTriggers(evdev_->triggers());
    chooser.addTriggers(portals_->triggers());
    chooser.addHotkey(evdev_->hotkey());
    chooser.addHotkey(portals_->hotkey());
    chooser.addTyping(protocols_->typing());
    chooser.addTyping(portals_->typing());
    chooser.addTyping(evdev_->typing());
    chooser.addClipboard(protocols_->clipboard());
    chooser.addClipboard(portals_->clipboard());
    chooser.addClipboard(HeldClipboard::backend());
    // The last resort: Qt's clipboard, with an empty missing check and no grant hint, so it is
    // always available to choose.
    chooser.addClipboard({"Qt", {}, [] { return std::make_unique<SystemClipboard>(); }, {}});
}

DesktopInputFamilies::~DesktopInputFamilies() = default;

} // namespace parlino
