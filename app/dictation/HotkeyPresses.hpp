#pragma once

namespace parlino {

// The global hotkey's two-press cycle: a press while nothing records starts a recording, the next
// stops it. A press while that stop is on its way to its result, or while the recorder still
// transcribes, belongs to that stop and does nothing.
class HotkeyPresses {
public:
    enum class Action { start, stop, none };

    // What a press does now, given what the recorder is doing; a stop is in flight from then on.
    Action press(bool recording, bool transcribing);
    // The stop's result is in.
    void stopFinished() { stopInFlight_ = false; }

private:
    bool stopInFlight_ = false;
};

} // namespace parlino
