/*
 * Tests DictationHelper's pastes and sounds against fakes driven by a manual clock, so every delay
 * is checked in exact milliseconds. PasteRoad builds a helper over a fresh configuration file, a
 * fake clipboard, a fake paste input, a fake sound player and a log, and records each pasteFailed
 * signal. The helper puts the text on the clipboard, waits for the target window to come to the
 * front and for held modifiers to be released, then types a paste keystroke, a terminal's own
 * paste for terminal windows, and Return when the setting asks for it. A last test checks how
 * EventSounds finds theme sounds in a data folder.
 */
#include "app/dictation/DictationHelper.hpp"

#include "app/dictation/SettingsKeys.hpp"
#include "platform/audio/EventSounds.hpp"
#include "app/dictation/support/FakeInputs.hpp"
#include "app/dictation/support/ManualClock.hpp"
#include "app/ui/support/FakeDictation.hpp"
#include "support/TemporaryDirectory.hpp"

#include <QSignalSpy>
#include <QStringList>

#include <gtest/gtest.h>

using namespace dictationtest;
using parlino::DictationHelper;
using parlino::FeedbackSound;
namespace SettingsKeys = parlino::SettingsKeys;
using namespace std::chrono_literals;

namespace {

// Two windows with distinct ids and pids; each case sets the fake input's front window to one or
// the other.
const FrontWindow target {0xa00001, 4242};
const FrontWindow elsewhere {0xb00001, 4343};

// Members are built in declaration order: the clock comes before the input that takes it, every
// fake before the helper, the spy after the helper it watches, and start is read before any call
// so typed() measures from it.
struct PasteRoad {
    testsupport::TemporaryDirectory folder;
    platform::UserDefaults defaults {folder / "parlino.conf"};
    uitest::FakeClipboard clipboard;
    ManualClock clock;
    FakePasteInput input {clock};
    FakeSoundPlayer sounds;
    QStringList log;
    DictationHelper helper {{defaults, clipboard, input, sounds, clock, [this](const QString& line) { log << line; }}};
    QSignalSpy failures {&helper, &parlino::DictationHelperService::pasteFailed};
    parlino::Clock::TimePoint start = clock.now();

    // The messages the screens were given.
    QStringList failed() const
    {
        QStringList messages;
        // Each recorded emission is a list of arguments; the message is the first.
        for (const auto& arguments : failures) {
            messages << arguments[0].toString();
        }
        return messages;
    }

    // Milliseconds after the call at which each keystroke was typed.
    std::vector<std::pair<std::string, long>> typed() const
    {
        std::vector<std::pair<std::string, long>> result;
        for (const auto& keystroke : input.keystrokes) {
            // A keystroke typed at start plus 500 ms becomes {"paste", 500}.
            result.emplace_back(keystroke.key, std::chrono::duration_cast<std::chrono::milliseconds>(keystroke.time - start).count());
        }
        return result;
    }
};

using Typed = std::vector<std::pair<std::string, long>>;

} // namespace

