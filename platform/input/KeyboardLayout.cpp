#include "platform/input/KeyboardLayout.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <memory>

namespace platform::input {

std::vector<unsigned> KeyboardLayout::keycodesFor(_XDisplay* display, Keysym keysym)
{
    int minimum = 0;
    int maximum = 0;
    XDisplayKeycodes(display, &minimum, &maximum);
    int perKeycode = 0;
    KeySym* table = XGetKeyboardMapping(display, static_cast<KeyCode>(minimum), maximum - minimum + 1, &perKeycode);
    std::vector<unsigned> found;
    if (!table) {
        return found;
    }
    for (int code = minimum; code <= maximum && perKeycode > 0; ++code) {
        if (table[(code - minimum) * perKeycode] == keysym) {
            found.push_back(static_cast<unsigned>(code));
        }
    }
    XFree(table);
    return found;
}

unsigned KeyboardLayout::modifierMaskFor(_XDisplay* display, Keysym keysym)
{
    const auto keycodes = keycodesFor(display, keysym);
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) {
        return 0;
    }
    unsigned mask = 0;
    for (int index = 0; index < 8; ++index) {
        for (int slot = 0; slot < map->max_keypermod; ++slot) {
            const unsigned code = map->modifiermap[index * map->max_keypermod + slot];
            if (code != 0 && std::find(keycodes.begin(), keycodes.end(), code) != keycodes.end()) {
                mask |= 1u << index;
            }
        }
    }
    XFreeModifiermap(map);
    return mask;
}

namespace {

struct KeyboardDeleter {
    void operator()(XkbDescPtr keyboard) const { XkbFreeKeyboard(keyboard, 0, True); }
};
using Keyboard = std::unique_ptr<XkbDescRec, KeyboardDeleter>;

// Read afresh: Xlib's copy of the map lags behind a layout switch.
Keyboard keyboardMap(_XDisplay* display)
{
    return Keyboard(XkbGetMap(display, XkbKeyTypesMask | XkbKeySymsMask, XkbUseCoreKbd));
}

// The group of `keycode` that `group` selects, as the server resolves one the key lacks.
int effectiveGroup(XkbDescPtr keyboard, unsigned keycode, int group)
{
    const int count = XkbKeyNumGroups(keyboard, keycode);
    if (group < count) {
        return group;
    }
    const unsigned char info = XkbKeyGroupInfo(keyboard, keycode);
    switch (XkbOutOfRangeGroupAction(info)) {
    case XkbClampIntoRange:
        return count - 1;
    case XkbRedirectIntoRange: {
        const int redirected = XkbOutOfRangeGroupNumber(info);
        return redirected < count ? redirected : 0;
    }
    default:
        return group % count;
    }
}

} // namespace

std::optional<unsigned> KeyboardLayout::keycodeInActiveGroup(_XDisplay* display, Keysym keysym)
{
    XkbStateRec state {};
    const Keyboard keyboard = keyboardMap(display);
    if (!keyboard || XkbGetState(display, XkbUseCoreKbd, &state) != Success) {
        return std::nullopt;
    }
    for (unsigned code = keyboard->min_key_code; code <= keyboard->max_key_code; ++code) {
        if (XkbKeyNumGroups(keyboard.get(), code) == 0) {
            continue;
        }
        const int group = effectiveGroup(keyboard.get(), code, state.group);
        if (XkbKeySymEntry(keyboard.get(), code, 0, group) == keysym) {
            return code;
        }
    }
    return std::nullopt;
}

std::optional<unsigned> KeyboardLayout::bindSpareKeycode(_XDisplay* display, Keysym keysym)
{
    const Keyboard keyboard = keyboardMap(display);
    if (!keyboard) {
        return std::nullopt;
    }
    for (unsigned code = keyboard->max_key_code; code > keyboard->min_key_code; --code) {
        if (XkbKeyNumGroups(keyboard.get(), code) != 0) {
            continue;
        }
        KeySym lower = 0;
        KeySym upper = 0;
        XConvertCase(keysym, &lower, &upper);
        KeySym symbols[] = {lower, upper};
        XChangeKeyboardMapping(display, static_cast<int>(code), 2, symbols, 1);
        XSync(display, False);
        return code;
    }
    return std::nullopt;
}

} // namespace platform::input
