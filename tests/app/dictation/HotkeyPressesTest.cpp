#include "app/dictation/HotkeyPresses.hpp"

#include <gtest/gtest.h>

using parlino::HotkeyPresses;
using Action = HotkeyPresses::Action;

// Presses as a user makes them, quickly one after another: each recording is started once and
// stopped once, and no press between the stop and its result starts another.
TEST(HotkeyPresses, EachRecordingStartsOnceAndStopsOnce)
{
    HotkeyPresses presses;
    EXPECT_EQ(presses.press(false, false), Action::start);
    EXPECT_EQ(presses.press(true, false), Action::stop);
    // The stop is on its way: the recorder still records for a moment, then transcribes.
    EXPECT_EQ(presses.press(true, false), Action::none);
    EXPECT_EQ(presses.press(false, true), Action::none);
    presses.stopFinished();
    // A transcription of another road still runs: the press belongs to it.
    EXPECT_EQ(presses.press(false, true), Action::none);
    EXPECT_EQ(presses.press(false, false), Action::start);
    EXPECT_EQ(presses.press(true, false), Action::stop);
    presses.stopFinished();
    EXPECT_EQ(presses.press(false, false), Action::start);
}
