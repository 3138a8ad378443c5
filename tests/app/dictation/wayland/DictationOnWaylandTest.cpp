#include "app/dictation/DictationHelper.hpp"
#include "app/dictation/EvdevTriggerInput.hpp"
#include "app/dictation/GlobeDictationManager.hpp"
#include "app/dictation/HeldClipboard.hpp"
#include "app/dictation/InputBackends.hpp"
#include "app/dictation/PasteFailureNotice.hpp"
#include "app/dictation/PortalPasteInput.hpp"
#include "app/dictation/PortalTriggerInput.hpp"
#include "app/dictation/SettingsKeys.hpp"
#include "app/dictation/UinputPasteInput.hpp"
#include "app/dictation/WaylandPasteInput.hpp"
#include "app/dictation/WaylandProtocolBackends.hpp"
#include "app/dictation/support/ManualClock.hpp"
#include "app/dictation/support/TranscriptScripts.hpp"
#include "app/dictation/support/PrivateSessionBus.hpp"
#include "app/dictation/support/SuiteDesktop.hpp"
#include "app/ui/support/FakeLibrary.hpp"
#include "app/ui/support/FakeRecorder.hpp"
#include "platform/input/SwayWindows.hpp"
#include "platform/input/UinputKeyboard.hpp"
#include "qtsupport/QtTestSupport.hpp"
#include "support/ChildProcess.hpp"
#include "support/FakeInputDevices.hpp"
#include "support/LayoutKeyboard.hpp"
#include "support/PasteTargetProgram.hpp"
#include "support/ScopedEnvironment.hpp"
#include "support/SwayTestServer.hpp"
#include "support/TemporaryDirectory.hpp"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QGuiApplication>
#include <QSignalSpy>
#include <QStringList>
#include <QWidget>

#include <gtest/gtest.h>

#include <linux/input-event-codes.h>

#include <fstream>
#include <functional>
#include <sstream>

using Sway = dictationtest::SuiteDesktop<testsupport::SwayTestServer>;

using namespace std::chrono_literals;
using parlino::GlobeDictationManager;
namespace SettingsKeys = parlino::SettingsKeys;
using testsupport::processEventsUntil;

namespace {

constexpr std::chrono::milliseconds patience {20000};

#define SWAY_OR_SKIP()                                                                                          \
    if (!Sway::get()) {                                                                               \
        GTEST_SKIP() << Sway::whyNone();                                                             \
    }                                                                                                           \
    if (testsupport::pasteTargetProgram().empty()) {                                                            \
        GTEST_SKIP() << "tools/paste-target is not built";                                                      \
    }

const QStringList& scripts = dictationtest::transcriptScripts;

// A window of another application on the compositor, which takes the keyboard focus as it appears,
// and the lines it received.
class Window {
public:
    // paste-target: its line edit's changes ("text: ...") and Returns ("return: ...").
    static std::unique_ptr<Window> pasteTarget()
    {
        std::unique_ptr<Window> window(new Window);
        std::string whyNot;
        window->process_ = testsupport::ChildProcess::start({testsupport::pasteTargetProgram(), "--title", "Wayland target"}, whyNot,
                                                            {.environment = Sway::get()->clientEnvironment()});
        if (!window->process_) {
            ADD_FAILURE() << "paste-target did not start: " << whyNot;
            return nullptr;
        }
        return window->shown("paste-target") ? std::move(window) : nullptr;
    }

    // foot, its input written as it comes into a file the test reads: a line for each Return.
    static std::unique_ptr<Window> terminal()
    {
        std::unique_ptr<Window> window(new Window);
        window->lines_ = window->folder_ / "lines";
        std::ofstream(window->lines_).flush();
        const std::string loop = "stty -icanon -echo; exec cat > '" + window->lines_.string() + "'";
        auto environment = Sway::get()->clientEnvironment();
        environment.emplace_back("LANG", "C.UTF-8");
        std::string whyNot;
        window->process_ = testsupport::ChildProcess::start({"foot", "--app-id=foot", "sh", "-c", loop}, whyNot,
                                                            {.environment = environment});
        if (!window->process_) {
            ADD_FAILURE() << "foot did not start: " << whyNot;
            return nullptr;
        }
        return window->shown("foot") ? std::move(window) : nullptr;
    }

    // Its container id in sway.
    platform::input::WindowId id() const { return id_; }

