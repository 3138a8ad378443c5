#include "app/dictation/GlobalHotkeyManager.hpp"
#include "app/dictation/PortalHotkeyInput.hpp"
#include "app/dictation/PortalTriggerInput.hpp"
#include "app/dictation/WaylandFrontWindow.hpp"
#include "app/dictation/support/DictationRoad.hpp"
#include "app/dictation/support/PortalStandIn.hpp"
#include "app/dictation/support/PrivateSessionBus.hpp"
#include "platform/portal/GlobalShortcutsPortal.hpp"

#include "qtsupport/QtTestSupport.hpp"

#include <gtest/gtest.h>

using namespace dictationtest;
using parlino::GlobeDictationManager;
using parlino::PortalTriggerInput;
using platform::portal::GlobalShortcutsPortal;
using platform::portal::PortalShortcut;
using platform::portal::PortalShortcutList;

namespace {

// The push-to-talk road on a desktop whose triggers come from the global shortcuts portal: the
// real manager and portal client on a private bus, the portal played by the stand-in.
class PortalTrigger : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(bus.address().isEmpty()) << bus.failure();
        platform::portal::registerShortcutTypes();
    }

    void TearDown() override
    {
        road.manager.reset();
        input.reset();
        standIn.reset();
    }

    void servePortal()
    {
        standIn = std::make_unique<PortalStandIn>(bus.connect(QStringLiteral("portal-side")));
        ASSERT_TRUE(standIn->isServing());
    }

    GlobeDictationManager& createManager()
    {
        input = std::make_unique<PortalTriggerInput>(client, road.clock);
        road.manager = std::make_unique<GlobeDictationManager>(GlobeDictationManager::Dependencies {
            road.defaults, road.recorder, road.library, road.helper, *input, road.clock,
            [this](const QString& line) { road.log << line; }});
        return *road.manager;
    }

    // Waits for the `count`th binding to be answered.
    void waitForBinding(std::size_t count)
    {
        ASSERT_TRUE(testsupport::processEventsUntil(
            [&] { return standIn->calls(QStringLiteral("GlobalShortcuts.BindShortcuts")).size() >= count; },
            std::chrono::seconds(10)))
            << "the shortcut was never bound";
        ASSERT_TRUE(standIn->sync(client));
        RoadSettle();
    }

    void press()
    {
        standIn->sendActivated(standIn->lastSession(QStringLiteral("GlobalShortcuts")), QStringLiteral("dictate"), 1);
        ASSERT_TRUE(standIn->sync(client));
        RoadSettle();
    }

    void release()
    {
        standIn->sendDeactivated(standIn->lastSession(QStringLiteral("GlobalShortcuts")), QStringLiteral("dictate"), 2);
        ASSERT_TRUE(standIn->sync(client));
        RoadSettle();
    }

    static void RoadSettle() { DictationRoad::settle(); }

    // Waits until the manager says what stands in the way.
    QString waitForMissingText(GlobeDictationManager& manager)
    {
        EXPECT_TRUE(testsupport::processEventsUntil([&] { return manager.needsAccessibilityPermission(); },
                                                    std::chrono::seconds(10)))
            << "the failure was never reported";
        return manager.missingPermissionText();
    }

    PrivateSessionBus bus;
    QDBusConnection client = bus.connect(QStringLiteral("application-side"));
    std::unique_ptr<PortalStandIn> standIn;
    DictationRoad road;
    std::unique_ptr<PortalTriggerInput> input;
};

} // namespace

