/*
 * Builds the recorder and the helpers its recording and transcription code use. It picks the
 * capture source, engine factory, clock, folders and logs, and sets up the two thread pools. It
 * records start-up details in the user defaults and posts the default-model check to run after the
 * constructor returns. The destructor closes the poster first, then asks running transcriptions to
 * stop, stops any live capture and waits for both pools. The static helpers turn the stored
 * language, the engine's progress reports and elapsed time into what the engine and the progress
 * bar take.
 */
#include "app/recorder/WhisperRecorder.hpp"

#include "app/support/SharedInstance.hpp"

#include "app/recorder/AurisTranscriber.hpp"

#include "Auris/Text/Constants.hpp"
#include "platform/audio/AudioRecorder.hpp"
#include "platform/audio/FileAudioCapture.hpp"
#include "platform/audio/PulseAudioCapture.hpp"
#include "platform/system/SystemLog.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace parlino {

namespace {

// Put before each line the constructor and its posted model check send to the system log.
constexpr const char* debugPrefix = "🐛 WHISPER DEBUG: ";

} // namespace

// The sample rate of 16000 also sizes the in-memory buffer when audio is kept: keptAudioSeconds ×
// 16000 = 4,800,000 samples.
const platform::AudioFileSettings WhisperRecorder::recordingSettings {
    platform::AudioFileSettings::FormatID::mpeg4AAC, 16000, 1, 32000};

WhisperRecorder::Dependencies WhisperRecorder::Dependencies::standard()
{
    Dependencies dependencies;
    const char* captureFile = std::getenv(captureFileVariable);
    // A variable that is set but empty counts as unset, so the sound server is used.
    if (captureFile && *captureFile) {
        dependencies.captureSource = std::make_shared<platform::FileAudioCapture>(captureFile);
    } else {
        dependencies.captureSource = std::make_shared<platform::PulseAudioCapture>();
    }
    dependencies.makeTranscriber = &AurisTranscriber::create;
    dependencies.clock = std::make_shared<SystemRecorderClock>();
    dependencies.folders = RecorderFolders::standard();
    dependencies.log = standardOutputLog();
    dependencies.systemLog = [](const std::string& line) {
        platform::SystemLog::write("com.parlino.app", "WhisperRecorder", platform::SystemLog::Type::defaultType, line);
    };
    return dependencies;
}

WhisperRecorder& WhisperRecorder::shared()
{
    return SharedInstance<WhisperRecorder>::get();
}

