#include "app/dictation/WaylandProtocolBackends.hpp"

#include "app/dictation/WaylandClipboard.hpp"

namespace parlino {

WaylandProtocolBackends::WaylandProtocolBackends(WaylandFrontWindow& front, WaylandPasteInput::TextToType textToType)
    : front_(front)
    , textToType_(std::move(textToType))
{
}

InputBackend<PasteInput> WaylandProtocolBackends::typing()
{
    return {"virtual keyboard", {},
        [&front = front_, textToType = textToType_] {
            return std::make_unique<WaylandPasteInput>(front, std::string(), textToType);
        },
        "Use a compositor with the virtual keyboard protocol (sway, Hyprland, other wlroots desktops)"};
}

InputBackend<Clipboard> WaylandProtocolBackends::clipboard()
{
    return {"data control", {}, [] { return std::make_unique<WaylandClipboard>(); },
        "Use a compositor with the data-control protocol (sway, Hyprland, other wlroots desktops)"};
}

} // namespace parlino
