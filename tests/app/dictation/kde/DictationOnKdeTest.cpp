#include "app/dictation/DictationHelper.hpp"
#include "app/dictation/GlobalHotkeyManager.hpp"
#include "app/dictation/GlobeDictationManager.hpp"
#include "app/dictation/HeldClipboard.hpp"
#include "app/dictation/PortalHotkeyInput.hpp"
#include "app/dictation/PortalPasteInput.hpp"
#include "app/dictation/PortalTriggerInput.hpp"
#include "app/dictation/SettingsKeys.hpp"
#include "app/dictation/WaylandClipboard.hpp"
#include "app/dictation/WaylandFrontWindow.hpp"
#include "app/dictation/support/FakeInputs.hpp"
#include "app/dictation/support/ManualClock.hpp"
#include "app/dictation/support/TranscriptScripts.hpp"
#include "app/ui/support/FakeLibrary.hpp"
#include "app/ui/support/FakeRecorder.hpp"
#include "platform/input/KeymapPlaces.hpp"
#include "platform/input/SeatKeymap.hpp"
#include "qtsupport/QtTestSupport.hpp"
#include "support/ChildProcess.hpp"
#include "support/KdeTestSession.hpp"
#include "support/PasteTargetProgram.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/TemporaryDirectory.hpp"

#include <QDBusConnection>
#include <QDBusObjectPath>
#include <QStringList>

#include <xkbcommon/xkbcommon-keysyms.h>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <numeric>
#include <regex>

using namespace std::chrono_literals;
using parlino::GlobeDictationManager;
using testsupport::processEventsUntil;
using Trigger = parlino::GlobeDictationService::Trigger;
const QStringList& scripts = dictationtest::transcriptScripts;
namespace SettingsKeys = parlino::SettingsKeys;

namespace {

constexpr std::chrono::milliseconds patience {30000};

// Counts what the desktop sends for the shortcuts, on the application's own connection.
class ShortcutSignals final : public QObject {
    Q_OBJECT

public:
    explicit ShortcutSignals(QDBusConnection bus)
        : bus_(std::move(bus))
    {
        for (const char* name : {"Activated", "Deactivated"}) {
            bus_.connect(QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
                         QStringLiteral("org.freedesktop.portal.GlobalShortcuts"), QString::fromLatin1(name), this,
                         name == std::string("Activated") ? SLOT(activated(QDBusObjectPath, QString)) : SLOT(deactivated(QDBusObjectPath, QString)));
        }
    }

    int activations = 0;
    int deactivations = 0;

public slots:
    void activated(const QDBusObjectPath&, const QString&) { ++activations; }
    void deactivated(const QDBusObjectPath&, const QString&) { ++deactivations; }

private:
    QDBusConnection bus_;
};

// Another application's window on the desktop, which takes the keyboard focus as it appears; it
// prints what reaches its line.
class PasteTarget {
public:
    explicit PasteTarget(const testsupport::KdeTestSession& desktop)
    {
        std::string whyNot;
        process_ = testsupport::ChildProcess::start({testsupport::pasteTargetProgram(), "--title", "KDE target"}, whyNot,
                                                    {.environment = desktop.clientEnvironment()});
        if (!process_) {
            ADD_FAILURE() << "paste-target did not start: " << whyNot;
            return;
        }
        if (!process_->waitForLine([](const std::string& line) { return line == "active"; }, patience)) {
            ADD_FAILURE() << "paste-target got no focus: " << process_->output() << desktop.log();
        }
    }
    // What reached its line ("text: ...", "return: ...") from here on, until it ends with `ending`
    // or the time is up; the event loop runs meanwhile, serving the clipboard.
    QStringList linesUntil(const QStringList& ending)
    {
        const auto from = received_.size();
        const bool seen = process_ && processEventsUntil([&] {
            read();
            return received_.size() >= from + ending.size() && received_.mid(received_.size() - ending.size()) == ending;
        }, patience);
        QStringList lines = received_.mid(from);
        if (!seen) {
            lines << QStringLiteral("(no \"%1\")").arg(ending.join(QStringLiteral("\", \"")));
        }
        return lines;
    }
    QStringList linesUntil(const QString& last) { return linesUntil(QStringList {last}); }
    // Every line that Return ended, in order.
    QStringList returns()
    {
        read();
        QStringList lines;
        for (const QString& line : received_) {
            if (line.startsWith(QStringLiteral("return: "))) {
                lines << line.mid(8);
            }
        }
        return lines;
    }
    std::string output() const { return process_ ? process_->output() : std::string(); }
    // How often it got the focus since it was first shown: keys typed before it knows are lost.
    int activations()
    {
        read();
        return activations_;
    }

private:
    void read()
    {
        while (const auto line = process_->waitForLine([](const std::string&) { return true; }, 0ms)) {
            if (line->starts_with("text: ") || line->starts_with("return: ")) {
                received_ << QString::fromStdString(*line);
            } else if (*line == "active") {
                ++activations_;
            }
        }
    }

