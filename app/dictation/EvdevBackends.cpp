/*
 * Builds the backend entries for the kernel's devices. Each entry pairs a name, a check that
 * returns what is missing (empty when nothing is), a factory, and a grant entry:
 * EvdevTriggerInput::grant or a text hint. The trigger and hotkey entries share one keyboard
 * check. The factories capture the front window by reference, so it must outlive them.
 */
#include "app/dictation/EvdevBackends.hpp"

#include "app/dictation/EvdevHotkeyInput.hpp"
#include "app/dictation/EvdevTriggerInput.hpp"
#include "app/dictation/UinputPasteInput.hpp"

namespace parlino {

namespace {

std::string keyboardsMissing()
{
    // Checks with the standard options, so the program's own uinput keyboard does not count as a
    // readable keyboard.
    return platform::input::EvdevKeyWatcher::missing(EvdevTriggerInput::standardOptions());
}

} // namespace

EvdevBackends::EvdevBackends(WaylandFrontWindow& front)
    : front_(front)
{
}

InputBackend<TriggerInput> EvdevBackends::triggers()
{
    return {"evdev", &keyboardsMissing,
        [&front = front_] { return std::make_unique<EvdevTriggerInput>(front); },
        EvdevTriggerInput::grant};
}

InputBackend<HotkeyInput> EvdevBackends::hotkey()
{
    return {"evdev", &keyboardsMissing,
        [] { return std::make_unique<EvdevHotkeyInput>(EvdevTriggerInput::standardOptions()); }, EvdevTriggerInput::grant};
}

InputBackend<PasteInput> EvdevBackends::typing()
{
    return {"uinput", [] { return platform::input::UinputKeyboard::missing(); },
        [&front = front_] {
            // Gets the same standard options as the key watchers, alongside a freshly opened
            // uinput keyboard.
            return std::make_unique<UinputPasteInput>(front,
                std::make_unique<platform::input::UinputKeyboard>(platform::input::UinputKeyboard::openDeviceFile()),
                EvdevTriggerInput::standardOptions());
        },
        "Let the input group write /dev/uinput (a udev rule: KERNEL==\"uinput\", GROUP=\"input\", MODE=\"0660\")"};
}

} // namespace parlino
