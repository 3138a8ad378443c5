#pragma once

#include "app/ui/design/Color.hpp"

class QApplication;
class QColor;
class QString;
class QWidget;

namespace parlino::design {

// The application's look: the bundled fonts at the desktop's text scale, the control style that
// draws the toolkit's own controls (text fields, menus, scroll bars, buttons, alerts) and a palette
// in the design's colours for the light or the dark appearance. Applied at start-up and again
// whenever the appearance changes, which sets only the palette: every widget hears the change as a
// palette change and nothing is restyled. Tests apply the light look too, so screenshots match.
class Theme {
public:
    static void apply(QApplication& application, Appearance appearance = Appearance::light);
    // For a tool button that shows only its symbol: no frame, and a ring while it has the focus.
    static QString borderlessToolButtonSheet();
    // For a push button filled with `fill` and white text, in the rounded shape and padding of the
    // other buttons, with the focus ring of a button on a coloured fill.
    static QString filledButtonSheet(const QColor& fill);
    // A button whose label keeps `colour` in either appearance, through its palette.
    static void setButtonTextColour(QWidget& button, const QColor& colour);
};

} // namespace parlino::design
