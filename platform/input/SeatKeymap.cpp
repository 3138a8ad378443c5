#include "platform/input/SeatKeymap.hpp"

#include "platform/input/InputError.hpp"
#include "platform/input/WaylandDisplay.hpp"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::input {

namespace {

// Levels reached by a key alone, with Shift and with AltGr.
constexpr xkb_level_index_t levelsTyped = 3;

struct Received {
    std::optional<std::string> keymap;
};

void keymapSent(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size)
{
    auto& received = *static_cast<Received*>(data);
    if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && size > 0) {
        void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (mapped != MAP_FAILED) {
            // The text ends in a NUL within `size`.
            received.keymap = std::string(static_cast<const char*>(mapped), ::strnlen(static_cast<const char*>(mapped), size));
            ::munmap(mapped, size);
        }
    }
    ::close(fd);
}

void ignoreEnter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void ignoreLeave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void ignoreKey(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void ignoreModifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}

const wl_keyboard_listener keyboardListener {keymapSent, ignoreEnter, ignoreLeave, ignoreKey, ignoreModifiers, nullptr};

struct ContextDeleter {
    void operator()(xkb_context* context) const { xkb_context_unref(context); }
};
struct KeymapDeleter {
    void operator()(xkb_keymap* keymap) const { xkb_keymap_unref(keymap); }
};

} // namespace

std::optional<std::string> SeatKeymap::read(const std::string& displayName)
{
    WaylandDisplay display(displayName);
    Received received;
    wl_keyboard* keyboard = wl_seat_get_keyboard(display.seat());
    wl_keyboard_add_listener(keyboard, &keyboardListener, &received);
    try {
        display.roundtrip();
    } catch (...) {
        wl_keyboard_destroy(keyboard);
        throw;
    }
    wl_keyboard_destroy(keyboard);
    return received.keymap;
}

SeatKeymap::SeatKeymap(const std::string& displayName)
{
    const auto text = read(displayName);
    if (!text) {
        throw InputError("The Wayland compositor sent no keyboard layout");
    }
    const std::unique_ptr<xkb_context, ContextDeleter> context(xkb_context_new(XKB_CONTEXT_NO_FLAGS));
    const std::unique_ptr<xkb_keymap, KeymapDeleter> keymap(
        context ? xkb_keymap_new_from_string(context.get(), text->c_str(), XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS)
                : nullptr);
    if (!keymap) {
        throw InputError("The Wayland compositor's keyboard layout cannot be read");
    }
    for (xkb_keycode_t code = xkb_keymap_min_keycode(keymap.get()); code <= xkb_keymap_max_keycode(keymap.get()); ++code) {
        const xkb_level_index_t levels = std::min(xkb_keymap_num_levels_for_key(keymap.get(), code, 0), levelsTyped);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t* symbols = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap.get(), code, 0, level, &symbols);
            for (int index = 0; index < count; ++index) {
                keysyms_.insert(symbols[index]);
            }
        }
    }
}

} // namespace platform::input
