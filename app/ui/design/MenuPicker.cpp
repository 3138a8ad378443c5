/*
 * Wraps the toolkit's combo box, padding its content through the style's padding property and
 * drawing a chevron symbol in a reserved strip at the right. setDesignWidth sets a floor for
 * sizeHint and makes the picker shrinkable, down to the style's size for twelve average
 * characters. paintEvent draws the style's control, then a label elided by shownText, so a narrow
 * picker cuts its choice instead of clipping it.
 */
#include "app/ui/design/MenuPicker.hpp"

#include "app/ui/design/Color.hpp"
#include "app/ui/design/ControlStyle.hpp"
#include "app/ui/design/Symbol.hpp"

#include <QMargins>
#include <QPainter>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QWheelEvent>

#include <algorithm>

namespace parlino::design {

namespace {

constexpr double chevronSize = 12;
constexpr int chevronRoom = 22;
// The fewest characters of a choice a shrunk picker still shows.
constexpr int fewestCharacters = 12;

} // namespace

MenuPicker::MenuPicker(QWidget* parent)
    : QComboBox(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // The right padding is chevronRoom rather than pickerPaddingX, so the text stops before the
    // chevron.
    setProperty(ControlStyle::paddingProperty,
        QVariant::fromValue(QMargins(ControlStyle::pickerPaddingX, ControlStyle::pickerPaddingY, chevronRoom, ControlStyle::pickerPaddingY)));
}

void MenuPicker::setDesignWidth(int width)
{
    designWidth_ = width;
    // With Maximum, sizeHint is the widest the picker takes, and a short row may shrink it to
    // minimumSizeHint.
    setSizePolicy(QSizePolicy::Maximum, sizePolicy().verticalPolicy());
    updateGeometry();
}

QSize MenuPicker::sizeHint() const
{
    const QSize own = QComboBox::sizeHint();
    // For example, a design width of 200 with a longest choice needing 240 gives 240.
    return {std::max(own.width(), designWidth_), own.height()};
}

QSize MenuPicker::minimumSizeHint() const
{
    const QSize full = sizeHint();
    if (designWidth_ == 0) {
        return QComboBox::minimumSizeHint();
    }
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // With an average character of 7 px this is 84 px of text, to which the style adds padding;
    // the min keeps the result at or below sizeHint.
    const QSize text(fontMetrics().averageCharWidth() * fewestCharacters, fontMetrics().height());
    const int fewest = style()->sizeFromContents(QStyle::CT_ComboBox, &option, text, this).width();
    return {std::min(full.width(), fewest), full.height()};
}

QString MenuPicker::shownText() const
{
    QStyleOptionComboBox option;
    initStyleOption(&option);
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    int room = field.width();
    // An icon takes its width plus 4 px of the field.
    if (!option.currentIcon.isNull()) {
        room -= option.iconSize.width() + 4;
    }
    return fontMetrics().elidedText(option.currentText, Qt::ElideRight, std::max(room, 0));
}

void MenuPicker::paintEvent(QPaintEvent*)
{
    // The toolkit's own drawing, with the choice cut to the room there is instead of clipped.
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = shownText();
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);

    painter.setRenderHint(QPainter::Antialiasing);
    // The chevron is centred in its strip. For example, a 200 by 28 picker puts it at (188, 14).
    const QPointF center(width() - chevronRoom / 2.0 - 1, height() / 2.0);
    painter.fillPath(symbolPath(QStringLiteral("chevron.up.chevron.down"), chevronSize, center),
        Color::textSecondary().resolved());
}

void MenuPicker::wheelEvent(QWheelEvent* event)
{
    // The ignored event goes on to the parent, such as an enclosing scroll area.
    event->ignore();
}

} // namespace parlino::design
