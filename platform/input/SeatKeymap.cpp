#include "platform/input/SeatKeymap.hpp"

#include "platform/input/WaylandDisplay.hpp"

#include <wayland-client.h>

#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

namespace platform::input {

namespace {

struct Received {
    std::optional<std::string> keymap;
};

void keymap(void* data, wl_keyboard*, std::uint32_t format, std::int32_t fd, std::uint32_t size)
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

void enter(void*, wl_keyboard*, std::uint32_t, wl_surface*, wl_array*) {}
void leave(void*, wl_keyboard*, std::uint32_t, wl_surface*) {}
void key(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}
void modifiers(void*, wl_keyboard*, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t) {}

const wl_keyboard_listener listener {&keymap, &enter, &leave, &key, &modifiers, nullptr};

} // namespace

std::optional<std::string> SeatKeymap::read(const std::string& displayName)
{
    WaylandDisplay display(displayName);
    Received received;
    wl_keyboard* keyboard = wl_seat_get_keyboard(display.seat());
    wl_keyboard_add_listener(keyboard, &listener, &received);
    try {
        display.roundtrip();
    } catch (...) {
        wl_keyboard_destroy(keyboard);
        throw;
    }
    wl_keyboard_destroy(keyboard);
    return received.keymap;
}

} // namespace platform::input
