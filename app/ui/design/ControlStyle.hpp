#pragma once

#include <QProxyStyle>

namespace parlino::design {

// Fusion with the design's rounded look for the toolkit's own controls: text fields, pickers, push
// buttons, scroll bars, menus, tool tips, splitter handles. Every colour is taken as it paints, from
// the palette and the control colours of the appearance of the moment, so that a change of
// appearance is a change of palette and nothing is polished again.
class ControlStyle final : public QProxyStyle {
    Q_OBJECT

public:
    ControlStyle();

    // Room between a field's or a button's edge and its content.
    static constexpr int fieldPaddingX = 8;
    static constexpr int fieldPaddingY = 3;
    static constexpr int buttonPaddingX = 14;
    static constexpr int buttonPaddingY = 4;
    static constexpr int pickerPaddingX = 8;
    static constexpr int pickerPaddingY = 2;
    static constexpr int pickerArrowWidth = 18;
    static constexpr int cornerRadius = 6;
    // A push button or a picker sets this property to a QMargins to pad its content otherwise.
    static constexpr const char* paddingProperty = "parlinoPadding";

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
        const QWidget* widget = nullptr) const override;
    QRect subElementRect(SubElement element, const QStyleOption* option, const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl subControl,
        const QWidget* widget = nullptr) const override;
    SubControl hitTestComplexControl(ComplexControl control, const QStyleOptionComplex* option, const QPoint& position,
        const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(
        ContentsType type, const QStyleOption* option, const QSize& size, const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr, const QWidget* widget = nullptr) const override;
    void polish(QWidget* widget) override;
    using QProxyStyle::polish;
};

} // namespace parlino::design
