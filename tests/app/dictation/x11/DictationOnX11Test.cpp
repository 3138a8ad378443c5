/*
 * Checks on a test X server that push-to-talk dictation works end to end: a trigger key held long
 * enough starts the recorder, its release stops it, and the helper puts the transcript on the
 * clipboard and pastes it into the window that was in front when the key went down. X11Road wires
 * a GlobeDictationManager and DictationHelper to the test display with a manual clock. Each test
 * presses keys through a fake keyboard, waits until the manager has heard them, and moves time on
 * by hand. Recordings come either from a test PulseAudio server fed with synthesized speech or
 * from a FakeRecorder whose stop the test finishes with a chosen transcript.
 */
#include "app/dictation/x11/X11Desktop.hpp"

#include "app/dictation/DictationHelper.hpp"
#include "app/dictation/GlobeDictationManager.hpp"
#include "app/dictation/SettingsKeys.hpp"
#include "app/dictation/X11PasteInput.hpp"
#include "app/dictation/X11TriggerInput.hpp"
#include "app/dictation/support/ManualClock.hpp"
#include "app/dictation/support/TranscriptScripts.hpp"
#include "app/ui/support/FakeDictation.hpp"
#include "app/ui/support/FakeLibrary.hpp"
#include "app/ui/support/FakeRecorder.hpp"
#include "platform/audio/EventSounds.hpp"
#include "platform/input/CapsLockMonitor.hpp"
#include "platform/input/InputTestSupport.hpp"
#include "qtsupport/QtTestSupport.hpp"
#include "support/AudioFixtures.hpp"
#include "support/PulseAudioTestServer.hpp"
#include "support/TemporaryDirectory.hpp"

#include <QStringList>

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>

using namespace std::chrono_literals;
using parlino::GlobeDictationManager;
using Trigger = parlino::GlobeDictationService::Trigger;
namespace keysym = platform::input::keysym;
namespace SettingsKeys = parlino::SettingsKeys;
using testsupport::processEventsUntil;

namespace {

// The transcript the capture recorder is given, so it is the text expected on the clipboard and in
// the target; the spoken words differ from it.
const QString sentence = QStringLiteral("The quick brown fox pastes itself.");

// Interleaved 48 kHz stereo samples of spoken text, as the test microphone takes them.
std::vector<float> speechSamples(const testsupport::TemporaryDirectory& folder)
{
    // A missing WAV or a missing sox gives an empty vector, which the caller turns into a skip
    // rather than a failure.
    const auto wav = testsupport::speak("This is a test of dictation into another window, spoken slowly and clearly.",
                                        folder / "speech.wav");
    if (!wav || !testsupport::commandExists("sox")) {
        return {};
    }
    const auto raw = folder / "speech.raw";
    // Converts to headerless 32-bit float, 48 kHz, two channels, the interleaved layout the caller
    // feeds to the test server.
    const std::string command = "sox '" + wav->string() + "' -r 48000 -c 2 -e floating-point -b 32 -t raw '" + raw.string()
                                + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
        return {};
    }
    std::ifstream in(raw, std::ios::binary);
    // The element count is the file size over four bytes; one second of audio is 48000 × 2 floats,
    // so 384000 bytes.
    std::vector<float> samples(std::filesystem::file_size(raw) / sizeof(float));
    in.read(reinterpret_cast<char*>(samples.data()), static_cast<std::streamsize>(samples.size() * sizeof(float)));
    return samples;
}

// Helper and trigger manager on the test's X server with the given recorder.
struct X11Road {
    using Keysym = platform::input::Keysym;

    explicit X11Road(parlino::RecorderService& recorder, platform::SoundServerOptions sound = {})
        : recorder(recorder)
        , sounds(std::move(sound))
    {
        // Turns Right Shift on as a trigger in the settings before the manager that takes those
        // settings is built.
        defaults.setBool(QString::fromLatin1(SettingsKeys::dictationRightShiftEnabled), true);
        // The manager is built in the constructor body, after every member it refers to exists;
        // the log lambda appends to the same list the helper logs to.
        manager = std::make_unique<GlobeDictationManager>(GlobeDictationManager::Dependencies {
            defaults, recorder, library, helper, triggerInput, clock, [this](const QString& line) { log << line; }});
    }

