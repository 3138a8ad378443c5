#pragma once

#include "support/ChildProcess.hpp"
#include "support/PrivateBus.hpp"
#include "support/TemporaryDirectory.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A private KDE Plasma desktop for one test: KWin on its virtual backend with KDE's own global
// shortcuts (kglobalaccel, inside KWin), a private session bus on which D-Bus starts
// xdg-desktop-portal and its KDE backend when they are first asked, and a keyboard the test presses
// through KWin's fake-input interface, which KWin grants tools/fake-keys because a desktop file
// names it there. Everything ends when the object goes.
//
// Its settings are Plasma's defaults (a US keyboard) unless the home folder given holds others.
//
// It runs as the test's own user: unlike sway, none of these refuse root, and the portal could not
// serve a client of another user (it reads the client's /proc entry). KWin runs from a plain copy
// of its binary: Debian's carries a file capability that a container's bounding set may lack, so
// that running it fails there.
class KdeTestSession {
public:
    // An XKB layout and its variant ("us" and "dvorak"), as Plasma's keyboard settings name them.
    struct Layout {
        std::string layout;
        std::string variant;
    };

    struct Options {
        // Where the desktop keeps its settings, the shortcut bindings among them; empty: a folder of
        // its own. A later session given the same folder finds what an earlier one stored.
        std::filesystem::path home;
        std::chrono::milliseconds startTimeout {30000};
    };

    // False, with the reason, when the desktop cannot run here (a component not installed, or
    // tools/fake-keys not built); tests skip then.
    static bool available(std::string& whyNot);
    // Throws std::runtime_error with the components' output when the desktop does not come up.
    static std::unique_ptr<KdeTestSession> start(Options options);
    static std::unique_ptr<KdeTestSession> start() { return start(Options {}); }

    ~KdeTestSession();
    KdeTestSession(const KdeTestSession&) = delete;
    KdeTestSession& operator=(const KdeTestSession&) = delete;

    // The private session bus, for QDBusConnection::connectToBus.
    const std::string& busAddress() const { return busAddress_; }
    // The compositor's socket, a WAYLAND_DISPLAY any client may use.
    const std::string& displayName() const { return displayName_; }
    // Environment for an application of this desktop: a native Wayland client (Qt programs on
    // their Wayland platform) on the session bus, with a runtime folder of its own and the
    // desktop's home.
    std::vector<std::pair<std::string, std::string>> clientEnvironment() const;
    // Makes `layouts` the keyboard layouts, the first one active, as Plasma's keyboard settings
    // do: KWin reads them again and hands its clients the new keymap. Throws std::runtime_error when
    // KWin cannot be told.
    void setLayouts(const std::vector<Layout>& layouts);
    // Presses or releases the key with the Linux input event code `code` (KEY_*), as a keyboard
    // would; returns once KWin has taken it. Throws std::runtime_error when the keyboard is gone.
    void key(unsigned code, bool pressed);
    std::string log() const;
    // The addresses the desktop was asked to open so far, System Settings' pages among them. System
    // Settings is not installed: the opener the portal calls (xdg-open) is a script that notes them.
    std::vector<std::string> openedUrls() const;

    // The key-pressing program built beside the tests; empty when it is not built.
    static std::string fakeKeysProgram();

private:
    KdeTestSession() = default;

    TemporaryDirectory directory_;
    std::filesystem::path home_;
    std::string busAddress_;
    std::string displayName_;
    std::unique_ptr<PrivateBus> bus_;
    std::unique_ptr<ChildProcess> kwin_;
    std::unique_ptr<ChildProcess> keyboard_;
};

} // namespace testsupport
