/*
 * Exposes persisted recorder settings and published recorder state as Qt properties. Settings go
 * straight to the shared UserDefaults store, and they are announced again whenever that store
 * reports a change, whoever made it. Published state lives in fields here that subclasses write
 * through the setters, and each setter stores the value and then notifies. The default awaitEngine
 * answers through the event loop, so its completion never runs inside the call.
 */
#include "app/recorder/RecorderService.hpp"

#include <QTimer>

namespace parlino {

RecorderService::RecorderService(platform::UserDefaults& defaults, QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
{
    // Any writer of the store, this object or another, reaches observers through this one
    // connection; keys not listed here are ignored.
    connect(&defaults_, &platform::UserDefaults::changed, this, [this](const QString& key) {
        if (key == QLatin1String(whisperModelKey)) {
            emit whisperModelChanged();
        } else if (key == QLatin1String(audioPreprocessingEnabledKey) || key == QLatin1String(noiseSuppressionKey)
            || key == QLatin1String(volumeNormalizationKey) || key == QLatin1String(resample16kHzKey)) {
            // The four preprocessing switches share one signal, so an observer rereads all of them
            // on any change.
            emit preprocessingSettingsChanged();
        }
    });
}

RecorderService::~RecorderService() = default;

QString RecorderService::whisperModel() const
{
    // With no stored value the model reads as defaultWhisperModel.
    return defaults_.stringValue(QLatin1String(whisperModelKey), QLatin1String(defaultWhisperModel));
}

void RecorderService::setWhisperModel(const QString& modelId)
{
    // This setter emits nothing itself; whisperModelChanged arrives only when the store reports
    // the write through its changed signal.
    defaults_.setString(QLatin1String(whisperModelKey), modelId);
}

bool RecorderService::preprocessingSwitch(const char* key) const
{
    // An unset switch reads as true, so each preprocessing step counts as on until it is turned
    // off.
    return defaults_.boolValue(QLatin1String(key), true);
}

bool RecorderService::audioPreprocessingEnabled() const
{
    return preprocessingSwitch(audioPreprocessingEnabledKey);
}

void RecorderService::setAudioPreprocessingEnabled(bool enabled)
{
    defaults_.setBool(QLatin1String(audioPreprocessingEnabledKey), enabled);
}

bool RecorderService::noiseSuppression() const
{
    return preprocessingSwitch(noiseSuppressionKey);
}

void RecorderService::setNoiseSuppression(bool enabled)
{
    defaults_.setBool(QLatin1String(noiseSuppressionKey), enabled);
}

bool RecorderService::volumeNormalization() const
{
    return preprocessingSwitch(volumeNormalizationKey);
}

void RecorderService::setVolumeNormalization(bool enabled)
{
    defaults_.setBool(QLatin1String(volumeNormalizationKey), enabled);
}

bool RecorderService::resample16kHz() const
{
    return preprocessingSwitch(resample16kHzKey);
}

void RecorderService::setResample16kHz(bool enabled)
{
    defaults_.setBool(QLatin1String(resample16kHzKey), enabled);
}

void RecorderService::setIsRecording(bool value)
{
    // The value is stored before the signal so a slot reading isRecording() sees it; there is no
    // equality check, so repeated writes notify again.
    isRecording_ = value;
    emit isRecordingChanged();
}

void RecorderService::setTranscription(const QString& value)
{
    transcription_ = value;
    emit transcriptionChanged();
}

void RecorderService::setRecordingDuration(double value)
{
    recordingDuration_ = value;
    emit recordingDurationChanged();
}

void RecorderService::setIsTranscribing(bool value)
{
    isTranscribing_ = value;
    emit isTranscribingChanged();
}

void RecorderService::setTranscriptionProgress(double value)
{
    transcriptionProgress_ = value;
    emit transcriptionProgressChanged();
}

void RecorderService::setTranscriptionETA(const QString& value)
{
    transcriptionETA_ = value;
    emit transcriptionETAChanged();
}

void RecorderService::setIsInitializingAuris(bool value)
{
    isInitializingAuris_ = value;
    emit isInitializingAurisChanged();
}

void RecorderService::setAurisInitProgress(double value)
{
    aurisInitProgress_ = value;
    emit aurisInitProgressChanged();
}

void RecorderService::setAurisReady(bool value)
{
    aurisReady_ = value;
    emit aurisReadyChanged();
}

void RecorderService::setLiveTranscriptionAttempts(int value)
{
    liveTranscriptionAttempts_ = value;
    emit liveTranscriptionAttemptsChanged();
}

void RecorderService::setIsPreprocessing(bool value)
{
    isPreprocessing_ = value;
    emit isPreprocessingChanged();
}

void RecorderService::setPreprocessingStatus(const QString& value)
{
    preprocessingStatus_ = value;
    emit preprocessingStatusChanged();
}

void RecorderService::setModelDownloadCancelled(bool value)
{
    modelDownloadCancelled_ = value;
    emit modelDownloadCancelledChanged();
}

void RecorderService::setError(std::optional<RecordingError> value)
{
    // The optional is moved in; an empty one clears the error and still notifies.
    error_ = std::move(value);
    emit errorChanged();
}

void RecorderService::setModelFailure(std::optional<ModelFailure> value)
{
    modelFailure_ = std::move(value);
    emit modelFailureChanged();
}

void RecorderService::awaitEngine(Completion completion)
{
    // A zero-delay single shot runs the completion on a later event-loop pass on this object's
    // thread, and Qt drops it if this object is destroyed first. Subclasses override this to wait
    // for a real set-up.
    QTimer::singleShot(0, this, std::move(completion));
}

} // namespace parlino