    std::unique_ptr<testsupport::ChildProcess> process_;
    QStringList received_;
    int activations_ = 0;
};

// Konsole, KDE's terminal, which takes the keyboard focus as it appears; what its program reads is
// written as it comes into a file the test reads.
class Konsole {
public:
    explicit Konsole(const testsupport::KdeTestSession& desktop)
    {
        std::ofstream(file_).flush();
        std::string whyNot;
        process_ = testsupport::ChildProcess::start({"konsole", "-e", "sh", "-c", "stty -icanon -echo; exec cat > '" + file_.string() + "'"},
                                                    whyNot, {.environment = desktop.clientEnvironment()});
        if (!process_) {
            ADD_FAILURE() << "konsole did not start: " << whyNot;
        }
    }
    QString input() const { return QString::fromStdString(testsupport::readFile(file_)); }
    // The lines Return ended, in order.
    QStringList lines() const
    {
        QStringList lines = input().split(QLatin1Char('\n'));
        lines.removeLast();
        return lines;
    }
    std::string output() const { return process_ ? process_->output() : std::string(); }

private:
    testsupport::TemporaryDirectory folder_;
    std::filesystem::path file_ = folder_ / "input";
    std::unique_ptr<testsupport::ChildProcess> process_;
};

class DictationOnKde : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string whyNot;
        if (!testsupport::KdeTestSession::available(whyNot)) {
            GTEST_SKIP() << whyNot;
        }
        if (testsupport::pasteTargetProgram().empty()) {
            GTEST_SKIP() << "tools/paste-target is not built";
        }
        startDesktop();
    }

    void TearDown() override
    {
        QDBusConnection::disconnectFromBus(QStringLiteral("application-side"));
    }

    void startDesktop()
    {
        desktop.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("application-side"));
        // The desktop's keyboard-layout settings and its shortcut bindings live in the one home.
        desktop = testsupport::KdeTestSession::start({.home = home.path()});
        display = std::make_unique<testsupport::ScopedEnvironment>("WAYLAND_DISPLAY", desktop->displayName());
        client = QDBusConnection::connectToBus(QString::fromStdString(desktop->busAddress()), QStringLiteral("application-side"));
        ASSERT_TRUE(client.isConnected());
    }

    void keys(std::initializer_list<unsigned> codes, bool pressed)
    {
        std::vector<unsigned> order(codes);
        if (!pressed) {
            std::reverse(order.begin(), order.end());
        }
        for (const unsigned code : order) {
            desktop->key(code, pressed);
        }
    }

    // The kglobalshortcutsrc line of the dictation shortcut, as the desktop stored it.
    std::string storedBinding()
    {
        std::ifstream file(home.path() / ".config" / "kglobalshortcutsrc");
        std::string line;
        bool inComponent = false;
        while (std::getline(file, line)) {
            if (line.starts_with("[")) {
                inComponent = line == std::string("[") + parlino::PortalTriggerInput::sessionToken + "]";
            } else if (inComponent && line.starts_with("dictate=")) {
                return line;
            }
        }
        return {};
    }

    void storeBinding(const std::string& line)
    {
        const auto path = home.path() / ".config" / "kglobalshortcutsrc";
        std::string text = testsupport::readFile(path);
        const std::string old = storedBinding();
        ASSERT_FALSE(old.empty()) << text;
        text.replace(text.find(old), old.size(), line);
        testsupport::writeFile(path, text);
    }

    testsupport::TemporaryDirectory home;
    std::unique_ptr<testsupport::KdeTestSession> desktop;
    std::unique_ptr<testsupport::ScopedEnvironment> display;
    QDBusConnection client {QStringLiteral("unconnected")};
};