    // Presses or releases a key and waits until the manager has heard it.
    void press(Keysym key, Trigger trigger)
    {
        keyboard.press(key);
        // Key events reach the manager through the X server asynchronously, so without this wait
        // the clock could move on before the press was seen.
        EXPECT_TRUE(processEventsUntil([&] { return manager->isTriggerHeld(trigger); }, x11test::patience));
    }
    void release(Keysym key, Trigger trigger)
    {
        keyboard.release(key);
        EXPECT_TRUE(processEventsUntil([&] { return !manager->isTriggerHeld(trigger); }, x11test::patience));
    }
    void advance(std::chrono::milliseconds span)
    {
        // The manual clock moves only here; processing events lets timers and handlers react to
        // the new time.
        clock.advance(span);
        QCoreApplication::processEvents();
    }
    // Lets the paste road run once the helper has put the text on the clipboard.
    void pasteWhenReady(const QString& text)
    {
        // Advancing only after the clipboard holds the text keeps the clock from moving past the
        // helper before it has written it.
        EXPECT_TRUE(processEventsUntil([&] { return clipboard.text() == text; }, x11test::patience));
        advance(std::chrono::milliseconds(500));
    }

    // Declaration order matters: defaults and library use folder, and helper uses defaults,
    // clipboard, pasteInput, sounds and clock, all declared above it.
    testsupport::TemporaryDirectory folder;
    platform::UserDefaults defaults {folder / "parlino.conf"};
    parlino::RecorderService& recorder;
    uitest::FakeLibrary library {folder.path()};
    dictationtest::ManualClock clock;
    QStringList log;
    parlino::SystemClipboard clipboard;
    // Paste input, trigger input and fake keyboard each open the test display by its name.
    parlino::X11PasteInput pasteInput {x11test::Desktop::get()->displayName()};
    parlino::ThemeSoundPlayer sounds;
    parlino::DictationHelper helper {{defaults, clipboard, pasteInput, sounds, clock, [this](const QString& line) { log << line; }}};
    parlino::X11TriggerInput triggerInput {x11test::Desktop::get()->displayName()};
    inputtests::FakeKeyboard keyboard {x11test::Desktop::get()->displayName()};
    std::unique_ptr<GlobeDictationManager> manager;
};

// Counts every "'new' on sink-input" event in the pactl subscription's output; searching on from
// one past each match counts each line once, so three streams give 3.
int newSinkInputs(const testsupport::ChildProcess& subscription)
{
    const std::string output = subscription.output();
    int count = 0;
    for (std::size_t at = output.find("'new' on sink-input"); at != std::string::npos; at = output.find("'new' on sink-input", at + 1)) {
        ++count;
    }
    return count;
}

} // namespace

