#include "support/LayoutKeyboard.hpp"

#include "platform/input/WaylandDisplay.hpp"

#include "virtual-keyboard-unstable-v1-client-protocol.h"

#include <wayland-client.h>
#include <xkbcommon/xkbcommon.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

namespace testsupport {

namespace {

std::uint32_t milliseconds()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

std::string keymapText(const std::string& layout, const std::string& variant)
{
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    const xkb_rule_names names {"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
    xkb_keymap* keymap = context ? xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS) : nullptr;
    char* text = keymap ? xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1) : nullptr;
    std::string result = text ? text : "";
    std::free(text);
    xkb_keymap_unref(keymap);
    xkb_context_unref(context);
    if (result.empty()) {
        throw std::runtime_error("no keyboard layout " + layout + "(" + variant + ")");
    }
    return result;
}

} // namespace

LayoutKeyboard::LayoutKeyboard(const std::string& displayName, const std::string& layout, const std::string& variant)
    : display_(std::make_unique<platform::input::WaylandDisplay>(displayName))
{
    auto* manager = static_cast<zwp_virtual_keyboard_manager_v1*>(display_->bind(zwp_virtual_keyboard_manager_v1_interface, 1));
    if (!manager) {
        throw std::runtime_error("the compositor offers no virtual keyboard");
    }
    keyboard_ = zwp_virtual_keyboard_manager_v1_create_virtual_keyboard(manager, display_->seat());
    zwp_virtual_keyboard_manager_v1_destroy(manager);
    const std::string text = keymapText(layout, variant);
    const int file = ::memfd_create("layout-keymap", MFD_CLOEXEC);
    if (file < 0 || ::write(file, text.c_str(), text.size() + 1) != static_cast<ssize_t>(text.size() + 1)) {
        throw std::runtime_error("cannot hand the keymap over");
    }
    zwp_virtual_keyboard_v1_keymap(keyboard_, WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1, file, static_cast<std::uint32_t>(text.size() + 1));
    ::close(file);
    display_->roundtrip();
}

LayoutKeyboard::~LayoutKeyboard()
{
    zwp_virtual_keyboard_v1_destroy(keyboard_);
    try {
        display_->flush();
    } catch (const std::exception&) {
    }
}

void LayoutKeyboard::tap(unsigned code)
{
    zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), code, WL_KEYBOARD_KEY_STATE_PRESSED);
    zwp_virtual_keyboard_v1_key(keyboard_, milliseconds(), code, WL_KEYBOARD_KEY_STATE_RELEASED);
    display_->roundtrip();
}

} // namespace testsupport