// The push-to-talk road on the desktop: the "Dictate" shortcut through the real global shortcuts
// portal, the window in front as KWin tells it, the transcript through the compositor's clipboard
// control and the paste keys (and Return) through the real remote desktop portal.
struct KdeRoad {
    KdeRoad(QDBusConnection bus, const std::string& displayName)
        : front(bus)
        , trigger(bus, clock, front)
        , clipboard(displayName)
        , paste(bus, clock, defaults, front, false, {}, parlino::PortalPasteInput::seatLayout(displayName),
                parlino::PortalPasteInput::seatKeyPlaces(displayName))
        , helper({defaults, clipboard, paste, sounds, clock, [this](const QString& line) { log << line; }})
    {
        recorder.setAurisReady(true);
        defaults.setBool(QString::fromLatin1(SettingsKeys::soundFeedbackEnabled), false);
        defaults.setBool(QString::fromLatin1(SettingsKeys::dictationCapsLockEnabled), false);
        manager = std::make_unique<GlobeDictationManager>(GlobeDictationManager::Dependencies {
            defaults, recorder, library, helper, trigger, clock, [this](const QString& line) { log << line; }});
    }

    void advance(std::chrono::milliseconds span)
    {
        clock.advance(span);
        QCoreApplication::processEvents();
    }
    // Binding finished: the settings say what to hold. The portal's time limits run on the
    // hand-moved clock, which stands still meanwhile.
    bool bound()
    {
        return processEventsUntil(
            [&] { return manager->triggerNoticeText().contains(QStringLiteral("(the desktop's \"Dictate\" shortcut)")); }, patience);
    }
    // Every key asked of the desktop's keyboard has been answered.
    bool typed() { return processEventsUntil([&] { return !paste.portal().isTyping(); }, patience); }
    // The window of the program with that app id, once KWin tells it is in front.
    std::optional<platform::input::WindowId> windowOf(const std::string& appId)
    {
        std::optional<platform::input::WindowId> window;
        processEventsUntil([&] {
            const auto current = front.current();
            window = current && current->appId == appId ? std::optional(current->window) : std::nullopt;
            return window.has_value();
        }, patience);
        return window;
    }
    // True once KWin tells `window` is in front.
    bool bringForward(platform::input::WindowId window)
    {
        return front.activate(window) && processEventsUntil([&] { return front.current() && front.current()->window == window; }, patience);
    }
    std::string logText() const { return log.join(QLatin1Char('\n')).toStdString(); }

    testsupport::TemporaryDirectory folder;
    platform::UserDefaults defaults {folder / "parlino.conf"};
    uitest::FakeRecorder recorder {defaults};
    uitest::FakeLibrary library {folder.path()};
    dictationtest::ManualClock clock;
    dictationtest::FakeSoundPlayer sounds;
    QStringList log;
    parlino::WaylandFrontWindow front;
    parlino::PortalTriggerInput trigger;
    parlino::WaylandClipboard clipboard;
    parlino::PortalPasteInput paste;
    parlino::DictationHelper helper;
    std::unique_ptr<GlobeDictationManager> manager;
};

} // namespace

