#include "platform/input/KeymapPlaces.hpp"

#include <xkbcommon/xkbcommon.h>

#include <cstdlib>

namespace platform::input {

namespace {

// xkb keycodes are evdev codes plus 8.
constexpr std::uint32_t evdevOffset = 8;

struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
using Context = std::unique_ptr<xkb_context, ContextDeleter>;

} // namespace

KeymapPlaces::KeymapPlaces(std::shared_ptr<xkb_keymap> keymap)
    : keymap_(std::move(keymap))
{
}

std::optional<KeymapPlaces> KeymapPlaces::compile(const std::string& keymapText)
{
    const Context context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    xkb_keymap* keymap = context ? xkb_keymap_new_from_string(context.get(), keymapText.c_str(), XKB_KEYMAP_FORMAT_TEXT_V1,
                                                              XKB_KEYMAP_COMPILE_NO_FLAGS)
                                 : nullptr;
    if (!keymap) {
        return std::nullopt;
    }
    return KeymapPlaces(std::shared_ptr<xkb_keymap>(keymap, &xkb_keymap_unref));
}

std::optional<KeymapPlaces> KeymapPlaces::fromNames(const std::string& layout, const std::string& variant)
{
    const Context context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    const xkb_rule_names names {"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
    xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context.get(), &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    if (!keymap) {
        return std::nullopt;
    }
    return KeymapPlaces(std::shared_ptr<xkb_keymap>(keymap, &xkb_keymap_unref));
}

std::optional<unsigned> KeymapPlaces::evdevCodeOf(std::uint32_t keysym) const
{
    xkb_keymap* keymap = keymap_.get();
    for (xkb_layout_index_t layout = 0; layout < xkb_keymap_num_layouts(keymap); ++layout) {
        for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap); code <= xkb_keymap_max_keycode(keymap); ++code) {
            const xkb_keysym_t* symbols = nullptr;
            if (code < evdevOffset || layout >= xkb_keymap_num_layouts_for_key(keymap, code)) {
                continue;
            }
            const int count = xkb_keymap_key_get_syms_by_level(keymap, code, layout, 0, &symbols);
            if (count == 1 && symbols[0] == keysym) {
                return code - evdevOffset;
            }
        }
    }
    return std::nullopt;
}

std::string KeymapPlaces::text() const
{
    char* text = xkb_keymap_get_as_string(keymap_.get(), XKB_KEYMAP_FORMAT_TEXT_V1);
    std::string result = text ? text : "";
    std::free(text);
    return result;
}

} // namespace platform::input