TEST(DictationOnX11, RightShiftHeldWhileSpeakingPastesTheTranscriptIntoTheTargetWindow)
{
    X11_DESKTOP_OR_SKIP();
    // Skips unless every outside piece is present: the paste target, a PulseAudio server, speech
    // synthesis with sox, and the sound theme.
    if (x11test::pasteTargetProgram().empty()) {
        GTEST_SKIP() << "tools/paste-target is not built";
    }
    std::string whyNot;
    auto sound = testsupport::PulseAudioTestServer::start(whyNot);
    if (!sound) {
        GTEST_SKIP() << "no PulseAudio server: " << whyNot;
    }
    testsupport::TemporaryDirectory scratch;
    const auto speech = speechSamples(scratch);
    if (speech.empty()) {
        GTEST_SKIP() << "espeak-ng or sox is missing";
    }
    // Without the theme's start sound no stream would be played, and the count of sink inputs
    // below could not be reached.
    if (!platform::EventSounds().find(parlino::ThemeSoundPlayer::themeName(parlino::FeedbackSound::start))) {
        GTEST_SKIP() << "the freedesktop sound theme (sound-theme-freedesktop) is not installed";
    }
    // Subscribed before any sound plays, so no new sink input is missed.
    auto sinkInputs = testsupport::ChildProcess::start({"pactl", "--server=" + sound->address(), "subscribe"}, whyNot);
    ASSERT_TRUE(sinkInputs) << whyNot;

    x11test::PasteTarget target("Dictation target");
    // The target must be in front before the key goes down, as that is the window the manager
    // records.
    ASSERT_TRUE(x11test::bringToFront(target.window()));
    platform::UserDefaults recorderDefaults(scratch / "recorder.conf");
    x11test::CaptureRecorder recorder(recorderDefaults, sound->address(), sentence);
    recorder.setAurisReady(true);
    // Feedback sounds go to the same test server, where each becomes a sink input the subscription
    // sees.
    X11Road road(recorder, {.server = sound->address()});
    ASSERT_TRUE(road.manager->isEventTapRunning()) << road.log.join('\n').toStdString();

    road.press(keysym::shiftRight, Trigger::rightShift);
    ASSERT_TRUE(road.manager->previousFrontmostApp());
    EXPECT_EQ(road.manager->previousFrontmostApp()->window, target.window());
    // 300 ms on the manual clock is enough to start recording here, while the later 200 ms hold is
    // not.
    road.advance(300ms);
    ASSERT_TRUE(processEventsUntil([&] { return recorder.isRecording(); }, x11test::patience)) << road.log.join('\n').toStdString();
    {
        // The feed runs beside the event loop, with a cancel flag and a 60 s limit, and lasts only
        // for this block.
        x11test::Feeder feeder([&](const std::atomic<bool>& cancel) { sound->feed(speech, 60s, &cancel); });
        // Recording goes on until the recorder has heard the speech it needs; the server log is
        // printed if it never does.
        ASSERT_TRUE(processEventsUntil([&] { return recorder.speechSeconds() >= x11test::CaptureRecorder::speechNeeded; },
                                       x11test::patience)) << sound->log();
    }
    // Held 2 s in all.
    road.advance(1700ms);
    road.release(keysym::shiftRight, Trigger::rightShift);
    // The release stops the recording exactly once.
    EXPECT_EQ(recorder.stopCalls, 1);
    road.pasteWhenReady(sentence);
    EXPECT_TRUE(target.waitForText(sentence.toStdString())) << target.output() << road.log.join('\n').toStdString();
    // Ping at the start, Pop at the stop, Glass at the paste, each a stream into the null sink.
    EXPECT_TRUE(processEventsUntil([&] { return newSinkInputs(*sinkInputs) >= 3; }, x11test::patience)) << sinkInputs->output();
    // A further 1.5 s lets the manager leave its active state before the next hold.
    road.advance(1500ms);
    EXPECT_FALSE(road.manager->isActive());

    // A 0.2 s hold does nothing.
    road.press(keysym::shiftRight, Trigger::rightShift);
    road.advance(200ms);
    road.release(keysym::shiftRight, Trigger::rightShift);
    road.advance(2000ms);
    // Still one start: the short hold began no second recording.
    EXPECT_EQ(recorder.startCalls, 1);
    EXPECT_FALSE(road.manager->isActive());
}

