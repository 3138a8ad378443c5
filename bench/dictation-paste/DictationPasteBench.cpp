// How long push-to-talk takes from the trigger's release to the text in another application's
// window, on the real desktops that run here: sway (headless, the keys read from a keyboard under
// /dev/input that the bench plays, the paste through the virtual keyboard and the clipboard
// control) and X11 (Xvfb with openbox, the keys through RECORD, the paste through XTEST). The
// transcription is left out: a recorder stand-in hands the transcript over as soon as it is asked.
// Each desktop runs in a process of its own; each line gives the smallest, middle and largest of
// RUNS (default 10) holds of Right Ctrl, to the transcript in paste-target's line edit and to the
// Return after it. The helper waits 500 ms before its front check and 150 ms before Return, as its
// timing rules say: those waits are in the figures.
#include "app/dictation/DictationHelper.hpp"
#include "app/dictation/EvdevTriggerInput.hpp"
#include "app/dictation/GlobeDictationManager.hpp"
#include "app/dictation/HeldClipboard.hpp"
#include "app/dictation/InputBackends.hpp"
#include "app/dictation/WaylandProtocolBackends.hpp"
#include "app/dictation/SettingsKeys.hpp"
#include "app/dictation/X11PasteInput.hpp"
#include "app/dictation/X11TriggerInput.hpp"
#include "app/ui/support/FakeLibrary.hpp"
#include "app/ui/support/FakeRecorder.hpp"
#include "platform/input/InputTestSupport.hpp"
#include "platform/input/Keys.hpp"
#include "platform/input/SwayWindows.hpp"
#include "platform/input/UinputKeyboard.hpp"
#include "support/BenchFigures.hpp"
#include "support/ChildProcess.hpp"
#include "support/FakeInputDevices.hpp"
#include "support/PasteTargetProgram.hpp"
#include "support/SwayTestServer.hpp"
#include "support/TemporaryDirectory.hpp"
#include "support/XvfbTestServer.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
namespace SettingsKeys = parlino::SettingsKeys;

constexpr auto patience = 20s;

// What the desktop gives the dictation road.
struct Desktop {
    std::string name;
    parlino::TriggerInput& trigger;
    parlino::PasteInput& typing;
    parlino::Clipboard& clipboard;
    std::function<void(bool down)> rightCtrl;
    testsupport::ChildProcess& target;
};

struct Figures {
    std::vector<double> toText;
    std::vector<double> toReturn;
    int arrived = 0;
};

bool waitFor(const std::function<bool()>& condition)
{
    return QTest::qWaitFor(condition, static_cast<int>(std::chrono::milliseconds(patience).count()));
}

bool targetPrints(testsupport::ChildProcess& target, const std::string& line)
{
    return waitFor([&] { return target.waitForLine([&](const std::string& printed) { return printed == line; }, 0ms).has_value(); });
}

// RUNS holds of Right Ctrl of a second each, timed from each release.
Figures holds(const Desktop& desktop, int runs)
{
    testsupport::TemporaryDirectory folder;
    platform::UserDefaults defaults(folder / "parlino.conf");
    defaults.setBool(QString::fromLatin1(SettingsKeys::soundFeedbackEnabled), false);
    defaults.setBool(QString::fromLatin1(SettingsKeys::autoEnterAfterPaste), true);
    uitest::FakeRecorder recorder(defaults);
    recorder.setAurisReady(true);
    uitest::FakeLibrary library(folder.path());
    parlino::ThemeSoundPlayer sounds;
    parlino::SystemClock clock;
    QStringList log;
    const auto keep = [&log](const QString& line) { log << line; };
    parlino::DictationHelper helper({defaults, desktop.clipboard, desktop.typing, sounds, clock, keep});
    parlino::GlobeDictationManager manager(
        {defaults, recorder, library, helper, desktop.trigger, clock, keep});
    Figures figures;
    if (!waitFor([&] { return manager.isEventTapRunning(); })) {
        std::cerr << "  the trigger keys cannot be watched: " << log.join('\n').toStdString() << "\n";
        return figures;
    }
    for (int run = 1; run <= runs; ++run) {
        const std::string text = "Dictation run " + std::to_string(run) + ", ďakujem.";
        desktop.rightCtrl(true);
        if (!waitFor([&] { return recorder.isRecording(); })) {
            break;
        }
        QTest::qWait(300);
        QElapsedTimer sinceRelease;
        desktop.rightCtrl(false);
        sinceRelease.start();
        if (!waitFor([&] { return recorder.hasPendingStop(); })) {
            break;
        }
        recorder.finishStop({std::nullopt, QString::fromStdString(text), 1.0, std::nullopt});
        if (!targetPrints(desktop.target, "text: " + text)) {
            break;
        }
        figures.toText.push_back(sinceRelease.nsecsElapsed() / 1e6);
        if (!targetPrints(desktop.target, "return: " + text)) {
            break;
        }
        figures.toReturn.push_back(sinceRelease.nsecsElapsed() / 1e6);
        ++figures.arrived;
        // The dictation's state settles before the next hold.
        QTest::qWait(1600);
    }
    if (figures.arrived < runs) {
        std::cerr << "  " << desktop.name << ": " << figures.arrived << " of " << runs << " arrived\n"
                  << log.join('\n').toStdString() << "\n";
    }
    return figures;
}

