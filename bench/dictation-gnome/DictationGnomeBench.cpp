// Times push-to-talk dictation into another application on GNOME: from the release of the held key
// to the transcript typed into the window in front and entered with Return, on a private GNOME
// desktop of Debian's components (GNOME Shell headless, xdg-desktop-portal with its GNOME backend),
// through the desktop's remote desktop keyboard, with the program's real clock. The transcript is
// ready the moment the recorder is stopped, so the figures are the dictation road's own: the stop,
// the paste's wait for the window in front, and the typing. The desktop's question whether Parlino
// may control the keyboard is answered before the first counted run.
#include "app/dictation/DictationHelper.hpp"
#include "app/dictation/GlobeDictationManager.hpp"
#include "app/dictation/InputBackends.hpp"
#include "app/dictation/SettingsKeys.hpp"
#include "app/dictation/support/FakeInputs.hpp"
#include "app/dictation/support/GnomeShell.hpp"
#include "app/ui/support/FakeLibrary.hpp"
#include "app/ui/support/FakeRecorder.hpp"
#include "qtsupport/QtTestSupport.hpp"
#include "support/BenchFigures.hpp"
#include "support/ChildProcess.hpp"
#include "support/GnomeTestSession.hpp"
#include "support/PasteTargetProgram.hpp"
#include "support/TemporaryDirectory.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QStringList>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace keysym = platform::input::keysym;

// Bounds every wait below: the target window's focus, the choice of typing backend, the trigger's
// start, each step of a dictation and the wait for the shell's version line.
constexpr std::chrono::milliseconds patience {30000};
// Held longer than the Right Shift trigger's threshold, as a user speaking would.
constexpr std::chrono::milliseconds hold {600};
// The same text is handed over at every stop, so each run types it; its size is the character
// count printed in the summary.
const QString transcript = QStringLiteral("Meeting moved to Thursday at ten, room 4.");

// Accepts only "--runs N" pairs and defaults to 10; a later pair overrides an earlier one. Any
// other argument, a "--runs" with no value after it, or a count atoi reads as zero or less (for
// example "--runs x" gives 0) yields nullopt, and main then prints the usage line.
std::optional<int> parseRuns(int argc, char** argv)
{
    int runs = 10;
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--runs") == 0 && index + 1 < argc) {
            runs = std::atoi(argv[++index]);
        } else {
            return std::nullopt;
        }
    }
    return runs > 0 ? std::optional(runs) : std::nullopt;
}

// Converts a steady_clock span to fractional milliseconds, for example 1.25 s to 1250.0.
double milliseconds(Clock::duration span)
{
    return std::chrono::duration<double, std::milli>(span).count();
}

} // namespace

