/*
 * Makes a proxy over Fusion that paints line edits, push buttons, pickers, menus, tooltips,
 * splitters and scroll bars in the ControlColours of the appearance current at each paint, and
 * leaves everything else to Fusion. The size functions (sizeFromContents, subElementRect,
 * subControlRect) add the same edge width and padding that painting insets by, so a widget's size
 * hint leaves exactly the room its contents are drawn in. A widget can replace the default button
 * or picker padding through its paddingProperty. Scroll bars have only a handle and two page
 * areas: no arrows or groove are painted, and the hit test agrees with that.
 */
#include "app/ui/design/ControlStyle.hpp"

#include "app/ui/design/ControlColours.hpp"
#include "app/ui/design/Font.hpp"

#include <QComboBox>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMargins>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <utility>

namespace parlino::design {

namespace {

// Edges are 1 px, and 2 px while a field or button has focus.
constexpr int edgeWidth = 1;
constexpr int focusEdgeWidth = 2;
// A 10 px bar less a 2 px margin on each side leaves a 6 px groove for the handle.
constexpr int scrollBarExtent = 10;
constexpr int scrollBarMargin = 2;
constexpr qreal scrollHandleRadius = 3;
constexpr int scrollHandleMinimum = 24;
constexpr int pickerMinimumHeight = 18;
// From a picker's field to the text after its icon, less the icon.
constexpr int comboIconGap = 7;
// Between a picker's choice and its arrow.
constexpr int pickerArrowGap = 2;
constexpr int menuPadding = 4;
constexpr int menuItemPaddingX = 18;
constexpr int menuItemPaddingY = 4;
constexpr qreal menuItemRadius = 4;

// The colours are looked up anew on every call, not kept, so each paint uses the appearance
// current at that moment.
ControlColours colours()
{
    return ControlColours::of(currentAppearance());
}

// A rounded box with its edge inside the rectangle and the fill within the edge.
void paintBox(QPainter* painter, const QRect& rect, qreal radius, const QColor& fill, const QColor& edge, int edge_)
{
    // Saving and restoring keep the antialiasing and the pen from leaking into the caller's
    // painter.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    const QRectF outer(rect);
    QPainterPath outside;
    outside.addRoundedRect(outer, radius, radius);
    // The edge is filled as a ring, the outer shape minus the inner one, so a translucent fill
    // never shows the edge under it. The inner radius shrinks by the edge width, not below 0:
    // radius 6 with a 2 px edge gives 4. Callers with no edge pass a width of 0.
    if (edge_ > 0 && edge.alpha() > 0) {
        QPainterPath inside;
        const qreal innerRadius = std::max<qreal>(radius - edge_, 0);
        inside.addRoundedRect(outer.adjusted(edge_, edge_, -edge_, -edge_), innerRadius, innerRadius);
        painter->fillPath(outside.subtracted(inside), edge);
        painter->fillPath(inside, fill);
    } else {
        painter->fillPath(outside, fill);
    }
    painter->restore();
}

struct ButtonLook {
    QColor fill;
    QColor edge;
    QColor text;
    int edgeWidth;
};

// Checked in order: a disabled button, then a default button, then a plain one. A focused, enabled
// default button gets the Highlight fill, a focusOnBlue edge 2 px wide and HighlightedText text.
ButtonLook buttonLook(const QStyleOptionButton& button)
{
    const ControlColours c = colours();
    const QPalette& palette = button.palette;
    const bool focused = button.state & QStyle::State_HasFocus;
    if (!(button.state & QStyle::State_Enabled)) {
        return {c.disabledFill, c.disabledEdge, palette.color(QPalette::Disabled, QPalette::ButtonText), edgeWidth};
    }
    if (button.features & QStyleOptionButton::DefaultButton) {
        const QColor blue = palette.color(QPalette::Highlight);
        return {blue, focused ? c.focusOnBlue : blue, palette.color(QPalette::HighlightedText),
            focused ? focusEdgeWidth : edgeWidth};
    }
    QColor fill = palette.color(QPalette::Button);
    // State_On makes a checked toggle button look pressed; pressed wins over hover.
    if (button.state & (QStyle::State_Sunken | QStyle::State_On)) {
        fill = c.pressed;
    } else if (button.state & QStyle::State_MouseOver) {
        fill = c.hover;
    }
    return {fill, focused ? palette.color(QPalette::Highlight) : c.fieldEdge, palette.color(QPalette::ButtonText),
        focused ? focusEdgeWidth : edgeWidth};
}

QMargins padding(const QWidget* widget, int x, int y)
{
    if (widget) {
        // A padding property set on the widget replaces both defaults entirely, side by side.
        const QVariant padding = widget->property(ControlStyle::paddingProperty);
        if (padding.isValid()) {
            return padding.value<QMargins>();
        }
    }
    return {x, y, x, y};
}

QMargins buttonPadding(const QWidget* widget)
{
    return padding(widget, ControlStyle::buttonPaddingX, ControlStyle::buttonPaddingY);
}

QMargins pickerPadding(const QWidget* widget)
{
    return padding(widget, ControlStyle::pickerPaddingX, ControlStyle::pickerPaddingY);
}

QRect fieldContents(const QRect& rect)
{
    // The text of a framed line edit sits inside the edge and the field padding on every side, the
    // same amount CT_LineEdit adds to its size.
    return rect.adjusted(edgeWidth + ControlStyle::fieldPaddingX, edgeWidth + ControlStyle::fieldPaddingY,
        -edgeWidth - ControlStyle::fieldPaddingX, -edgeWidth - ControlStyle::fieldPaddingY);
}

bool isFieldLike(const QWidget* widget)
{
    // These widgets show focus through their edge colour, so Fusion's dotted focus rectangle is
    // skipped for them.
    return qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget)
        || qobject_cast<const QPushButton*>(widget);
}

// A menu item's label and, after a tab, its shortcut.
std::pair<QString, QString> menuText(const QStyleOptionMenuItem& item)
{
    // Splits at the first tab only; without a tab the shortcut is empty.
    const qsizetype tab = item.text.indexOf(QLatin1Char('\t'));
    return tab < 0 ? std::pair {item.text, QString()} : std::pair {item.text.left(tab), item.text.mid(tab + 1)};
}

// The groove a scroll bar's handle runs in, and the handle's place in it.
QRect scrollGroove(const QStyleOptionSlider& bar)
{
    return bar.rect.adjusted(scrollBarMargin, scrollBarMargin, -scrollBarMargin, -scrollBarMargin);
}

QRect scrollHandle(const QStyleOptionSlider& bar)
{
    const QRect groove = scrollGroove(bar);
    const bool horizontal = bar.orientation == Qt::Horizontal;
    const int length = horizontal ? groove.width() : groove.height();
    // The range is computed in 64 bits so that maximum minus minimum, and the product below,
    // cannot overflow an int.
    const qint64 range = qint64(bar.maximum) - bar.minimum;
    int handle = length;
    if (range > 0) {
        // The handle's share of the groove is the page over the range plus the page. Example: a
        // groove of 100 with minimum 0, maximum 300 and page step 100 gives 100·100/400 = 25. With
        // no range, the handle fills the groove.
        handle = int(qint64(length) * bar.pageStep / (range + bar.pageStep));
    }
    // The handle is at least 24 px, or the whole groove when that is shorter, and never longer
    // than the groove.
    handle = std::clamp(handle, std::min(scrollHandleMinimum, length), length);
    // The position maps into the groove length minus the handle, so the handle just reaches either
    // end; upsideDown reverses the direction.
    const int start = QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition, length - handle,
        bar.upsideDown);
    return horizontal ? QRect(groove.left() + start, groove.top(), handle, groove.height())
                      : QRect(groove.left(), groove.top() + start, groove.width(), handle);
}

} // namespace