// What KDE Plasma 5.27 (the one desktop the tests run for real) cannot show: a desktop that binds
// only through BindShortcuts and lists the bindings it keeps (Plasma 6.1 and later), one that
// reports the release together with the press, and one that reports no releases at all.
TEST_F(PortalTrigger, LaterDesktopsBindThroughBindShortcutsAndDesktopsWithoutRealReleasesLatchOrToggle)
{
    servePortal();
    standIn->script(QStringLiteral("GlobalShortcuts.BindShortcuts"), [](const QDBusMessage& call) {
        // The desktop answers with what it bound, as the user set it in its dialog.
        PortalShortcutList bound;
        for (const PortalShortcut& shortcut : qdbus_cast<PortalShortcutList>(call.arguments().value(1).value<QDBusArgument>())) {
            bound << PortalShortcut {shortcut.id, {{QStringLiteral("description"), shortcut.properties.value(QStringLiteral("description"))},
                                                   {QStringLiteral("trigger_description"), QStringLiteral("Ctrl+Alt+D")}}};
        }
        return PortalStandIn::granted({{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
    });
    auto& manager = createManager();
    waitForBinding(1);
    // The session carries a fixed name and the shortcut with its preferred trigger, for desktops
    // that read them there; none was listed as bound, so it was bound.
    const auto created = standIn->calls(QStringLiteral("GlobalShortcuts.CreateSession"));
    ASSERT_EQ(created.size(), 1u);
    const QVariantMap options = PortalStandIn::options(created[0], 0);
    EXPECT_EQ(options.value(QStringLiteral("session_handle_token")).toString(), QStringLiteral("parlino_dictation"));
    const auto offered = qdbus_cast<PortalShortcutList>(options.value(QStringLiteral("shortcuts")).value<QDBusArgument>());
    ASSERT_EQ(offered.size(), 1);
    EXPECT_EQ(offered[0].properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("CTRL+ALT+d"));
    EXPECT_EQ(standIn->calls(QStringLiteral("GlobalShortcuts.ListShortcuts")).size(), 1u);
    const auto binding = standIn->calls(QStringLiteral("GlobalShortcuts.BindShortcuts")).back();
    const auto asked = qdbus_cast<PortalShortcutList>(binding.arguments().value(1).value<QDBusArgument>());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].id, QStringLiteral("dictate"));
    EXPECT_EQ(asked[0].properties.value(QStringLiteral("description")).toString(), QStringLiteral("Dictate"));
    // Settings shows it, with the trigger the desktop answered after the tap started.
    EXPECT_TRUE(manager.triggerNoticeText().contains(QStringLiteral("Hold Ctrl+Alt+D")))
        << manager.triggerNoticeText().toStdString();
    EXPECT_TRUE(manager.triggerNoticeText().contains(QStringLiteral("Right Shift and Caps Lock")))
        << manager.triggerNoticeText().toStdString();
    EXPECT_EQ(manager.globeKeyName(), QStringLiteral("Ctrl+Alt+D"));
    EXPECT_FALSE(manager.needsAccessibilityPermission());
    // The start afresh a second after creation keeps the session.
    road.advance(1000);
    ASSERT_TRUE(standIn->sync(client));
    EXPECT_EQ(standIn->calls(QStringLiteral("GlobalShortcuts.CreateSession")).size(), 1u);
    EXPECT_TRUE(standIn->calls(QStringLiteral("Session.Close")).empty());
    // The user binds another combination in the desktop's settings.
    standIn->sendShortcutsChanged(standIn->lastSession(QStringLiteral("GlobalShortcuts")), QStringLiteral("dictate"),
                                  QStringLiteral("Meta+Space"));
    ASSERT_TRUE(standIn->sync(client));
    RoadSettle();
    EXPECT_EQ(manager.globeKeyName(), QStringLiteral("Meta+Space"));

    // A desktop that reports the release with the press: the press latches, the next one ends it.
    press();
    release();
    road.advance(700);
    EXPECT_EQ(road.recorder.startCalls, 1);
    road.advance(5000);
    EXPECT_EQ(road.recorder.stopCalls, 0) << "a latched press keeps dictating";
    press();
    EXPECT_EQ(road.recorder.stopCalls, 1);
    release();
    road.transcribe(QStringLiteral("latched words"));
    ASSERT_EQ(road.helper.pastes.size(), 1u);
    EXPECT_EQ(road.helper.pastes[0], QStringLiteral("latched words"));
    ASSERT_TRUE(road.helper.targets[0]);
    EXPECT_EQ(road.helper.targets[0]->window, parlino::WaylandFrontWindow::anotherWindow);
    road.advance(2000);

    // A desktop that never reports releases: the presses it repeats while the keys are held are
    // that hold; a press after a pause ends it.
    press();
    for (int repeat = 0; repeat < 20; ++repeat) {
        road.advance(40);
        press();
    }
    EXPECT_EQ(road.recorder.startCalls, 2);
    EXPECT_EQ(road.recorder.stopCalls, 1);
    road.advance(3000);
    press();
    EXPECT_EQ(road.recorder.stopCalls, 2);
    road.transcribe(QStringLiteral("toggled words"));
    ASSERT_EQ(road.helper.pastes.size(), 2u);
    road.advance(2000);

    // Once the desktop has shown a real release, a quick tap is a tap again, and repeats while a
    // hold goes on stay that hold however far apart.
    press();
    road.advance(1500);
    release();
    EXPECT_EQ(road.recorder.stopCalls, 3);
    road.transcribe(QStringLiteral("held words"));
    road.advance(2000);
    press();
    road.advance(100);
    release();
    road.advance(1000);
    EXPECT_EQ(road.recorder.startCalls, 3) << "a tap is not a latch on a desktop that reports releases";
    press();
    road.advance(1200);
    press();
    road.advance(300);
    EXPECT_EQ(road.recorder.startCalls, 4);
    EXPECT_EQ(road.recorder.stopCalls, 3);
    release();
    EXPECT_EQ(road.recorder.stopCalls, 4);
    road.transcribe(QStringLiteral("repeated words"));

    // Presses of another shortcut or session are not ours.
    standIn->sendActivated(QStringLiteral("/org/freedesktop/portal/desktop/session/other/x"), QStringLiteral("dictate"), 9);
    standIn->sendActivated(standIn->lastSession(QStringLiteral("GlobalShortcuts")), QStringLiteral("other"), 9);
    ASSERT_TRUE(standIn->sync(client));
    road.advance(2000);
    EXPECT_EQ(road.recorder.startCalls, 4);

    // A desktop that lists the binding it kept from an earlier start is not asked to bind again.
    road.manager.reset();
    input.reset();
    standIn->script(QStringLiteral("GlobalShortcuts.ListShortcuts"), [](const QDBusMessage&) {
        const PortalShortcutList kept {{QStringLiteral("dictate"), {{QStringLiteral("trigger_description"), QStringLiteral("Meta+Space")}}}};
        return PortalStandIn::granted({{QStringLiteral("shortcuts"), QVariant::fromValue(kept)}});
    });
    auto& again = createManager();
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return again.globeKeyName() == QStringLiteral("Meta+Space"); },
                                                std::chrono::seconds(10)));
    EXPECT_EQ(standIn->calls(QStringLiteral("GlobalShortcuts.BindShortcuts")).size(), 1u);

    // Switching the last trigger off closes the session.
    const auto closes = standIn->calls(QStringLiteral("Session.Close")).size();
    again.setCapsLockTriggerEnabled(false);
    again.setGlobeTriggerEnabled(false);
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return standIn->calls(QStringLiteral("Session.Close")).size() > closes; }, std::chrono::seconds(10)));
}