    // Runs the event loop, which serves the clipboard meanwhile, until the window received `line`.
    bool receives(const QString& line)
    {
        return processEventsUntil([&] { return received().contains(line); }, patience);
    }
    // The same for `text` anywhere in the terminal's input, Return or not.
    bool shows(const QString& text)
    {
        return processEventsUntil([&] { return input().contains(text); }, patience);
    }
    QStringList received()
    {
        if (!lines_.empty()) {
            return input().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        }
        while (const auto line = process_->waitForLine([](const std::string&) { return true; }, 0ms)) {
            if (line->rfind("text: ", 0) == 0 || line->rfind("return: ", 0) == 0) {
                received_ << QString::fromStdString(*line);
            } else if (*line == "active") {
                ++activations_;
            }
        }
        return received_;
    }
    // The lines Return ended, in order.
    QStringList returns()
    {
        QStringList lines;
        for (const QString& line : received()) {
            if (line.startsWith(QStringLiteral("return: "))) {
                lines << line.mid(8);
            }
        }
        return lines;
    }
    std::string receivedText() { return received().join(QLatin1Char('\n')).toStdString(); }
    // Focuses the paste target and waits until it knows: keys typed before that are lost.
    bool takeFocus(const platform::input::SwayWindows& windows)
    {
        received();
        const int before = activations_;
        const auto front = windows.focused();
        if (front && front->window == id_) {
            return true;
        }
        return windows.focus(id_) && processEventsUntil([&] { return received(), activations_ > before; }, patience);
    }

private:
    Window() = default;

    QString input() const
    {
        std::ifstream file(lines_);
        std::stringstream text;
        text << file.rdbuf();
        return QString::fromStdString(text.str());
    }

    // Waits until sway gives the new window the focus, and takes its container id.
    bool shown(const char* appId)
    {
        const platform::input::SwayWindows sway(Sway::get()->ipcSocket());
        const bool focused = processEventsUntil([&] {
            const auto front = sway.focused();
            id_ = front && front->pid == process_->pid() && front->appId == appId ? front->window : 0;
            return id_ != 0;
        }, patience);
        if (!focused) {
            ADD_FAILURE() << appId << " did not come to the front: " << process_->output() << Sway::get()->log();
        }
        return focused;
    }

    testsupport::TemporaryDirectory folder_;
    std::filesystem::path lines_;
    std::unique_ptr<testsupport::ChildProcess> process_;
    platform::input::WindowId id_ = 0;
    QStringList received_;
    int activations_ = 0;
};

// Push-to-talk as on a user's desktop: Right Ctrl read from a keyboard under /dev/input (a folder
// the test plays, as no physical keyboard is there), the real helper pasting through `typing` and
// `clipboard`, the recorder a fake the test finishes.
struct WaylandRoad {
    WaylandRoad(parlino::WaylandFrontWindow& front, parlino::Clipboard& clipboard, parlino::PasteInput& typing)
        : clipboard(clipboard)
        , trigger(front, devices.options(platform::input::UinputKeyboard::deviceName))
        , helper({defaults, clipboard, typing, sounds, clock, [this](const QString& line) { log << line; }})
    {
        recorder.setAurisReady(true);
        defaults.setBool(QString::fromLatin1(SettingsKeys::soundFeedbackEnabled), false);
        manager = std::make_unique<GlobeDictationManager>(GlobeDictationManager::Dependencies {
            defaults, recorder, library, helper, trigger, clock, [this](const QString& line) { log << line; }});
    }

    void advance(std::chrono::milliseconds span)
    {
        clock.advance(span);
        QCoreApplication::processEvents();
    }
    void key(unsigned code, int value)
    {
        devices.key(keyboard, code, value);
        trigger.dispatch();
        QCoreApplication::processEvents();
    }
    std::string logText() const { return log.join('\n').toStdString(); }

