#pragma once

#include "support/ChildProcess.hpp"
#include "support/PrivateBus.hpp"
#include "support/TemporaryDirectory.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A private GNOME desktop on Wayland for one test, of the components Debian ships: GNOME Shell
// (mutter) headless with one virtual monitor, its own system and session buses, and on the session
// bus xdg-desktop-portal with GNOME's backends, activated as a GNOME session activates them
// (XDG_CURRENT_DESKTOP=GNOME). Its settings live in a key file of its own (no dconf), with
// animations off; nothing needs the network.
//
// As root, the shell runs as the `nobody` system user (GNOME Shell does not run as root). The buses
// and what they activate run as the test's own user: the portal reads its callers' /proc entries to
// tell which application calls, and a test's process is root's. The shell runs in its unsafe mode,
// which lets the test read the window list and answer the desktop's questions as a user would.
//
// Everything it started ends when it is destroyed. The portals log to files of their own, so that no
// activated service holds the buses' output open.
class GnomeTestSession {
public:
    struct Options {
        std::chrono::milliseconds startTimeout {60000};
        // The XKB layouts of the input sources, the first one active.
        std::vector<std::string> inputSources {"us"};
    };

    // False, with the reason, when GNOME cannot run here (something not installed, or root with no
    // user to run the shell as); tests skip then.
    static bool available(std::string& whyNot);
    // Throws std::runtime_error with the shell's output when it does not come up.
    static std::unique_ptr<GnomeTestSession> start(Options options);
    static std::unique_ptr<GnomeTestSession> start() { return start(Options {}); }

    ~GnomeTestSession();
    GnomeTestSession(const GnomeTestSession&) = delete;
    GnomeTestSession& operator=(const GnomeTestSession&) = delete;

    // The compositor's socket, as an absolute path.
    const std::string& displayName() const { return displayName_; }
    const std::string& sessionBusAddress() const { return sessionBus_->address(); }
    // Environment for an application of this session: a native Wayland client (Qt programs on their
    // Wayland platform) on the session bus, with a runtime folder of its own.
    std::vector<std::pair<std::string, std::string>> clientEnvironment() const;
    // Makes `layouts` the input sources, the first one active; the shell takes them up from the key
    // file a moment later.
    void setInputSources(const std::vector<std::string>& layouts);
    // The shell's output and the portals' logs.
    std::string log() const;

private:
    GnomeTestSession() = default;
    void writeSettings(const std::vector<std::string>& layouts);
    std::vector<std::pair<std::string, std::string>> sessionEnvironment() const;

    TemporaryDirectory directory_;
    std::string displayName_;
    std::unique_ptr<PrivateBus> systemBus_;
    std::unique_ptr<PrivateBus> sessionBus_;
    std::unique_ptr<ChildProcess> shell_;
};

} // namespace testsupport
