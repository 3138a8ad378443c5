#pragma once

#include "app/ui/design/Color.hpp"

#include <QColor>

namespace parlino::design {

// The colours of the toolkit's own controls (fields, buttons, menus, scroll bars) that the design's
// tokens do not name, for the light or the dark appearance. The palette carries the ones it has
// roles for; the control style paints the rest as of the moment it paints.
struct ControlColours {
    QColor window;
    QColor field;
    QColor fieldEdge;
    QColor hover;
    QColor pressed;
    QColor disabledFill;
    QColor disabledEdge;
    QColor scrollHandle;
    QColor scrollHandleHover;
    // The focus ring of a button already filled with the brand colour.
    QColor focusOnBlue;

    static ControlColours of(Appearance appearance);
};

} // namespace parlino::design