    // Right Ctrl held 1 s while `text` is spoken, then let go; returns once the transcript is on
    // the clipboard and the helper's timers have run (the front check, the paste, Return).
    // `whenPasted` runs after the paste went out with the target in front, before Return: a
    // terminal takes the paste's text after its keys, and a quick Return could overtake it.
    void dictate(const QString& text, const std::function<void()>& whileHeld = {}, const std::function<void()>& whenPasted = {})
    {
        key(KEY_RIGHTCTRL, 1);
        advance(700ms);
        ASSERT_TRUE(processEventsUntil([&] { return recorder.isRecording(); }, patience)) << logText();
        if (whileHeld) {
            whileHeld();
        }
        advance(300ms);
        key(KEY_RIGHTCTRL, 0);
        ASSERT_TRUE(processEventsUntil([&] { return recorder.hasPendingStop(); }, patience)) << logText();
        recorder.finishStop({std::nullopt, text, 1.0, std::nullopt});
        ASSERT_TRUE(processEventsUntil([&] { return clipboard.text() == text; }, patience)) << logText();
        if (whenPasted) {
            advance(parlino::DictationHelper::firstFrontCheckDelay);
            whenPasted();
        }
        for (int step = 0; step < 25; ++step) {
            advance(100ms);
        }
    }

    parlino::Clipboard& clipboard;
    testsupport::TemporaryDirectory folder;
    platform::UserDefaults defaults {folder / "parlino.conf"};
    uitest::FakeRecorder recorder {defaults};
    uitest::FakeLibrary library {folder.path()};
    dictationtest::ManualClock clock;
    QStringList log;
    testsupport::FakeInputDevices devices;
    std::string keyboard = devices.plug({.name = "AT keyboard"});
    parlino::EvdevTriggerInput trigger;
    parlino::ThemeSoundPlayer sounds;
    parlino::DictationHelper helper;
    std::unique_ptr<GlobeDictationManager> manager;
};

// The session's chooser with the compositor's own protocols and the clipboard the program keeps
// itself, over the window in front that the triggers see as well.
struct WaylandInputs {
    WaylandInputs()
    {
        parlino::WaylandProtocolBackends protocols(front, parlino::HeldClipboard::textToType(chooser));
        chooser.addTyping(protocols.typing());
        chooser.addClipboard(protocols.clipboard());
        chooser.addClipboard(parlino::HeldClipboard::backend());
    }

    parlino::WaylandFrontWindow front {QDBusConnection::sessionBus()};
    parlino::InputBackends chooser;
};

std::unique_ptr<WaylandInputs> waylandBackends()
{
    return std::make_unique<WaylandInputs>();
}

struct Layout {
    const char* layout;
    const char* variant;
    // What the user's keys at the places of Q, W, E type on it.
    QString qwe;
    // The key a finger presses for V on it.
    unsigned vKey;
};

// A /dev/uinput that takes the keyboard and keeps the keys pressed on it.
class RecordingUinput final : public platform::input::UinputKeyboard::DeviceFile {
public:
    void create(const std::string&, const std::vector<unsigned>&) override {}
    void write(const std::vector<input_event>& events) override
    {
        for (const auto& event : events) {
            if (event.type == EV_KEY && event.value == 1) {
                pressed.push_back(event.code);
            }
        }
    }
    std::vector<unsigned> pressed;
};

} // namespace

// The program as a native Wayland client dictating into another application's window: the
// transcript goes on the clipboard through the compositor's clipboard control while the other
// window has the focus, Ctrl+V and then Return (as set) come through the virtual keyboard; and the
// paste never goes into our own window when it has the focus, the text staying on the clipboard and
// the screens told why.
TEST(DictationOnWayland, PushToTalkPastesThroughTheClipboardControlAndTheVirtualKeyboard)
{
    SWAY_OR_SKIP();
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("wayland"));
    auto target = Window::pasteTarget();
    ASSERT_TRUE(target);
    auto backends = waylandBackends();
    EXPECT_EQ(backends->chooser.typingName(), "virtual keyboard");
    EXPECT_EQ(backends->chooser.clipboardName(), "data control");
    WaylandRoad road(backends->front, backends->chooser.clipboard(), backends->chooser.typing());
    road.defaults.setBool(QString::fromLatin1(SettingsKeys::autoEnterAfterPaste), true);
    ASSERT_TRUE(road.manager->isEventTapRunning()) << road.logText();
    QSignalSpy failures(&road.helper, &parlino::DictationHelperService::pasteFailed);

    road.dictate(QStringLiteral("Dictated on Wayland, ďakujem."));
    EXPECT_TRUE(target->receives(QStringLiteral("text: Dictated on Wayland, ďakujem."))) << target->receivedText() << road.logText();
    EXPECT_TRUE(target->receives(QStringLiteral("return: Dictated on Wayland, ďakujem."))) << target->receivedText() << road.logText();
    EXPECT_EQ(failures.count(), 0);

    // Our own window takes the focus: nothing is typed, and the transcript waits on the clipboard.
    QWidget ownWindow;
    ownWindow.resize(200, 100);
    ownWindow.show();
    ASSERT_TRUE(processEventsUntil([] { return QGuiApplication::applicationState() == Qt::ApplicationActive; }, patience));
    road.advance(2000ms);
    road.dictate(QStringLiteral("Kept for later"));
    EXPECT_TRUE(road.log.contains(QStringLiteral("❌ Paste failed: a window of Parlino's own has the focus"))) << road.logText();
    ASSERT_EQ(failures.count(), 1);
    EXPECT_EQ(failures[0][0].toString(),
              QStringLiteral("Not pasted: a window of Parlino's own has the focus. The text is on the clipboard."));
    EXPECT_EQ(road.clipboard.text(), QStringLiteral("Kept for later"));
    EXPECT_FALSE(target->receivedText().find("Kept for later") != std::string::npos);
    EXPECT_EQ(road.recorder.startCalls, 2);
}