// Ten holds of the bound shortcut under Dvorak, AZERTY, QWERTZ and a Russian layout, each set in
// Plasma's keyboard settings: each transcript, in four scripts, arrives whole in the window that
// had the focus when the keys went down, followed by Return, in a Qt window and in Konsole (known
// by its app id, pasted into with Ctrl+Shift+V), also when another window took the focus
// meanwhile; the Russian layout, which has no V, pastes too. The presses the desktop repeats while
// the keys are held are one hold, and no key stays down or strays: the user's own keys type what
// their layout says after every layout's holds.
TEST_F(DictationOnKde, AHeldDictateShortcutPastesIntoTheFocusedWindowAndATerminalUnderAnyLayout)
{
    if (testsupport::ChildProcess::findProgram("konsole").empty()) {
        GTEST_SKIP() << "konsole is not installed";
    }
    KdeRoad road(client, desktop->displayName());
    road.defaults.setBool(QString::fromLatin1(SettingsKeys::autoEnterAfterPaste), true);
    PasteTarget target(*desktop);
    const auto targetWindow = road.windowOf("paste-target");
    Konsole terminal(*desktop);
    const auto terminalWindow = road.windowOf("org.kde.konsole");
    ASSERT_TRUE(targetWindow && terminalWindow) << target.output() << terminal.output() << desktop->log();
    // Plasma binds the shortcut it is offered with the session, at the preferred trigger.
    ASSERT_TRUE(road.bound()) << road.logText() << desktop->log();
    EXPECT_EQ(road.manager->globeKeyName().toStdString(), "Ctrl+Alt+D");
    EXPECT_FALSE(road.manager->needsAccessibilityPermission()) << road.manager->missingPermissionText().toStdString();
    ShortcutSignals presses(client);

    struct Layout {
        std::vector<testsupport::KdeTestSession::Layout> layouts;
        // What the user's keys at the places of Q, W, E type on it.
        QString qwe;
        // Where the holds go: the Qt window or Konsole.
        std::vector<bool> intoTerminal;
    };
    // Russian as its users have it, with a Latin layout after it. Each script goes into each window.
    const std::vector<Layout> layouts {{{{"us", "dvorak"}}, QStringLiteral("',."), {false, true, false}},
                                       {{{"fr", ""}}, QStringLiteral("aze"), {true, false}},
                                       {{{"de", ""}}, QStringLiteral("qwe"), {false, true}},
                                       {{{"ru", ""}, {"us", ""}}, QStringLiteral("йцу"), {false, true, false}}};
    QStringList returns;
    QStringList terminalLines;
    std::vector<double> releaseToText;
    int hold = 0;
    for (const Layout& layout : layouts) {
        desktop->setLayouts(layout.layouts);
        SCOPED_TRACE(layout.layouts.front().layout + "(" + layout.layouts.front().variant + ")");
        // The shortcut is pressed where the layout has D.
        const auto dKey = platform::input::KeymapPlaces::compile(*platform::input::SeatKeymap::read(desktop->displayName()))
                              ->evdevCodeOf(XKB_KEY_d);
        ASSERT_TRUE(dKey);
        const auto userTypes = [&] {
            const int activations = target.activations();
            const bool inFront = road.front.current() && road.front.current()->window == *targetWindow;
            ASSERT_TRUE(road.bringForward(*targetWindow));
            ASSERT_TRUE(inFront || processEventsUntil([&] { return target.activations() > activations; }, patience));
            for (const unsigned code : {KEY_Q, KEY_W, KEY_E, KEY_ENTER}) {
                desktop->key(code, true);
                desktop->key(code, false);
            }
            returns << layout.qwe;
            const QStringList ending {QStringLiteral("return: ") + layout.qwe, QStringLiteral("text: ")};
            const QStringList lines = target.linesUntil(ending);
            EXPECT_EQ(lines.mid(lines.size() - 2), ending) << target.output();
        };
        userTypes();
        for (const bool intoTerminal : layout.intoTerminal) {
            const QString text = scripts[hold % scripts.size()] + QStringLiteral(" #%1").arg(hold + 1);
            const auto window = intoTerminal ? *terminalWindow : *targetWindow;
            ASSERT_TRUE(road.bringForward(window));
            const int activationsBefore = presses.activations;
            keys({KEY_LEFTCTRL, KEY_LEFTALT, *dKey}, true);
            // Held until the desktop repeats the press: still one hold.
            ASSERT_TRUE(processEventsUntil([&] { return presses.activations >= activationsBefore + 3; }, patience))
                << "hold " << hold << ": " << presses.activations - activationsBefore << " presses";
            road.advance(GlobeDictationManager::globeHoldThreshold);
            ASSERT_TRUE(processEventsUntil([&] { return road.recorder.isRecording(); }, patience)) << road.logText();
            // Once, the user turns to the other window while speaking.
            const bool turnsAway = hold == 2;
            if (turnsAway) {
                ASSERT_TRUE(road.bringForward(*terminalWindow));
            }
            road.advance(1300ms);
            const auto released = std::chrono::steady_clock::now();
            keys({KEY_LEFTCTRL, KEY_LEFTALT, *dKey}, false);
            ASSERT_TRUE(processEventsUntil([&] { return road.recorder.hasPendingStop(); }, patience)) << road.logText();
            EXPECT_EQ(road.recorder.startCalls, hold + 1) << "a repeated press started another dictation";
            road.recorder.finishStop({std::nullopt, text, 2.0, std::nullopt});
            if (turnsAway) {
                // The window the keys went down in comes back before the helper looks.
                ASSERT_TRUE(processEventsUntil([&] { return road.front.current()->window == window; }, patience));
            }
            road.advance(parlino::DictationHelper::firstFrontCheckDelay);
            if (intoTerminal) {
                // Konsole reads the clipboard once the paste's keys are in; Return waits for it.
                EXPECT_TRUE(processEventsUntil([&] { return terminal.input().contains(text); }, patience))
                    << terminal.input().toStdString() << road.logText() << terminal.output() << desktop->log();
                releaseToText.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count());
                road.advance(parlino::DictationHelper::returnDelay);
                terminalLines << text;
                EXPECT_TRUE(processEventsUntil([&] { return terminal.lines() == terminalLines; }, patience))
                    << terminal.input().toStdString() << road.logText();
            } else {
                road.advance(parlino::DictationHelper::returnDelay);
                const QStringList lines = target.linesUntil({QStringLiteral("return: ") + text, QStringLiteral("text: ")});
                releaseToText.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - released).count());
                returns << text;
                EXPECT_EQ(lines.join(QLatin1Char('\n')).toStdString(),
                          (QStringList {QStringLiteral("text: ") + text, QStringLiteral("return: ") + text, QStringLiteral("text: ")})
                              .join(QLatin1Char('\n'))
                              .toStdString())
                    << road.logText() << target.output() << desktop->log();
            }
            ASSERT_TRUE(road.typed());
            road.advance(GlobeDictationManager::activeResetDelay);
            ++hold;
        }
        // The user goes on typing: no key of ours is down.
        userTypes();
    }
    EXPECT_EQ(hold, 10);
    EXPECT_EQ(road.recorder.startCalls, 10);
    // Every line the target saw ended by Return, in order: nothing else arrived.
    EXPECT_EQ(target.returns().join(QLatin1Char('\n')).toStdString(), returns.join(QLatin1Char('\n')).toStdString());
    EXPECT_EQ(terminal.input().toStdString(), (terminalLines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toStdString());
    EXPECT_FALSE(road.log.join('\n').contains(QStringLiteral("❌"))) << road.logText();
    // Plasma keeps the binding under the session's name, where the next start finds it.
    EXPECT_EQ(storedBinding(), "dictate=Ctrl+Alt+D,Ctrl+Alt+D,Dictate");

    std::sort(releaseToText.begin(), releaseToText.end());
    const double mean = std::accumulate(releaseToText.begin(), releaseToText.end(), 0.0) / double(releaseToText.size());
    std::printf("release to text on KWin 5.27 (10 dictations, without the paste's fixed %lld ms and Return's %lld ms waits): "
                "median %.0f ms, mean %.0f ms, worst %.0f ms\n",
                static_cast<long long>(parlino::DictationHelper::firstFrontCheckDelay.count()),
                static_cast<long long>(parlino::DictationHelper::returnDelay.count()), releaseToText[releaseToText.size() / 2], mean,
                releaseToText.back());
    RecordProperty("releaseToTextMedianMs", int(releaseToText[releaseToText.size() / 2]));
}

