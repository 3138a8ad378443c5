#pragma once

#include "app/dictation/Clipboard.hpp"
#include "app/dictation/InputBackend.hpp"
#include "app/dictation/PasteInput.hpp"
#include "app/dictation/WaylandFrontWindow.hpp"
#include "app/dictation/WaylandPasteInput.hpp"

namespace parlino {

// The compositor's own protocols: its virtual keyboard for typing, its data control for the
// clipboard. What the compositor lacks, each backend's object says when made. `textToType` gives
// the text a paste types itself where no clipboard other programs read is at hand.
class WaylandProtocolBackends {
public:
    WaylandProtocolBackends(WaylandFrontWindow& front, WaylandPasteInput::TextToType textToType);

    InputBackend<PasteInput> typing();
    InputBackend<Clipboard> clipboard();

private:
    WaylandFrontWindow& front_;
    WaylandPasteInput::TextToType textToType_;
};

} // namespace parlino