// A compositor out of reach leaves the text to a clipboard of our own and says why nothing can be
// typed; once it is there, the keyboard is taken up and, the clipboard being one no other
// application reads, the transcript is typed into the window in front, in any script. A character
// no key can type keeps the whole text back, on the clipboard, and says so.
TEST(DictationOnWayland, WithoutTheClipboardControlTheTranscriptIsTyped)
{
    SWAY_OR_SKIP();
    auto target = Window::pasteTarget();
    ASSERT_TRUE(target);
    auto backends = waylandBackends();
    {
        testsupport::ScopedEnvironment nowhere("WAYLAND_DISPLAY", "/nonexistent/wayland-0");
        EXPECT_EQ(backends->chooser.clipboardName(), "kept by Parlino");
        EXPECT_EQ(backends->chooser.typingName(), "");
        try {
            backends->chooser.typing().postPaste();
            ADD_FAILURE() << "a paste went nowhere without an error";
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find("virtual keyboard: Cannot connect to the Wayland compositor"), std::string::npos)
                << error.what();
        }
    }
    EXPECT_EQ(backends->chooser.typingName(), "virtual keyboard");
    WaylandRoad road(backends->front, backends->chooser.clipboard(), backends->chooser.typing());
    road.defaults.setBool(QString::fromLatin1(SettingsKeys::autoEnterAfterPaste), true);
    QSignalSpy failures(&road.helper, &parlino::DictationHelperService::pasteFailed);

    const QStringList texts = scripts + QStringList {QStringLiteral("Typed key by key: Ťažké „úvodzovky“ €5")};
    for (const QString& text : texts) {
        road.dictate(text);
        EXPECT_TRUE(target->receives(QStringLiteral("return: ") + text)) << target->receivedText() << road.logText();
    }
    EXPECT_EQ(target->returns(), texts);
    EXPECT_EQ(failures.count(), 0);

    road.dictate(QStringLiteral("Bell\a rings"));
    EXPECT_TRUE(road.log.contains(QStringLiteral("❌ Paste failed: the text holds a character no key types (U+0007)"))) << road.logText();
    ASSERT_EQ(failures.count(), 1);
    EXPECT_TRUE(failures[0][0].toString().endsWith(QStringLiteral("The text is on the clipboard.")));
    EXPECT_EQ(road.clipboard.text(), QStringLiteral("Bell\a rings"));
    EXPECT_TRUE(target->receivedText().find("Bell") == std::string::npos) << target->receivedText();
}

