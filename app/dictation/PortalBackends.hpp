#pragma once

#include "app/dictation/Clipboard.hpp"
#include "app/dictation/HotkeyInput.hpp"
#include "app/dictation/InputBackend.hpp"
#include "app/dictation/PasteInput.hpp"
#include "app/dictation/PortalPasteInput.hpp"
#include "app/dictation/TriggerInput.hpp"
#include "app/dictation/WaylandFrontWindow.hpp"
#include "app/support/Clock.hpp"
#include "platform/portal/PortalProbe.hpp"
#include "platform/settings/UserDefaults.hpp"

#include <QDBusConnection>

#include <memory>

namespace parlino {

// The desktop's portals on `bus`: its global shortcuts for the triggers and the hotkey, its remote
// desktop keyboard for typing and that session's clipboard. Whether the desktop offers each portal
// is asked when the family is made, so that the answers are in when a job first chooses. The
// keyboard and the clipboard share one remote desktop session, whose restore token is kept in
// `defaults`. `textToType` gives the text a paste types itself where no clipboard other programs
// read is at hand.
class PortalBackends {
public:
    PortalBackends(QDBusConnection bus, Clock& clock, platform::UserDefaults& defaults, WaylandFrontWindow& front,
        PortalPasteInput::TextToType textToType);
    ~PortalBackends();
    PortalBackends(const PortalBackends&) = delete;
    PortalBackends& operator=(const PortalBackends&) = delete;

    InputBackend<TriggerInput> triggers();
    InputBackend<HotkeyInput> hotkey();
    InputBackend<PasteInput> typing();
    InputBackend<Clipboard> clipboard();

private:
    // The remote desktop session, made for whichever of typing and the clipboard is chosen first.
    std::shared_ptr<PortalPasteInput> session();

    QDBusConnection bus_;
    Clock& clock_;
    platform::UserDefaults& defaults_;
    WaylandFrontWindow& front_;
    PortalPasteInput::TextToType textToType_;
    platform::portal::PortalProbe shortcuts_;
    platform::portal::PortalProbe remoteDesktop_;
    platform::portal::PortalProbe clipboard_;
    std::shared_ptr<PortalPasteInput> session_;
};

} // namespace parlino
