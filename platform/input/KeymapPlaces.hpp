#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct xkb_keymap;

namespace platform::input {

// Where an XKB keymap puts keysyms, by evdev key code: the key a finger presses for a letter on
// that layout (V is on the key of the full stop on Dvorak).
class KeymapPlaces {
public:
    // Nothing when the text is no keymap.
    static std::optional<KeymapPlaces> compile(const std::string& keymapText);
    // A keymap of the xkeyboard-config database ("us" with "dvorak", "ru"); nothing when unknown.
    static std::optional<KeymapPlaces> fromNames(const std::string& layout, const std::string& variant = {});

    // The lowest evdev code of a key giving `keysym` without Shift in the first layout (group)
    // that has such a key; nothing when no layout of the keymap has it (V on a Russian-only one).
    std::optional<unsigned> evdevCodeOf(std::uint32_t keysym) const;
    // The keymap as XKB text.
    std::string text() const;

private:
    explicit KeymapPlaces(std::shared_ptr<xkb_keymap> keymap);

    std::shared_ptr<xkb_keymap> keymap_;
};

} // namespace platform::input
