#include "platform/system/Console.hpp"
#include "platform/system/SystemLog.hpp"

#include <gtest/gtest.h>

// A title or file name from outside reaches the terminal as one line of visible text: control
// characters (C0, DEL, C1) are shown as escapes, every other character as it is.
TEST(Console, LinesReachTheTerminalWithControlsEscaped)
{
    const std::string hostile = "✅ Loaded: Títul\x1b[2J\r\nnext\x7f \xc2\x9b" "31m end";
    const std::string shown = "✅ Loaded: Títul\\x1b[2J\\x0d\\x0anext\\x7f \\u009b31m end";

    testing::internal::CaptureStdout();
    platform::Console::print(hostile);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), shown + "\n");

    testing::internal::CaptureStderr();
    platform::SystemLog::write("Parlino", "Test", platform::SystemLog::Type::error, hostile);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "[Parlino:Test] <error> " + shown + "\n");

    EXPECT_EQ(platform::escapeControls("ok \xc2\xa0 č 🎤"), "ok \xc2\xa0 č 🎤");
}
