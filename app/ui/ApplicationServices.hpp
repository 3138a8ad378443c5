#pragma once

#include "app/dictation/Clipboard.hpp"
#include "app/dictation/DictationHelper.hpp"
#include "app/dictation/FeedbackSoundPlayer.hpp"
#include "app/dictation/GlobalHotkeyManager.hpp"
#include "app/dictation/GlobeDictationManager.hpp"
#include "app/dictation/InputBackends.hpp"
#include "app/library/AudioPlayerManager.hpp"
#include "app/library/CloudKitSyncManager.hpp"
#include "app/library/FolderExportManager.hpp"
#include "app/library/RecordingsManager.hpp"
#include "app/recorder/WhisperRecorder.hpp"
#include "app/support/SharedInstance.hpp"
#include "app/ui/AppServices.hpp"
#include "app/ui/UrlOpener.hpp"

#include <QDBusConnection>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace parlino {

// The application's composition root: the one place its object graph is built. It holds the
// settings store and the clocks it is given, and owns the input chooser with the families chosen
// for the session, the managers and the desktop seams the screens reach through AppServices. Each
// manager gets its parts from here, and `X::shared()` names the instance made here for as long as
// this object lives. Nothing is made before it is first asked for: the main window asks for the
// library, the hotkey, the push-to-talk triggers and the recorder, in that order, once onboarding
// is over; the cloud manager waits for the first upload or sync. Members go in the reverse order
// of their making, each after everything that uses it. Main thread only.
class ApplicationServices {
public:
    struct Dependencies {
        platform::UserDefaults& defaults;
        // Time and delayed steps of dictation and the screens' waits.
        Clock& timer;
        design::AnimationClock& clock;
        // Adds the session's input families to the chooser, in the order their backends are
        // tried; what it returns is kept until the chooser and every backend it made are gone.
        std::function<std::shared_ptr<void>(InputBackends& chooser)> inputFamilies;
        std::function<WhisperRecorder::Dependencies()> recorder;
        std::filesystem::path documents;
        // The cloud store's environment over the settings store it is given.
        std::function<CloudKitSyncManager::Environment(platform::UserDefaults&)> cloud;
        std::function<std::unique_ptr<FeedbackSoundPlayer>()> sounds;
        // Where a paste that failed is told while another application is in front; none: nowhere.
        std::optional<QDBusConnection> notifications;

        // The desktop this process runs in: its session's input families on the session bus, the
        // sound server, the microphone and engine, the XDG folders, the cloud store and the sound theme.
        static Dependencies standard(platform::UserDefaults& defaults, Clock& timer, design::AnimationClock& clock);
    };

    explicit ApplicationServices(Dependencies dependencies);
    ~ApplicationServices();
    ApplicationServices(const ApplicationServices&) = delete;
    ApplicationServices& operator=(const ApplicationServices&) = delete;

    AppServices& services();
    bool isBuilt() const { return services_ != nullptr; }

    CloudKitSyncManager& cloud();
    RecordingsManager& library();
    FolderExportManager& exportManager();
    WhisperRecorder& recorder();
    InputBackends& inputs();
    DictationHelper& dictationHelper();
    GlobalHotkeyManager& hotkey();
    GlobeDictationManager& globeDictation();

private:
    Dependencies dependencies_;
    std::unique_ptr<CloudKitSyncManager> cloud_;
    std::unique_ptr<RecordingsManager> library_;
    std::unique_ptr<FolderExportManager> exportManager_;
    std::unique_ptr<WhisperRecorder> recorder_;
    std::shared_ptr<void> inputFamilies_;
    std::unique_ptr<InputBackends> inputs_;
    std::unique_ptr<FeedbackSoundPlayer> sounds_;
    std::unique_ptr<DictationHelper> dictationHelper_;
    std::unique_ptr<GlobalHotkeyManager> hotkey_;
    std::unique_ptr<GlobeDictationManager> globeDictation_;
    SystemClipboard clipboard_;
    SystemUrlOpener urlOpener_;
    std::unique_ptr<AudioPlayerManager> audioPlayer_;
    std::unique_ptr<AppServices> services_;
    // First to go, so that nothing reaches a manager through its shared name while the managers go.
    SharedInstance<CloudKitSyncManager>::Provision cloudProvision_;
    SharedInstance<RecordingsManager>::Provision libraryProvision_;
    SharedInstance<FolderExportManager>::Provision exportProvision_;
    SharedInstance<WhisperRecorder>::Provision recorderProvision_;
    SharedInstance<DictationHelper>::Provision helperProvision_;
    SharedInstance<GlobalHotkeyManager>::Provision hotkeyProvision_;
    SharedInstance<GlobeDictationManager>::Provision globeProvision_;
};

} // namespace parlino
