#include "app/dictation/DictationHelper.hpp"
#include "app/dictation/InputBackends.hpp"
#include "app/dictation/PortalPasteInput.hpp"
#include "app/dictation/SettingsKeys.hpp"
#include "app/dictation/support/FakeInputs.hpp"
#include "app/dictation/support/GnomeShell.hpp"
#include "app/dictation/support/ManualClock.hpp"
#include "app/dictation/support/SuiteDesktop.hpp"
#include "platform/input/SeatKeymap.hpp"
#include "platform/settings/UserDefaults.hpp"
#include "qtsupport/QtTestSupport.hpp"
#include "support/ChildProcess.hpp"
#include "support/GnomeTestSession.hpp"
#include "support/PasteTargetProgram.hpp"

#include <QDBusConnection>
#include <QGuiApplication>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

using Gnome = dictationtest::SuiteDesktop<testsupport::GnomeTestSession>;

using namespace std::chrono_literals;
using dictationtest::GnomeShell;
using testsupport::processEventsUntil;
namespace keysym = platform::input::keysym;

namespace {

constexpr std::chrono::milliseconds patience {30000};
const QString targetTitle = QStringLiteral("GNOME target");

#define GNOME_OR_SKIP()                                                                                         \
    if (!Gnome::get()) {                                                                                \
        GTEST_SKIP() << Gnome::whyNone();                                                              \
    }                                                                                                           \
    if (testsupport::pasteTargetProgram().empty()) {                                                            \
        GTEST_SKIP() << "tools/paste-target is not built";                                                      \
    }

// Another application's window on the shell, which has the keyboard focus.
class PasteTarget {
public:
    explicit PasteTarget(const GnomeShell& shell)
    {
        std::string whyNot;
        process_ = testsupport::ChildProcess::start({testsupport::pasteTargetProgram(), "--title", targetTitle.toStdString()}, whyNot,
                                                    {.environment = Gnome::get()->clientEnvironment()});
        if (!process_) {
            ADD_FAILURE() << "paste-target did not start: " << whyNot;
            return;
        }
        if (!shell.waitForFocus(targetTitle, patience)) {
            ADD_FAILURE() << "paste-target did not get the focus: " << process_->output() << Gnome::get()->log();
        }
    }
    // The next line the target prints that starts with "return: " (what Return found in its field).
    std::optional<std::string> nextEntry()
    {
        std::optional<std::string> entry;
        processEventsUntil([&] {
            entry = process_->waitForLine([](const std::string& line) { return line.starts_with("return: "); }, 0ms);
            return entry.has_value();
        }, patience);
        return entry ? std::optional(entry->substr(8)) : std::nullopt;
    }
    std::string output() const { return process_ ? process_->output() : std::string(); }

private:
    std::unique_ptr<testsupport::ChildProcess> process_;
};

// Parlino's paste road in a GNOME session: the backends the program chooses there, and the helper
// that pastes at the cursor with Return after it.
struct GnomeRoad {
    GnomeRoad()
        : backends(parlino::InputBackends::Session::wayland)
    {
        parlino::registerWaylandProtocolBackends(backends);
        parlino::registerPortalBackends(backends);
        defaults.setBool(QString::fromLatin1(parlino::SettingsKeys::autoEnterAfterPaste), true);
        helper = std::make_unique<parlino::DictationHelper>(parlino::DictationHelper::Dependencies {
            defaults, backends.clipboard(), backends.typing(), sounds, clock, [this](const QString& line) { log << line; }});
    }

    void paste(const QString& text)
    {
        helper->pasteAtCursor(text);
        clock.advance(parlino::DictationHelper::pasteAtCursorDelay);
        clock.advance(parlino::DictationHelper::returnDelay);
    }
    std::string logText() const { return log.join('\n').toStdString(); }

    platform::UserDefaults& defaults = platform::UserDefaults::standard();
    parlino::InputBackends backends;
    dictationtest::ManualClock clock;
    dictationtest::FakeSoundPlayer sounds;
    QStringList log;
    std::unique_ptr<parlino::DictationHelper> helper;
};

// Makes `layout` the only input source and waits for the shell to put it on the seat's keyboard,
// which shows in a key only it has.
void useLayout(const std::string& layout, platform::input::Keysym onlyThere)
{
    Gnome::get()->setInputSources({layout});
    EXPECT_TRUE(processEventsUntil([&] { return platform::input::SeatKeymap().hasKey(onlyThere); }, patience))
        << "the shell did not take up the " << layout << " layout";
}

// Puts the US layout back, which the test's hands need to answer the desktop's questions.
struct LayoutRestored {
    ~LayoutRestored() { useLayout("us", 'q'); }
};

} // namespace

