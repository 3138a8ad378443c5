#include "app/dictation/DictationHelper.hpp"
#include "app/dictation/PortalClipboard.hpp"
#include "app/dictation/PortalPasteInput.hpp"
#include "app/dictation/SettingsKeys.hpp"
#include "app/dictation/support/FakeInputs.hpp"
#include "app/dictation/support/ManualClock.hpp"
#include "app/dictation/support/PortalStandIn.hpp"
#include "app/dictation/support/PrivateSessionBus.hpp"
#include "app/ui/support/FakeDictation.hpp"
#include "platform/input/Keys.hpp"
#include "support/TemporaryDirectory.hpp"

#include "qtsupport/QtTestSupport.hpp"

#include <gtest/gtest.h>

using namespace dictationtest;
using parlino::PortalPasteInput;
namespace keysym = platform::input::keysym;

namespace {

// Built once as a QString so that every settings lookup here uses the same key the input stores
// its token under.
const QString restoreTokenKey = QString::fromLatin1(PortalPasteInput::restoreTokenKey);
using Keys = std::vector<std::pair<int, bool>>;

// The keys the desktop was asked to type, as (keysym, pressed).
std::vector<std::pair<int, bool>> typedKeys(const PortalStandIn& standIn)
{
    // Each recorded NotifyKeyboardKeysym call becomes one entry, in the order the desktop received
    // them.
    std::vector<std::pair<int, bool>> keys;
    for (const QDBusMessage& call : standIn.calls(QStringLiteral("RemoteDesktop.NotifyKeyboardKeysym"))) {
        // Argument 2 is the keysym and argument 3 the key state; only a state of exactly 1 counts
        // as a press.
        keys.emplace_back(call.arguments().value(2).toInt(), call.arguments().value(3).toUInt() == 1);
    }
    return keys;
}

// Builds the events of a chord: every key pressed in the given order, then released in reverse.
// For example, {Control, V} gives Control down, V down, V up, Control up.
std::vector<std::pair<int, bool>> tapped(std::initializer_list<int> keysyms)
{
    std::vector<std::pair<int, bool>> keys;
    for (const int key : keysyms) {
        keys.emplace_back(key, true);
    }
    for (auto key = std::rbegin(keysyms); key != std::rend(keysyms); ++key) {
        keys.emplace_back(*key, false);
    }
    return keys;
}

// A desktop that asks the user whenever no token it issued comes with the device selection, and
// hands out a new token each start.
struct AskingDesktop {
    // Counts the starts at which the presented token was not one this desktop still accepts.
    int questions = 0;
    // Numbers the tokens handed out, so the first is token-1 and the second token-2.
    int issued = 0;
    // Tokens the desktop would still accept; each is accepted once.
    QStringList valid;
    // The token sent with the latest SelectDevices, or empty when none was sent. Start judges it,
    // so SelectDevices must come first.
    QString presented;

    void serve(PortalStandIn& standIn)
    {
        standIn.script(QStringLiteral("RemoteDesktop.SelectDevices"), [this](const QDBusMessage& call) {
            presented = PortalStandIn::options(call, 1).value(QStringLiteral("restore_token")).toString();
            return PortalStandIn::granted();
        });
        standIn.script(QStringLiteral("RemoteDesktop.Start"), [this](const QDBusMessage&) {
            // First start: nothing was presented and nothing is valid, so questions becomes 1 and
            // token-1 is issued. Second start: token-1 is presented and valid, so no question is
            // asked.
            if (!valid.contains(presented)) {
                ++questions;
            }
            // Removing the presented token makes it single-use, so presenting an older token again
            // would count as a question.
            valid.removeAll(presented);
            const QString token = QStringLiteral("token-%1").arg(++issued);
            valid << token;
            // The grant lends the keyboard and the clipboard and carries the newest token, which
            // the input is expected to store.
            return PortalStandIn::granted({{QStringLiteral("devices"), 1u},
                                           {QStringLiteral("clipboard_enabled"), true},
                                           {QStringLiteral("restore_token"), token}});
        });
    }
};

// Fixture members are declared in dependency order: bus comes before client and standIn because
// both are built from connections to it.
class PortalPaste : public ::testing::Test {
protected:
    void SetUp() override
    {
        // An empty address means the private bus never came up; failure() carries the reason.
        ASSERT_FALSE(bus.address().isEmpty()) << bus.failure();
        ASSERT_TRUE(standIn.isServing());
    }

