/*
 * Builds a frameless scroll area whose body label wraps its words and follows the viewport's
 * width, since the horizontal bar is off and the widget is resizable, growing downward as text is
 * added. The label is handed back through `text`, and setWidget makes the scroll area its parent.
 */
#include "app/ui/design/ScrollingText.hpp"

#include "app/ui/design/Color.hpp"
#include "app/ui/design/Font.hpp"
#include "app/ui/design/Labels.hpp"

#include <QScrollArea>

namespace parlino::design {

QScrollArea* scrollingText(PlainLabel*& text, Qt::TextInteractionFlags interaction)
{
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // See-through: the text sits on whatever surface holds it.
    scroll->viewport()->setAutoFillBackground(false);
    text = new PlainLabel(QString(), Font::textStyle(TextStyle::body), Color::textPrimary());
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The caller's flags decide whether the text can be selected or otherwise used.
    text->setTextInteractionFlags(interaction);
    scroll->setWidget(text);
    text->setAutoFillBackground(false);
    return scroll;
}

} // namespace parlino::design
