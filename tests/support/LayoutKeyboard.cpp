/*
 * Acts as an extra keyboard on a Wayland compositor through the virtual-keyboard protocol. The
 * constructor connects to the display, creates a virtual keyboard on its seat, and uploads an XKB
 * keymap looked up by layout and variant. The keymap must reach the compositor before any key, so
 * the constructor waits for a roundtrip after sending it. tap() then sends a press and a release
 * and waits for a second roundtrip.
 */
#include "support/LayoutKeyboard.hpp"

#include "platform/input/KeymapPlaces.hpp"
#include "platform/input/WaylandDisplay.hpp"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>

#include <chrono>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace testsupport {

namespace {

// Steady-clock milliseconds cut to 32 bits for key timestamps, which therefore wrap about every
// 49.7 days.
std::uint32_t milliseconds()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

} // namespace

LayoutKeyboard::LayoutKeyboard(const std::string& displayName, const std::string& layout, const std::string& variant)
    : display_(std::make_unique<platform::input::WaylandDisplay>(displayName))
{
    // Requests version 1; a null result from bind is taken to mean the compositor has no such
    // global.
    auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(display_->bind(zwp_virtual_keyboard_manager_v1_interface, 1));
    if (!manager) {
        throw std::runtime_error("the compositor offers no virtual keyboard");
    }
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, display_->seat());
    // The manager is needed only to create the keyboard, so it is destroyed at once while the
    // keyboard stays.
    zwp_virtual_keyboard_manager_v1_destroy(manager);
    const auto keymap = platform::input::KeymapPlaces::fromNames(layout, variant);
    if (!keymap) {
        throw std::runtime_error("no keyboard layout " + layout + "(" + variant + ")");
    }
    const std::string text = keymap->text();
    const int file = ::memfd_create("layout-keymap", MFD_CLOEXEC);
    // The keymap is written with its closing NUL, hence the size text.size() + 1; a short write
    // counts as failure.
    if (file < 0 || ::write(file, text.c_str(), text.size() + 1) != static_cast<ssize_t>(text.size() + 1)) {
        throw std::runtime_error("cannot hand the keymap over");
    }
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file, static_cast<std::uint32_t>(text.size() + 1));
    ::close(file);
    // The constructor returns only after the compositor has processed the keymap, so a tap() right
    // after construction already uses it.
    display_->roundtrip();
}

LayoutKeyboard::~LayoutKeyboard()
{
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    try {
        // The destroy request is flushed; any exception is dropped because a destructor must not
        // throw.
        display_->flush();
    } catch (const std::exception&) {
    }
}

void LayoutKeyboard::tap(unsigned code)
{
    // Each event gets its own timestamp, and the roundtrip sends both and returns once the
    // compositor has handled them.
    zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
    display_->roundtrip();
}

} // namespace testsupport
