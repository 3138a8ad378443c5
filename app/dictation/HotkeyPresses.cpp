/*
 * Decides a hotkey press: start when idle, stop when recording, nothing while a stop or
 * transcription is pending.
 */
#include "app/dictation/HotkeyPresses.hpp"

namespace parlino {

HotkeyPresses::Action HotkeyPresses::press(bool recording, bool transcribing)
{
    if (stopInFlight_) {
        return Action::none;
    }
    if (recording) {
        stopInFlight_ = true;
        return Action::stop;
    }
    return transcribing ? Action::none : Action::start;
}

} // namespace parlino
