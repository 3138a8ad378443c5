/*
 * Helpers for X11 input tests against a private Xvfb server. pumpUntil drives event sources until
 * a condition holds or time runs out. FakeKeyboard injects key and button events through XTest on
 * its own display connection. TestWindow is a focusable window on another connection that records
 * map, focus and key events. mapAndFocus uses them in order: pump until mapped, ask for focus,
 * pump until focused.
 */
#include "platform/input/InputTestSupport.hpp"

#include "platform/input/ErrorTrap.hpp"
#include "platform/input/KeyboardLayout.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <poll.h>
#include <stdexcept>

namespace inputtests {

// Dispatches every source before checking `done`, so events already queued count. Past the
// deadline, `done` has still been checked once after the last dispatch.
bool pumpUntil(std::initializer_list<platform::input::XEventSource*> sources, const std::function<bool()>& done,
               std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        for (auto* source : sources) {
            source->dispatch();
        }
        if (done()) {
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        std::vector<pollfd> readable;
        for (auto* source : sources) {
            readable.push_back({source->fd(), POLLIN, 0});
        }
        // Short, so that work queued inside Xlib (not on the socket) is looked at again soon.
        ::poll(readable.data(), readable.size(), static_cast<int>(std::min<long>(left.count(), 50)));
    }
}

// Returns null when Xvfb cannot start, after recording a non-fatal failure, so callers must check
// the pointer before using it.
std::unique_ptr<testsupport::XvfbTestServer> startServer(testsupport::XvfbTestServer::Options options)
{
    std::string whyNot;
    auto server = testsupport::XvfbTestServer::start(whyNot, options);
    if (!server) {
        ADD_FAILURE_AT(__FILE__, __LINE__) << "no X server: " << whyNot;
    }
    return server;
}

FakeKeyboard::FakeKeyboard(const std::string& displayName)
    : display_(XOpenDisplay(displayName.c_str()))
{
    if (!display_) {
        throw std::runtime_error("cannot open " + displayName);
    }
}

FakeKeyboard::~FakeKeyboard()
{
    XCloseDisplay(display_);
}

unsigned FakeKeyboard::keycodeOf(Keysym keysym) const
{
    // The first of the keycodes the current layout maps to the keysym. Throws when the keysym has
    // no key, rather than sending keycode 0.
    const auto codes = platform::input::KeyboardLayout::keycodesFor(display_, keysym);
    if (codes.empty()) {
        throw std::runtime_error("no key for keysym " + std::to_string(keysym));
    }
    return codes.front();
}

void FakeKeyboard::press(Keysym keysym)
{
    XTestFakeKeyEvent(display_, keycodeOf(keysym), True, CurrentTime);
    // XSync waits until the server has processed the fake event, so a following isDown or pump
    // sees its effect.
    XSync(display_, False);
}

void FakeKeyboard::release(Keysym keysym)
{
    XTestFakeKeyEvent(display_, keycodeOf(keysym), False, CurrentTime);
    XSync(display_, False);
}

void FakeKeyboard::tap(Keysym keysym)
{
    press(keysym);
    release(keysym);
}

void FakeKeyboard::tapKeycode(unsigned keycode)
{
    // Sends a raw keycode without any keysym lookup, with one sync for both the press and the
    // release.
    XTestFakeKeyEvent(display_, keycode, True, CurrentTime);
    XTestFakeKeyEvent(display_, keycode, False, CurrentTime);
    XSync(display_, False);
}

void FakeKeyboard::click(unsigned button)
{
    XTestFakeButtonEvent(display_, button, True, CurrentTime);
    XTestFakeButtonEvent(display_, button, False, CurrentTime);
    XSync(display_, False);
}

bool FakeKeyboard::isDown(Keysym keysym) const
{
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    const auto code = keycodeOf(keysym);
    // XQueryKeymap returns 256 bits, one per keycode. For example, keycode 38 is bit 38 % 8 = 6 of
    // byte 38 / 8 = 4.
    return (keys[code / 8] & (1 << (code % 8))) != 0;
}

bool FakeKeyboard::isAnyKeyDown() const
{
    char keys[32] = {};
    XQueryKeymap(display_, keys);
    for (const char bits : keys) {
        if (bits != 0) {
            return true;
        }
    }
    return false;
}

TestWindow::TestWindow(const std::string& displayName, const std::string& title, int pid)
    : display_(XOpenDisplay(displayName.c_str()))
{
    if (!display_) {
        throw std::runtime_error("cannot open " + displayName);
    }
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 10, 10, 200, 100, 0, 0, 0);
    // StructureNotify brings the Map and Unmap events, and FocusChange brings FocusIn and
    // FocusOut, which `dispatch` turns into state.
    XSelectInput(display_, window_, KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask);
    XStoreName(display_, window_, title.c_str());
    // Xlib takes format-32 property data as an array of long, hence the widening from int.
    const long pidValue = pid;
    XChangeProperty(display_, window_, XInternAtom(display_, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&pidValue), 1);
    // The input hint lets a window manager give this window focus.
    XWMHints hints {};
    hints.flags = InputHint;
    hints.input = True;
    XSetWMHints(display_, window_, &hints);
    XMapWindow(display_, window_);
    XSync(display_, False);
}

TestWindow::~TestWindow()
{
    XCloseDisplay(display_);
}

int TestWindow::fd() const
{
    return ConnectionNumber(display_);
}

void TestWindow::dispatch()
{
    // Drains every event already queued or readable before returning to pumpUntil's poll.
    while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
        switch (event.type) {
        case MapNotify:
            mapped_ = true;
            break;
        case UnmapNotify:
            mapped_ = false;
            break;
        case FocusIn:
            focused_ = true;
            break;
        case FocusOut:
            focused_ = false;
            break;
        case KeyPress:
            // Index 0 gives the unshifted keysym, and the modifier state is kept beside it.
            presses_.push_back({static_cast<Keysym>(XLookupKeysym(&event.xkey, 0)), event.xkey.state});
            pressedKeycodes_.push_back(event.xkey.keycode);
            break;
        case KeyRelease:
            ++releases_;
            break;
        default:
            break;
        }
    }
}

void TestWindow::takeFocus()
{
    platform::input::ErrorTrap trap(display_);
    // X refuses focus for a window that is not viewable, which is why mapAndFocus waits for
    // MapNotify first.
    XSetInputFocus(display_, window_, RevertToPointerRoot, CurrentTime);
    trap.sync();
}

void TestWindow::destroy()
{
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    // Cleared at once, so isMapped is false without a further dispatch.
    mapped_ = false;
}

// Returns false if either wait, for mapping or for focus, times out.
bool mapAndFocus(TestWindow& window)
{
    WindowSource events(window);
    if (!pumpUntil({&events}, [&] { return window.isMapped(); })) {
        return false;
    }
    window.takeFocus();
    return pumpUntil({&events}, [&] { return window.hasFocus(); });
}

} // namespace inputtests
