/*
 * Drives a running GNOME Shell over D-Bus for tests. The constructor opens a mutter remote desktop
 * session and keeps its object path in keyboard_. It presses one key through that session so the
 * session's keyboard joins the seat, then reads the Wayland display until the seat reports a
 * keyboard, and finally closes the overview and waits until the shell confirms it. windows() reads
 * the Introspect window map, waitForFocus and answerRemoteDesktop poll it while running the Qt
 * event loop, and press sends keysyms through the session. Each D-Bus call goes through call(),
 * and the destructor stops the session.
 */
#include "app/dictation/support/GnomeShell.hpp"

#include "platform/input/WaylandDisplay.hpp"
#include "qtsupport/QtTestSupport.hpp"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>

#include <wayland-client.h>

#include <poll.h>
#include <stdexcept>

namespace dictationtest {

namespace {

constexpr char shellService[] = "org.gnome.Shell";
constexpr char remoteDesktopService[] = "org.gnome.Mutter.RemoteDesktop";
// One bound serves three purposes: the per-call D-Bus timeout, the deadline for the seat's
// keyboard, and the wait for the overview to close.
constexpr std::chrono::milliseconds shellLimit {20000};

namespace keysym = platform::input::keysym;
constexpr platform::input::Keysym tab = 0xff09;
constexpr platform::input::Keysym escape = 0xff1b;
constexpr platform::input::Keysym s = 's';

// Blocks for up to shellLimit; an error reply or a timeout becomes std::runtime_error naming
// interface.method and the bus's message, so callers only ever see a real reply.
QDBusMessage call(const QDBusConnection& bus, const QString& service, const QString& path, const QString& interface,
                  const QString& method, const QVariantList& arguments = {})
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, int(shellLimit.count()));
    if (reply.type() != QDBusMessage::ReplyMessage) {
        throw std::runtime_error((interface + "." + method + ": " + reply.errorMessage()).toStdString());
    }
    return reply;
}

bool overviewShown(const QDBusConnection& bus)
{
    const QDBusMessage reply = call(bus, shellService, QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties"),
                                    QStringLiteral("Get"), {QString::fromLatin1(shellService), QStringLiteral("OverviewActive")});
    // The property arrives wrapped in a QDBusVariant and is unwrapped twice; a reply without
    // arguments reads as false.
    return reply.arguments().value(0).value<QDBusVariant>().variant().toBool();
}

// Waits, reading the compositor's events, until its seat has a keyboard.
void waitForSeatKeyboard(const std::string& displayName)
{
    platform::input::WaylandDisplay display(displayName);
    bool keyboard = false;
    // The first lambda handles the capabilities event and overwrites the flag each time, so a
    // later event without a keyboard clears it again; the second ignores the seat's name. Static,
    // because libwayland keeps the listener pointer rather than a copy.
    static const wl_seat_listener listener {
        [](void* data, wl_seat*, std::uint32_t capabilities) {
            *static_cast<bool*>(data) = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
        },
        [](void*, wl_seat*, const char*) {},
    };
    wl_seat_add_listener(display.seat(), &listener, &keyboard);
    // The roundtrip delivers the seat's current capabilities; if a keyboard is already there the
    // loop below never runs.
    display.roundtrip();
    const auto deadline = std::chrono::steady_clock::now() + shellLimit;
    while (!keyboard && std::chrono::steady_clock::now() < deadline) {
        // Waits at most 100 ms for data, so the deadline is rechecked at least that often;
        // dispatch then handles whatever arrived.
        pollfd events {display.fd(), POLLIN, 0};
        ::poll(&events, 1, 100);
        display.dispatch();
    }
    if (!keyboard) {
        throw std::runtime_error("the shell's seat took no keyboard");
    }
}

} // namespace