std::string spread(std::vector<double> values)
{
    if (values.empty()) {
        return "none";
    }
    std::sort(values.begin(), values.end());
    char line[128];
    std::snprintf(line, sizeof line, "%.0f / %.0f / %.0f ms", values.front(), values[values.size() / 2], values.back());
    return line;
}

// 0 when every hold's text arrived and its middle time stayed within a second.
int report(const std::string& desktop, const Figures& figures, int runs)
{
    std::cerr << desktop << ", " << figures.arrived << " of " << runs << " holds (smallest / middle / largest):\n"
              << "  release to text:   " << spread(figures.toText) << "\n"
              << "  release to Return: " << spread(figures.toReturn) << "\n";
    if (figures.arrived < runs) {
        return 1;
    }
    return testsupport::median(figures.toText) < 1000 ? 0 : 1;
}

std::unique_ptr<testsupport::ChildProcess> startTarget(const std::vector<std::pair<std::string, std::string>>& environment)
{
    std::string whyNot;
    auto target = testsupport::ChildProcess::start({testsupport::pasteTargetProgram(), "--title", "Bench target"}, whyNot,
                                                   {.environment = environment});
    if (!target || !target->waitForLine([](const std::string& line) { return line == "active"; }, patience)) {
        throw std::runtime_error("paste-target showed no window: " + whyNot);
    }
    return target;
}

int onSway(int runs)
{
    auto sway = testsupport::SwayTestServer::start();
    for (const auto& [name, value] : sway->clientEnvironment()) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::unsetenv("DISPLAY");
    int argc = 1;
    char name[] = "dictation-paste-bench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    parlino::WaylandFrontWindow front(QDBusConnection::sessionBus());
    parlino::InputBackends backends;
    parlino::WaylandProtocolBackends protocols(front, parlino::HeldClipboard::textToType(backends));
    backends.addTyping(protocols.typing());
    backends.addClipboard(protocols.clipboard());
    backends.addClipboard(parlino::HeldClipboard::backend());
    // The virtual keyboard joins first: a headless sway has no keyboard before it, and a window
    // that came up without one takes the first keys only after it has bound the keyboard.
    backends.typingName();
    auto target = startTarget(sway->clientEnvironment());
    testsupport::FakeInputDevices devices;
    const std::string keyboard = devices.plug({.name = "AT keyboard"});
    parlino::EvdevTriggerInput trigger(front, devices.options(platform::input::UinputKeyboard::deviceName));
    const Desktop desktop {"sway", trigger, backends.typing(), backends.clipboard(),
                           [&](bool down) { devices.key(keyboard, KEY_RIGHTCTRL, down ? 1 : 0); }, *target};
    return report("sway 1.7 headless, evdev trigger, virtual keyboard and data-control clipboard", holds(desktop, runs), runs);
}

int onX11(int runs)
{
    std::string whyNot;
    auto server = testsupport::XvfbTestServer::start(whyNot, {.windowManager = true});
    if (!server) {
        throw std::runtime_error("no X server: " + whyNot);
    }
    for (const auto& [name, value] : server->clientEnvironment()) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::unsetenv("WAYLAND_DISPLAY");
    int argc = 1;
    char name[] = "dictation-paste-bench";
    char* argv[] = {name, nullptr};
    QApplication application(argc, argv);
    auto target = startTarget(server->clientEnvironment());
    parlino::SystemClipboard clipboard;
    parlino::X11PasteInput typing(server->displayName());
    parlino::X11TriggerInput trigger(server->displayName());
    inputtests::FakeKeyboard keys(server->displayName());
    const Desktop desktop {"X11", trigger, typing, clipboard,
                           [&](bool down) {
                               if (down) {
                                   keys.press(platform::input::keysym::controlRight);
                               } else {
                                   keys.release(platform::input::keysym::controlRight);
                               }
                           },
                           *target};
    return report("Xvfb with openbox, RECORD trigger, XTEST and the X selection", holds(desktop, runs), runs);
}

} // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    if (testsupport::pasteTargetProgram().empty()) {
        std::cerr << "tools/paste-target is not built\n";
        return 1;
    }
    std::cerr << "load average " << testsupport::loadAverage() << "\n";
    int status = 0;
    for (const auto& desktop : {std::function<int(int)>(onSway), std::function<int(int)>(onX11)}) {
        status |= testsupport::runInChild([&] { return desktop(runs); }).exitStatus;
    }
    return status;
}
