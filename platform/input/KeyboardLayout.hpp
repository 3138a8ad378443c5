#pragma once

#include "platform/input/Keys.hpp"

#include <optional>
#include <vector>

struct _XDisplay;

namespace platform::input {

// The server's current keyboard mapping, read afresh on every call (Xlib's own copy goes stale until
// its connection reads a MappingNotify).
class KeyboardLayout {
public:
    // Keycodes whose unshifted symbol is `keysym`, lowest first; empty when the layout lacks it.
    static std::vector<unsigned> keycodesFor(_XDisplay* display, Keysym keysym);

    // The modifier bit that a key with `keysym` sets (Num Lock's is usually Mod2); 0 when none does.
    static unsigned modifierMaskFor(_XDisplay* display, Keysym keysym);

    // The lowest keycode that gives `keysym` without Shift in the layout group active now (a key with
    // fewer groups wrapping, clamping or redirecting as XKB has it do), as an application will read
    // the key; nothing when the active layout has no such key (V on a Russian layout).
    static std::optional<unsigned> keycodeInActiveGroup(_XDisplay* display, Keysym keysym);
    // Puts `keysym` (and its capital) on the highest keycode no key of the layout uses and returns
    // it; the binding stays, so a later lookup finds it. Nothing when no keycode is free.
    static std::optional<unsigned> bindSpareKeycode(_XDisplay* display, Keysym keysym);
};

} // namespace platform::input