// The session keeps its name at every start, so the desktop finds the binding the user made, and
// its shortcut settings open only while nothing is bound. The hotkey's presses, repeated by the
// desktop while held, run the recording action once.
TEST_F(DictationOnKde, TheUsersBindingSurvivesARestartAndTheShortcutPageOpensOnlyWhileNoneIsBound)
{
    {
        KdeRoad road(client, desktop->displayName());
        ASSERT_TRUE(road.bound()) << road.logText() << desktop->log();
        EXPECT_EQ(road.manager->globeKeyName().toStdString(), "Ctrl+Alt+D");

        // The global hotkey, offered as Control+Option+Space: held, the desktop repeats it; one press.
        parlino::PortalHotkeyInput hotkeyInput(client, road.clock);
        parlino::GlobalHotkeyManager hotkey({road.defaults, hotkeyInput, [&](const QString& line) { road.log << line; }});
        int presses = 0;
        hotkey.setOnHotkeyPressed([&] { ++presses; });
        ASSERT_TRUE(hotkey.registerHotkey(0x0C0000, 49));
        ShortcutSignals heard(client);
        // Bound once the desktop answered: its presses arrive from then on.
        ASSERT_TRUE(processEventsUntil([&] { return hotkeyInput.isBound(); }, patience)) << road.logText();
        keys({KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE}, true);
        EXPECT_TRUE(processEventsUntil([&] { return heard.activations >= 3; }, patience)) << road.logText() << desktop->log();
        keys({KEY_LEFTCTRL, KEY_LEFTALT, KEY_SPACE}, false);
        ASSERT_TRUE(processEventsUntil([&] { return heard.deactivations >= 1; }, patience));
        QCoreApplication::processEvents();
        EXPECT_EQ(presses, 1) << heard.activations << " presses heard";
        EXPECT_TRUE(hotkeyInput.failure().isEmpty()) << hotkeyInput.failure().toStdString();
    }
    // Bound from the session's own request: the settings did not open.
    EXPECT_TRUE(desktop->openedUrls().empty()) << desktop->openedUrls().front();

    // The user binds another combination in the desktop's settings; the next session finds it.
    desktop.reset();
    storeBinding("dictate=Meta+Shift+D,Ctrl+Alt+D,Dictate");
    startDesktop();
    {
        PasteTarget target(*desktop);
        KdeRoad road(client, desktop->displayName());
        ASSERT_TRUE(road.bound()) << road.logText() << desktop->log();
        EXPECT_EQ(road.manager->globeKeyName().toStdString(), "Meta+Shift+D");
        EXPECT_TRUE(road.manager->triggerNoticeText().startsWith(QStringLiteral("Hold Meta+Shift+D (the desktop's \"Dictate\" shortcut)")))
            << road.manager->triggerNoticeText().toStdString();
        keys({KEY_LEFTMETA, KEY_LEFTSHIFT, KEY_D}, true);
        ASSERT_TRUE(processEventsUntil([&] { return road.trigger.keysHeldAtStart().size() == 1; }, patience)) << desktop->log();
        road.advance(2s);
        EXPECT_TRUE(road.recorder.isRecording());
        keys({KEY_LEFTMETA, KEY_LEFTSHIFT, KEY_D}, false);
        ASSERT_TRUE(processEventsUntil([&] { return road.recorder.hasPendingStop(); }, patience));
        road.recorder.finishStop({std::nullopt, QStringLiteral("Bound by the user"), 2.0, std::nullopt});
        road.advance(parlino::DictationHelper::firstFrontCheckDelay);
        EXPECT_TRUE(target.linesUntil(QStringLiteral("text: Bound by the user")).contains(QStringLiteral("text: Bound by the user")))
            << road.logText();
    }
    EXPECT_TRUE(desktop->openedUrls().empty()) << desktop->openedUrls().front();
    EXPECT_TRUE(storedBinding().starts_with("dictate=Meta+Shift+D,")) << storedBinding();

    // The user took the binding away: the desktop has none, so its shortcut settings open on this
    // component, and Settings says to set one there.
    desktop.reset();
    storeBinding("dictate=none,Ctrl+Alt+D,Dictate");
    startDesktop();
    KdeRoad road(client, desktop->displayName());
    ASSERT_TRUE(processEventsUntil([&] { return !desktop->openedUrls().empty(); }, patience)) << road.logText() << desktop->log();
    EXPECT_EQ(desktop->openedUrls(), std::vector<std::string> {std::string("systemsettings://kcm_keys/") + parlino::PortalTriggerInput::sessionToken});
    EXPECT_EQ(road.manager->globeKeyName().toStdString(), "the \"Dictate\" shortcut");
    EXPECT_FALSE(road.manager->needsAccessibilityPermission());
}