    std::shared_ptr<PortalPasteInput> startPaste(bool waitForIt = true)
    {
        auto input = std::make_shared<PortalPasteInput>(client, clock, defaults, true);
        input->start();
        // Returning early lets a caller queue keys while the session is still starting.
        if (!waitForIt) {
            return input;
        }
        // Real time, up to ten seconds; the caller checks afterwards whether the session became
        // ready or failed.
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return input->isReady() || !input->failure().isEmpty(); },
                                                    std::chrono::seconds(10)))
            << "the session neither started nor failed";
        return input;
    }

    void settle()
    {
        ASSERT_TRUE(standIn.sync(client));
        for (int turn = 0; turn < 5; ++turn) {
            QCoreApplication::processEvents();
        }
    }
    // Waits until every key asked for has been answered, one after another.
    void typed(PortalPasteInput& input)
    {
        // isTyping stays true while any queued key is still waiting for its answer.
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return !input.portal().isTyping(); }, std::chrono::seconds(10)));
        settle();
    }

    // Holds the settings file, so each test starts with empty defaults.
    testsupport::TemporaryDirectory folder;
    platform::UserDefaults defaults {folder / "parlino.conf"};
    ManualClock clock;
    PrivateSessionBus bus;
    QDBusConnection client = bus.connect(QStringLiteral("application-side"));
    PortalStandIn standIn {bus.connect(QStringLiteral("portal-side"))};
    // Collects every line the helper reports, so assertions can search it and failures can print
    // it.
    QStringList log;
};

} // namespace

