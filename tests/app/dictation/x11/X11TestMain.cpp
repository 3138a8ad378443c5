#include "app/dictation/x11/X11Desktop.hpp"
#include "qtsupport/QtLeakSuppressions.hpp"

// Qt itself (and with it the clipboard) lives on a private X server with a window manager.
int main(int argc, char** argv)
{
    return x11test::Desktop::run(
        argc, argv, [](std::string& whyNot) { return testsupport::XvfbTestServer::start(whyNot, {.windowManager = true}); },
        [](const testsupport::XvfbTestServer& x11) {
            ::setenv("DISPLAY", x11.displayName().c_str(), 1);
            ::setenv("QT_QPA_PLATFORM", "xcb", 1);
            ::unsetenv("WAYLAND_DISPLAY");
            for (const auto& [name, value] : x11.clientEnvironment()) {
                if (name == "XDG_RUNTIME_DIR") {
                    ::setenv(name.c_str(), value.c_str(), 1);
                }
            }
        });
}