// Where no clipboard other applications read is had, the transcript is typed through the portal's
// keyboard, which takes keysyms: what the desktop's layout has keys for is typed, and a text with a
// character it lacks is not typed at all, the failure said and the text kept.
TEST_F(DictationOnKde, TheRemoteKeyboardTypesWhatTheLayoutHasAndSaysWhatItCannot)
{
    PasteTarget target(*desktop);
    ASSERT_FALSE(HasFailure());
    parlino::HeldClipboard clipboard;
    dictationtest::ManualClock clock;
    testsupport::TemporaryDirectory folder;
    platform::UserDefaults defaults {folder / "parlino.conf"};
    parlino::WaylandFrontWindow front(QDBusConnection::sessionBus());
    parlino::PortalPasteInput paste(client, clock, defaults, front, false, [&]() -> std::optional<QString> { return clipboard.text(); },
                                    parlino::PortalPasteInput::seatLayout(desktop->displayName()));
    dictationtest::FakeSoundPlayer sounds;
    QStringList log;
    parlino::DictationHelper helper({defaults, clipboard, paste, sounds, clock, [&](const QString& line) { log << line; }});

    helper.pasteAtCursor(QStringLiteral("Typed key by key: Hello, World 42!"));
    clock.advance(parlino::DictationHelper::pasteAtCursorDelay);
    EXPECT_TRUE(target.linesUntil(QStringLiteral("text: Typed key by key: Hello, World 42!"))
                    .contains(QStringLiteral("text: Typed key by key: Hello, World 42!")))
        << log.join('\n').toStdString();

    // A US layout has no key for "ď": nothing of the text is typed, and the reason is told.
    helper.pasteAtCursor(QStringLiteral("Ďakujem"));
    clock.advance(parlino::DictationHelper::pasteAtCursorDelay);
    EXPECT_TRUE(log.contains(QStringLiteral("❌ Paste failed: the desktop's remote keyboard cannot type “Ď”: the keyboard layout has no key for it")))
        << log.join('\n').toStdString();
    EXPECT_EQ(clipboard.text(), QStringLiteral("Ďakujem"));
    // The keyboard still types, in order, after the refusal: the next text lands whole, its letters
    // as themselves (no Shift of the "!" before them left down).
    helper.pasteAtCursor(QStringLiteral("x"));
    clock.advance(parlino::DictationHelper::pasteAtCursorDelay);
    EXPECT_EQ(target.linesUntil(QStringLiteral("text: Typed key by key: Hello, World 42!x")).last().toStdString(),
              "text: Typed key by key: Hello, World 42!x")
        << target.output() << log.join('\n').toStdString();
}

#include "DictationOnKdeTest.moc"
