/*
 * Shows the latest transcript in a card that stays hidden until present is called: a header with a
 * copy and a close button over selectable, scrolling text, all inside a PNGlassModifier. The
 * scroll area's fixed height is the text's own wrapped height, clamped between one line and
 * maximumTextHeight. setTextHeight lets the caller shrink it down to two lines, and a change of
 * width computes it again. Copy puts the stored transcript on the clipboard and emits copied;
 * close clears the text, hides the card and emits dismissed.
 */
#include "app/ui/shell/LastTranscriptCard.hpp"

#include "app/ui/design/AppearanceFollower.hpp"
#include "app/ui/design/BorderedButton.hpp"
#include "app/ui/design/Color.hpp"
#include "app/ui/design/Font.hpp"
#include "app/ui/design/Labels.hpp"
#include "app/ui/design/PNGlassModifier.hpp"
#include "app/ui/design/ScrollingText.hpp"
#include "app/ui/design/Symbol.hpp"
#include "app/ui/design/Theme.hpp"

#include <QHBoxLayout>
#include <QResizeEvent>
#include <QScrollBar>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace parlino {

using namespace design;

namespace {

constexpr int padding = 14;

} // namespace

LastTranscriptCard::LastTranscriptCard(AnimationClock& clock, Clipboard& clipboard, QWidget* parent)
    : QWidget(parent)
    , clipboard_(clipboard)
{
    setObjectName(QStringLiteral("lastTranscript"));
    auto* content = new QWidget;
    auto* layout = new QVBoxLayout(content);
    // These margins, 14 on the left and 10 on the right, are subtracted again in fullTextHeight.
    layout->setContentsMargins(padding, 10, 10, padding);
    layout->setSpacing(6);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    auto* icon = new QLabel(content);
    AppearanceFollower::follow(icon, [icon] {
        icon->setPixmap(symbolIcon(QStringLiteral("doc.text"), Color::brandBlue().resolved(), 14).pixmap(14, 14));
    });
    header->addWidget(icon);
    header->addWidget(new PlainLabel(QStringLiteral("Last transcript"),
        Font::textStyle(TextStyle::caption, QFont::DemiBold), Color::textSecondary(), content));
    header->addStretch(1);
    auto* copy = new BorderedButton(clock, QStringLiteral("Copy"), QStringLiteral("doc.on.clipboard"),
        BorderedButton::Prominence::bordered, std::nullopt, content);
    copy->setObjectName(QStringLiteral("copyLastTranscriptButton"));
    copy->setToolTip(QStringLiteral("Copy transcription to clipboard"));
    copy->setMetrics(Font::textStyle(TextStyle::caption, QFont::Medium), 12, QMargins(10, 4, 10, 4));
    connect(copy, &QAbstractButton::clicked, this, [this] {
        clipboard_.replaceText(transcript_);
        emit copied();
    });
    header->addWidget(copy);
    auto* close = new QToolButton(content);
    close->setObjectName(QStringLiteral("dismissLastTranscriptButton"));
    close->setToolTip(QStringLiteral("Close"));
    close->setAccessibleName(close->toolTip());
    close->setAutoRaise(true);
    close->setCursor(Qt::PointingHandCursor);
    close->setIconSize(QSize(14, 14));
    close->setFixedSize(22, 22);
    close->setStyleSheet(Theme::borderlessToolButtonSheet());
    AppearanceFollower::follow(close, [close] {
        close->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), Color::textSecondary().resolved(), 14));
    });
    connect(close, &QToolButton::clicked, this, &LastTranscriptCard::dismiss);
    header->addWidget(close);
    layout->addLayout(header);

    scroll_ = scrollingText(text_, Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    scroll_->setObjectName(QStringLiteral("lastTranscriptScroll"));
    text_->setObjectName(QStringLiteral("lastTranscriptText"));
    layout->addWidget(scroll_);

    box_ = new PNGlassModifier(content, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(box_);
    setMinimumWidth(240);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    hide();
}

QSize LastTranscriptCard::sizeHint() const
{
    // Asks for maximumWidth across, with the height the layout needs.
    return {maximumWidth, QWidget::sizeHint().height()};
}

void LastTranscriptCard::present(const QString& transcript)
{
    transcript_ = transcript;
    text_->setText(transcript);
    scroll_->verticalScrollBar()->setValue(0);
    // The card is shown before the height is computed, and that computation works from its width.
    show();
    setTextHeight(fullTextHeight());
}

void LastTranscriptCard::dismiss()
{
    transcript_.clear();
    text_->clear();
    hide();
    emit dismissed();
}

int LastTranscriptCard::textHeight() const
{
    return scroll_->height();
}

int LastTranscriptCard::fullTextHeight() const
{
    // Width left for text is the card's width capped at maximumWidth, less the 14 and 10 margins
    // and a scroll bar's width. A 400-pixel card with a 12-pixel bar leaves 364, and anything
    // under 100 is treated as 100.
    const int textWidth
        = std::min(width(), maximumWidth) - padding - 10 - scroll_->verticalScrollBar()->sizeHint().width();
    const int lineHeight = text_->fontMetrics().lineSpacing();
    return std::clamp(text_->heightForWidth(std::max(textWidth, 100)), lineHeight, maximumTextHeight);
}

int LastTranscriptCard::leastTextHeight() const
{
    // Two lines, unless the whole text needs less.
    return std::min(2 * text_->fontMetrics().lineSpacing(), fullTextHeight());
}

void LastTranscriptCard::setTextHeight(int height)
{
    // Any requested height is clamped, so setTextHeight(0) still leaves two lines, or the full
    // text if that is shorter.
    scroll_->setFixedHeight(std::clamp(height, leastTextHeight(), maximumTextHeight));
}

void LastTranscriptCard::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A new width may wrap the text anew; the screen takes its share again from there.
    if (event->oldSize().width() != width()) {
        setTextHeight(fullTextHeight());
    }
}

} // namespace parlino