// Members are built in declaration order, so dependencies_ is moved in before modelStore_,
// engineLoader_ and stopSequence_ read its folders, clock and factory from it.
WhisperRecorder::WhisperRecorder(platform::UserDefaults& defaults, Dependencies dependencies, QObject* parent)
    : RecorderService(defaults, parent)
    , dependencies_(std::move(dependencies))
    , modelStore_(dependencies_.folders.modelStore, dependencies_.log)
    , poster_(std::make_shared<MainThreadPoster>(this))
    , engineLoader_(*this, *this,
          {dependencies_.makeTranscriber, dependencies_.folders.modelStore, modelStore_, dependencies_.clock, workers_, poster_})
    , stopSequence_(*this, *this, {dependencies_.clock, dependencies_.folders.temporary, captureQueue_, workers_, poster_})
{
    // Capture control runs in order: a stop never overtakes the start before it.
    captureQueue_.setMaxThreadCount(1);
    // The single capture thread never expires, so it is not torn down and made again between
    // starts and stops.
    captureQueue_.setExpiryTimeout(-1);
    // At least four workers even where fewer cores are reported: with 2 cores the pool still gets
    // 4.
    workers_.setMaxThreadCount(std::max(4, QThread::idealThreadCount()));

    const QString model = whisperModel();
    // The time is converted to UTC, and the literal offset text matches that.
    defaults.setString(QStringLiteral("WHISPER_INIT_TIME"),
        dependencies_.clock->now().toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss '+0000'")));
    defaults.setString(QStringLiteral("WHISPER_INIT_MODEL"), model);
    systemLog(std::string(debugPrefix) + "✅ WhisperRecorder initialized");
    systemLog(std::string(debugPrefix) + "🔍 Selected model: " + model.toStdString());
    print("✅ WhisperRecorder initialized");
    print("🔍 Selected model: " + model.toStdString());

    // Posted rather than called, so the model check runs from the event loop after the constructor
    // has returned.
    post([this] {
        systemLog(std::string(debugPrefix) + "🚀 Starting model check task...");
        print("🚀 Starting model check...");
        loadOrDownloadDefaultModel();
    });
}

WhisperRecorder::~WhisperRecorder()
{
    // Closed first, before the stop request and the waits below.
    poster_->close();
    // The token reaches each running engine call, so transcriptions can end early instead of
    // holding up the waits below.
    shutdown_.request_stop();
    engineLoader_.shutDown();
    if (session_ && session_->recorder) {
        auto recorder = session_->recorder;
        // Queued behind any start or stop already on the capture queue, so it stops the recorder
        // that is current once those have run.
        captureQueue_.start([recorder] { recorder->stop(); });
    }
    captureQueue_.waitForDone();
    workers_.waitForDone();
    // Runs only after both pools are idle, so no capture or transcription task is still working.
    stopSequence_.finishWork();
}

void WhisperRecorder::post(std::function<void()> work) const
{
    poster_->post(std::move(work));
}

void WhisperRecorder::print(const std::string& line) const
{
    if (dependencies_.log) {
        dependencies_.log(line);
    }
}

ConsoleLog WhisperRecorder::consoleLog() const
{
    // Callers get a callable log even when none was given: it does nothing.
    return dependencies_.log ? dependencies_.log : ConsoleLog([](const std::string&) {});
}

void WhisperRecorder::systemLog(const std::string& line) const
{
    if (dependencies_.systemLog) {
        dependencies_.systemLog(line);
    }
}

std::optional<std::filesystem::path> WhisperRecorder::audioFileURL() const
{
    if (!session_) {
        return std::nullopt;
    }
    return session_->url;
}

// Full match first, then the two-character prefix: a stored "pt_BR" that is not itself a code is
// tried again as "pt".
std::optional<std::string> WhisperRecorder::transcriptionLanguage(const QString& stored)
{
    const auto& codes = auris::Constants::languageCodes();
    const std::string code = stored.toStdString();
    if (codes.contains(code)) {
        return code;
    }
    const std::string prefix = stored.left(2).toStdString();
    if (codes.contains(prefix)) {
        return prefix;
    }
    return std::nullopt;
}

auris::DecodingOptions WhisperRecorder::decodingOptions(const std::optional<std::string>& language)
{
    // The engine's defaults except for the fields below.
    return auris::DecodingOptions(auris::DecodingOptions::Arguments {
        .language = language,
        // Without a language the engine finds out which one is spoken.
        .detectLanguage = language ? std::nullopt : std::optional<bool>(true),
        // Special tokens never reach a transcript.
        .skipSpecialTokens = true,
        // Long recordings are cut at pauses in the speech.
        .chunkingStrategy = auris::ChunkingStrategy::vad,
    });
}

// If a step reports 12 of 60 seconds done, this gives 0.2. With no total from the engine and
// audioSeconds 0, it guesses elapsed/10, so 4 s gives 0.4. Any value is capped at 0.95, and NaN or
// infinity gives 0.
double WhisperRecorder::progressFraction(const auris::TranscriptionProgress& step, double audioSeconds, double elapsedSeconds)
{
    const double total = step.audioSecondsTotal > 0 ? step.audioSecondsTotal : audioSeconds;
    const double raw = total > 0 ? step.audioSecondsDone / total : elapsedSeconds / 10;
    return std::isfinite(raw) ? std::clamp(raw, 0.0, progressCap) : 0.0;
}

// At 0.25 after 10 s, the remaining time is 10/0.25 − 10 = 30, which gives "~30s left". Under one
// second left gives "almost done". Progress at or below the starting value, or within the first
// half second, gives no estimate.
QString WhisperRecorder::timeLeftText(double progress, double elapsedSeconds)
{
    if (progress <= StopSequence::initialTranscriptionProgress || elapsedSeconds <= 0.5) {
        return QStringLiteral("processing...");
    }
    const double remaining = elapsedSeconds / progress - elapsedSeconds;
    return remaining >= 1 ? QStringLiteral("~%1s left").arg(static_cast<long long>(remaining)) : QStringLiteral("almost done");
}

bool WhisperRecorder::shouldPreprocessAudio() const
{
    return audioPreprocessingEnabled() && (noiseSuppression() || volumeNormalization() || resample16kHz());
}

} // namespace parlino