TEST(DictationOnX11, CapsLockAndRightCtrlDictateIntoTheWindowThatWasInFrontWhenTheyWentDown)
{
    X11_DESKTOP_OR_SKIP();
    if (x11test::pasteTargetProgram().empty()) {
        GTEST_SKIP() << "tools/paste-target is not built";
    }
    testsupport::TemporaryDirectory scratch;
    platform::UserDefaults recorderDefaults(scratch / "recorder.conf");
    uitest::FakeRecorder recorder(recorderDefaults);
    recorder.setAurisReady(true);
    // B is brought forward first and A after, so A is in front when dictation starts and B is
    // there to come forward later.
    x11test::PasteTarget windowB("Window B");
    ASSERT_TRUE(x11test::bringToFront(windowB.window()));
    x11test::PasteTarget windowA("Window A");
    ASSERT_TRUE(x11test::bringToFront(windowA.window()));
    X11Road road(recorder);
    ASSERT_TRUE(road.manager->isEventTapRunning()) << road.log.join('\n').toStdString();
    // Finishes the pending stop with the given transcript; an empty transcript puts nothing on the
    // clipboard, so there is no paste to wait for.
    const auto finish = [&](const QString& text) {
        ASSERT_TRUE(processEventsUntil([&] { return recorder.hasPendingStop(); }, x11test::patience));
        recorder.finishStop({std::nullopt, text, 1.0, std::nullopt});
        if (!text.isEmpty()) {
            road.pasteWhenReady(text);
        }
    };

    // Caps Lock on, then off: one dictation, and the lock ends off.
    road.keyboard.tap(keysym::capsLock);
    // The first tap turns the lock on and starts recording; the second turns it off and stops it.
    ASSERT_TRUE(processEventsUntil([&] { return recorder.isRecording(); }, x11test::patience));
    road.keyboard.tap(keysym::capsLock);
    finish(QStringLiteral("caps dictation"));
    EXPECT_TRUE(windowA.waitForText("caps dictation")) << windowA.output() << road.log.join('\n').toStdString();
    // A fresh monitor reads the lock state from the server: two taps leave it off.
    EXPECT_FALSE(platform::input::CapsLockMonitor(x11test::Desktop::get()->displayName(), {}).isOn());
    road.advance(1500ms);

    // Right Ctrl held 0.5 s, or held 1 s with Shift down: nothing.
    road.press(keysym::controlRight, Trigger::globe);
    road.advance(500ms);
    road.release(keysym::controlRight, Trigger::globe);
    road.advance(1000ms);
    // Right Ctrl goes down with Left Shift already held, and no wait follows, since the manager
    // never counts this press as held.
    road.keyboard.press(keysym::shiftLeft);
    road.keyboard.press(keysym::controlRight);
    // Held with Shift the key never counts as pressed; a later trigger key shows the tap has caught up.
    road.press(keysym::shiftRight, Trigger::rightShift);
    road.advance(1000ms);
    road.keyboard.release(keysym::controlRight);
    road.keyboard.release(keysym::shiftLeft);
    // Two starts: Caps Lock's and Right Shift's.
    EXPECT_EQ(recorder.startCalls, 2) << "only Right Shift's hold started";
    road.release(keysym::shiftRight, Trigger::rightShift);
    // The Right Shift hold is finished with no text, so nothing is pasted.
    finish(QString());
    road.advance(1500ms);

    // A wheel step or another key during Right Ctrl's hold makes a chord: no dictation.
    const auto chord = [&](const std::function<void()>& otherInput) {
        road.press(keysym::controlRight, Trigger::globe);
        otherInput();
        // The other input makes the manager drop the hold, so a full second afterwards still
        // starts nothing.
        EXPECT_TRUE(processEventsUntil([&] { return !road.manager->isTriggerHeld(Trigger::globe); }, x11test::patience));
        road.advance(1000ms);
        road.keyboard.release(keysym::controlRight);
    };
    // Button 4 is a wheel step on X.
    chord([&] { road.keyboard.click(4); });
    chord([&] { road.keyboard.tap(keysym::shiftLeft); });
    EXPECT_EQ(recorder.startCalls, 2) << "a chord started a dictation";

    // Right Ctrl held 1 s in window A while window B comes forward: the text lands in A.
    ASSERT_TRUE(x11test::bringToFront(windowA.window()));
    road.press(keysym::controlRight, Trigger::globe);
    road.advance(1000ms);
    ASSERT_TRUE(processEventsUntil([&] { return recorder.isRecording(); }, x11test::patience));
    // B comes forward while the key is held; A was in front when it went down.
    ASSERT_TRUE(x11test::bringToFront(windowB.window()));
    road.release(keysym::controlRight, Trigger::globe);
    ASSERT_TRUE(processEventsUntil([&] { return recorder.hasPendingStop(); }, x11test::patience));
    recorder.finishStop({std::nullopt, QStringLiteral("meant for A"), 1.0, std::nullopt});
    // The manager brings A back to the front before pasting.
    ASSERT_TRUE(processEventsUntil([&] { return x11test::isInFront(windowA.window()); }, x11test::patience));
    road.pasteWhenReady(QStringLiteral("meant for A"));
    EXPECT_TRUE(windowA.waitForText("meant for A")) << windowA.output() << road.log.join('\n').toStdString();
    // None of the text reached B.
    EXPECT_EQ(windowB.output().find("meant for A"), std::string::npos);
    EXPECT_EQ(recorder.startCalls, 3);
}

