#include "app/ui/ApplicationServices.hpp"

#include "app/dictation/SettingsKeys.hpp"
#include "app/dictation/support/FakeInputs.hpp"
#include "app/dictation/support/ManualClock.hpp"
#include "app/recorder/RecorderFakes.hpp"
#include "app/ui/support/FakeDictation.hpp"
#include "app/ui/support/ManualAnimationClock.hpp"
#include "platform/audio/FakeAudioCapture.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

using parlino::ApplicationServices;
namespace SettingsKeys = parlino::SettingsKeys;

namespace {

// What the fake input families made, for the test to look at.
struct FakeDesktop {
    dictationtest::FakeTriggerInput* triggers = nullptr;
    dictationtest::FakeHotkeyInput* hotkey = nullptr;
    int families = 0;
};

template <typename Made, typename Fake>
parlino::InputBackend<Made> fakeBackend(Fake*& made, std::function<std::unique_ptr<Fake>()> make = [] { return std::make_unique<Fake>(); })
{
    return {"fake", {}, [&made, make]() -> std::unique_ptr<Made> {
        auto fake = make();
        made = fake.get();
        return fake;
    }, {}};
}

} // namespace

// The root over a private settings store, a manual clock and fake devices: each manager is made
// when first asked for, with that store (each leaves its mark there, or reads what the test put
// there), and stays the one its shared name reaches until the root goes.
TEST(ApplicationServices, TheInjectedSettingsStoreReachesEveryManager)
{
    testsupport::TemporaryDirectory folder;
    platform::UserDefaults defaults(folder / "parlino.conf");
    defaults.setInteger(QString::fromLatin1(SettingsKeys::globalHotkeyModifiers), 0x0C0000);
    defaults.setInteger(QString::fromLatin1(SettingsKeys::globalHotkeyKeyCode), 49);
    defaults.setBool(QString::fromLatin1(SettingsKeys::soundFeedbackEnabled), false);
    defaults.setBool(QString::fromLatin1(SettingsKeys::dictationRightShiftEnabled), true);
    dictationtest::ManualClock timer;
    uitest::ManualAnimationClock animation;
    FakeDesktop desktop;
    dictationtest::FakeSoundPlayer* sounds = nullptr;
    dictationtest::FakePasteInput* typing = nullptr;
    uitest::FakeClipboard* clipboard = nullptr;
    auto microphone = std::make_shared<platform::FakeAudioCapture>();
    auto transcriber = std::make_shared<testsupport::ScriptedTranscriber>();

    std::optional<ApplicationServices> root;
    root.emplace(ApplicationServices::Dependencies {
        .defaults = defaults,
        .timer = timer,
        .clock = animation,
        .inputFamilies = [&](parlino::InputBackends& chooser) -> std::shared_ptr<void> {
            ++desktop.families;
            chooser.addTriggers(fakeBackend<parlino::TriggerInput>(desktop.triggers));
            chooser.addHotkey(fakeBackend<parlino::HotkeyInput>(desktop.hotkey));
            chooser.addTyping(fakeBackend<parlino::PasteInput>(typing, std::function([&timer] {
                return std::make_unique<dictationtest::FakePasteInput>(timer);
            })));
            chooser.addClipboard(fakeBackend<parlino::Clipboard>(clipboard));
            return nullptr;
        },
        .recorder = [&] {
            parlino::WhisperRecorder::Dependencies made;
            made.captureSource = microphone;
            made.makeTranscriber = [transcriber](const parlino::TranscriberRequest&, std::stop_token) {
                return std::shared_ptr<parlino::SpeechTranscriber>(transcriber);
            };
            made.clock = std::make_shared<testsupport::ManualRecorderClock>();
            made.folders = {folder / "Documents" / "Parlino", folder / "cache", folder / "cache" / "tmp"};
            return made;
        },
        .documents = folder / "Documents" / "Parlino",
        .cloud = [&folder](platform::UserDefaults& store) {
            parlino::CloudKitSyncManager::Environment environment;
            environment.defaults = &store;
            environment.temporaryFolder = folder / "uploads";
            environment.clock = [] { return QDateTime::currentDateTimeUtc(); };
            environment.log = [](const std::string&) {};
            return environment;
        },
        .sounds = [&sounds] {
            auto made = std::make_unique<dictationtest::FakeSoundPlayer>();
            sounds = made.get();
            return made;
        },
        .notifications = std::nullopt,
    });

    // Nothing is made before it is asked for; the shared names reach the root's instances.
    EXPECT_FALSE(root->isBuilt());
    EXPECT_EQ(desktop.families, 0);
    EXPECT_FALSE(defaults.contains(QStringLiteral("WHISPER_INIT_MODEL")));
    EXPECT_EQ(&parlino::GlobalHotkeyManager::shared(), &root->hotkey());
    EXPECT_EQ(desktop.families, 1);
    ASSERT_NE(desktop.hotkey, nullptr);
    EXPECT_TRUE(desktop.hotkey->grabbed) << "the hotkey stored in the injected settings was not grabbed";

    parlino::AppServices& services = root->services();
    EXPECT_TRUE(root->isBuilt());
    EXPECT_EQ(desktop.families, 1);
    EXPECT_EQ(&services.defaults, &defaults);
    EXPECT_EQ(&services.timer, &timer);
    EXPECT_EQ(&services.recorder, &parlino::WhisperRecorder::shared());
    EXPECT_EQ(&services.library, &parlino::RecordingsManager::shared());
    EXPECT_EQ(&services.exportManager, &parlino::FolderExportManager::shared());
    EXPECT_EQ(&services.globeDictation, &parlino::GlobeDictationManager::shared());
    EXPECT_EQ(&services.dictationHelper, &parlino::DictationHelper::shared());

    // The recorder notes the model it starts with, push-to-talk starts the trigger the settings
    // turn on and notes the defaults of the others, the helper keeps quiet as they say.
    EXPECT_FALSE(defaults.stringValue(QStringLiteral("WHISPER_INIT_MODEL")).isEmpty());
    ASSERT_NE(desktop.triggers, nullptr);
    EXPECT_TRUE(desktop.triggers->isTapRunning());
    EXPECT_TRUE(defaults.contains(QString::fromLatin1(SettingsKeys::dictationCapsLockEnabled)));
    services.dictationHelper.playFeedbackSound(parlino::FeedbackSound::start);
    ASSERT_NE(sounds, nullptr);
    EXPECT_TRUE(sounds->played.empty());
    // The export manager reads its switch from the store and writes it there.
    EXPECT_FALSE(services.exportManager.autoExportEnabled());
    services.exportManager.setAutoExport(true);
    EXPECT_TRUE(defaults.boolValue(QString::fromLatin1(parlino::FolderExportManager::autoExportKey), false));

    // The cloud manager waits for the first upload or sync, and keeps this device's id in the store.
    EXPECT_FALSE(defaults.contains(QString::fromLatin1(parlino::CloudKitSyncManager::deviceIDKey)));
    EXPECT_EQ(&parlino::CloudKitSyncManager::shared(), &root->cloud());
    EXPECT_FALSE(defaults.stringValue(QString::fromLatin1(parlino::CloudKitSyncManager::deviceIDKey)).isEmpty());

    // With the root gone, no shared name reaches anything.
    root.reset();
    EXPECT_THROW(parlino::WhisperRecorder::shared(), std::logic_error);
    EXPECT_THROW(parlino::GlobeDictationManager::shared(), std::logic_error);
}