// On GNOME 43 neither the compositor nor the portal lends a clipboard other applications read, so
// the remote desktop keyboard types the transcript itself. GNOME asks once whether Parlino may
// control the keyboard; the session then serves every later paste of the run without asking. Its
// portal hands out no restore token, so none is kept. What the active layout has keys for arrives
// intact (Slovak accents, Cyrillic); a transcript with a character the layout lacks is not typed at
// all, stays on the clipboard (GNOME's, once a window of Parlino's had the focus), and the log names
// the character.
TEST(DictationOnGnome, TheRemoteDesktopKeyboardTypesTheTranscriptInEveryLayoutAfterOneQuestion)
{
    GNOME_OR_SKIP();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    GnomeShell shell(QDBusConnection::sessionBus(), Gnome::get()->displayName());
    PasteTarget target(shell);
    ASSERT_FALSE(HasFailure());

    GnomeRoad road;
    ASSERT_TRUE(processEventsUntil([&] { return road.backends.typingName() == "remote desktop portal"; }, patience))
        << road.backends.typingName() << Gnome::get()->log();
    EXPECT_EQ(road.backends.clipboardName(), "kept by Parlino");
    ASSERT_TRUE(processEventsUntil([&] {
        return road.backends.triggersMissing().find("GlobalShortcuts is not offered") != std::string::npos;
    }, patience)) << road.backends.triggersMissing();

    // The first paste starts the session: GNOME asks, and the transcript is typed once allowed.
    road.paste(QStringLiteral("Hello from GNOME, 100% sure!"));
    ASSERT_TRUE(shell.answerRemoteDesktop(true, patience)) << Gnome::get()->log();
    EXPECT_EQ(target.nextEntry(), "Hello from GNOME, 100% sure!") << target.output() << road.logText();
    EXPECT_FALSE(road.defaults.contains(QString::fromLatin1(parlino::PortalPasteInput::restoreTokenKey)));

    // Accents the US layout lacks: nothing is typed, the text waits on the clipboard.
    road.paste(QStringLiteral("Ďakujem, café"));
    EXPECT_TRUE(road.log.contains(
        QStringLiteral("❌ Paste failed: the desktop's remote keyboard cannot type “Ď”: the keyboard layout has no key for it")))
        << road.logText();
    EXPECT_EQ(road.backends.clipboard().text(), QStringLiteral("Ďakujem, café"));
    // GNOME takes the clipboard only from the window with the focus: once one of Parlino's has had
    // it, the refused text is on the desktop's clipboard for the user to paste.
    {
        QWidget own;
        own.setWindowTitle(QStringLiteral("Parlino"));
        own.resize(200, 100);
        own.show();
        ASSERT_TRUE(shell.waitForFocus(QStringLiteral("Parlino"), patience));
        ASSERT_TRUE(processEventsUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, patience));
    }
    ASSERT_TRUE(shell.waitForFocus(targetTitle, patience));
    shell.press({keysym::controlLeft, keysym::v});
    shell.press({keysym::returnKey});
    EXPECT_EQ(target.nextEntry(), "Ďakujem, café") << target.output();

    road.paste(QStringLiteral("Next"));
    EXPECT_EQ(target.nextEntry(), "Next") << "no question again, and nothing of the refused text";

    const LayoutRestored restored;
    useLayout("sk", 0x1f2 /* ncaron */);
    road.paste(QStringLiteral("Dobrý deň, ľúbim ťa; ôsmy €"));
    EXPECT_EQ(target.nextEntry(), "Dobrý deň, ľúbim ťa; ôsmy €") << target.output() << road.logText();

    useLayout("ru", 0x6d0 /* Cyrillic_pe */);
    road.paste(QStringLiteral("Привет, мир. Ёлка"));
    EXPECT_EQ(target.nextEntry(), "Привет, мир. Ёлка") << target.output() << road.logText();

    for (const auto& window : shell.windows()) {
        EXPECT_NE(window.title, QString::fromLatin1(GnomeShell::remoteDesktopTitle)) << "asked a second time";
    }
}

// Each run of the program asks anew (there is no token to show). Declined, nothing is typed and the
// log says so at once; the next paste says it again and asks anew.
TEST(DictationOnGnome, EachRunAsksAgainAndADeclinedKeyboardFailsThePasteWithTheReason)
{
    GNOME_OR_SKIP();
    GnomeShell shell(QDBusConnection::sessionBus(), Gnome::get()->displayName());
    PasteTarget target(shell);
    ASSERT_FALSE(HasFailure());

    {
        GnomeRoad first;
        ASSERT_TRUE(processEventsUntil([&] { return first.backends.typingName() == "remote desktop portal"; }, patience));
        first.paste(QStringLiteral("First run"));
        ASSERT_TRUE(shell.answerRemoteDesktop(true, patience)) << Gnome::get()->log();
        EXPECT_EQ(target.nextEntry(), "First run") << target.output() << first.logText();
    }

    GnomeRoad second;
    ASSERT_TRUE(processEventsUntil([&] { return second.backends.typingName() == "remote desktop portal"; }, patience));
    second.paste(QStringLiteral("Second run"));
    ASSERT_TRUE(shell.answerRemoteDesktop(false, patience)) << Gnome::get()->log();
    const QString declined = QStringLiteral("❌ Paste failed: the desktop's remote keyboard was declined");
    ASSERT_TRUE(processEventsUntil([&] { return second.log.contains(declined); }, patience)) << second.logText();
    EXPECT_EQ(second.backends.clipboard().text(), QStringLiteral("Second run"));

    second.paste(QStringLiteral("Second run"));
    EXPECT_EQ(second.log.count(declined), 2) << second.logText();
    ASSERT_TRUE(shell.answerRemoteDesktop(true, patience)) << Gnome::get()->log();
    second.paste(QStringLiteral("Allowed after all"));
    EXPECT_EQ(target.nextEntry(), "Allowed after all") << target.output() << second.logText();
}