TEST(DictationOnX11, WithoutRecordThePermissionIsMissingAndSaysWhat)
{
    X11_DESKTOP_OR_SKIP();
    std::string whyNot;
    // A second X server started without RECORD, so the trigger input on it cannot listen to keys.
    auto bare = testsupport::XvfbTestServer::start(whyNot, {.disabledExtensions = {"RECORD"}});
    ASSERT_TRUE(bare) << whyNot;
    testsupport::TemporaryDirectory scratch;
    platform::UserDefaults defaults(scratch / "parlino.conf");
    uitest::FakeRecorder recorder(defaults);
    uitest::FakeLibrary library(scratch.path());
    uitest::FakeDictationHelper helper;
    parlino::X11TriggerInput input(bare->displayName());
    dictationtest::ManualClock clock;
    QStringList log;
    GlobeDictationManager manager({defaults, recorder, library, helper, input, clock, [&](const QString& line) { log << line; }});
    // Without RECORD the manager reports a missing permission and runs no event tap, and the
    // reason names the extension.
    EXPECT_TRUE(manager.needsAccessibilityPermission());
    EXPECT_FALSE(manager.isEventTapRunning());
    EXPECT_TRUE(manager.missingPermissionText().contains(QStringLiteral("the X server has no RECORD extension")))
        << manager.missingPermissionText().toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("🎙️ Push-to-talk: No Accessibility permission")));
}

namespace {

// Sample texts indexed modulo their count, so any number of holds cycles through them.
const QStringList& scripts = dictationtest::transcriptScripts;

// xterm, its input written as it comes into a file the test reads: a line for each Return.
class Xterm {
public:
    Xterm()
    {
        lines_ = folder_ / "lines";
        // The file exists, empty, before xterm starts, so reads made before any input find nothing
        // rather than failing to open it.
        std::ofstream(lines_).flush();
        // Non-canonical mode without echo passes each byte to cat as it arrives, so pasted text
        // shows in the file before Return.
        const std::string loop = "stty -icanon -echo; exec cat > '" + lines_.string() + "'";
        auto environment = x11test::Desktop::get()->clientEnvironment();
        // With -u8 and a UTF-8 locale, text in non-Latin scripts reaches the file as UTF-8.
        environment.emplace_back("LANG", "C.UTF-8");
        std::string whyNot;
        process_ = testsupport::ChildProcess::start({"xterm", "-u8", "-e", "sh", "-c", loop}, whyNot, {.environment = environment});
        if (!process_) {
            ADD_FAILURE() << "xterm did not start: " << whyNot;
            return;
        }
        // The window manager gives a new window the focus.
        if (!processEventsUntil([&] {
                const auto front = x11test::frontWindow();
                // Only a front window owned by the xterm process counts; anything else leaves the
                // window at 0 and the wait goes on.
                window_ = front && front->pid == process_->pid() ? front->window : 0;
                return window_ != 0;
            }, x11test::patience)) {
            ADD_FAILURE() << "xterm did not come to the front: " << process_->output();
        }
    }

