/*
 * Turns three keyboard triggers into dictation recordings that are transcribed and pasted into the
 * window that was in front. Right Ctrl and Right Shift are held past a threshold; Caps Lock works
 * as a lock toggle. Enabled triggers are read from the settings, and key events come through a
 * TriggerInput tap. While the desktop has not yet decided on access, the tap start is retried on a
 * timer; after a refusal it is polled until granted. Each dictation moves through the phases
 * starting, recording and stopping, tagged with a generation number so that late recorder
 * callbacks for an older dictation are ignored. The finished result is filed in the library or
 * deleted, and its text is pasted.
 */
#include "app/dictation/GlobeDictationManager.hpp"

#include "app/dictation/ChosenRecordingOptions.hpp"
#include "app/dictation/DictationHelper.hpp"
#include "app/dictation/SettingsKeys.hpp"
#include "app/dictation/InputBackends.hpp"
#include "app/library/ConsoleLine.hpp"
#include "app/library/RecordingsManager.hpp"
#include "app/recorder/WhisperRecorder.hpp"
#include "platform/input/Keys.hpp"

#include <QPointer>

#include <algorithm>
#include <filesystem>
#include <unistd.h>

namespace parlino {

namespace keysym = platform::input::keysym;
namespace modifier = platform::input::modifier;
using Transition = platform::input::KeyTapEvent::Transition;

namespace {

// Ties a trigger to its enabled-flag settings key and the value used when that key is absent.
struct TriggerSetting {
    GlobeDictationService::Trigger trigger;
    const char* key;
    bool defaultValue;
};

constexpr TriggerSetting triggerSettings[] {
    {GlobeDictationService::Trigger::capsLock, SettingsKeys::dictationCapsLockEnabled, SettingsKeys::dictationCapsLockEnabledDefault},
    {GlobeDictationService::Trigger::rightShift, SettingsKeys::dictationRightShiftEnabled, SettingsKeys::dictationRightShiftEnabledDefault},
    {GlobeDictationService::Trigger::globe, SettingsKeys::dictationGlobeEnabled, SettingsKeys::dictationGlobeEnabledDefault},
};

// Dereferences the find_if result with no end check, so every trigger passed in must have a row in
// triggerSettings. The table holds rows for capsLock, rightShift and globe.
const TriggerSetting& settingOf(GlobeDictationService::Trigger trigger)
{
    return *std::find_if(std::begin(triggerSettings), std::end(triggerSettings),
                         [trigger](const TriggerSetting& setting) { return setting.trigger == trigger; });
}

// Shift, Control, Alt, Super and AltGr held with Right Ctrl make it part of a shortcut, not a trigger.
constexpr unsigned globeExcludingModifiers = modifier::shift | modifier::control | modifier::mod1 | modifier::mod4 | modifier::mod5;

} // namespace

// The tap start is deferred by delayedTapStart and only scheduled when a trigger is on. A later
// triggerChanged starts the tap if none is scheduled here.
GlobeDictationManager::GlobeDictationManager(Dependencies dependencies, QObject* parent)
    : GlobeDictationService(parent)
    , dependencies_(std::move(dependencies))
{
    loadTriggerSettings();
    if (isAnyTriggerEnabled()) {
        dependencies_.clock.schedule(delayedTapStart, this, [this] { startEventTap(); });
    }
}

GlobeDictationManager::~GlobeDictationManager()
{
    stopEventTap();
    ++permissionPoll_;
}

// The manager is created on the first call and never deleted. The trigger input is looked up on
// every call, but only the first one's is used.
GlobeDictationManager& GlobeDictationManager::shared()
{
    TriggerInput* input = &InputBackends::shared().triggers();
    static GlobeDictationManager* manager = new GlobeDictationManager(
        {platform::UserDefaults::standard(), WhisperRecorder::shared(), RecordingsManager::shared(), DictationHelper::shared(),
         *input, SystemClock::shared()});
    return *manager;
}

QString GlobeDictationManager::sourceLabel(Trigger trigger)
{
    switch (trigger) {
    case Trigger::globe: return QStringLiteral("⌃R");
    case Trigger::rightShift: return QStringLiteral("⇧R");
    case Trigger::capsLock: return QStringLiteral("⇪");
    }
    return {};
}

// Missing keys are written with their defaults first, so the settings afterwards hold an explicit
// value for every trigger.
void GlobeDictationManager::loadTriggerSettings()
{
    auto& defaults = dependencies_.defaults;
    for (const auto& setting : triggerSettings) {
        const QString key = QString::fromLatin1(setting.key);
        if (!defaults.contains(key)) {
            defaults.setBool(key, setting.defaultValue);
        }
    }
    const auto stored = [&](Trigger trigger) {
        const auto& setting = settingOf(trigger);
        return defaults.boolValue(QString::fromLatin1(setting.key), setting.defaultValue);
    };
    setCapsLockTriggerEnabled(stored(Trigger::capsLock));
    setRightShiftTriggerEnabled(stored(Trigger::rightShift));
    setGlobeTriggerEnabled(stored(Trigger::globe));
}

// Turning a hold trigger off forgets its press, so a later release of that key stops nothing. Caps
// Lock state is kept here.
void GlobeDictationManager::triggerChanged(Trigger trigger, bool enabled)
{
    dependencies_.defaults.setBool(QString::fromLatin1(settingOf(trigger).key), enabled);
    if (!enabled && trigger != Trigger::capsLock) {
        holdKey(trigger).isPressed = false;
        holdKey(trigger).recordingStarted = false;
    }
    // The tap runs exactly while at least one trigger is enabled, and it is started only if it is
    // not running already.
    if (isAnyTriggerEnabled()) {
        if (!dependencies_.input.isTapRunning()) {
            startEventTap();
        }
    } else {
        stopEventTap();
    }
}

bool GlobeDictationManager::isEnabled(Trigger trigger) const
{
    switch (trigger) {
    case Trigger::globe: return globeTriggerEnabled();
    case Trigger::rightShift: return rightShiftTriggerEnabled();
    case Trigger::capsLock: return capsLockTriggerEnabled();
    }
    return false;
}

// Any trigger other than globe, Caps Lock included, maps to rightShift_. recordingStarted routes
// Caps Lock to its own flag before calling this.
GlobeDictationManager::HoldKey& GlobeDictationManager::holdKey(Trigger trigger)
{
    return trigger == Trigger::globe ? globe_ : rightShift_;
}

// Returns a reference, so startDictation and startFinished can clear the flag of whichever trigger
// owns the dictation.
bool& GlobeDictationManager::recordingStarted(Trigger trigger)
{
    return trigger == Trigger::capsLock ? capsLockRecordingStarted_ : holdKey(trigger).recordingStarted;
}

void GlobeDictationManager::startEventTap()
{
    // A restart keeps what the keys were doing, so that a key held across it still ends its dictation.
    dependencies_.input.stopTap();
    const std::string missing = dependencies_.input.missing();
    if (!missing.empty() && !dependencies_.input.isAnswered()) {
        // No verdict yet: nothing is reported missing until the desktop has said so.
        if (!awaitingAnswer_) {
            // awaitingAnswer_ keeps a single retry pending, however many times startEventTap runs
            // before the desktop answers.
            awaitingAnswer_ = true;
            dependencies_.clock.schedule(answerPollInterval, this, [this] {
                awaitingAnswer_ = false;
                if (isAnyTriggerEnabled() && !dependencies_.input.isTapRunning()) {
                    startEventTap();
                }
            });
        }
        return;
    }
    // A verdict exists and something is missing. The permission flag and the grant text are shown,
    // and the tap stays stopped until requestAccessibilityPermission's polling sees access.
    if (!missing.empty()) {
        log(QStringLiteral("🎙️ Push-to-talk: No Accessibility permission"));
        log(QStringLiteral("   ") + QString::fromStdString(missing));
        setNeedsAccessibilityPermission(true, QString::fromStdString(missing), grantText());
        return;
    }
    setNeedsAccessibilityPermission(false);
    // The handlers capture this. stopEventTap in the destructor stops the tap before the object
    // goes away.
    try {
        dependencies_.input.startTap({
            .onKey = [this](const platform::input::KeyTapEvent& event) { handleKey(event); },
            .onCapsLock = [this](bool isOn) { handleCapsLock(isOn); },
            .onBroken = [this] { handleTapBroken(); },
            .onOtherInput = [this] { cancelWaitingHolds(std::nullopt); },
            .onNoticeChanged = [this] { showTriggerNotice(); },
        });
    } catch (const std::exception& error) {
        log(QStringLiteral("❌ Push-to-talk: Failed to create ") + QString::fromStdString(dependencies_.input.tapName()));
        log(QStringLiteral("   ") + QString::fromUtf8(error.what()));
        setNeedsAccessibilityPermission(true, QString::fromUtf8(error.what()), grantText());
        return;
    }
    // Runs after the tap has started, so keysHeldAtStart describes the keys as they are now.
    reconcileHeldKeys();
    log(QStringLiteral("🎙️ Push-to-talk: ") + QString::fromStdString(dependencies_.input.tapName()) + QStringLiteral(" ACTIVE"));
    showTriggerNotice();
}

void GlobeDictationManager::showTriggerNotice()
{
    setTriggerNoticeText(QString::fromStdString(dependencies_.input.notice()),
                         QString::fromStdString(dependencies_.input.globeKeyName()));
}

// Example: Right Ctrl starts a dictation, the tap restarts, and Right Ctrl is released meanwhile.
// controlRight is absent from the held list, so releaseHoldKey stops the dictation. Likewise, a
// lock that was on and is now off is treated as a Caps Lock release.
void GlobeDictationManager::reconcileHeldKeys()
{
    const auto held = dependencies_.input.keysHeldAtStart();
    const auto isHeld = [&](platform::input::Keysym key) { return std::find(held.begin(), held.end(), key) != held.end(); };
    // A key let go while no tap was listening is released now.
    if (globe_.isPressed && !isHeld(keysym::controlRight)) {
        releaseHoldKey(Trigger::globe);
    }
    if (rightShift_.isPressed && !isHeld(keysym::shiftRight)) {
        releaseHoldKey(Trigger::rightShift);
    }
    const bool capsLockOn = dependencies_.input.isCapsLockOn();
    if (wasCapsLockOn_ && !capsLockOn) {
        handleCapsLock(false);
    } else {
        // A lock already lit when listening starts does not start a dictation.
        wasCapsLockOn_ = capsLockOn;
    }
}

// Unlike the stopTap in startEventTap, this forgets every key's state. A dictation already running
// is not stopped here.
void GlobeDictationManager::stopEventTap()
{
    dependencies_.input.stopTap();
    resetKeyState();
    setTriggerNoticeText({});
}

void GlobeDictationManager::resetKeyState()
{
    globe_.isPressed = false;
    globe_.recordingStarted = false;
    rightShift_.isPressed = false;
    rightShift_.recordingStarted = false;
    wasCapsLockOn_ = false;
    capsLockRecordingStarted_ = false;
}

void GlobeDictationManager::handleTapBroken()
{
    const QString reason = QString::fromStdString(dependencies_.input.brokenReason());
    stopEventTap();
    log(QStringLiteral("❌ Push-to-talk: ") + reason);
    setNeedsAccessibilityPermission(true, reason, grantText());
}

// The X11 grant text is replaced by an empty string, so no grant instructions are shown for X11.
QString GlobeDictationManager::grantText()
{
    const std::string grant = dependencies_.input.howToGrant();
    return grant == TriggerInput::x11Grant ? QString() : QString::fromStdString(grant);
}

void GlobeDictationManager::requestAccessibilityPermission()
{
    const std::string missing = dependencies_.input.missing();
    // X11 has no settings pane to open: say what is missing and how to get it. Another desktop may
    // have its own, for the keys it binds.
    if (missing.empty() && dependencies_.input.openDesktopSettings()) {
        log(QStringLiteral("🎙️ Push-to-talk: opened the desktop's settings for the ")
            + QString::fromStdString(dependencies_.input.tapName()));
        return;
    }
    if (missing.empty() && dependencies_.input.howToGrant() == TriggerInput::x11Grant) {
        log(QStringLiteral("🎙️ Push-to-talk: this X11 session lets Parlino watch and type keys"));
    } else if (missing.empty()) {
        log(QStringLiteral("🎙️ Push-to-talk: the ") + QString::fromStdString(dependencies_.input.tapName())
            + QStringLiteral(" is offered; starting it"));
    } else {
        log(QStringLiteral("🎙️ Push-to-talk: ") + QString::fromStdString(missing));
        log(QStringLiteral("   ") + QString::fromStdString(dependencies_.input.howToGrant()));
    }
    // Every path that does not return above ends in polling. The tap then starts once missing()
    // reports nothing.
    startPermissionPolling();
}

// Bumping permissionPoll_ makes any earlier polling chain stale, so only the newest one keeps
// rescheduling itself.
void GlobeDictationManager::startPermissionPolling()
{
    const auto poll = ++permissionPoll_;
    dependencies_.clock.schedule(permissionPollInterval, this, [this, poll] { pollPermission(poll); });
}

// Reschedules itself every permissionPollInterval while something is missing. Once nothing is, it
// bumps the counter so that no other chain continues, clears the flag and starts the tap.
void GlobeDictationManager::pollPermission(std::uint64_t poll)
{
    if (poll != permissionPoll_) {
        return;
    }
    if (!dependencies_.input.missing().empty()) {
        dependencies_.clock.schedule(permissionPollInterval, this, [this, poll] { pollPermission(poll); });
        return;
    }
    ++permissionPoll_;
    setNeedsAccessibilityPermission(false);
    startEventTap();
}

void GlobeDictationManager::captureFrontmostApp()
{
    const auto front = dependencies_.input.frontmost();
    // This program's own windows never become the paste target.
    if (front && front->pid == static_cast<int>(::getpid())) {
        // Returning keeps the earlier target, so the paste still goes to the application that was
        // in front before.
        return;
    }
    previousFrontmostApp_ = front;
}

// except spares the hold of the key just pressed. onOtherInput passes nullopt, which cancels every
// waiting hold.
void GlobeDictationManager::cancelWaitingHolds(std::optional<Trigger> except)
{
    // A modifier held with other input is part of a shortcut or a click; a dictation already
    // running keeps going, so that nothing the user said is lost.
    for (const Trigger trigger : {Trigger::globe, Trigger::rightShift}) {
        HoldKey& key = holdKey(trigger);
        if (trigger != except && isEnabled(trigger) && key.isPressed && !key.recordingStarted) {
            key.isPressed = false;
        }
    }
}

void GlobeDictationManager::handleKey(const platform::input::KeyTapEvent& event)
{
    const bool pressed = event.transition == Transition::pressed;
    if (pressed) {
        // A press of Right Ctrl spares only the globe hold; any other key passed here spares the
        // Right Shift hold.
        cancelWaitingHolds(event.keysym == keysym::controlRight ? Trigger::globe : Trigger::rightShift);
    }
    if (event.keysym == keysym::controlRight) {
        // A disabled trigger still tracks isPressed. If the trigger is turned on during a hold,
        // the ongoing hold is then not taken for a new press.
        if (!globeTriggerEnabled()) {
            globe_.isPressed = pressed;
            return;
        }
        if (pressed) {
            // A press while already pressed does not restart the hold, and one made with an
            // excluding modifier is ignored.
            if (!globe_.isPressed && (event.modifiers & globeExcludingModifiers) == 0) {
                pressHoldKey(Trigger::globe, globeHoldThreshold);
            }
        } else if (globe_.isPressed) {
            releaseHoldKey(Trigger::globe);
        }
        return;
    }
    if (event.keysym == keysym::shiftRight) {
        if (!rightShiftTriggerEnabled()) {
            rightShift_.isPressed = pressed;
            return;
        }
        if (pressed && !rightShift_.isPressed) {
            pressHoldKey(Trigger::rightShift, rightShiftHoldThreshold);
        } else if (rightShift_.isPressed) {
            releaseHoldKey(Trigger::rightShift);
        }
    }
}

// Each press gets a new number, and the scheduled check carries it. Example: press 5 schedules its
// check, then the key is released and pressed again as press 6. When press 5's check runs, it
// finds 6 and does nothing.
void GlobeDictationManager::pressHoldKey(Trigger trigger, Clock::Duration threshold)
{
    HoldKey& key = holdKey(trigger);
    key.isPressed = true;
    key.pressStartTime = dependencies_.clock.now();
    key.recordingStarted = false;
    key.press = ++pressCount_;
    // The front window is taken at the press, before any dictation UI could come to the front.
    captureFrontmostApp();
    dependencies_.clock.schedule(threshold, this, [this, trigger, press = key.press] { holdCheck(trigger, press); });
}

void GlobeDictationManager::holdCheck(Trigger trigger, std::uint64_t press)
{
    HoldKey& key = holdKey(trigger);
    // A check left over from an earlier press of the key has nothing to start.
    if (!key.isPressed || key.press != press) {
        return;
    }
    // The flag is set before starting. A refused start clears it again, so the release then has
    // nothing to stop.
    key.recordingStarted = true;
    startDictation(trigger);
}

// A release before the threshold finds recordingStarted false and stops nothing. The hold duration
// in seconds since the press goes to stopDictation.
void GlobeDictationManager::releaseHoldKey(Trigger trigger)
{
    HoldKey& key = holdKey(trigger);
    key.isPressed = false;
    if (key.recordingStarted) {
        key.recordingStarted = false;
        stopDictation(trigger, Clock::seconds(key.pressStartTime, dependencies_.clock.now()), false);
    }
}

void GlobeDictationManager::handleCapsLock(bool isOn)
{
    // A repeated report of "on" is ignored through wasCapsLockOn_. The lock starts a dictation on
    // turning on and stops it on turning off, passed as a toggle with zero duration.
    if (isOn) {
        if (wasCapsLockOn_) {
            return;
        }
        wasCapsLockOn_ = true;
        if (capsLockTriggerEnabled()) {
            captureFrontmostApp();
            capsLockRecordingStarted_ = true;
            startDictation(Trigger::capsLock);
        }
        return;
    }
    // An off report without an earlier on, such as one at startup, is ignored.
    if (!wasCapsLockOn_) {
        return;
    }
    wasCapsLockOn_ = false;
    if (capsLockTriggerEnabled() && capsLockRecordingStarted_) {
        capsLockRecordingStarted_ = false;
        stopDictation(Trigger::capsLock, 0, true);
    }
}

void GlobeDictationManager::startDictation(Trigger trigger)
{
    const QString source = sourceLabel(trigger);
    RecorderService& recorder = dependencies_.recorder;
    // A refused start leaves nothing behind for the trigger's release to stop.
    if (dictation_ || recorder.isRecording() || recorder.isTranscribing()) {
        recordingStarted(trigger) = false;
        return;
    }
    if (!recorder.aurisReady()) {
        log(QStringLiteral("⚠️ Dictation [") + source + QStringLiteral("]: Auris not ready"));
        recordingStarted(trigger) = false;
        return;
    }
    // activeDictation_ keeps the newest generation after dictation_ is reset. The delayed reset in
    // finishDictation checks it.
    const auto generation = ++dictationCount_;
    dictation_ = Dictation {.owner = trigger, .phase = Phase::starting, .pendingStop = std::nullopt, .generation = generation};
    activeDictation_ = generation;
    setIsActive(true);
    dependencies_.helper.playFeedbackSound(FeedbackSound::start);
    recorder.startRecording([self = QPointer(this), generation](std::exception_ptr error) {
        if (self) {
            self->startFinished(generation, error);
        }
    });
}

// Callbacks for a dictation that was replaced or dropped meanwhile are ignored by the generation
// check.
void GlobeDictationManager::startFinished(std::uint64_t generation, std::exception_ptr error)
{
    if (!dictation_ || dictation_->generation != generation) {
        return;
    }
    if (error) {
        log(QStringLiteral("❌ Dictation [") + sourceLabel(dictation_->owner) + QStringLiteral("]: failed to start: ")
            + describe(error));
        recordingStarted(dictation_->owner) = false;
        dictation_.reset();
        setIsActive(false);
        return;
    }
    dictation_->phase = Phase::recording;
    // The trigger was let go while the recording was starting: stop it now that it runs.
    if (const auto pending = std::exchange(dictation_->pendingStop, std::nullopt)) {
        performStop(*pending);
    }
}

// Only the trigger that owns the dictation can stop it. While starting, the stop is held as
// pendingStop; while stopping, further stops are ignored.
void GlobeDictationManager::stopDictation(Trigger trigger, double holdDuration, bool isToggle)
{
    if (!dictation_ || dictation_->owner != trigger) {
        return;
    }
    switch (dictation_->phase) {
    case Phase::starting:
        dictation_->pendingStop = PendingStop {holdDuration, isToggle};
        return;
    case Phase::recording:
        performStop({holdDuration, isToggle});
        return;
    case Phase::stopping:
        return;
    }
}

// Called only with dictation_ set. If the recorder is no longer recording, the state is just
// cleared.
void GlobeDictationManager::performStop(PendingStop stop)
{
    RecorderService& recorder = dependencies_.recorder;
    const auto generation = dictation_->generation;
    if (!recorder.isRecording()) {
        dictation_.reset();
        setIsActive(false);
        return;
    }
    dictation_->phase = Phase::stopping;
    // A hold shorter than shortHoldSeconds is treated as an accidental press. Its recording is
    // stopped without the stop sound, and its result is neither filed nor pasted.
    if (!stop.isToggle && stop.holdDuration < shortHoldSeconds) {
        recorder.stopRecording([self = QPointer(this), generation](RecordingResult) {
            if (self && self->dictation_ && self->dictation_->generation == generation) {
                self->dictation_.reset();
                self->setIsActive(false);
            }
        });
        return;
    }
    dependencies_.helper.playFeedbackSound(FeedbackSound::stop);
    recorder.stopRecording([self = QPointer(this), generation](RecordingResult result) {
        if (self) {
            self->finishDictation(generation, result);
        }
    });
}

// dictation_ is cleared before filing, so a new dictation may start while this one is saved and
// pasted.
void GlobeDictationManager::finishDictation(std::uint64_t generation, const RecordingResult& result)
{
    if (!dictation_ || dictation_->generation != generation) {
        return;
    }
    const QString source = sourceLabel(dictation_->owner);
    dictation_.reset();
    fileRecording(source, result);
    if (result.transcription.isEmpty()) {
        setIsActive(false);
        log(QStringLiteral("⚠️ Dictation [") + source + QStringLiteral("]: empty transcription, nothing to paste"));
        return;
    }
    // The paste target is taken out, so a later dictation does not reuse it. isActive stays true
    // for activeResetDelay afterwards.
    dependencies_.helper.pasteIntoApplication(result.transcription, std::exchange(previousFrontmostApp_, std::nullopt));
    dependencies_.clock.schedule(activeResetDelay, this, [this, generation] {
        // A newer dictation owns the state by now.
        if (activeDictation_ == generation) {
            setIsActive(false);
        }
    });
}

// The setting helper treats an absent key as false.
void GlobeDictationManager::fileRecording(const QString& source, const RecordingResult& result)
{
    auto& defaults = dependencies_.defaults;
    const auto setting = [&](const char* key) {
        const QString name = QString::fromLatin1(key);
        return defaults.contains(name) && defaults.boolValue(name, false);
    };
    // A recording that could not be transcribed, or not wholly written, is never thrown away.
    if (setting(SettingsKeys::saveToRecordings) || result.mustBeKept()) {
        try {
            const Recording saved = dependencies_.library.saveRecording(result);
            ChosenRecordingOptions::apply(dependencies_.library, defaults, saved);
        } catch (const std::exception& error) {
            log(QStringLiteral("❌ Dictation [") + source + QStringLiteral("]: save failed: ") + describe(error));
        }
        return;
    }
    // The audio file is deleted unless the setting asks to keep it. Any removal error is dropped
    // into ignored.
    if (!setting(SettingsKeys::saveAudioFile) && result.audioURL) {
        std::error_code ignored;
        std::filesystem::remove(*result.audioURL, ignored);
    }
}

} // namespace parlino