// QProxyStyle takes ownership of the Fusion style it is given.
ControlStyle::ControlStyle()
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion")))
{
}

void ControlStyle::drawPrimitive(
    PrimitiveElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    switch (element) {
    case PE_PanelLineEdit: {
        // A spin box's or a picker's own text field sits inside their frame.
        if (widget && !qobject_cast<const QLineEdit*>(widget)) {
            break;
        }
        // A frameless line edit gets only the base colour, with no edge or rounding.
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option); frame && frame->lineWidth <= 0) {
            painter->fillRect(option->rect, option->palette.base());
            return;
        }
        const bool focused = option->state & State_HasFocus;
        paintBox(painter, option->rect, cornerRadius, option->palette.color(QPalette::Base),
            focused ? option->palette.color(QPalette::Highlight) : colours().fieldEdge, edgeWidth);
        return;
    }
    case PE_FrameLineEdit:
        // The frame of a line edit is already part of the panel box painted above, so none is
        // drawn here.
        if (qobject_cast<const QLineEdit*>(widget)) {
            return;
        }
        break;
    case PE_FrameFocusRect:
        // Fields and buttons show their focus in their edge.
        if (isFieldLike(widget)) {
            return;
        }
        break;
    case PE_PanelButtonCommand:
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            const ButtonLook look = buttonLook(*button);
            paintBox(painter, option->rect, cornerRadius, look.fill, look.edge, look.edgeWidth);
            return;
        }
        break;
    case PE_FrameDefaultButton:
        // A default button is marked by its fill in buttonLook, so no separate indicator is drawn;
        // PM_ButtonDefaultIndicator is 0 to match.
        return;
    case PE_PanelTipLabel:
    case PE_PanelMenu:
    case PE_FrameMenu: {
        const ControlColours c = colours();
        // Tooltips and menus get a square panel in the field colour inside a 1 px fieldEdge
        // border; PM_MenuPanelWidth keeps menu items inside that border.
        painter->fillRect(option->rect, c.fieldEdge);
        painter->fillRect(option->rect.adjusted(edgeWidth, edgeWidth, -edgeWidth, -edgeWidth), c.field);
        return;
    }
    default:
        break;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void ControlStyle::drawControl(
    ControlElement element, const QStyleOption* option, QPainter* painter, const QWidget* widget) const
{
    switch (element) {
    case CE_PushButton:
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            // The bevel and then the label are drawn through proxy(), so the overrides here handle
            // both, and no focus rectangle is drawn. The label is confined to
            // SE_PushButtonContents.
            proxy()->drawControl(CE_PushButtonBevel, option, painter, widget);
            QStyleOptionButton label = *button;
            label.rect = proxy()->subElementRect(SE_PushButtonContents, option, widget);
            proxy()->drawControl(CE_PushButtonLabel, &label, painter, widget);
            return;
        }
        break;
    case CE_PushButtonBevel:
        if (qstyleoption_cast<const QStyleOptionButton*>(option)) {
            proxy()->drawPrimitive(PE_PanelButtonCommand, option, painter, widget);
            return;
        }
        break;
    case CE_PushButtonLabel:
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            QStyleOptionButton label = *button;
            // The label's text colour comes from buttonLook, so default buttons draw in
            // HighlightedText and disabled ones in the disabled ButtonText, within the colour
            // group the option is in.
            label.palette.setColor(label.palette.currentColorGroup(), QPalette::ButtonText, buttonLook(*button).text);
            QProxyStyle::drawControl(element, &label, painter, widget);
            return;
        }
        break;
    case CE_ComboBoxLabel:
        // A choice with an icon: the icon at the field's start, the text a little after it.
        if (const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option);
            box && !box->currentIcon.isNull() && !box->editable && box->direction == Qt::LeftToRight) {
            const QRect field = proxy()->subControlRect(CC_ComboBox, box, SC_ComboBoxEditField, widget);
            const QIcon::Mode mode = box->state & State_Enabled ? QIcon::Normal : QIcon::Disabled;
            const QPixmap icon = box->currentIcon.pixmap(box->iconSize, painter->device()->devicePixelRatio(), mode);
            painter->save();
            painter->setClipRect(field);
            QRect iconRect(QPoint(), box->iconSize);
            iconRect.moveCenter(field.center());
            // The icon is centred vertically and sits one pixel in from the field's left, where
            // subControlRect moved the field one pixel out.
            iconRect.moveLeft(field.left() + 1);
            proxy()->drawItemPixmap(painter, iconRect, Qt::AlignCenter, icon);
            // The text starts after the icon's width plus comboIconGap and stops one pixel short
            // of the field's right.
            const QRect text = field.adjusted(box->iconSize.width() + comboIconGap, 0, -1, 0);
            proxy()->drawItemText(
                painter, text, box->textAlignment, box->palette, box->state & State_Enabled, box->currentText);
            painter->restore();
            return;
        }
        break;
    case CE_Splitter:
        // Splitter handles are a plain bar in the pressed colour.
        painter->fillRect(option->rect, colours().pressed);
        return;
    case CE_MenuEmptyArea:
        // Nothing is painted, so the menu panel's field colour shows through.
        return;
    case CE_MenuItem:
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            if (item->menuItemType == QStyleOptionMenuItem::Separator) {
                // Separators are drawn by Fusion.
                break;
            }
            // A highlight needs the item to be both selected and enabled, so disabled items never
            // show as selected.
            const bool selected = (item->state & State_Selected) && (item->state & State_Enabled);
            if (selected) {
                paintBox(painter, item->rect, menuItemRadius, item->palette.color(QPalette::Highlight), {}, 0);
            }
            const QColor text = !(item->state & State_Enabled) ? item->palette.color(QPalette::Disabled, QPalette::Text)
                : selected                                      ? item->palette.color(QPalette::HighlightedText)
                                                                : item->palette.color(QPalette::Text);
            const auto [label, shortcut] = menuText(*item);
            const QRect room = item->rect.adjusted(menuItemPaddingX, menuItemPaddingY, -menuItemPaddingX, -menuItemPaddingY);
            painter->save();
            painter->setFont(item->font);
            painter->setPen(text);
            // Only the label, left-aligned, and the shortcut, right-aligned in the same padded
            // room, are drawn; mnemonics show as underlined letters.
            const int flags = Qt::AlignVCenter | Qt::TextShowMnemonic | Qt::TextSingleLine;
            painter->drawText(room, flags | Qt::AlignLeft, label);
            if (!shortcut.isEmpty()) {
                painter->drawText(room, flags | Qt::AlignRight, shortcut);
            }
            painter->restore();
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void ControlStyle::drawComplexControl(
    ComplexControl control, const QStyleOptionComplex* option, QPainter* painter, const QWidget* widget) const
{
    switch (control) {
    case CC_ComboBox:
        if (const auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
            const ControlColours c = colours();
            const bool enabled = box->state & State_Enabled;
            // Only the frame is painted, in disabledFill when the picker is disabled and with a
            // Highlight edge while it has focus.
            if (box->subControls & SC_ComboBoxFrame) {
                const bool focused = box->state & State_HasFocus;
                paintBox(painter, box->rect, cornerRadius, enabled ? box->palette.color(QPalette::Base) : c.disabledFill,
                    focused ? box->palette.color(QPalette::Highlight) : c.fieldEdge, edgeWidth);
            }
            // The arrow's room stays empty: a picker draws its own chevron there.
            return;
        }
        break;
    case CC_ScrollBar:
        if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            // A bar with no range or one that is disabled draws nothing, and the groove is never
            // painted.
            if (bar->maximum == bar->minimum || !(bar->state & State_Enabled)) {
                return;
            }
            const ControlColours c = colours();
            // Hover and press count only while the slider is the active sub-control, so hovering a
            // page area leaves the handle unchanged.
            const bool hovered = (bar->state & State_MouseOver) && (bar->activeSubControls & SC_ScrollBarSlider);
            const bool pressed = (bar->state & State_Sunken) && (bar->activeSubControls & SC_ScrollBarSlider);
            paintBox(painter, scrollHandle(*bar), scrollHandleRadius, hovered || pressed ? c.scrollHandleHover : c.scrollHandle,
                {}, 0);
            return;
        }
        break;
    default:
        break;
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

QRect ControlStyle::subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget) const
{
    switch (element) {
    case SE_LineEditContents:
        // Only framed line edits get the padded contents rect; frameless ones keep Fusion's.
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option); frame && frame->lineWidth > 0) {
            return fieldContents(option->rect);
        }
        break;
    case SE_PushButtonContents: {
        const QMargins padding = buttonPadding(widget);
        // Contents are inset by the edge and the padding, the same amounts CT_PushButton adds to
        // the size hint.
        return option->rect.adjusted(
            edgeWidth + padding.left(), edgeWidth + padding.top(), -edgeWidth - padding.right(), -edgeWidth - padding.bottom());
    }
    case SE_PushButtonFocusRect:
    case SE_PushButtonBevel:
        // The bevel and focus rect fill the whole button, since the box painted is the button
        // itself.
        return option->rect;
    default:
        break;
    }
    return QProxyStyle::subElementRect(element, option, widget);
}

