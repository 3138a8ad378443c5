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
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    text = new PlainLabel(QString(), Font::textStyle(TextStyle::body), Color::textPrimary());
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextInteractionFlags(interaction);
    scroll->setWidget(text);
    return scroll;
}

} // namespace parlino::design
