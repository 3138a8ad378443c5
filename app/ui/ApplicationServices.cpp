/*
 * Builds the application's managers on demand and wires each one to the parts it needs. Each
 * accessor makes its object on the first call and returns that same object afterwards. An accessor
 * that needs another manager calls that manager's accessor first, so asking for the globe
 * dictation manager also makes the recorder, the library, the dictation helper and the input
 * chooser. The constructor only stores the dependencies and registers one provider per shared
 * name, and each provider forwards to the matching accessor, so the first `shared()` call is what
 * builds an instance. services() gathers everything into the AppServices the screens use, building
 * whatever is still missing.
 */
#include "app/ui/ApplicationServices.hpp"

#include "app/dictation/DesktopInputFamilies.hpp"
#include "app/dictation/PasteFailureNotice.hpp"
#include "app/recorder/SmartNamingEngine.hpp"

namespace parlino {

namespace {

// The title of an edited transcript: a title it names, else its topic, else its key words.
QString titleForEditedTranscript(const QString& transcript)
{
    // The namers are tried in turn and the first that yields a title wins; the keyword list is
    // returned without any check, so it is the result whenever neither namer finds a title.
    if (auto title = SmartNamingEngine::extractExplicitTitle(transcript)) {
        return *title;
    }
    if (auto title = SmartNamingEngine::detectTopicTitle(transcript)) {
        return *title;
    }
    return SmartNamingEngine::extractKeywords(transcript);
}

} // namespace

// The input-family factory captures the caller's settings store and timer by reference, so both
// must outlive the returned Dependencies and the root built from them.
ApplicationServices::Dependencies ApplicationServices::Dependencies::standard(
    platform::UserDefaults& defaults, Clock& timer, design::AnimationClock& clock)
{
    return {
        .defaults = defaults,
        .timer = timer,
        .clock = clock,
        .inputFamilies = [&defaults, &timer](InputBackends& chooser) -> std::shared_ptr<void> {
            // The families object is handed back as a type-erased shared pointer; inputs() keeps
            // it in inputFamilies_, declared before inputs_, so it is destroyed only after the
            // chooser is gone.
            return std::make_shared<DesktopInputFamilies>(
                desktopSessionFromEnvironment(), QDBusConnection::sessionBus(), timer, defaults, chooser);
        },
        .recorder = &WhisperRecorder::Dependencies::standard,
        .documents = RecordingsManager::defaultDocumentsURL(),
        .cloud = &CloudKitSyncManager::Environment::standard,
        .sounds = [] { return std::make_unique<ThemeSoundPlayer>(); },
        .notifications = QDBusConnection::sessionBus(),
    };
}

// Each provision captures `this` and calls an accessor only when its shared name is first used.
// Constructing a second root while this one lives throws std::logic_error from the first
// provision.
ApplicationServices::ApplicationServices(Dependencies dependencies)
    : dependencies_(std::move(dependencies))
    , cloudProvision_([this]() -> CloudKitSyncManager& { return cloud(); })
    , libraryProvision_([this]() -> RecordingsManager& { return library(); })
    , exportProvision_([this]() -> FolderExportManager& { return exportManager(); })
    , recorderProvision_([this]() -> WhisperRecorder& { return recorder(); })
    , helperProvision_([this]() -> DictationHelper& { return dictationHelper(); })
    , hotkeyProvision_([this]() -> GlobalHotkeyManager& { return hotkey(); })
    , globeProvision_([this]() -> GlobeDictationManager& { return globeDictation(); })
{
}

ApplicationServices::~ApplicationServices() = default;

CloudKitSyncManager& ApplicationServices::cloud()
{
    if (!cloud_) {
        // The cloud manager is built from the environment that the dependency derives from the
        // settings store.
        cloud_ = std::make_unique<CloudKitSyncManager>(dependencies_.cloud(dependencies_.defaults));
    }
    return *cloud_;
}

RecordingsManager& ApplicationServices::library()
{
    if (!library_) {
        // Besides the documents folder, the library gets the shared cloud sync and the title
        // function defined above.
        library_ = std::make_unique<RecordingsManager>(dependencies_.documents);
        library_->setCloudSync(CloudKitSyncManager::sharedCloudSync());
        library_->setTitleGenerator(&titleForEditedTranscript);
    }
    return *library_;
}

FolderExportManager& ApplicationServices::exportManager()
{
    if (!exportManager_) {
        // The export manager needs the library, so library() runs first and makes the library if
        // it does not exist yet.
        exportManager_ = std::make_unique<FolderExportManager>(dependencies_.defaults, library());
    }
    return *exportManager_;
}

WhisperRecorder& ApplicationServices::recorder()
{
    if (!recorder_) {
        recorder_ = std::make_unique<WhisperRecorder>(dependencies_.defaults, dependencies_.recorder());
    }
    return *recorder_;
}

InputBackends& ApplicationServices::inputs()
{
    if (!inputs_) {
        // The chooser must exist before the family factory runs, because the factory adds the
        // session's backends to it.
        inputs_ = std::make_unique<InputBackends>();
        inputFamilies_ = dependencies_.inputFamilies(*inputs_);
    }
    return *inputs_;
}

DictationHelper& ApplicationServices::dictationHelper()
{
    if (!dictationHelper_) {
        InputBackends& chooser = inputs();
        // The sound player is made before the helper, which keeps a reference to it; sounds_ is
        // declared before dictationHelper_, so it is destroyed after the helper.
        sounds_ = dependencies_.sounds();
        dictationHelper_ = std::make_unique<DictationHelper>(DictationHelper::Dependencies {
            dependencies_.defaults, chooser.clipboard(), chooser.typing(), *sounds_, dependencies_.timer});
        // With no notification connection, a failed paste shows no notice.
        if (dependencies_.notifications) {
            // The notice has the helper as its Qt parent, so it is deleted together with the
            // helper.
            auto* notice = new PasteFailureNotice(*dependencies_.notifications, dictationHelper_.get());
            QObject::connect(dictationHelper_.get(), &DictationHelperService::pasteFailed, notice, &PasteFailureNotice::show);
        }
    }
    return *dictationHelper_;
}

GlobalHotkeyManager& ApplicationServices::hotkey()
{
    if (!hotkey_) {
        // The hotkey manager listens through the chooser's hotkey backend, so this call can also
        // make the chooser and its families.
        hotkey_ = std::make_unique<GlobalHotkeyManager>(GlobalHotkeyManager::Dependencies {dependencies_.defaults, inputs().hotkey()});
    }
    return *hotkey_;
}

GlobeDictationManager& ApplicationServices::globeDictation()
{
    if (!globeDictation_) {
        // The recorder, library and helper are made in this order before the manager; the helper
        // call has already made the chooser that supplies the triggers.
        WhisperRecorder& madeRecorder = recorder();
        RecordingsManager& madeLibrary = library();
        DictationHelper& helper = dictationHelper();
        globeDictation_ = std::make_unique<GlobeDictationManager>(GlobeDictationManager::Dependencies {
            dependencies_.defaults, madeRecorder, madeLibrary, helper, inputs().triggers(), dependencies_.timer});
    }
    return *globeDictation_;
}

AppServices& ApplicationServices::services()
{
    if (!services_) {
        // These calls build the four managers in this order. By the time the initializer calls
        // exportManager() and dictationHelper(), the library and the helper already exist, so
        // those calls return them without building anything. The audio player is made only here.
        RecordingsManager& madeLibrary = library();
        GlobalHotkeyManager& madeHotkey = hotkey();
        GlobeDictationManager& madeGlobe = globeDictation();
        WhisperRecorder& madeRecorder = recorder();
        audioPlayer_ = std::make_unique<AudioPlayerManager>();
        services_ = std::make_unique<AppServices>(AppServices {
            .defaults = dependencies_.defaults,
            .recorder = madeRecorder,
            .library = madeLibrary,
            .audioPlayer = *audioPlayer_,
            .exportManager = exportManager(),
            .globeDictation = madeGlobe,
            .hotkey = madeHotkey,
            .dictationHelper = dictationHelper(),
            .clipboard = clipboard_,
            .urlOpener = urlOpener_,
            .timer = dependencies_.timer,
            .clock = dependencies_.clock,
        });
    }
    return *services_;
}

} // namespace parlino