TEST(DictationHelper, PastesIntoTheTargetOnceItIsInFront)
{
    {
        SCOPED_TRACE("already in front");
        PasteRoad road;
        road.input.front = target;
        road.helper.pasteIntoApplication(QStringLiteral("hello"), target);
        EXPECT_EQ(road.clipboard.contents, QStringLiteral("hello"));
        EXPECT_EQ(road.clipboard.clears, 1);
        EXPECT_EQ(road.sounds.played, std::vector {FeedbackSound::paste});
        // Advancing five seconds runs every pending timer; a window already in front gets its
        // paste at 500 ms.
        road.clock.advance(5s);
        EXPECT_EQ(road.typed(), (Typed {{"paste", 500}}));
    }
    {
        SCOPED_TRACE("in front after one more activation, with Return wanted");
        PasteRoad road;
        road.defaults.setBool(QString::fromLatin1(SettingsKeys::autoEnterAfterPaste), true);
        road.input.front = elsewhere;
        // The target comes to the front only after further activation; the paste lands at 800 ms
        // instead of 500, and Return follows 150 ms later because the setting is on.
        road.input.activationsBeforeFront = 2;
        road.helper.pasteIntoApplication(QStringLiteral("hello"), target);
        road.clock.advance(5s);
        EXPECT_EQ(road.typed(), (Typed {{"paste", 800}, {"return", 950}}));
    }
    {
        SCOPED_TRACE("never in front");
        PasteRoad road;
        road.input.front = elsewhere;
        road.input.activationsBeforeFront = 100;
        road.helper.pasteIntoApplication(QStringLiteral("hello"), target);
        road.clock.advance(5s);
        EXPECT_TRUE(road.typed().empty()) << "nothing may be typed into another window";
        // The helper gives up after three activations: nothing is typed, the text stays on the
        // clipboard, and one warning line and one failure message are produced.
        EXPECT_EQ(road.input.activations.size(), 3u);
        EXPECT_EQ(road.clipboard.contents, QStringLiteral("hello"));
        ASSERT_EQ(road.log.size(), 1);
        EXPECT_TRUE(road.log[0].startsWith(QStringLiteral("⚠️")));
        EXPECT_EQ(road.failed(), QStringList {QStringLiteral(
            "Not pasted: the window you dictated into did not come back to the front. The text is on the clipboard.")});
    }
    {
        SCOPED_TRACE("target window gone");
        PasteRoad road;
        road.input.front = elsewhere;
        // A target that no longer exists is not waited for: nothing is typed and one failure is
        // signalled.
        road.input.goneWindows = {target.window};
        road.helper.pasteIntoApplication(QStringLiteral("hello"), target);
        road.clock.advance(5s);
        EXPECT_TRUE(road.typed().empty());
        EXPECT_EQ(road.failures.count(), 1);
    }
    {
        SCOPED_TRACE("no target remembered");
        PasteRoad road;
        road.input.front = elsewhere;
        // Without a remembered target, no activation is tried and the paste goes to whatever is in
        // front after 500 ms.
        road.helper.pasteIntoApplication(QStringLiteral("hello"), std::nullopt);
        road.clock.advance(5s);
        EXPECT_TRUE(road.input.activations.empty());
        EXPECT_EQ(road.typed(), (Typed {{"paste", 500}}));
    }
    {
        SCOPED_TRACE("empty text");
        PasteRoad road;
        road.clipboard.contents = QStringLiteral("before");
        // Empty text changes nothing: the clipboard keeps its old contents, no sound plays and no
        // key is typed.
        road.helper.pasteIntoApplication(QString(), target);
        road.helper.pasteAtCursor(QString());
        road.clock.advance(5s);
        EXPECT_EQ(road.clipboard.contents, QStringLiteral("before"));
        EXPECT_TRUE(road.sounds.played.empty());
        EXPECT_TRUE(road.typed().empty());
    }
}

TEST(DictationHelper, PasteAtCursorWaitsForTheUsersModifiersWithinABound)
{
    {
        PasteRoad road;
        road.helper.pasteAtCursor(QStringLiteral("at the cursor"));
        road.clock.advance(5s);
        // With no modifiers held, a paste at the cursor comes after 300 ms.
        EXPECT_EQ(road.typed(), (Typed {{"paste", 300}}));
    }
    {
        // Ctrl+Alt still held by the user: Ctrl+V waits until they are up.
        PasteRoad road;
        road.input.heldMask = platform::input::modifier::mod1;
        // Modifiers are released at 720 ms; the first check after that release falls at 750 ms,
        // when Ctrl+V is typed.
        road.input.modifiersHeldUntil = road.start + 720ms;
        road.helper.pasteAtCursor(QStringLiteral("at the cursor"));
        road.clock.advance(5s);
        EXPECT_EQ(road.typed(), (Typed {{"paste", 750}}));
    }
    {
        PasteRoad road;
        road.input.heldMask = platform::input::modifier::control;
        // Held for an hour, the modifiers outlast the helper's bound: after ten seconds nothing is
        // typed, no timer is left pending, and the text stays on the clipboard with one warning
        // and one failure.
        road.input.modifiersHeldUntil = road.start + 1h;
        road.helper.pasteAtCursor(QStringLiteral("at the cursor"));
        road.clock.advance(10s);
        EXPECT_TRUE(road.typed().empty());
        EXPECT_EQ(road.clipboard.contents, QStringLiteral("at the cursor"));
        ASSERT_EQ(road.log.size(), 1);
        EXPECT_TRUE(road.log[0].startsWith(QStringLiteral("⚠️"))) << road.log[0].toStdString();
        EXPECT_EQ(road.clock.pendingCount(), 0u);
        EXPECT_EQ(road.failed(),
                  QStringList {QStringLiteral("Not pasted: modifier keys were held down. The text is on the clipboard.")});
    }
    {
        PasteRoad road;
        // The fake input's error text is logged after "Paste failed" and forwarded in the failure
        // message.
        road.input.keystrokeError = "the X server refused the synthetic keys";
        road.helper.pasteAtCursor(QStringLiteral("x"));
        road.clock.advance(1s);
        EXPECT_EQ(road.log, QStringList {QStringLiteral("❌ Paste failed: the X server refused the synthetic keys")});
        EXPECT_EQ(road.failed(), QStringList {QStringLiteral(
            "Not pasted: the X server refused the synthetic keys. The text is on the clipboard.")});
    }
}