TEST_F(PortalTrigger, AMissingRefusingSilentOrWithdrawingPortalStopsTheTriggerAndSaysWhy)
{
    // No portal on the bus at all.
    {
        auto& manager = createManager();
        EXPECT_TRUE(waitForMissingText(manager).contains(QStringLiteral("is not offered by this desktop")))
            << manager.missingPermissionText().toStdString();
        road.manager.reset();
    }

    servePortal();
    // The user declines the desktop's dialog, then the desktop refuses on its own.
    for (const auto& [response, phrase] : {std::pair {1u, "was declined"}, std::pair {2u, "was refused by the desktop"}}) {
        standIn->script(QStringLiteral("GlobalShortcuts.BindShortcuts"),
                        [response = response](const QDBusMessage&) { return PortalStandIn::answered(response); });
        auto& manager = createManager();
        EXPECT_TRUE(waitForMissingText(manager).contains(QString::fromLatin1(phrase))) << manager.missingPermissionText().toStdString();
        road.manager.reset();
    }

    // A portal that never answers: nothing happens until the time limit, then the request is closed.
    standIn->script(QStringLiteral("GlobalShortcuts.BindShortcuts"), [](const QDBusMessage&) { return PortalStandIn::silent(); });
    const auto before = standIn->calls(QStringLiteral("GlobalShortcuts.BindShortcuts")).size();
    auto& manager = createManager();
    waitForBinding(before + 1);
    // The start afresh a second later waits for the same binding.
    road.advance(1000);
    road.advance(int(GlobalShortcutsPortal::bindLimit.count()) - 1001);
    EXPECT_FALSE(manager.needsAccessibilityPermission());
    road.advance(1);
    EXPECT_TRUE(waitForMissingText(manager).contains(QStringLiteral("got no answer"))) << manager.missingPermissionText().toStdString();
    ASSERT_TRUE(testsupport::processEventsUntil(
        [&] { return !standIn->calls(QStringLiteral("Request.Close")).empty(); }, std::chrono::seconds(10)))
        << "the unanswered request was left open";

    EXPECT_EQ(standIn->calls(QStringLiteral("GlobalShortcuts.BindShortcuts")).size(), before + 1);

    // Retried from Settings with the portal answering; then withdrawn by the desktop during a hold:
    // the running dictation stops and keeps its words.
    standIn->script(QStringLiteral("GlobalShortcuts.BindShortcuts"), [](const QDBusMessage&) { return PortalStandIn::granted(); });
    const auto bindings = standIn->calls(QStringLiteral("GlobalShortcuts.BindShortcuts")).size();
    manager.startEventTap();
    waitForBinding(bindings + 1);
    EXPECT_FALSE(manager.needsAccessibilityPermission());
    // The alert's button opens the desktop's own settings for the bound shortcut.
    manager.requestAccessibilityPermission();
    waitForBinding(bindings + 2);
    EXPECT_TRUE(road.log.contains(QStringLiteral("🎙️ Push-to-talk: opened the desktop's settings for the global shortcuts portal")))
        << road.log.join(QLatin1Char('\n')).toStdString();
    press();
    road.advance(700);
    EXPECT_EQ(road.recorder.startCalls, 1);
    standIn->sendSessionClosed(standIn->lastSession(QStringLiteral("GlobalShortcuts")));
    EXPECT_TRUE(waitForMissingText(manager).contains(QStringLiteral("withdrawn"))) << manager.missingPermissionText().toStdString();
    EXPECT_EQ(road.recorder.stopCalls, 1);
    road.transcribe(QStringLiteral("kept words"));
    ASSERT_EQ(road.helper.pastes.size(), 1u);
    EXPECT_EQ(road.helper.pastes[0], QStringLiteral("kept words"));
}