QRect ControlStyle::subControlRect(
    ComplexControl control, const QStyleOptionComplex* option, SubControl subControl, const QWidget* widget) const
{
    switch (control) {
    case CC_ComboBox: {
        const QRect rect = option->rect;
        // The arrow is a pickerArrowWidth-wide column against the right edge, inside the top and
        // bottom edges.
        const QRect arrow(rect.right() - edgeWidth - pickerArrowWidth + 1, rect.top() + edgeWidth, pickerArrowWidth,
            rect.height() - 2 * edgeWidth);
        switch (subControl) {
        case SC_ComboBoxArrow:
            return arrow;
        case SC_ComboBoxEditField: {
            const QMargins room = pickerPadding(widget);
            // The arrow's room is inside the padding; one more on each side, as the label is drawn one
            // in from the field.
            return rect.adjusted(edgeWidth + room.left() - 1, edgeWidth + room.top(),
                -edgeWidth - room.right() - pickerArrowWidth + 1, -edgeWidth - room.bottom());
        }
        case SC_ComboBoxFrame:
        case SC_ComboBoxListBoxPopup:
            return rect;
        default:
            break;
        }
        break;
    }
    case CC_ScrollBar:
        if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            const QRect groove = scrollGroove(*bar);
            const QRect handle = scrollHandle(*bar);
            const bool horizontal = bar->orientation == Qt::Horizontal;
            switch (subControl) {
            case SC_ScrollBarGroove:
                return groove;
            case SC_ScrollBarSlider:
                return handle;
            case SC_ScrollBarSubPage:
                // The groove splits at the handle: the part before it pages back, the part after
                // it pages forward.
                return horizontal ? QRect(groove.topLeft(), QPoint(handle.left() - 1, groove.bottom()))
                                  : QRect(groove.topLeft(), QPoint(groove.right(), handle.top() - 1));
            case SC_ScrollBarAddPage:
                return horizontal ? QRect(QPoint(handle.right() + 1, groove.top()), groove.bottomRight())
                                  : QRect(QPoint(groove.left(), handle.bottom() + 1), groove.bottomRight());
            case SC_ScrollBarAddLine:
            case SC_ScrollBarSubLine:
            case SC_ScrollBarFirst:
            case SC_ScrollBarLast:
                // Empty rects give the bar no arrow buttons, so the whole groove is left to the
                // handle and the pages.
                return {};
            default:
                break;
            }
        }
        break;
    default:
        break;
    }
    return QProxyStyle::subControlRect(control, option, subControl, widget);
}