int main(int argc, char** argv)
{
    const auto runs = parseRuns(argc, argv);
    if (!runs) {
        std::fprintf(stderr, "usage: dictation-gnome-bench [--runs N]\n");
        return 2;
    }
    std::string whyNot;
    // The session check fills whyNot; when only paste-target is missing, whyNot stays empty and
    // the message names that instead.
    if (!testsupport::GnomeTestSession::available(whyNot) || testsupport::pasteTargetProgram().empty()) {
        std::fprintf(stderr, "cannot run: %s\n", whyNot.empty() ? "tools/paste-target is not built" : whyNot.c_str());
        return 2;
    }
    // Set before the desktop starts, so processes launched after this point inherit a
    // configuration folder inside the temporary directory.
    testsupport::TemporaryDirectory folder;
    ::setenv("XDG_CONFIG_HOME", (folder / "config").c_str(), 1);
    const auto desktop = testsupport::GnomeTestSession::start();
    // Copies the private desktop's client environment into this process and drops DISPLAY, so Qt
    // and the session bus used below reach that desktop and no X display is inherited.
    for (const auto& [name, value] : desktop->clientEnvironment()) {
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    ::unsetenv("DISPLAY");
    std::printf("load average before: %s\n", testsupport::loadAverage().c_str());

    // Declared outside the block so the figures outlive QApplication and every Qt object, which
    // are destroyed before the sorting and printing.
    std::vector<double> releaseToText;
    {
        QApplication application(argc, argv);
        const dictationtest::GnomeShell shell(QDBusConnection::sessionBus(), desktop->displayName());
        auto target = testsupport::ChildProcess::start({testsupport::pasteTargetProgram(), "--title", "Bench target"}, whyNot,
                                                       {.environment = desktop->clientEnvironment()});
        // Fails when paste-target did not start or when the shell did not focus a window of that
        // title within patience; the desktop's log is printed to help.
        if (!target || !shell.waitForFocus(QStringLiteral("Bench target"), patience)) {
            std::fprintf(stderr, "the target window did not come up: %s\n%s\n", whyNot.c_str(), desktop->log().c_str());
            return 2;
        }

        parlino::InputBackends backends(parlino::InputBackends::Session::wayland);
        parlino::registerWaylandProtocolBackends(backends);
        parlino::registerPortalBackends(backends);
        // Turns the event loop until the remote desktop portal is the typing backend chosen,
        // because that is the path being timed.
        if (!testsupport::processEventsUntil([&] { return backends.typingName() == "remote desktop portal"; }, patience)) {
            std::fprintf(stderr, "no remote desktop keyboard: %s\n", backends.typingName().c_str());
            return 2;
        }
        platform::UserDefaults defaults(folder / "parlino.conf");
        // With auto-enter on, the helper sends Return after the text, which produces the "return:
        // " line each run waits for.
        defaults.setBool(QString::fromLatin1(parlino::SettingsKeys::autoEnterAfterPaste), true);
        defaults.setBool(QString::fromLatin1(parlino::SettingsKeys::dictationRightShiftEnabled), true);
        uitest::FakeRecorder recorder(defaults);
        recorder.setAurisReady(true);
        uitest::FakeLibrary library(folder.path());
        dictationtest::FakeTriggerInput trigger;
        // The fake trigger reports as the front window whatever the real typing backend sees in
        // front.
        trigger.front = backends.typing().frontmost();
        dictationtest::FakeSoundPlayer sounds;
        QStringList log;
        const auto sink = [&log](const QString& line) { log << line; };
        parlino::DictationHelper helper({defaults, backends.clipboard(), backends.typing(), sounds, parlino::SystemClock::shared(), sink});
        parlino::GlobeDictationManager manager(
            {defaults, recorder, library, helper, trigger, parlino::SystemClock::shared(), sink});
        if (!testsupport::processEventsUntil([&] { return manager.isEventTapRunning(); }, patience)) {
            std::fprintf(stderr, "the trigger did not start\n");
            return 2;
        }

        // One push-to-talk cycle: press, wait for recording, hold 600 ms, stamp the release and
        // let go, then wait for the stop request. It polls the target's output with zero-wait
        // reads until the Return line appears. It yields release-to-Return in milliseconds, or
        // nullopt when any awaited step runs out of patience.
        const auto dictate = [&](bool answer) -> std::optional<double> {
            trigger.press(keysym::shiftRight);
            testsupport::processEventsUntil([&] { return recorder.isRecording(); }, patience);
            QTest::qWait(int(hold.count()));
            const auto released = Clock::now();
            trigger.release(keysym::shiftRight);
            if (!testsupport::processEventsUntil([&] { return recorder.hasPendingStop(); }, patience)) {
                return std::nullopt;
            }
            // The stop completes at once with the transcript, so no transcription time enters the
            // figure.
            recorder.finishStop({std::nullopt, transcript, 2.0, std::nullopt});
            // Only the first cycle answers the desktop's question, after the stop and before the
            // text can be typed.
            if (answer && !shell.answerRemoteDesktop(true, patience)) {
                return std::nullopt;
            }
            const std::string entered = "return: " + transcript.toStdString();
            const bool typed = testsupport::processEventsUntil([&] {
                return target->waitForLine([&](const std::string& line) { return line == entered; }, 0ms).has_value();
            }, patience);
            const auto done = Clock::now();
            // The dictation ends 1.5 s after the paste was asked for; the next one waits for that.
            testsupport::processEventsUntil([&] { return !manager.isActive(); }, patience);
            return typed ? std::optional(milliseconds(done - released)) : std::nullopt;
        };

        // This uncounted run takes the desktop's keyboard question, so the counted runs never wait
        // for it.
        if (!dictate(true)) {
            std::fprintf(stderr, "the first dictation, with the desktop's question, did not arrive:\n%s\n%s\n",
                         log.join('\n').toStdString().c_str(), target->output().c_str());
            return 2;
        }
        for (int run = 0; run < *runs; ++run) {
            const auto time = dictate(false);
            if (!time) {
                std::fprintf(stderr, "run %d did not arrive:\n%s\n%s\n", run + 1, log.join('\n').toStdString().c_str(),
                             target->output().c_str());
                return 2;
            }
            releaseToText.push_back(*time);
        }
    }

    // Sorting lets the middle index serve as the median; with an even count it is the upper
    // middle, for example index 5 of 10 runs.
    std::sort(releaseToText.begin(), releaseToText.end());
    // "GNOME Shell 43.9", and its mutter from the start-up line "Running GNOME Shell (using mutter 43.8) ...".
    std::string shell = "GNOME Shell";
    if (auto version = testsupport::ChildProcess::start({"gnome-shell", "--version"}, whyNot)) {
        // Keeps the plain "GNOME Shell" label if the process could not start or printed no
        // matching line.
        shell = version->waitForLine([](const std::string& line) { return line.starts_with("GNOME Shell"); }, patience).value_or(shell);
    }
    const std::string shellLog = desktop->log();
    const auto mutter = shellLog.find("using mutter ");
    if (mutter != std::string::npos) {
        // 13 is the length of "using mutter "; the substring runs to the next ')', or to the end
        // of the log when none follows.
        shell += ", mutter " + shellLog.substr(mutter + 13, shellLog.find(')', mutter) - mutter - 13);
    }
    std::printf("%s, %zu characters and Return, %d runs\n", shell.c_str(), std::size_t(transcript.size()), *runs);
    std::printf("release to text (ms): median %.0f, fastest %.0f, slowest %.0f\n", releaseToText[releaseToText.size() / 2],
                releaseToText.front(), releaseToText.back());
    std::printf("load average after: %s\n", testsupport::loadAverage().c_str());
    // Exits 0 once every run arrived; the figures carry no pass threshold.
    return 0;
}
