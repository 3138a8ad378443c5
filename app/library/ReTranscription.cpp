/*
 * Runs a saved recording through the engine once more. `start` queues `begin`, which transcribes
 * at once if the engine is ready; otherwise it waits on three things: a 30-second deadline, the
 * recorder's queued state-change signals, and `awaitEngine`. `waitOver_` is shared by all of them,
 * so `transcribe` or a give-up ends the wait only once. `takeResult` stores the text through the
 * library, and `end` emits `finished` and schedules the run's own deletion.
 */
#include "app/library/ReTranscription.hpp"

#include "app/library/ConsoleLine.hpp"
#include "app/library/LibraryService.hpp"
#include "app/recorder/RecorderService.hpp"
#include "app/recorder/RecorderText.hpp"

#include <QPointer>

namespace parlino {

namespace {

constexpr std::size_t previewLength = 100;

// Always appends "...", even when the text is shorter than 100 characters.
QString preview(const QString& text)
{
    return characterPrefix(text, previewLength) + QStringLiteral("...");
}

} // namespace

ReTranscription* ReTranscription::start(
    RecorderService& recorder, LibraryService& library, Clock& timer, Print print, Recording recording)
{
    print(QStringLiteral("🔄 Re-transcribing recording: ") + recording.title);
    print(QStringLiteral("   Audio file: ") + QString::fromStdString(recording.audioURL.filename().string()));
    print(QStringLiteral("   Current transcription length: %1 chars").arg(characterCount(recording.transcription)));
    auto* run = new ReTranscription(recorder, library, timer, std::move(print), std::move(recording));
    // Queued so the caller can connect to `waiting` and `finished` on the returned pointer before
    // `begin` can emit either of them.
    QMetaObject::invokeMethod(run, [run] { run->begin(); }, Qt::QueuedConnection);
    return run;
}

// Owned by the library so that a run the engine never answers goes with it.
ReTranscription::ReTranscription(
    RecorderService& recorder, LibraryService& library, Clock& timer, Print print, Recording recording)
    : QObject(&library)
    , recorder_(recorder)
    , library_(library)
    , timer_(timer)
    , print_(std::move(print))
    , recording_(std::move(recording))
{
}

void ReTranscription::begin()
{
    print_(QStringLiteral("🎤 Using WhisperRecorder.shared"));
    const bool ready = recorder_.aurisReady();
    print_(QStringLiteral("   Auris ready: ") + (ready ? QStringLiteral("true") : QStringLiteral("false")));
    if (ready) {
        // Set before transcribing so that the deadline and any later look do nothing.
        waitOver_ = true;
        transcribe();
        return;
    }
    if (giveUpWithoutModel()) {
        return;
    }
    emit waiting(recorder_.isInitializingAuris()
            ? QStringLiteral("Waiting for the speech model to finish downloading...")
            : QStringLiteral("Waiting for the speech model to load..."));
    print_(QStringLiteral("⏳ Waiting for Auris to initialize..."));
    waitStarted_ = timer_.now();
    // After 30 seconds `reachDeadline` runs, unless `waitOver_` has been set by then.
    timer_.schedule(readinessDeadline, this, [this] { reachDeadline(); });
    // Queued: the recorder is still inside its own state change when it tells of it.
    for (const auto change : {&RecorderService::aurisReadyChanged, &RecorderService::isInitializingAurisChanged,
             &RecorderService::modelFailureChanged, &RecorderService::modelDownloadCancelledChanged}) {
        connect(&recorder_, change, this, &ReTranscription::look, Qt::QueuedConnection);
    }
    // A first look at once: it can give up or hand the wait to `awaitEngine` without waiting for a
    // state change.
    look();
}

void ReTranscription::look()
{
    // A queued signal or an `awaitEngine` callback can arrive after the wait has ended; this check
    // keeps the run from transcribing twice.
    if (waitOver_) {
        return;
    }
    if (recorder_.aurisReady()) {
        waitOver_ = true;
        const auto waited = std::chrono::duration_cast<std::chrono::seconds>(timer_.now() - waitStarted_);
        // Readiness is only reported while still inside the deadline; if the engine was ready
        // after 12 s, this prints "ready after 12s".
        if (waited < readinessDeadline) {
            print_(QStringLiteral("✅ Auris ready after %1s").arg(waited.count()));
        }
        transcribe();
        return;
    }
    if (giveUpWithoutModel()) {
        return;
    }
    // Only an engine on its way can be waited for; otherwise the next state change brings a look.
    if (recorder_.isInitializingAuris() && !awaitingEngine_) {
        awaitingEngine_ = true;
        // `awaitingEngine_` keeps a second callback from being registered while one is pending;
        // the QPointer drops the callback if the run is already gone.
        recorder_.awaitEngine([self = QPointer(this)] {
            if (self) {
                self->awaitingEngine_ = false;
                self->look();
            }
        });
    }
}

void ReTranscription::reachDeadline()
{
    if (waitOver_) {
        return;
    }
    waitOver_ = true;
    // Readiness may already hold while its queued signal is still undelivered, so the deadline
    // checks once more before it gives up.
    if (recorder_.aurisReady()) {
        transcribe();
        return;
    }
    print_(QStringLiteral("❌ FATAL: Auris not ready after 30s"));
    end(Outcome::notReady, QStringLiteral("The speech model is still not ready. Use ReTranscribe again once it is"));
}

bool ReTranscription::giveUpWithoutModel()
{
    // A model that failed or whose download was cancelled is not on its way: waiting would only
    // show a busy button for the rest of half a minute.
    if (recorder_.aurisReady() || recorder_.isInitializingAuris()
        || (!recorder_.modelFailure() && !recorder_.modelDownloadCancelled())) {
        return false;
    }
    waitOver_ = true;
    print_(QStringLiteral("❌ FATAL: Auris not ready (no speech model is loading)"));
    QString why = QStringLiteral("Cannot transcribe: no speech model is ready");
    if (recorder_.modelFailure()) {
        why += QStringLiteral(" (") + recorder_.modelFailure()->reasonText() + QLatin1Char(')');
    }
    end(Outcome::noModel, why + QStringLiteral(". Get one in Settings, then use ReTranscribe again"));
    return true;
}

void ReTranscription::transcribe()
{
    print_(QStringLiteral("🎯 Starting transcription..."));
    recorder_.transcribeExistingFile(
        recording_.audioURL, [self = QPointer(this)](const QString& text, std::exception_ptr error) {
            if (self) {
                self->takeResult(text, error);
            }
        });
}

void ReTranscription::takeResult(const QString& text, std::exception_ptr error)
{
    if (error) {
        fail(describe(error));
        return;
    }
    print_(QStringLiteral("📝 Transcription result: %1 chars").arg(characterCount(text)));
    print_(QStringLiteral("   Preview: ") + preview(text));
    // An empty result keeps the stored transcript unchanged, and the run ends as `emptyResult`,
    // not as a failure.
    if (text.isEmpty()) {
        print_(QStringLiteral("❌ FATAL: Empty transcription returned"));
        end(Outcome::emptyResult, QStringLiteral("No speech was recognised; the transcript was left as it was"));
        return;
    }
    print_(QStringLiteral("💾 Updating RecordingsManager..."));
    try {
        // A thrown failure here is reported through `fail`, in the same way as an engine error.
        library_.updateTranscription(recording_, text);
    } catch (const std::exception& failure) {
        fail(describe(failure));
        return;
    }
    print_(QStringLiteral("✅ Re-transcription completed successfully!"));
    print_(QStringLiteral("   New transcription: ") + preview(text));
    end(Outcome::stored);
}

void ReTranscription::fail(const QString& description)
{
    print_(QStringLiteral("❌ Re-transcription failed with error:"));
    print_(QStringLiteral("   Error: ") + description);
    print_(QStringLiteral("   Localized: ") + description);
    end(Outcome::failed, QStringLiteral("Re-transcription failed: ") + description);
}

void ReTranscription::end(Outcome outcome, const QString& notice)
{
    emit finished(outcome, notice);
    // The deletion is deferred, so the run is only deleted after the handlers of `finished` have
    // returned.
    deleteLater();
}

} // namespace parlino