GnomeShell::GnomeShell(QDBusConnection bus, const std::string& displayName)
    : bus_(std::move(bus))
{
    const QDBusMessage created = call(bus_, remoteDesktopService, QStringLiteral("/org/gnome/Mutter/RemoteDesktop"),
                                      QStringLiteral("org.gnome.Mutter.RemoteDesktop"), QStringLiteral("CreateSession"));
    // CreateSession answers with the session's object path; press and the destructor address the
    // session through it.
    keyboard_ = created.arguments().value(0).value<QDBusObjectPath>().path();
    call(bus_, remoteDesktopService, keyboard_, QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"), QStringLiteral("Start"));
    // The session's keyboard joins the seat with its first key.
    press({keysym::shiftLeft});
    // Must follow the key press above, because the seat only gains a keyboard after the session's
    // first key.
    waitForSeatKeyboard(displayName);

    // Property Set on the shell; the overview may close later than the reply, hence the polling
    // wait that follows.
    call(bus_, shellService, QStringLiteral("/org/gnome/Shell"), QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
         {QString::fromLatin1(shellService), QStringLiteral("OverviewActive"), QVariant::fromValue(QDBusVariant(false))});
    if (!testsupport::processEventsUntil([this] { return !overviewShown(bus_); }, shellLimit)) {
        throw std::runtime_error("the shell's overview stayed open");
    }
}

GnomeShell::~GnomeShell()
{
    QDBusMessage stop = QDBusMessage::createMethodCall(remoteDesktopService, keyboard_, QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
                                                       QStringLiteral("Stop"));
    // The reply is not checked, so the destructor never throws.
    bus_.call(stop, QDBus::Block, int(shellLimit.count()));
}

std::vector<GnomeShell::Window> GnomeShell::windows() const
{
    const QDBusMessage reply = call(bus_, shellService, QStringLiteral("/org/gnome/Shell/Introspect"),
                                    QStringLiteral("org.gnome.Shell.Introspect"), QStringLiteral("GetWindows"));
    std::vector<Window> windows;
    // GetWindows returns a map from window id to a property dictionary; the id is read only to
    // advance the stream. Missing properties give empty strings and focused false.
    const QDBusArgument map = reply.arguments().value(0).value<QDBusArgument>();
    map.beginMap();
    while (!map.atEnd()) {
        quint64 id = 0;
        QVariantMap properties;
        map.beginMapEntry();
        map >> id >> properties;
        map.endMapEntry();
        windows.push_back({properties.value(QStringLiteral("title")).toString(), properties.value(QStringLiteral("app-id")).toString(),
                           properties.value(QStringLiteral("has-focus")).toBool()});
    }
    map.endMap();
    return windows;
}

bool GnomeShell::waitForFocus(const QString& title, std::chrono::milliseconds timeout) const
{
    // Each check is a blocking GetWindows round trip; false once the timeout passes without a
    // match.
    return testsupport::processEventsUntil([&] {
        for (const Window& window : windows()) {
            if (window.title == title && window.focused) {
                return true;
            }
        }
        return false;
    }, timeout);
}

void GnomeShell::press(std::initializer_list<platform::input::Keysym> keys) const
{
    const auto send = [this](platform::input::Keysym key, bool pressed) {
        call(bus_, remoteDesktopService, keyboard_, QStringLiteral("org.gnome.Mutter.RemoteDesktop.Session"),
             QStringLiteral("NotifyKeyboardKeysym"), {uint(key), pressed});
    };
    for (const auto key : keys) {
        send(key, true);
    }
    // Release runs in reverse: {altLeft, s} sends Alt down, S down, S up, Alt up, so the modifier
    // is held across the letter.
    for (auto key = std::rbegin(keys); key != std::rend(keys); ++key) {
        send(*key, false);
    }
}

bool GnomeShell::answerRemoteDesktop(bool allow, std::chrono::milliseconds timeout) const
{
    const QString title = QString::fromLatin1(remoteDesktopTitle);
    // Nothing is pressed if the question never takes the focus.
    if (!waitForFocus(title, timeout)) {
        return false;
    }
    if (allow) {
        // Tab brings the focus to the switch and Space turns it on, which makes Share sensitive;
        // Alt+S is Share's mnemonic.
        press({tab});
        press({keysym::space});
        press({keysym::altLeft, s});
    } else {
        press({escape});
    }
    // Closed means no window with that title is left, whatever has the focus.
    return testsupport::processEventsUntil([&] {
        for (const Window& window : windows()) {
            if (window.title == title) {
                return false;
            }
        }
        return true;
    }, timeout);
}

} // namespace dictationtest