TEST_F(PortalPaste, TheDesktopAsksOnceAndLaterStartsReuseTheKeptTokenToPasteThroughItsClipboard)
{
    AskingDesktop desktop;
    desktop.serve(standIn);
    // With automatic Enter on, a paste ends with a Return tap after Ctrl+V.
    defaults.setBool(QString::fromLatin1(parlino::SettingsKeys::autoEnterAfterPaste), true);

    // First start: no token, so the desktop asks; it lends the keyboard and the clipboard.
    {
        auto input = startPaste();
        ASSERT_TRUE(input->isReady()) << input->failure().toStdString();
        EXPECT_EQ(desktop.questions, 1);
        const auto selection = standIn.calls(QStringLiteral("RemoteDesktop.SelectDevices"));
        ASSERT_EQ(selection.size(), 1u);
        const QVariantMap options = PortalStandIn::options(selection[0], 1);
        EXPECT_EQ(options.value(QStringLiteral("types")).toUInt(), 1u) << "the keyboard alone";
        EXPECT_EQ(options.value(QStringLiteral("persist_mode")).toUInt(), 2u);
        EXPECT_FALSE(options.contains(QStringLiteral("restore_token")));
        EXPECT_EQ(standIn.calls(QStringLiteral("Clipboard.RequestClipboard")).size(), 1u);
        // The token from the first grant is stored for the next start.
        EXPECT_EQ(defaults.stringValue(restoreTokenKey), QStringLiteral("token-1"));

        // The paste road: the text on the session's clipboard, then Ctrl+V and Return.
        auto* qtClipboard = new uitest::FakeClipboard;
        // The PortalClipboard owns the fake clipboard; qtClipboard is only a view, valid until the
        // end of this block.
        parlino::PortalClipboard clipboard(input, std::unique_ptr<uitest::FakeClipboard>(qtClipboard));
        FakeSoundPlayer sounds;
        parlino::DictationHelper helper({defaults, clipboard, *input, sounds, clock, [this](const QString& line) { log << line; }});
        helper.pasteIntoApplication(QStringLiteral("Dobrý deň"), input->frontmost());
        // The helper schedules its keys on the manual clock, so nothing is typed until time is
        // advanced past its delays.
        clock.advance(std::chrono::seconds(2));
        typed(*input);
        // Six events in order: Control down, V down, V up, Control up, then Return down and up.
        auto expected = tapped({int(keysym::controlLeft), int(keysym::v)});
        for (const auto& key : tapped({int(keysym::returnKey)})) {
            expected.push_back(key);
        }
        EXPECT_EQ(typedKeys(standIn), expected) << log.join(QLatin1Char('\n')).toStdString();
        const auto offers = standIn.calls(QStringLiteral("Clipboard.SetSelection"));
        ASSERT_EQ(offers.size(), 1u);
        EXPECT_TRUE(PortalStandIn::options(offers[0], 1).value(QStringLiteral("mime_types")).toStringList().contains(
            QStringLiteral("text/plain;charset=utf-8")));
        EXPECT_EQ(qtClipboard->contents, QStringLiteral("Dobrý deň"));

        // The application in front pastes: the desktop fetches the text from us.
        standIn.sendSelectionTransfer(standIn.lastSession(QStringLiteral("RemoteDesktop")), QStringLiteral("text/plain;charset=utf-8"), 7);
        ASSERT_TRUE(testsupport::processEventsUntil(
            [&] { return !standIn.calls(QStringLiteral("Clipboard.SelectionWriteDone")).empty(); }, std::chrono::seconds(10)));
        const auto done = standIn.calls(QStringLiteral("Clipboard.SelectionWriteDone"))[0];
        EXPECT_EQ(done.arguments().value(1).toUInt(), 7u);
        EXPECT_TRUE(done.arguments().value(2).toBool());
        EXPECT_EQ(QString::fromUtf8(standIn.readSelection(7)), QStringLiteral("Dobrý deň"));
        // A type we did not offer is turned down.
        standIn.sendSelectionTransfer(standIn.lastSession(QStringLiteral("RemoteDesktop")), QStringLiteral("image/png"), 8);
        ASSERT_TRUE(testsupport::processEventsUntil(
            [&] { return standIn.calls(QStringLiteral("Clipboard.SelectionWriteDone")).size() == 2; }, std::chrono::seconds(10)));
        EXPECT_FALSE(standIn.calls(QStringLiteral("Clipboard.SelectionWriteDone"))[1].arguments().value(2).toBool());

        // Text typed key by key where no clipboard serves, ž by the keysym layouts name it with
        // (zcaron).
        const auto before = typedKeys(standIn).size();
        input->typeText(QStringLiteral("až"));
        typed(*input);
        const auto keys = typedKeys(standIn);
        // Only the keys sent after the paste are compared. This local shadows the fixture's typed
        // method for the rest of the block.
        const std::vector<std::pair<int, bool>> typed(keys.begin() + long(before), keys.end());
        EXPECT_EQ(typed, (std::vector<std::pair<int, bool>> {{'a', true}, {'a', false}, {0x1be, true}, {0x1be, false}}));
    }
    // Leaving the block destroys helper, clipboard and input, the holders of the session; exactly
    // one Session.Close is expected.
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return standIn.calls(QStringLiteral("Session.Close")).size() == 1; }, std::chrono::seconds(10)))
        << "the session outlived its owner";

    // Later dictations present the kept token and are not asked again; each keeps the newest token.
    // Keys asked for while the session starts are typed once it runs.
    for (int start = 2; start <= 3; ++start) {
        // Counted before starting, so the check below sees only this start's keys.
        const auto typedBefore = typedKeys(standIn).size();
        auto input = startPaste(false);
        // Queued before the session is ready. It must still go out once the start completes.
        input->postPaste();
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return input->isReady() || !input->failure().isEmpty(); },
                                                    std::chrono::seconds(10)));
        ASSERT_TRUE(input->isReady()) << input->failure().toStdString();
        typed(*input);
        // Four events: the Ctrl+V chord with no Return, because postPaste sends only the chord.
        EXPECT_EQ(typedKeys(standIn).size(), typedBefore + 4) << "the Ctrl+V asked for during the start";
        EXPECT_EQ(desktop.questions, 1) << "asked again at start " << start;
        // At start 2, token-1 is presented and token-2 stored; at start 3, token-2 is presented
        // and token-3 stored.
        EXPECT_EQ(desktop.presented, QStringLiteral("token-%1").arg(start - 1));
        EXPECT_EQ(defaults.stringValue(restoreTokenKey), QStringLiteral("token-%1").arg(start));
    }
}