// The desktop refusing the hotkey is said, and the next registration asks again, with the user's
// combination as the preferred trigger.
TEST_F(PortalTrigger, ARefusedHotkeyIsSaidAndTheNextRegistrationAsksAgain)
{
    servePortal();
    ManualClock clock;
    parlino::PortalHotkeyInput input(client, clock);
    parlino::GlobalHotkeyManager manager({road.defaults, input, [this](const QString& line) { road.log << line; }});

    standIn->script(QStringLiteral("GlobalShortcuts.BindShortcuts"), [](const QDBusMessage&) { return PortalStandIn::answered(2); });
    ASSERT_TRUE(manager.registerHotkey(0x0C0000, 40));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return !input.failure().isEmpty(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(input.failure().contains(QStringLiteral("was refused"))) << input.failure().toStdString();

    // Control+Option+Space in the stored notation.
    standIn->script(QStringLiteral("GlobalShortcuts.BindShortcuts"), [](const QDBusMessage&) { return PortalStandIn::granted(); });
    ASSERT_TRUE(manager.registerHotkey(0x0C0000, 49));
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return input.isBound(); }, std::chrono::seconds(10)));
    EXPECT_TRUE(input.failure().isEmpty());
    const auto bindings = standIn->calls(QStringLiteral("GlobalShortcuts.BindShortcuts"));
    ASSERT_EQ(bindings.size(), 2u);
    const auto asked = qdbus_cast<PortalShortcutList>(bindings[1].arguments().value(1).value<QDBusArgument>());
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0].properties.value(QStringLiteral("preferred_trigger")).toString(), QStringLiteral("CTRL+ALT+space"));
    EXPECT_EQ(PortalStandIn::options(standIn->calls(QStringLiteral("GlobalShortcuts.CreateSession")).back(), 0)
                  .value(QStringLiteral("session_handle_token")).toString(),
              QStringLiteral("parlino_hotkey"));

    // A lone modifier cannot be a desktop shortcut; other combinations are spelled the shortcuts' way.
    EXPECT_THROW(parlino::PortalHotkeyInput::triggerOf(platform::input::keysym::shiftRight, 0), std::invalid_argument);
    EXPECT_EQ(parlino::PortalHotkeyInput::triggerOf('k', platform::input::modifier::mod4 | platform::input::modifier::shift),
              QStringLiteral("SHIFT+LOGO+k"));
}
