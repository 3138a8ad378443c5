/*
 * Builds the X11 session's input backends, each from a name, a value-initialised second member, a
 * factory that makes a new object every time it runs, and a last member that only the trigger
 * backend fills, with TriggerInput::x11Grant.
 */
#include "app/dictation/X11Backends.hpp"

#include "app/dictation/X11HotkeyInput.hpp"
#include "app/dictation/X11PasteInput.hpp"
#include "app/dictation/X11TriggerInput.hpp"

namespace parlino {

InputBackend<TriggerInput> X11Backends::triggers()
{
    return {"X11", {}, [] { return std::make_unique<X11TriggerInput>(); }, TriggerInput::x11Grant};
}

InputBackend<HotkeyInput> X11Backends::hotkey()
{
    return {"X11", {}, [] { return std::make_unique<X11HotkeyInput>(); }, {}};
}

InputBackend<PasteInput> X11Backends::typing()
{
    // Typing carries the XTEST name; its object is made with no display name.
    return {"XTEST", {}, [] { return std::make_unique<X11PasteInput>(); }, {}};
}

InputBackend<Clipboard> X11Backends::clipboard()
{
    return {"X11", {}, [] { return std::make_unique<SystemClipboard>(); }, {}};
}

} // namespace parlino
