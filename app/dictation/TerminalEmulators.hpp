#pragma once

#include <string_view>

namespace parlino {

// Which windows are terminal emulators, known by their WM_CLASS class (X11) or app_id (Wayland).
// Terminals leave Ctrl+V to the program running in them and paste with Ctrl+Shift+V or Shift+Insert.
class TerminalEmulators {
public:
    // Case is ignored: programs spell their class differently across versions and toolkits.
    static bool isTerminal(std::string_view appId);
};

} // namespace parlino