TEST_F(PortalPaste, ARefusedSilentOrRevokedKeyboardFailsThePasteAndKeepsTheTextOnTheClipboard)
{
    // A stored token makes the start present it; the scripted answer then rejects the start.
    defaults.setString(restoreTokenKey, QStringLiteral("revoked"));
    // Start answers with response code 2, which the input is expected to report as "was refused".
    standIn.script(QStringLiteral("RemoteDesktop.Start"), [](const QDBusMessage&) { return PortalStandIn::answered(2); });
    auto input = startPaste();
    EXPECT_FALSE(input->isReady());
    EXPECT_TRUE(input->failure().contains(QStringLiteral("was refused"))) << input->failure().toStdString();
    EXPECT_FALSE(defaults.contains(restoreTokenKey)) << "a token the desktop refused is dropped, so the next start asks";

    // The paste keeps the text on the clipboard, says why, and starts the session again.
    uitest::FakeClipboard clipboard;
    FakeSoundPlayer sounds;
    parlino::DictationHelper helper({defaults, clipboard, *input, sounds, clock, [this](const QString& line) { log << line; }});
    const auto starts = standIn.calls(QStringLiteral("RemoteDesktop.Start")).size();
    // The next Start gets no reply at all, so the restart the paste triggers hangs.
    standIn.script(QStringLiteral("RemoteDesktop.Start"), [](const QDBusMessage&) { return PortalStandIn::silent(); });
    helper.pasteAtCursor(QStringLiteral("kept"));
    clock.advance(std::chrono::seconds(1));
    settle();
    // The text stays on the clipboard, so the user can still paste it by hand.
    EXPECT_EQ(clipboard.contents, QStringLiteral("kept"));
    EXPECT_TRUE(log.join(QLatin1Char('\n')).contains(QStringLiteral("Paste failed: the desktop's remote keyboard was refused")))
        << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(typedKeys(standIn).empty());

    // That start is never answered: it ends at the time limit, and the next paste says so.
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return standIn.calls(QStringLiteral("RemoteDesktop.Start")).size() > starts; },
        std::chrono::seconds(10)));
    settle();
    // Advancing the manual clock by the whole start limit is what ends the unanswered start.
    clock.advance(std::chrono::duration_cast<std::chrono::milliseconds>(platform::portal::RemoteDesktopPortal::startLimit));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !input->failure().isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(input->failure().contains(QStringLiteral("got no answer"))) << input->failure().toStdString();
    // Asking for keys while the session is down throws rather than queueing them.
    EXPECT_THROW(input->postReturn(), std::runtime_error);

    // A session the desktop withdraws later (the user revoked it) fails the next paste the same way.
    standIn.script(QStringLiteral("RemoteDesktop.Start"),
                   [](const QDBusMessage&) { return PortalStandIn::granted({{QStringLiteral("devices"), 1u}}); });
    // No further call is made here; the input is expected to start again on its own and reach the
    // granted answer.
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return input->isReady(); }, std::chrono::seconds(10)));
    // The grant lacks clipboard_enabled, so the session carries no clipboard.
    EXPECT_FALSE(input->portal().hasClipboard());
    standIn.sendSessionClosed(standIn.lastSession(QStringLiteral("RemoteDesktop")));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !input->isReady(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(input->failure().contains(QStringLiteral("withdrawn"))) << input->failure().toStdString();
}