    unsigned long window() const { return window_; }
    // Runs the event loop, which serves the selections meanwhile, until the terminal took `line`
    // and Return.
    bool reads(const std::string& line)
    {
        // Needs a whole line equal to `line`, while shows below takes a substring.
        return processEventsUntil([&] { return lines().contains(QString::fromStdString(line)); }, x11test::patience);
    }
    // The same for `text` anywhere in its input, Return or not.
    bool shows(const std::string& text)
    {
        return processEventsUntil([&] { return input().contains(QString::fromStdString(text)); }, x11test::patience);
    }
    QStringList lines() const { return input().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }

private:
    QString input() const
    {
        // Reads the whole file again on each call, so each check sees all input so far.
        std::ifstream file(lines_);
        std::stringstream text;
        text << file.rdbuf();
        return QString::fromStdString(text.str());
    }

    testsupport::TemporaryDirectory folder_;
    std::filesystem::path lines_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    unsigned long window_ = 0;
};

struct Layout {
    // Arguments passed to setxkbmap as they stand.
    const char* layout;
    const char* variant;
    // What the user's keys Q, W, E type on it.
    std::string qwe;
};

// X11 keycodes of the keys at the places of Q, W, E and Return on a PC keyboard.
constexpr unsigned qweReturn[] = {24, 25, 26, 36};

} // namespace

