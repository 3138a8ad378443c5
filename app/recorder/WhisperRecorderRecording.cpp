/*
 * Drives a recording from start to stop and the transcription of one file. A start runs its
 * permission check, file creation and capture on the single-thread capture queue, then reports
 * back on the main thread through finishStart. Stops that arrive while any start is in flight are
 * held and replayed once none is. Capture failures reported by the audio recorder are posted to
 * the main thread, where interrupt ends a session's capture at most once. Transcription runs on
 * the worker pool under a job number; progress for a job is applied only while the job is open,
 * and its bar never moves backwards.
 */
#include "app/recorder/WhisperRecorder.hpp"

#include "app/recorder/RecorderText.hpp"
#include "app/recorder/RecordingFiles.hpp"
#include "app/support/RunThenPost.hpp"

#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFileError.hpp"
#include "platform/audio/AudioFileOutput.hpp"
#include "platform/audio/AudioRecorder.hpp"

#include <cmath>
#include <system_error>

namespace parlino {

namespace fs = std::filesystem;

namespace {

using SteadyClock = std::chrono::steady_clock;

// "recording_2025-01-31T14:30:00Z.m4a", numbered when a file of that name is there. The file is
// made here, so that one appearing between the look and the creation (another program on the
// same folder) is never written over.
struct RecordingFile {
    fs::path url;
    std::unique_ptr<platform::AudioFileOutput> output;
};

// Tries the plain name first, then numbered names from 2 up to maxNameNumber. Only an existing
// file leads to another try; any other creation error is thrown at once, naming the path last
// tried.
RecordingFile createRecordingFile(const fs::path& folder, const QDateTime& now, const platform::AudioRecorder::OutputFactory& makeOutput)
{
    const std::string name
        = "recording_" + now.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'")).toStdString() + ".m4a";
    fs::path url = folder / name;
    for (int number = 2;; ++number) {
        try {
            // The test seam audioOutput makes the file when given; otherwise a new file is created
            // at the path.
            return {url, makeOutput ? makeOutput(url) : platform::AudioFileOutput::create(url)};
        } catch (const std::system_error& error) {
            if (error.code() != std::errc::file_exists || number > maxNameNumber) {
                throw platform::AudioFileError("Cannot create audio file " + url.string() + ": " + error.code().message());
            }
        }
        url = folder / numberedName(name, number);
    }
}

// Without an input there is nothing to record: the microphone is not available. A sound server
// that cannot be reached is not a matter of permission: its reason is thrown as the start's error.
bool requestMicrophonePermission(platform::AudioCaptureSource& source, const ConsoleLog& log)
{
    // Errors from listing devices are not caught here; they reach the start's catch and become its
    // error.
    if (!source.inputDevicesOrThrow().empty()) {
        log("✅ Microphone already permitted");
        return true;
    }
    log("🔐 Requesting microphone permission...");
    // The device list is queried a second time after the request is logged, and the answer depends
    // only on that list.
    const bool granted = !source.inputDevicesOrThrow().empty();
    log(granted ? "✅ Microphone permission granted" : "❌ Microphone permission denied");
    return granted;
}

// The system's words at the end of an audio file error ("... : No space left on device").
std::string failureReason(const std::string& message)
{
    // "Cannot create audio file x: No space left on device" gives "No space left on device". The
    // last separator counts, and a message without one is returned whole.
    const auto colon = message.rfind(": ");
    return colon == std::string::npos ? message : message.substr(colon + 2);
}

double audioSecondsOf(const fs::path& file)
{
    try {
        const platform::AudioFile audio(file);
        // Frames divided by the sample rate. A file that cannot be opened or read gives 0, which
        // later counts as one progress window.
        return static_cast<double>(audio.length()) / audio.processingFormat().sampleRate;
    } catch (const std::exception&) {
        return 0;
    }
}

} // namespace

void WhisperRecorder::startRecording(StartCompletion completion)
{
    print("📼 WhisperRecorder: Starting recording...");
    setTranscription({});
    setLiveTranscriptionAttempts(0);
    print("🧹 Cleared previous transcription");
    // The engine load is started only when nothing is loaded or loading, and the recording does
    // not wait for it.
    if (!engineLoader_.engine() && !engineLoader_.engineBeingCreated() && !isInitializingAuris()) {
        print("🔄 Auris not loaded, initializing in background...");
        engineLoader_.initialize({});
    }
    startAudioRecording(std::move(completion));
}

void WhisperRecorder::startAudioRecording(StartCompletion completion)
{
    // Counted until finishStart runs, so stopRecording can hold stops that arrive before the start
    // has finished.
    ++startsInFlight_;
    auto session = std::make_shared<RecordingSession>();
    const auto source = dependencies_.captureSource;
    const ConsoleLog log = consoleLog();
    const fs::path folder = dependencies_.folders.documents;
    const QDateTime now = dependencies_.clock->now();
    const auto poster = poster_;
    // These three callbacks log where they are called and post the rest to the main thread. A
    // failed finish sets the recording-failed error, and an encoding error also records the write
    // failure. A lost input interrupts the session. The weak pointer keeps a posted callback from
    // holding the session alive; once the session is gone, only the error is set.
    platform::AudioRecorder::Delegate delegate {
        [this, poster, log](bool successfully) {
            if (!successfully) {
                log("❌ Audio recording failed");
                poster->post([this] { reportRecordingFailure(); });
            }
        },
        [this, poster, log, weak = std::weak_ptr<RecordingSession>(session)](const std::string& message) {
            log("❌ Audio encoding error: " + (message.empty() ? std::string("unknown") : message));
            poster->post([this, weak, message] {
                reportRecordingFailure();
                if (const auto failed = weak.lock()) {
                    writeFailed(failed, message);
                }
            });
        },
        [this, poster, weak = std::weak_ptr<RecordingSession>(session)](const std::string& reason) {
            poster->post([this, weak, reason] {
                if (const auto lost = weak.lock()) {
                    captureLost(lost, reason);
                }
            });
        },
    };
    struct Outcome {
        bool permitted = false;
        std::exception_ptr error;
    };
    // Read here on the main thread, so the settings are not read from the capture thread.
    const bool keepsAudio = shouldPreprocessAudio();
    const auto makeOutput = dependencies_.audioOutput;
    // A start over a running recording ends that one first: both would capture from one source.
    const auto previous = session_ ? session_->recorder : nullptr;
    runThenPost(
        captureQueue_, poster_,
        [session, source, log, folder, now, delegate, keepsAudio, makeOutput, previous]() -> Outcome {
            if (previous) {
                previous->stop();
            }
            try {
                if (!requestMicrophonePermission(*source, log)) {
                    // A refusal is reported as not permitted with no error.
                    return {false, nullptr};
                }
                log("🎙️ Starting audio recording...");
                fs::create_directories(folder);
                auto file = createRecordingFile(folder, now, makeOutput);
                session->url = file.url;
                log("📁 Audio file: " + session->url.filename().string());
                auto recorder = std::make_shared<platform::AudioRecorder>(session->url, recordingSettings, source, delegate);
                if (keepsAudio) {
                    // Five minutes at 16 kHz: 300 × 16000 = 4,800,000 samples kept in memory.
                    recorder->setKeepsRecordedAudio(static_cast<std::int64_t>(keptAudioSeconds * recordingSettings.sampleRate));
                }
                // Hands the recorder the file that was already created instead of opening another.
                // The shared pointer lets the std::function be copied; a second call would get an
                // empty pointer.
                recorder->setOutputFactory(
                    [made = std::make_shared<std::unique_ptr<platform::AudioFileOutput>>(std::move(file.output))](
                        const fs::path&) { return std::move(*made); });
                recorder->record();
                // Set only after record() returns, so a start that throws leaves the session with
                // a path but no recorder.
                session->recorder = std::move(recorder);
                log("✅ Audio recording started");
                return {true, nullptr};
            } catch (...) {
                // Errors, including a sound server that cannot be reached, are marked permitted so
                // that finishStart reports the error itself rather than a denial.
                return {true, std::current_exception()};
            }
        },
        [this, session, completion](Outcome outcome) { finishStart(session, outcome.permitted, outcome.error, completion); });
}

void WhisperRecorder::finishStart(const std::shared_ptr<RecordingSession>& session, bool permitted,
    std::exception_ptr error, const StartCompletion& completion)
{
    // Decremented first, so the check below and any replayed stop see the count without this
    // start.
    --startsInFlight_;
    if (error) {
        completion(error);
    } else if (!permitted) {
        // A denial is both published as the error and passed to the completion.
        setError(RecordingError(RecordingError::microphoneAccessDenied));
        completion(std::make_exception_ptr(RecordingError(RecordingError::microphoneAccessDenied)));
    } else {
        // A recording this one replaced keeps its file as it is named.
        session_ = session;
        setIsRecording(true);
        session->startTime = dependencies_.clock->now();
        startDurationTimer();
        print("✅ WhisperRecorder: Recording started");
        // An interruption posted before this point could not stop capture, because the session was
        // not yet current.
        if (session->interrupted) {
            // It ended before its start was told: the stop asked for with the interruption finishes it.
            captureQueue_.start([recorder = session->recorder] { recorder->stop(); });
        }
        completion(nullptr);
    }
    if (startsInFlight_ == 0 && !stopsWhileStarting_.empty()) {
        // The first stop takes the recording; any others find nothing to stop.
        for (auto& stop : std::exchange(stopsWhileStarting_, {})) {
            stopRecording(std::move(stop));
        }
    }
}

void WhisperRecorder::reportRecordingFailure()
{
    setError(RecordingError(RecordingError::recordingFailed));
}

void WhisperRecorder::writeFailed(const std::shared_ptr<RecordingSession>& session, const std::string& message)
{
    // Only the first write failure of a session is recorded and reported.
    if (session->writeFailure) {
        return;
    }
    const QString reason = QString::fromStdString(failureReason(message));
    session->writeFailure = reason;
    // The message depends on whether the file still holds audio: it names the file, or says
    // nothing was kept.
    const bool kept = holdsAudio(session->url);
    const QString text = QStringLiteral("Recording stopped: the audio could not be written (") + reason
        + (kept ? QStringLiteral("). What was recorded until then is kept in ")
                + QString::fromStdString(session->url.filename().string()) + QLatin1Char('.')
                : QStringLiteral("). Nothing of it could be kept."));
    interrupt(session, text);
}

void WhisperRecorder::captureLost(const std::shared_ptr<RecordingSession>& session, const std::string& reason)
{
    interrupt(session, QStringLiteral("Recording stopped: the audio input ended (") + QString::fromStdString(reason)
            + QStringLiteral("). What was recorded until then is kept."));
}

void WhisperRecorder::interrupt(const std::shared_ptr<RecordingSession>& session, const QString& text)
{
    // Each session is interrupted at most once, however many failures are reported for it.
    if (session->interrupted) {
        return;
    }
    session->interrupted = true;
    print("❌ " + text.toStdString());
    // Only the current session with a running recorder is stopped here; a session still starting
    // is stopped in finishStart.
    if (session == session_ && session->recorder) {
        // Nothing more reaches the file: capture ends now, the stop that follows finishes the road.
        // A session still starting is ended the same way once its start is through.
        captureQueue_.start([recorder = session->recorder] { recorder->stop(); });
    }
    // Emitted for any session, whether or not it is still current.
    emit recordingInterrupted(text);
}

void WhisperRecorder::startDurationTimer()
{
    // Repeats every 100 ms and replaces any earlier timer; the duration counts from the session's
    // start time.
    durationTimer_ = dependencies_.clock->schedule(durationTimerInterval, true, [this] {
        if (session_ && session_->startTime.isValid()) {
            setRecordingDuration(secondsBetween(session_->startTime, dependencies_.clock->now()));
        }
    });
}

void WhisperRecorder::stopLiveTranscriptionTimer()
{
    // Only logs; no timer is held to stop.
    print("🛑 Stopped live transcription timer");
}

void WhisperRecorder::stopRecording(StopCompletion completion)
{
    // Held until finishStart has run for every start in flight.
    if (startsInFlight_ > 0) {
        stopsWhileStarting_.push_back(std::move(completion));
        return;
    }
    print("⏹️ WhisperRecorder: Stopping recording...");
    setIsRecording(false);
    durationTimer_.reset();
    stopLiveTranscriptionTimer();
    // session_ is cleared before the stop sequence takes the session, and a stop with nothing
    // recording completes without one.
    auto session = std::exchange(session_, nullptr);
    if (!session) {
        stopSequence_.completeWithoutRecording(std::move(completion));
        return;
    }
    stopSequence_.stop(session, std::move(completion));
}

void WhisperRecorder::transcribe(const fs::path& file, double audioSeconds, std::function<void(const AttemptOutcome&)> done)
{
    // Built on the main thread: the engine, the preferred language and a new job number are read
    // here, not on the worker.
    const TranscriptionInput input = transcriptionInput(file, audioSeconds);
    const ConsoleLog log = consoleLog();
    runThenPost(
        workers_, poster_,
        [input, log, poster = poster_, recorder = this, stop = shutdown_.get_token()] {
            return transcribeWithAuris(input, log, poster, recorder, stop);
        },
        [this, job = input.job, done = std::move(done)](AttemptOutcome outcome) {
            // Erased before applying, so progress reports that arrive later for this job are
            // ignored.
            openJobs_.erase(job);
            applyAttempt(outcome);
            done(outcome);
        });
}

WhisperRecorder::TranscriptionInput WhisperRecorder::transcriptionInput(const fs::path& file, double audioSeconds)
{
    TranscriptionInput input;
    input.file = file;
    input.engine = engineLoader_.engine();
    input.language = transcriptionLanguage(defaults().stringValue(QLatin1String(preferredTranscriptionLanguageKey)));
    input.audioSeconds = audioSeconds;
    // Job numbers start at 1 and are never reused.
    input.job = ++nextJob_;
    // A retry starts where the attempt before it left the bar.
    openJobs_[input.job] = transcriptionProgress();
    return input;
}

AttemptOutcome WhisperRecorder::transcribeWithAuris(const TranscriptionInput& input, const ConsoleLog& log,
    const std::shared_ptr<MainThreadPoster>& poster, WhisperRecorder* recorder, std::stop_token stop)
{
    const std::uint64_t size = fileSize(input.file);
    log("🗣️ Transcribing with Auris...");
    log("   File: " + input.file.filename().string());
    log("   Size: " + std::to_string(size) + " bytes (" + std::to_string(size / 1024) + " KB)");
    // A negative value means the caller did not know the length, so it is read from the file.
    const double duration = input.audioSeconds >= 0 ? input.audioSeconds : audioSecondsOf(input.file);
    // Only logged: 75 s / 30 gives ceil(2.5) = 3 windows, and a length of 0 still gives 1.
    const auto windows = std::max<long long>(1, static_cast<long long>(std::ceil(duration / progressWindowSeconds)));
    log("🎵 Audio duration: " + fixedText(duration, 1) + "s → " + std::to_string(windows) + " windows");

    if (!input.engine) {
        log("❌ Auris not initialized");
        // Without an engine the attempt fails as not initialized and counts as not transcribed.
        return {QString(), RecordingError::aurisNotInitialized, false};
    }
    log("🌍 Transcribing in language: " + input.language.value_or("auto"));

    const auto start = SteadyClock::now();
    const auto callback = [poster, recorder, job = input.job, duration, start](
                              const auris::TranscriptionProgress& progress) -> std::optional<bool> {
        const double elapsed = secondsSince(start);
        const double fraction = progressFraction(progress, duration, elapsed);
        poster->post([recorder, job, fraction, elapsed] { recorder->applyProgress(job, fraction, elapsed); });
        return true;
    };
    std::vector<auris::TranscriptionResult> results;
    try {
        // The shutdown token goes to the engine so the destructor's stop request can reach a
        // running call.
        results = input.engine->transcribe(input.file.string(), decodingOptions(input.language), callback, stop);
    } catch (const std::exception& error) {
        log(std::string("❌ Auris transcription failed: ") + error.what());
        log("   Error type: " + errorTypeName(error));
        log(std::string("   Error details: ") + error.what());
        // Any exception from the engine becomes a transcription failure with no text.
        return {QString(), RecordingError::transcriptionFailed, false};
    }

    log("📊 Auris result: " + std::to_string(results.size()) + " segments");
    if (results.empty()) {
        log("⚠️  Result is EMPTY!");
    }
    std::string joined;
    // Trimmed segments are joined by single spaces and empty ones are skipped: " Hello ", "" and
    // "world" give "Hello world".
    for (const auto& result : results) {
        const std::string text = trimmedText(result.text);
        if (!text.empty()) {
            joined += (joined.empty() ? "" : " ") + text;
        }
    }
    const QString text = QString::fromStdString(joined);
    const std::string count = std::to_string(characterCount(text));
    log("📊 Concatenated " + std::to_string(results.size()) + " segments into " + count + " chars");
    log("✅ Transcription complete: '" + characterPrefix(text, 100).toStdString() + "...' (length: " + count + ")");
    // Counts as transcribed even when the text is empty.
    return {text, std::nullopt, true};
}

void WhisperRecorder::applyAttempt(const AttemptOutcome& outcome)
{
    if (outcome.error) {
        setError(RecordingError(*outcome.error));
    }
    // The shown transcription is replaced only by a completed attempt, so a failure leaves the
    // previous text in place.
    if (outcome.transcribed) {
        setTranscription(outcome.text);
    }
}

void WhisperRecorder::applyProgress(std::uint64_t job, double fraction, double elapsedSeconds)
{
    // Reports that arrive after their transcription has finished would move the bar backwards, and
    // chunks running side by side report out of order.
    const auto open = openJobs_.find(job);
    if (open == openJobs_.end()) {
        return;
    }
    // The highest fraction so far is kept, so an earlier report arriving late cannot lower the
    // bar.
    open->second = std::max(open->second, fraction);
    setTranscriptionProgress(open->second);
    setTranscriptionETA(timeLeftText(open->second, elapsedSeconds));
}

void WhisperRecorder::transcribeExistingFile(const fs::path& audioURL, TranscribeCompletion completion)
{
    if (engineLoading()) {
        // While the engine is loading, the same call is repeated once loading has finished.
        awaitEngine([this, audioURL, completion = std::move(completion)]() mutable {
            transcribeExistingFile(audioURL, std::move(completion));
        });
        return;
    }
    print("🔄 Transcribing existing file: " + audioURL.filename().string());
    if (!aurisReady()) {
        print("❌ Auris not ready");
        // Posted, so the completion runs later and never inside this call.
        post([completion = std::move(completion)] {
            completion(QString(), std::make_exception_ptr(RecordingError(RecordingError::aurisNotInitialized)));
        });
        return;
    }
    setIsTranscribing(true);
    setTranscriptionProgress(0);
    // Passing -1 makes the worker read the duration from the file.
    transcribe(audioURL, -1, [this, completion = std::move(completion)](const AttemptOutcome& outcome) {
        setIsTranscribing(false);
        // The bar is set to full even when the attempt failed.
        setTranscriptionProgress(1.0);
        if (outcome.error) {
            completion(QString(), std::make_exception_ptr(RecordingError(*outcome.error)));
            return;
        }
        print("✅ Re-transcription complete: " + characterPrefix(outcome.text, 100).toStdString() + "...");
        completion(outcome.text, nullptr);
    });
}

} // namespace parlino