QStyle::SubControl ControlStyle::hitTestComplexControl(
    ComplexControl control, const QStyleOptionComplex* option, const QPoint& position, const QWidget* widget) const
{
    if (control == CC_ScrollBar) {
        // The slider is tested before the pages; a point on the margin around the groove hits
        // nothing.
        for (const SubControl part : {SC_ScrollBarSlider, SC_ScrollBarSubPage, SC_ScrollBarAddPage}) {
            if (subControlRect(control, option, part, widget).contains(position)) {
                return part;
            }
        }
        return SC_None;
    }
    return QProxyStyle::hitTestComplexControl(control, option, position, widget);
}

QSize ControlStyle::sizeFromContents(
    ContentsType type, const QStyleOption* option, const QSize& size, const QWidget* widget) const
{
    switch (type) {
    case CT_LineEdit:
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option); frame && frame->lineWidth > 0) {
            // A framed line edit grows by its edge and field padding on both sides, matching
            // fieldContents.
            return size + QSize(2 * (edgeWidth + fieldPaddingX), 2 * (edgeWidth + fieldPaddingY));
        }
        break;
    case CT_PushButton: {
        const QMargins padding = buttonPadding(widget);
        return size + QSize(2 * edgeWidth + padding.left() + padding.right(), 2 * edgeWidth + padding.top() + padding.bottom());
    }
    case CT_ComboBox: {
        const QMargins room = pickerPadding(widget);
        // The width adds the edges, the padding, the arrow and the gap before it; the content
        // height is raised to at least 18 before the edges and padding. Example: content 16 px
        // high becomes 18 + 2 + top and bottom padding.
        return QSize(size.width() + 2 * edgeWidth + room.left() + room.right() + pickerArrowWidth + pickerArrowGap,
            std::max(size.height(), pickerMinimumHeight) + 2 * edgeWidth + room.top() + room.bottom());
    }
    case CT_MenuItem:
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
            if (item->menuItemType == QStyleOptionMenuItem::Separator) {
                break;
            }
            const QFontMetrics metrics(item->font);
            const auto [label, shortcut] = menuText(*item);
            int width = metrics.size(Qt::TextShowMnemonic, label).width();
            // A shortcut adds its width plus one more padding as a gap. Example: a label of 60 and
            // a shortcut of 40 give 60 + 40 + 36 + 36 = 172, and the height is the font height
            // plus 8.
            if (item->text.contains(QLatin1Char('\t'))) {
                width += metrics.horizontalAdvance(shortcut) + 2 * menuItemPaddingX;
            }
            return {width + 2 * menuItemPaddingX, metrics.height() + 2 * menuItemPaddingY};
        }
        break;
    default:
        break;
    }
    return QProxyStyle::sizeFromContents(type, option, size, widget);
}

int ControlStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_ScrollBarExtent:
        return scrollBarExtent;
    case PM_ScrollBarSliderMin:
        return scrollHandleMinimum;
    case PM_MenuPanelWidth:
        return edgeWidth;
    case PM_MenuHMargin:
    case PM_MenuVMargin:
        return menuPadding;
    case PM_ButtonDefaultIndicator:
    // Zero shifts keep a pressed button's label from moving.
    case PM_ButtonShiftHorizontal:
    case PM_ButtonShiftVertical:
        return 0;
    default:
        break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

void ControlStyle::polish(QWidget* widget)
{
    // The base polish runs first, so the font change here is applied after it.
    QProxyStyle::polish(widget);
    // An alert's message reads as its title.
    if (auto* label = qobject_cast<QLabel*>(widget);
        label && label->objectName() == QLatin1String("qt_msgbox_label") && qobject_cast<QMessageBox*>(label->window())) {
        QFont font = label->font();
        font.setPixelSize(qRound(15 * Font::scale()));
        font.setWeight(QFont::DemiBold);
        label->setFont(font);
    }
}

} // namespace parlino::design
