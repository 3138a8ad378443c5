#pragma once

#include <string>
#include <string_view>

namespace platform {

// The program's console: one line per event on standard output, written whole even when several
// threads print at once. Every line goes out through escapeControls, so a title or a file name
// from outside can neither break the line nor reach the terminal as a command.
class Console {
public:
    static void print(std::string_view line);
};

// Text as it may go to a terminal: control characters (C0, DEL and C1), which could move the
// cursor or change the terminal's state, are written as escapes ("\x1b", "\u009b").
std::string escapeControls(std::string_view text);

} // namespace platform
