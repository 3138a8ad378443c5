/*
 * Carries out an AfterRecording plan against the library, the clipboard, the file system and the
 * dictation helper, and returns the plan's outcome completed by the save's result. carryOut runs
 * the steps in a fixed order: on the window road the clipboard comes first, on the other roads it
 * comes last, after the save, the audio removal and the paste. save never lets an exception out of
 * carryOut; it writes success or the failure's text into the outcome it is handed.
 */
#include "app/dictation/AfterRecordingActions.hpp"

#include "app/dictation/ChosenRecordingOptions.hpp"

#include <exception>
#include <filesystem>

namespace parlino {

AfterRecordingActions::AfterRecordingActions(Services services)
    : services_(std::move(services))
{
}

RecordingOutcome AfterRecordingActions::carryOut(const AfterRecording& plan, const RecordingResult& result)
{
    // Starts from the outcome decide already filled in (copied, pasted, transcript flags); only
    // save changes it here.
    RecordingOutcome outcome = plan.outcome;
    const bool window = plan.road == AfterRecording::Road::window;
    if (plan.keepWithoutTranscript) {
        services_.log(QStringLiteral("💾 Keeping the recording without a transcript: ")
            + QString::fromStdString(result.audioURL->filename().string()));
    }
    // The copy runs here or at the end, never both, so the console lines come in each road's own
    // order.
    if (window) {
        copy(plan, result.transcription);
    }
    if (plan.save) {
        save(plan, result, outcome);
    }
    if (plan.textOnly) {
        services_.log(QStringLiteral("📝 Saved text-only (audio kept for recording entry)"));
    }
    if (plan.removeAudio) {
        std::error_code ignored;
        // A removal error lands in `ignored`, and a missing file makes remove return false; either
        // way nothing is logged. Only the window road logs the deletion.
        if (result.audioURL && std::filesystem::remove(*result.audioURL, ignored) && window) {
            services_.log(QStringLiteral("🗑️ Audio file deleted (text-only mode)"));
        }
    }
    // decide sets paste only on the hotkey road with a transcript; pasteAtCursor puts the text on
    // the clipboard itself before its delayed paste.
    if (plan.paste) {
        services_.dictationHelper.pasteAtCursor(result.transcription);
    }
    if (!window) {
        copy(plan, result.transcription);
    }
    return outcome;
}

void AfterRecordingActions::copy(const AfterRecording& plan, const QString& transcript)
{
    if (!plan.copy) {
        return;
    }
    // replaceText clears the clipboard before setting the text, so nothing held before stays
    // beside it.
    services_.clipboard->replaceText(transcript);
    if (plan.announceCopy) {
        services_.log(plan.road == AfterRecording::Road::window
                ? QStringLiteral("📋 Transcription copied to clipboard")
                : QStringLiteral("📋 Transcription copied to clipboard (hotkey)"));
    }
}

void AfterRecordingActions::save(const AfterRecording& plan, const RecordingResult& result, RecordingOutcome& outcome)
{
    // Read outside the try; it is used only in the window road's log line.
    const RecordingCategory category = ChosenRecordingOptions::category(services_.defaults);
    try {
        const Recording saved = services_.library.saveRecording(result);
        // The category and title the record screen shows go to the recording just saved, found by its id.
        ChosenRecordingOptions::apply(services_.library, services_.defaults, saved);
        if (plan.road == AfterRecording::Road::window) {
            services_.log(QStringLiteral("✅ Recording saved (category: ") + category.rawValue() + QLatin1Char(')'));
        } else if (plan.road == AfterRecording::Road::hotkey) {
            services_.log(QStringLiteral("✅ Recording saved to computer"));
        }
        // Set only after both saveRecording and apply have returned; an exception from apply also
        // ends up as a save failure.
        outcome.saved = true;
    } catch (const std::exception& error) {
        const QString reason = QString::fromUtf8(error.what());
        // Push-to-talk names its trigger in its own line.
        if (plan.road != AfterRecording::Road::pushToTalk) {
            services_.log(QStringLiteral("❌ Save failed: ") + reason);
        }
        // outcome.saved keeps the value the plan gave it; the caller reads saveFailure for the
        // reason.
        outcome.saveFailure = reason;
    }
}

} // namespace parlino
