#pragma once

#include "app/ui/recordings/AIApp.hpp"
#include "app/ui/recordings/AILaunchMethod.hpp"
#include "app/ui/AppServices.hpp"

#include <QString>

#include <optional>

namespace parlino {

// Hands a text to an AI chat service. The text always travels on the clipboard, and for a
// shortcut also in a "shortcuts://run-shortcut" link that the desktop's URL handler gives to
// whichever program the user set up for that scheme; never on a command line of ours. Reports on
// the console; a success line follows only an open that succeeded.
class AIAppLauncher {
public:
    AIAppLauncher() = delete;

    // The longest link a program can be handed: one argument of a command line (Linux's
    // MAX_ARG_STRLEN, 32 pages, less its terminating NUL).
    static constexpr qsizetype longestShortcutLink = 32 * 4096 - 1;

    // What went wrong, in a few words for the window, when the service could not be reached.
    static std::optional<QString> launch(const AIApp& app, const QString& text, AILaunchMethod method, AppServices& services);

    // "shortcuts://run-shortcut?name=<name>&input=text&text=<text>", each value's UTF-8 bytes
    // percent-encoded but for letters, digits and "-._~", so that no separator, quote or shell
    // character of either value reaches the program that runs it.
    static QString shortcutLink(const QString& shortcutName, const QString& text);
};

} // namespace parlino