// Ten holds in a row under Dvorak and under a Russian layout, each set on sway and on the user's
// keyboard, which typed into the window just before: each transcript, in four scripts, arrives
// whole in the window that had the focus when Right Ctrl went down, followed by Return, with no key
// stray or left down (the user's next keys type what their layout says). The paste goes to the
// window it was meant for also when another took the focus meanwhile, and into a terminal (foot,
// known by its app_id) through Ctrl+Shift+V, as terminals leave Ctrl+V to their program.
TEST(DictationOnSway, AHeldTriggerPastesIntoTheFocusedWindowAndATerminalUnderAnyLayout)
{
    SWAY_OR_SKIP();
    if (testsupport::ChildProcess::findProgram("foot").empty()) {
        GTEST_SKIP() << "foot is not installed";
    }
    auto& sway = *Sway::get();
    auto backends = waylandBackends();
    WaylandRoad road(backends->front, backends->chooser.clipboard(), backends->chooser.typing());
    road.defaults.setBool(QString::fromLatin1(SettingsKeys::autoEnterAfterPaste), true);
    ASSERT_TRUE(road.manager->isEventTapRunning()) << road.logText();
    auto target = Window::pasteTarget();
    auto terminal = Window::terminal();
    ASSERT_TRUE(target && terminal);
    const platform::input::SwayWindows windows(sway.ipcSocket());

    int pasted = 0;
    // Every line the target is to see ended by Return, in order: nothing else may arrive.
    QStringList returns;
    for (const Layout& layout : {Layout {"us", "dvorak", QStringLiteral("',."), KEY_DOT}, Layout {"ru", "", QStringLiteral("йцу"), KEY_V}}) {
        // Through a variant every layout has, so that no step names a variant the layout lacks.
        sway.command(std::string("input type:keyboard xkb_variant '', input type:keyboard xkb_layout ") + layout.layout
                     + ", input type:keyboard xkb_variant '" + layout.variant + "'");
        testsupport::LayoutKeyboard user(sway.displayName(), layout.layout, layout.variant);
        const auto userTypes = [&](Window& window, const QString& prefix) {
            for (const unsigned code : {KEY_Q, KEY_W, KEY_E, KEY_ENTER}) {
                user.tap(code);
            }
            EXPECT_TRUE(window.receives(prefix + layout.qwe)) << layout.layout << ": " << window.receivedText();
        };
        ASSERT_TRUE(target->takeFocus(windows));
        userTypes(*target, QStringLiteral("return: "));
        returns << layout.qwe;
        {
            // A keyboard of /dev/uinput is read with the user's layout, which the compositor tells:
            // Ctrl+V goes on the layout's V key, or where a US keyboard has it when the layout has none.
            auto file = std::make_unique<RecordingUinput>();
            RecordingUinput& uinput = *file;
            parlino::UinputPasteInput paste(backends->front, std::make_unique<platform::input::UinputKeyboard>(std::move(file)), std::nullopt);
            paste.postPaste();
            EXPECT_EQ(uinput.pressed, (std::vector<unsigned> {KEY_LEFTCTRL, layout.vKey})) << layout.layout;
        }

        for (int hold = 0; hold < 10; ++hold) {
            const QString text = scripts[hold % scripts.size()] + QStringLiteral(" #%1").arg(++pasted);
            returns << text;
            // The fifth time the user turns to the terminal while speaking: the text still goes
            // where it was meant to.
            road.dictate(text, hold == 4 ? std::function<void()>([&] { ASSERT_TRUE(windows.focus(terminal->id())); }) : nullptr);
            EXPECT_TRUE(target->receives(QStringLiteral("return: ") + text))
                << layout.layout << " hold " << hold << ": " << target->receivedText() << road.logText();
        }
        // The user goes on typing: no key of ours is down.
        userTypes(*target, QStringLiteral("return: "));
        returns << layout.qwe;

        ASSERT_TRUE(windows.focus(terminal->id()));
        const QString text = scripts[pasted % scripts.size()] + QStringLiteral(" in foot, ") + QString::fromLatin1(layout.layout);
        road.dictate(text, nullptr, [&] { EXPECT_TRUE(terminal->shows(text)) << terminal->receivedText() << road.logText(); });
        EXPECT_TRUE(terminal->receives(text)) << terminal->receivedText() << road.logText();
        userTypes(*terminal, QString());
    }
    EXPECT_EQ(target->returns(), returns);
    EXPECT_FALSE(road.log.join('\n').contains(QStringLiteral("❌"))) << road.logText();
}

