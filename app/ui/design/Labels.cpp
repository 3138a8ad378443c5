/*
 * PlainLabel keeps a design Color and writes its resolved value into both the WindowText and Text
 * roles of its own palette, rewriting it after palette changes. WrappingLabel asks for the width
 * of its text on one line, and escapedMnemonic doubles ampersands.
 */
#include "app/ui/design/Labels.hpp"

#include <QEvent>

#include <algorithm>

namespace parlino::design {

PlainLabel::PlainLabel(const QString& text, const QFont& font, Color color, QWidget* parent)
    : QLabel(parent)
    , color_(std::move(color))
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    applyColor();
}

void PlainLabel::setColor(Color color)
{
    color_ = std::move(color);
    applyColor();
}

void PlainLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ApplicationPaletteChange) {
        const QColor wanted = color_.resolved();
        // applyColor's setPalette raises a PaletteChange itself; rewriting only on a difference
        // ends that loop.
        if (palette().color(QPalette::WindowText) != wanted) {
            applyColor();
        }
    }
}

void PlainLabel::applyColor()
{
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color_.resolved());
    p.setColor(QPalette::Text, color_.resolved());
    setPalette(p);
}

WrappingLabel::WrappingLabel(const QString& text, const QFont& font, Color color, QWidget* parent)
    : PlainLabel(text, font, std::move(color), parent)
{
    setWordWrap(true);
}

QSize WrappingLabel::sizeHint() const
{
    // The toolkit would ask for a block of a pleasing shape, wrapping a short text that has room.
    const QMargins margins = contentsMargins();
    // The text is measured unwrapped, with both margins added, where a negative margin counts as
    // 0. For example, 300 px of text plus contents margins of 2 and 2 asks for 304 px, capped by
    // maximumWidth.
    const int line = fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX / 2, QWIDGETSIZE_MAX / 2), 0, text()).width()
        + 2 * std::max(margin(), 0) + margins.left() + margins.right();
    const int width = std::min(line, maximumWidth());
    return {width, heightForWidth(width)};
}

QString escapedMnemonic(QString text)
{
    // For example, "a&b" becomes "a&&b".
    return text.replace(QLatin1Char('&'), QLatin1String("&&"));
}

} // namespace parlino::design