// Under Dvorak, AZERTY, QWERTZ and a Russian layout, with the user's own typing just before: ten
// holds of Right Ctrl in a row paste transcripts in four scripts whole into the window, each with
// Return, and leave no key down nor anything stray (the user's next keys type what their layout
// says); in xterm, known by its WM_CLASS, the paste is Shift+Insert from the primary selection, as
// xterm has no key for the clipboard.
TEST(DictationOnX11, AHeldTriggerPastesUnderAnyLayoutAndIntoXterm)
{
    X11_DESKTOP_OR_SKIP();
    if (x11test::pasteTargetProgram().empty()) {
        GTEST_SKIP() << "tools/paste-target is not built";
    }
    // Skips when either program is not on the path.
    for (const char* program : {"setxkbmap", "xterm"}) {
        if (testsupport::ChildProcess::findProgram(program).empty()) {
            GTEST_SKIP() << program << " is not installed";
        }
    }
    testsupport::TemporaryDirectory scratch;
    platform::UserDefaults recorderDefaults(scratch / "recorder.conf");
    uitest::FakeRecorder recorder(recorderDefaults);
    recorder.setAurisReady(true);
    x11test::PasteTarget target("Layout target");
    Xterm xterm;
    // The Xterm constructor reports a failure instead of throwing, so this stops the test when
    // xterm did not start or come forward.
    ASSERT_FALSE(HasFailure());
    X11Road road(recorder);
    // Return after each paste is what lets the target and xterm record each transcript as a line.
    road.defaults.setBool(QString::fromLatin1(SettingsKeys::autoEnterAfterPaste), true);
    road.defaults.setBool(QString::fromLatin1(SettingsKeys::soundFeedbackEnabled), false);
    ASSERT_TRUE(road.manager->isEventTapRunning()) << road.log.join('\n').toStdString();
    // `whenPasted` runs after the paste went out, before Return: a terminal takes the paste's text
    // after its keys, and a quick Return could overtake it.
    const auto dictate = [&](const QString& text, const std::function<void()>& whenPasted = {}) {
        // A 1 s hold of Right Ctrl, after which the test gives the fake recorder its transcript.
        road.press(keysym::controlRight, Trigger::globe);
        road.advance(1000ms);
        ASSERT_TRUE(processEventsUntil([&] { return recorder.isRecording(); }, x11test::patience));
        road.release(keysym::controlRight, Trigger::globe);
        ASSERT_TRUE(processEventsUntil([&] { return recorder.hasPendingStop(); }, x11test::patience));
        recorder.finishStop({std::nullopt, text, 1.0, std::nullopt});
        road.pasteWhenReady(text);
        // Runs after the paste went out and before the clock moves on.
        if (whenPasted) {
            whenPasted();
        }
        road.advance(150ms);
        road.advance(1500ms);
    };

    const auto setLayout = [](const char* layout, const char* variant) {
        std::string whyNot;
        auto setxkbmap = testsupport::ChildProcess::start(
            {"setxkbmap", "-display", x11test::Desktop::get()->displayName(), "-layout", layout, "-variant", variant}, whyNot);
        // True only when setxkbmap exits with status 0 within the patience.
        return setxkbmap && setxkbmap->waitForExit(x11test::patience) && setxkbmap->exitCode() == 0;
    };
    // The server is the other cases' too.
    const std::shared_ptr<void> usAgain(nullptr, [&](void*) { setLayout("us", ""); });
    int pasted = 0;
    // Every line the target is to see ended by Return, in order: nothing else may arrive.
    std::vector<std::string> returns;
    for (const Layout& layout : {Layout {"us", "dvorak", "',."}, Layout {"fr", "", "aze"}, Layout {"de", "", "qwe"},
                                 Layout {"ru", "", "йцу"}}) {
        ASSERT_TRUE(setLayout(layout.layout, layout.variant)) << layout.layout;
        ASSERT_TRUE(x11test::bringToFront(target.window()));
        // Three letter keys and Return by keycode, so each layout types its own characters and the
        // target sees one line.
        const auto userTypes = [&] {
            for (const unsigned code : qweReturn) {
                road.keyboard.tapKeycode(code);
            }
        };
        userTypes();
        returns.push_back(layout.qwe);
        EXPECT_TRUE(target.waitForReturn(layout.qwe)) << layout.layout << ": " << target.output();

        for (int hold = 0; hold < 10; ++hold) {
            ++pasted;
            // pasted runs over all layouts: the fifth hold under the second layout is paste 16, so
            // with four scripts its text is scripts[1] followed by " #16".
            const QString text = scripts[hold % scripts.size()] + QStringLiteral(" #%1").arg(pasted);
            returns.push_back(text.toStdString());
            dictate(text);
            EXPECT_TRUE(target.waitForReturn(text.toStdString()))
                << layout.layout << " hold " << hold << ": " << target.output() << road.log.join('\n').toStdString();
        }
        // No key the pastes pressed may be left down, or the user's next keys would type something
        // else.
        EXPECT_FALSE(road.keyboard.isAnyKeyDown());
        userTypes();
        returns.push_back(layout.qwe);
        EXPECT_TRUE(target.waitForReturn(layout.qwe)) << layout.layout << ": " << target.output();

        ASSERT_TRUE(x11test::bringToFront(xterm.window()));
        const QString text = scripts[pasted % scripts.size()] + QStringLiteral(" in xterm ") + QString::fromLatin1(layout.layout);
        // The pasted text must show in xterm before its Return, which a terminal could take first.
        dictate(text, [&] { EXPECT_TRUE(xterm.shows(text.toStdString())) << layout.layout << ": " << xterm.lines().join('\n').toStdString(); });
        EXPECT_TRUE(xterm.reads(text.toStdString())) << layout.layout << ": " << xterm.lines().join('\n').toStdString()
                                                     << road.log.join('\n').toStdString();
        userTypes();
        EXPECT_TRUE(xterm.reads(layout.qwe)) << layout.layout << ": " << xterm.lines().join('\n').toStdString();
    }
    // Four layouts of twelve lines each (the user's line, ten transcripts, the user's line again)
    // make 48, in order, with nothing else ended by Return.
    EXPECT_EQ(target.returns(), returns);
    // No error line may appear in the log.
    EXPECT_FALSE(road.log.join('\n').contains(QStringLiteral("❌"))) << road.log.join('\n').toStdString();
}
