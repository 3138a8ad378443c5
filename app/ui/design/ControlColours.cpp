/*
 * Builds the control colours for one appearance, with a fixed value per field for dark and for
 * light, given in the struct's field order from window to focusOnBlue.
 */
#include "app/ui/design/ControlColours.hpp"

namespace parlino::design {

ControlColours ControlColours::of(Appearance appearance)
{
    // Both appearances take pressed from the surfaceTertiary token and darken the brand colour by
    // a factor of 1.5 for the focus ring on blue buttons.
    const QColor pressed = Color::surfaceTertiary().resolved(appearance);
    const QColor focusOnBlue = Color::brandIndigo().resolved(appearance).darker(150);
    if (appearance == Appearance::dark) {
        return {QColor(0x1C, 0x1C, 0x1E), QColor(0x2C, 0x2C, 0x2E), QColor(0x48, 0x48, 0x4A), QColor(0x3A, 0x3A, 0x3C),
            pressed, QColor(0x26, 0x26, 0x28), QColor(0x3A, 0x3A, 0x3C), QColor(255, 255, 255, 70),
            QColor(255, 255, 255, 120), focusOnBlue};
    }
    return {QColor(0xFB, 0xFB, 0xFD), QColor(0xFF, 0xFF, 0xFF), QColor(0xD1, 0xD1, 0xD6), QColor(0xF7, 0xF7, 0xFA), pressed,
        QColor(0xF5, 0xF5, 0xF7), QColor(0xE5, 0xE5, 0xEA), QColor(0, 0, 0, 60), QColor(0, 0, 0, 100), focusOnBlue};
}

} // namespace parlino::design
