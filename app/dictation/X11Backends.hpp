#pragma once

#include "app/dictation/Clipboard.hpp"
#include "app/dictation/HotkeyInput.hpp"
#include "app/dictation/InputBackend.hpp"
#include "app/dictation/PasteInput.hpp"
#include "app/dictation/TriggerInput.hpp"

namespace parlino {

// The X11 session's one way of each job: the RECORD extension and a key grab for the keys, XTEST
// for typing, the X selection for the clipboard. What the X server lacks, its objects say when used.
class X11Backends {
public:
    static InputBackend<TriggerInput> triggers();
    static InputBackend<HotkeyInput> hotkey();
    static InputBackend<PasteInput> typing();
    static InputBackend<Clipboard> clipboard();
};

} // namespace parlino
