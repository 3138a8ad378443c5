#pragma once

#include <Qt>

class QScrollArea;

namespace parlino::design {

class PlainLabel;

// A word-wrapped body text in a frameless, see-through box that scrolls down, as a transcript is
// shown while it is made and after; `text` is set to the label inside.
QScrollArea* scrollingText(PlainLabel*& text, Qt::TextInteractionFlags interaction);

} // namespace parlino::design
