// fake-keys   presses keys on a KWin desktop through its org_kde_kwin_fake_input interface, as a
//             keyboard would. KWin offers that interface only to a program whose desktop file names
//             it in X-KDE-Wayland-Interfaces.
// Prints "ready" once KWin has accepted it, or "no fake input" and exits 1 where it is not offered.
// Then reads one command a line from standard input and answers each with "done" once KWin has
// taken it:
//   key CODE 1|0    presses (1) or releases (0) the key with the Linux input event code CODE
// Ends at the end of its input.

#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>

namespace {

struct Globals {
    org_kde_kwin_fake_input* fakeInput = nullptr;
};

void announced(void* data, wl_registry* registry, std::uint32_t name, const char* interface, std::uint32_t version)
{
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        globals->fakeInput = static_cast<org_kde_kwin_fake_input*>(
            wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4));
    }
}

void removed(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener registryListener {announced, removed};

void say(const char* line)
{
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

} // namespace

int main()
{
    wl_display* display = wl_display_connect(nullptr);
    if (!display) {
        say("no display");
        return 1;
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &globals);
    wl_display_roundtrip(display);
    if (!globals.fakeInput) {
        say("no fake input");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(globals.fakeInput, "fake-keys", "presses keys for a test");
    wl_display_roundtrip(display);
    say("ready");

    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream words(line);
        std::string command;
        unsigned code = 0;
        unsigned state = 0;
        if (!(words >> command >> code >> state) || command != "key" || state > 1) {
            say("bad command");
            continue;
        }
        org_kde_kwin_fake_input_keyboard_key(globals.fakeInput, code, state);
        if (wl_display_roundtrip(display) < 0) {
            say("display lost");
            return 1;
        }
        say("done");
    }
    org_kde_kwin_fake_input_destroy(globals.fakeInput);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
