#include "app/ui/design/Theme.hpp"

#include "app/ui/design/Color.hpp"
#include "app/ui/design/ControlColours.hpp"
#include "app/ui/design/ControlStyle.hpp"
#include "app/ui/design/Font.hpp"

#include <QApplication>
#include <QEvent>
#include <QWidget>
#include <QPalette>
#include <QToolTip>

namespace parlino::design {

namespace {

QPalette palette(Appearance appearance)
{
    const ControlColours c = ControlColours::of(appearance);
    const QColor text = Color::textPrimary().resolved(appearance);
    const QColor secondary = Color::textSecondary().resolved(appearance);
    QPalette palette;
    palette.setColor(QPalette::Window, c.window);
    palette.setColor(QPalette::WindowText, text);
    palette.setColor(QPalette::Base, c.field);
    palette.setColor(QPalette::AlternateBase, Color::surfaceSecondary().resolved(appearance));
    palette.setColor(QPalette::Text, text);
    palette.setColor(QPalette::PlaceholderText, secondary);
    palette.setColor(QPalette::Button, c.field);
    palette.setColor(QPalette::ButtonText, text);
    palette.setColor(QPalette::Highlight, Color::brandBlue().resolved(appearance));
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::ToolTipBase, c.field);
    palette.setColor(QPalette::ToolTipText, text);
    palette.setColor(QPalette::Link, Color::brandBlue().resolved(appearance));
    palette.setColor(QPalette::Disabled, QPalette::Text, secondary);
    palette.setColor(QPalette::Disabled, QPalette::WindowText, secondary);
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, secondary);
    return palette;
}

// Widgets under a style sheet of their own are left out when a new palette reaches their parent;
// they take it from the parent when told, parents first.
void tellStyleSheetWidgets(QWidget& widget)
{
    if (widget.testAttribute(Qt::WA_StyleSheet) && !widget.isWindow()) {
        QEvent change(QEvent::ApplicationPaletteChange);
        QCoreApplication::sendEvent(&widget, &change);
    }
    for (QObject* child : widget.children()) {
        if (child->isWidgetType()) {
            tellStyleSheetWidgets(*static_cast<QWidget*>(child));
        }
    }
}

} // namespace

QString Theme::borderlessToolButtonSheet()
{
    return QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"
                          "QToolButton:focus { border: 2px solid %1; border-radius: 5px; }")
        .arg(Color::brandBlue().resolved().name());
}

QString Theme::filledButtonSheet(const QColor& fill)
{
    // The focus ring is a pixel wider than the edge; the padding gives that pixel back.
    constexpr int x = ControlStyle::buttonPaddingX;
    constexpr int y = ControlStyle::buttonPaddingY;
    return QStringLiteral("QPushButton { background: %1; border: 1px solid %1; border-radius: %3px; padding: %4px %5px; "
                          "color: #FFFFFF; } QPushButton:focus { border: 2px solid %2; padding: %6px %7px; }")
        .arg(fill.name(), ControlColours::of(currentAppearance()).focusOnBlue.name())
        .arg(ControlStyle::cornerRadius)
        .arg(y)
        .arg(x)
        .arg(y - 1)
        .arg(x - 1);
}

void Theme::setButtonTextColour(QWidget& button, const QColor& colour)
{
    QPalette palette = button.palette();
    palette.setColor(QPalette::ButtonText, colour);
    button.setPalette(palette);
}

void Theme::apply(QApplication& application, Appearance appearance)
{
    Font::loadBundledFonts();
    // Each of these restyles every widget, so what is in place already is left: the control style
    // paints from the palette, and a change of the appearance only changes the colours.
    if (!qobject_cast<ControlStyle*>(application.style())) {
        application.setStyle(new ControlStyle);
    }
    if (const QFont body = Font::textStyle(TextStyle::body); QApplication::font() != body) {
        application.setFont(body);
    }
    const QPalette colours = palette(appearance == Appearance::dark ? Appearance::dark : Appearance::light);
    QToolTip::setPalette(colours);
    application.setPalette(colours);
    for (QWidget* window : QApplication::topLevelWidgets()) {
        tellStyleSheetWidgets(*window);
    }
}

} // namespace parlino::design
