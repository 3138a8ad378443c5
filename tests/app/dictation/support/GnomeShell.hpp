#pragma once

#include "platform/input/Keys.hpp"

#include <QDBusConnection>
#include <QString>

#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

namespace dictationtest {

// A test's eyes and hands on a running GNOME Shell (testsupport::GnomeTestSession): the windows it
// shows and which one has the focus (org.gnome.Shell.Introspect, open in the shell's unsafe mode),
// and a keyboard of the test's own, plugged in while this object lives (a remote desktop session
// of mutter's, org.gnome.Mutter.RemoteDesktop). A headless shell has no keyboard, and a client binds
// the seat's keyboard only once there is one: made before any window opens, this one stands for
// the keyboard every desktop has. The overview the shell opens at start is put away.
class GnomeShell {
public:
    struct Window {
        QString title;
        QString appId;
        bool focused = false;
    };

    // Throws std::runtime_error when the shell does not answer or takes no keyboard.
    GnomeShell(QDBusConnection bus, const std::string& displayName);
    ~GnomeShell();
    GnomeShell(const GnomeShell&) = delete;
    GnomeShell& operator=(const GnomeShell&) = delete;

    std::vector<Window> windows() const;
    // Runs the event loop until the window titled `title` has the focus.
    bool waitForFocus(const QString& title, std::chrono::milliseconds timeout) const;
    // Holds `keys` down together, then lets them go in the other order.
    void press(std::initializer_list<platform::input::Keysym> keys) const;

    // GNOME's question whether an application may control the keyboard ("Remote desktop", from
    // xdg-desktop-portal-gnome): waits for it to have the focus, then allows (switches "Allow remote
    // interaction" on and presses Share) or declines (Escape), and waits for it to close. False when
    // no question came, or it stayed, within `timeout`. Share is pressed by its mnemonic, which
    // needs a layout with Latin letters.
    bool answerRemoteDesktop(bool allow, std::chrono::milliseconds timeout) const;
    static constexpr const char* remoteDesktopTitle = "Remote desktop";

private:
    QDBusConnection bus_;
    QString keyboard_;
};

} // namespace dictationtest
