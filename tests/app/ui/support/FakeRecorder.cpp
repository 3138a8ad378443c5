/*
 * Implements the hand-driven recorder, whose completions never run inside the call that receives
 * them. Start, model switches, redownloads and engine waits post their completion with a
 * zero-delay timer, so it runs on the next event-loop turn. A stop or a file transcription is held
 * until the test calls finishStop or finishTranscription. Meanwhile publishPreprocessing and
 * publishTranscribing set the progress a screen shows. awaitEngine queues its waiters until
 * isInitializingAuris turns false.
 */
#include "FakeRecorder.hpp"

#include <utility>

namespace uitest {

void FakeRecorder::startRecording(StartCompletion completion)
{
    ++startCalls;
    // The exchange makes a set error fail only the next start; later starts succeed.
    std::exception_ptr error = std::exchange(nextStartError, nullptr);
    QTimer::singleShot(0, this, [this, error, completion = std::move(completion)] {
        // On failure no state changes, so the screen still sees the recording that was there
        // before.
        if (!error) {
            setTranscription(QString());
            setRecordingDuration(0);
            setIsRecording(true);
        }
        completion(error);
    });
}

void FakeRecorder::stopRecording(StopCompletion completion)
{
    ++stopCalls;
    // A stop with nothing recording still answers on the next turn, with an empty result, and
    // leaves any pending stop untouched.
    if (!isRecording()) {
        QTimer::singleShot(0, this, [completion = std::move(completion)] { completion(parlino::RecordingResult{}); });
        return;
    }
    setIsRecording(false);
    pendingStop_ = std::move(completion);
}

void FakeRecorder::publishPreprocessing(const QString& status)
{
    setPreprocessingStatus(status);
    setIsPreprocessing(true);
}

void FakeRecorder::publishTranscribing(double progress, const QString& eta)
{
    setIsPreprocessing(false);
    setTranscriptionProgress(progress);
    setTranscriptionETA(eta);
    setIsTranscribing(true);
}

void FakeRecorder::finishStop(const parlino::RecordingResult& result)
{
    setIsPreprocessing(false);
    setTranscription(result.transcription);
    setTranscriptionProgress(1.0);
    setIsTranscribing(false);
    // The completion is taken out before it runs, so it may start a new stop. Without a pending
    // stop, the published state is still updated.
    if (StopCompletion completion = std::exchange(pendingStop_, nullptr)) {
        completion(result);
    }
}

void FakeRecorder::transcribeExistingFile(const std::filesystem::path& audioURL, TranscribeCompletion completion)
{
    transcribedFiles.push_back(audioURL);
    pendingTranscription_ = std::move(completion);
}

void FakeRecorder::finishTranscription(const QString& transcript, std::exception_ptr error)
{
    if (TranscribeCompletion completion = std::exchange(pendingTranscription_, nullptr)) {
        completion(transcript, error);
    }
}

void FakeRecorder::switchModel(const QString& modelId, Completion completion)
{
    switchedModels.push_back(modelId);
    setWhisperModel(modelId);
    if (completion) {
        QTimer::singleShot(0, this, std::move(completion));
    }
}

void FakeRecorder::deleteAndRedownloadModel(Completion completion)
{
    ++deleteCalls;
    if (completion) {
        QTimer::singleShot(0, this, std::move(completion));
    }
}

void FakeRecorder::cancelModelDownload()
{
    // Turning isInitializingAuris off is the change awaitEngine's watcher reacts to.
    ++cancelCalls;
    setModelDownloadCancelled(true);
    setIsInitializingAuris(false);
    setAurisInitProgress(0);
    setAurisReady(false);
}

void FakeRecorder::awaitEngine(Completion completion)
{
    ++awaitEngineCalls;
    // No engine setup under way: the waiter completes on the next turn.
    if (!isInitializingAuris()) {
        QTimer::singleShot(0, this, std::move(completion));
        return;
    }
    engineWaiters_.push_back(std::move(completion));
    // The connection is made once per recorder; later waiters only join the list.
    if (!std::exchange(watchingSetUp_, true)) {
        connect(this, &RecorderService::isInitializingAurisChanged, this, [this] {
            if (!isInitializingAuris()) {
                // The list is emptied before posting, so a waiter that calls awaitEngine again
                // lands in a fresh list rather than in the one being walked.
                for (Completion& waiter : std::exchange(engineWaiters_, {})) {
                    QTimer::singleShot(0, this, std::move(waiter));
                }
            }
        });
    }
}

} // namespace uitest
