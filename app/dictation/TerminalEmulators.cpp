#include "app/dictation/TerminalEmulators.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace parlino {

namespace {

// Lower-case. X11 classes and Wayland app ids of the terminal emulators Debian and the common
// desktops ship, and of the widely used ones from elsewhere.
constexpr std::array<std::string_view, 48> terminals {
    "xterm", "uxterm", "urxvt", "rxvt", "urxvt-unicode", "aterm", "eterm", "st", "st-256color",
    "foot", "footclient", "alacritty", "kitty", "org.wezfurlong.wezterm", "wezterm", "com.mitchellh.ghostty", "ghostty",
    "gnome-terminal", "gnome-terminal-server", "org.gnome.terminal", "kgx", "org.gnome.console", "org.gnome.ptyxis",
    "ptyxis", "com.raggesilver.blackbox", "konsole", "org.kde.konsole", "yakuake", "org.kde.yakuake",
    "xfce4-terminal", "mate-terminal", "lxterminal", "qterminal", "terminator", "tilix", "com.gexperts.tilix",
    "sakura", "terminology", "guake", "tilda", "termite", "cool-retro-term", "io.elementary.terminal", "deepin-terminal",
    "zutty", "rio", "contour", "hyper"};

} // namespace

bool TerminalEmulators::isTerminal(std::string_view appId)
{
    if (appId.empty()) {
        return false;
    }
    std::string lower(appId);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::find(terminals.begin(), terminals.end(), std::string_view(lower)) != terminals.end();
}

} // namespace parlino
