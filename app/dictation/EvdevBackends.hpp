#pragma once

#include "app/dictation/HotkeyInput.hpp"
#include "app/dictation/InputBackend.hpp"
#include "app/dictation/PasteInput.hpp"
#include "app/dictation/TriggerInput.hpp"
#include "app/dictation/WaylandFrontWindow.hpp"

namespace parlino {

// The kernel's devices: the keyboards under /dev/input (readable by the input group) for the keys,
// and a virtual keyboard of /dev/uinput for typing. `front` tells the window in front.
class EvdevBackends {
public:
    explicit EvdevBackends(WaylandFrontWindow& front);

    InputBackend<TriggerInput> triggers();
    InputBackend<HotkeyInput> hotkey();
    InputBackend<PasteInput> typing();

private:
    WaylandFrontWindow& front_;
};

} // namespace parlino