// A real desktop answers every key; what happens when one does not, or refuses it, is shown here:
// each key waits for the answer to the one before, a key left unanswered or refused ends the paste
// (and the Return queued behind it) with the reason told, and what it pressed is released.
TEST_F(PortalPaste, AKeyTheDesktopLeavesUnansweredOrRefusesEndsThePasteAndReleasesWhatWasPressed)
{
    // The grant lends only the keyboard, so pasting works without the portal clipboard.
    standIn.script(QStringLiteral("RemoteDesktop.Start"),
                   [](const QDBusMessage&) { return PortalStandIn::granted({{QStringLiteral("devices"), 1u}}); });
    auto input = startPaste();
    ASSERT_TRUE(input->isReady()) << input->failure().toStdString();
    uitest::FakeClipboard clipboard;
    FakeSoundPlayer sounds;
    defaults.setBool(QString::fromLatin1(parlino::SettingsKeys::autoEnterAfterPaste), true);
    parlino::DictationHelper helper({defaults, clipboard, *input, sounds, clock, [this](const QString& line) { log << line; }});

    // V goes unanswered: Control is down, and nothing else is sent until the time limit.
    int keysSeen = 0;
    // keysSeen counts key calls: the first (Control down) is answered, the second (V down) is left
    // silent.
    standIn.script(QStringLiteral("RemoteDesktop.NotifyKeyboardKeysym"), [&keysSeen](const QDBusMessage&) {
        return ++keysSeen == 2 ? PortalStandIn::silent() : PortalStandIn::granted();
    });
    helper.pasteAtCursor(QStringLiteral("never typed"));
    // Advancing past both delays makes the Return due as well, so the test can show it is dropped.
    clock.advance(parlino::DictationHelper::pasteAtCursorDelay + parlino::DictationHelper::returnDelay);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return typedKeys(standIn).size() == 2; }, std::chrono::seconds(10)));
    settle();
    EXPECT_EQ(typedKeys(standIn), (Keys {{int(keysym::controlLeft), true}, {int(keysym::v), true}}));
    // Reaching the key limit fails the paste. Only Control is released, since the failed V press
    // is not answered.
    clock.advance(platform::portal::RemoteDesktopPortal::keyLimit);
    typed(*input);
    EXPECT_EQ(typedKeys(standIn), (Keys {{int(keysym::controlLeft), true}, {int(keysym::v), true}, {int(keysym::controlLeft), false}}))
        << "Control was left down, or the Return went out after the failed paste";
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Paste failed: the desktop's remote keyboard did not type a key: no answer")))
        << log.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(clipboard.contents, QStringLiteral("never typed"));

    // V refused: the same, with the desktop's reason.
    standIn.script(QStringLiteral("RemoteDesktop.NotifyKeyboardKeysym"), [](const QDBusMessage& call) {
        return call.arguments().value(2).toInt() == int(keysym::v) ? PortalStandIn::failed() : PortalStandIn::granted();
    });
    const auto before = typedKeys(standIn).size();
    input->postPaste();
    typed(*input);
    const auto keys = typedKeys(standIn);
    EXPECT_EQ(Keys(keys.begin() + long(before), keys.end()),
              (Keys {{int(keysym::controlLeft), true}, {int(keysym::v), true}, {int(keysym::controlLeft), false}}));
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Paste failed: the desktop's remote keyboard did not type a key: scripted failure")))
        << log.join(QLatin1Char('\n')).toStdString();

    // A desktop answering again types the next paste whole, in order.
    standIn.script(QStringLiteral("RemoteDesktop.NotifyKeyboardKeysym"), [](const QDBusMessage&) { return PortalStandIn::granted(); });
    const auto ready = typedKeys(standIn).size();
    // Paste and Return are queued back to back and must come out in that order.
    input->postPaste();
    input->postReturn();
    typed(*input);
    auto expected = tapped({int(keysym::controlLeft), int(keysym::v)});
    for (const auto& key : tapped({int(keysym::returnKey)})) {
        expected.push_back(key);
    }
    const auto after = typedKeys(standIn);
    EXPECT_EQ(Keys(after.begin() + long(ready), after.end()), expected);

    // Text with a character the desktop's layout has no key for is not typed at all.
    parlino::PortalPasteInput typing(client, clock, defaults, false, {}, [](const std::vector<int>& keysyms) -> std::optional<int> {
        const auto missing = std::find(keysyms.begin(), keysyms.end(), 0x1be);
        return missing == keysyms.end() ? std::nullopt : std::optional<int>(*missing);
    });
    const auto typedBefore = typedKeys(standIn).size();
    // typeText must throw before sending anything; the count check below confirms no key reached
    // the desktop.
    try {
        typing.typeText(QStringLiteral("až"));
        ADD_FAILURE() << "a character the layout lacks was typed without a word";
    } catch (const std::exception& error) {
        EXPECT_EQ(std::string(error.what()), "the desktop's remote keyboard cannot type “ž”: the keyboard layout has no key for it");
    }
    settle();
    EXPECT_EQ(typedKeys(standIn).size(), typedBefore);
}