// A terminal emulator, known by its program's name, gets the paste terminals take (the text also
// in the primary selection, which X11 terminals paste); any other window Ctrl+V, whatever case
// its name is in.
TEST(DictationHelper, PastesIntoATerminalWithItsOwnKeys)
{
    // Terminal names match in any case ("KONSOLE"); an empty name gets Ctrl+V.
    for (const auto& [appId, key] : std::vector<std::pair<std::string, std::string>> {
             {"XTerm", "terminal paste"}, {"foot", "terminal paste"}, {"org.gnome.Terminal", "terminal paste"},
             {"KONSOLE", "terminal paste"}, {"firefox", "paste"}, {"", "paste"}}) {
        SCOPED_TRACE(appId);
        PasteRoad road;
        road.input.front = FrontWindow {target.window, target.pid, appId};
        road.helper.pasteIntoApplication(QStringLiteral("ls -l"), road.input.front);
        road.helper.pasteAtCursor(QStringLiteral("at the prompt"));
        road.clock.advance(5s);
        // Both calls share one front window: the cursor paste is typed at 300 ms, the application
        // paste at 500 ms, each with the same key.
        EXPECT_EQ(road.typed(), (Typed {{key, 300}, {key, 500}}));
        // Only for a terminal does the primary selection end up holding the text.
        EXPECT_EQ(road.clipboard.selection, key == "paste" ? QString() : QStringLiteral("ls -l"));
        EXPECT_EQ(road.failures.count(), 0);
    }
}

TEST(DictationHelper, SoundsPlayUnlessTheUserTurnedThemOff)
{
    PasteRoad road;
    road.helper.playFeedbackSound(FeedbackSound::start);
    road.helper.playFeedbackSound(FeedbackSound::stop);
    EXPECT_EQ(road.sounds.played, (std::vector {FeedbackSound::start, FeedbackSound::stop}));
    // Turning sounds off silences later sounds but the paste is still typed.
    road.defaults.setBool(QString::fromLatin1(SettingsKeys::soundFeedbackEnabled), false);
    road.helper.playFeedbackSound(FeedbackSound::start);
    road.helper.pasteAtCursor(QStringLiteral("quiet"));
    road.clock.advance(1s);
    EXPECT_EQ(road.sounds.played.size(), 2u);
    EXPECT_EQ(road.typed().size(), 1u) << "silence does not stop the paste";
}

TEST(ThemeSoundPlayer, FindsTheThemeSoundsAndSkipsMissingOnes)
{
    testsupport::TemporaryDirectory data;
    std::filesystem::create_directories(data / "sounds/freedesktop/stereo");
    testsupport::writeFile(data / "sounds/freedesktop/stereo/complete.oga", "not really audio");
    // The server points at a socket path inside the folder that does not exist, so no sound server
    // answers.
    platform::EventSounds sounds({.server = "unix:" + (data / "no-server").string()}, {data.path()});
    // The paste sound maps to the theme's "complete" file in the stereo folder; the start sound
    // has no file here.
    EXPECT_EQ(sounds.find(parlino::ThemeSoundPlayer::themeName(FeedbackSound::paste)),
              data / "sounds/freedesktop/stereo/complete.oga");
    EXPECT_FALSE(sounds.find(parlino::ThemeSoundPlayer::themeName(FeedbackSound::start)));
    // A name that climbs out of the theme folder with ".." is not found.
    EXPECT_FALSE(sounds.find("../stereo/complete"));
    // Playing a sound with no file fails, unlike the unplayable file below.
    EXPECT_FALSE(sounds.play("message-new-instant"));
    // A file that cannot be played, and no sound server: silent, never an error.
    EXPECT_TRUE(sounds.play("complete"));
}