// What each trigger road records as the window in front and what each typing road finds in front
// are the same window, the one sway gives the focus (by its container id, with its process and
// app_id), so a paste goes ahead when that window is back in front; and each typing road brings a
// window back that lost the focus.
TEST(DictationOnSway, EveryTriggerAndTypingRoadNamesTheFocusedWindowAlike)
{
    SWAY_OR_SKIP();
    auto first = Window::pasteTarget();
    auto second = Window::pasteTarget();
    ASSERT_TRUE(first && second);
    const platform::input::SwayWindows windows(Sway::get()->ipcSocket());
    dictationtest::ManualClock clock;
    testsupport::TemporaryDirectory folder;
    platform::UserDefaults defaults(folder / "parlino.conf");
    testsupport::FakeInputDevices devices;
    // The portals are asked nothing here: which window is in front is none of theirs.
    const QDBusConnection noBus(QStringLiteral("no bus"));
    // Every road asks the one window in front of the session.
    parlino::WaylandFrontWindow front(QDBusConnection::sessionBus());
    parlino::EvdevTriggerInput evdev(front, devices.options());
    parlino::PortalTriggerInput shortcuts(noBus, clock, front);
    parlino::WaylandPasteInput virtualKeyboard(front);
    parlino::PortalPasteInput remoteDesktop(noBus, clock, defaults, front, false);
    parlino::UinputPasteInput uinput(front, std::make_unique<platform::input::UinputKeyboard>(std::make_unique<RecordingUinput>()), std::nullopt);

    for (parlino::PasteInput* typing : std::initializer_list<parlino::PasteInput*> {&virtualKeyboard, &remoteDesktop, &uinput}) {
        ASSERT_TRUE(windows.focus(first->id()));
        for (parlino::TriggerInput* trigger : std::initializer_list<parlino::TriggerInput*> {&evdev, &shortcuts}) {
            const auto front = trigger->frontmost();
            ASSERT_TRUE(front);
            EXPECT_EQ(front->window, first->id());
            EXPECT_EQ(front->appId, "paste-target");
            EXPECT_EQ(typing->frontmost()->window, front->window);
        }
        ASSERT_TRUE(windows.focus(second->id()));
        EXPECT_TRUE(typing->activate(first->id()));
        EXPECT_EQ(typing->frontmost()->window, first->id());
    }
}

namespace {

// The notifications mako shows now, each its summary and body.
std::vector<std::pair<QString, QString>> shownNotifications(QDBusConnection& bus)
{
    const QDBusMessage reply = bus.call(QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/fr/emersion/Mako"), QStringLiteral("fr.emersion.Mako"),
        QStringLiteral("ListNotifications")));
    // Answers that came before this one (the notice's own) are handled first, as the event loop would.
    QCoreApplication::processEvents();
    std::vector<std::pair<QString, QString>> shown;
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        return shown;
    }
    const auto list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        QVariantMap notification;
        list >> notification;
        shown.emplace_back(qdbus_cast<QString>(notification.value(QStringLiteral("summary"))),
                           qdbus_cast<QString>(notification.value(QStringLiteral("body"))));
    }
    list.endArray();
    return shown;
}

} // namespace

// A failed paste is put on the screen by the desktop's notification daemon (mako, on sway), and a
// second one takes the place of the first rather than piling up.
TEST(DictationOnSway, AFailedPasteIsShownByTheDesktopsNotifications)
{
    SWAY_OR_SKIP();
    if (testsupport::ChildProcess::findProgram("mako").empty()) {
        GTEST_SKIP() << "mako is not installed";
    }
    dictationtest::PrivateSessionBus sessionBus;
    ASSERT_FALSE(sessionBus.address().isEmpty()) << sessionBus.failure();
    auto environment = Sway::get()->clientEnvironment();
    environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", sessionBus.address().toStdString());
    std::string whyNot;
    auto mako = testsupport::ChildProcess::start({"mako"}, whyNot, {.environment = environment});
    ASSERT_TRUE(mako) << whyNot;
    QDBusConnection bus = sessionBus.connect(QStringLiteral("notifications"));
    ASSERT_TRUE(processEventsUntil([&] {
        return bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications")).value();
    }, patience)) << mako->output();

    parlino::PasteFailureNotice notice(bus);
    const QString first = QStringLiteral("Not pasted: a window of Parlino's own has the focus. The text is on the clipboard.");
    notice.show(first);
    using Shown = std::vector<std::pair<QString, QString>>;
    EXPECT_TRUE(processEventsUntil([&] { return shownNotifications(bus) == Shown {{QString::fromLatin1(notice.summary), first}}; },
                                   patience)) << mako->output();
    const QString second = QStringLiteral("Not pasted: modifier keys were held down. The text is on the clipboard.");
    notice.show(second);
    EXPECT_TRUE(processEventsUntil([&] { return shownNotifications(bus) == Shown {{QString::fromLatin1(notice.summary), second}}; },
                                   patience)) << mako->output() << shownNotifications(bus).size() << " shown";
}
