/*
 * Table-driven tests for AfterRecording::decide. It turns a finished RecordingResult, the three
 * stored after-recording options and the recording's context into a plan of flags and an outcome;
 * the context is the road, whether a speech model is ready and whether our own window is in front.
 * Each case checks every flag, then lets the outcome build its notice: once as if the planned save
 * succeeded, and, where a case expects it, once with a "disk full" failure. A second test reads
 * the options from a fresh configuration file, first unset and then after storing values.
 */
#include "app/dictation/AfterRecording.hpp"

#include "app/dictation/SettingsKeys.hpp"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

using parlino::AfterRecording;
using parlino::RecordingResult;
using Road = AfterRecording::Road;
namespace SettingsKeys = parlino::SettingsKeys;

namespace {

// The result shapes the cases need; resultOf turns each into a RecordingResult.
enum class Transcript { text, empty, pending, pendingWithoutFile, writeFailure };

// Every shape starts with the same audio path; text and writeFailure set a transcription, pending
// only marks the transcript as still to come, and empty leaves the transcription unset.
RecordingResult resultOf(Transcript transcript)
{
    RecordingResult result;
    result.audioURL = std::filesystem::path("/recordings/a.m4a");
    switch (transcript) {
    case Transcript::text: result.transcription = QStringLiteral("hello"); break;
    case Transcript::empty: break;
    case Transcript::pending: result.transcriptPending = true; break;
    case Transcript::pendingWithoutFile:
        result.transcriptPending = true;
        // With no audio path, the "pending without a file" case expects nothing kept or saved,
        // removeAudio set, and the notice "No speech was recognised", as for an empty transcript.
        result.audioURL.reset();
        break;
    case Transcript::writeFailure:
        result.transcription = QStringLiteral("partial");
        // The "half-written file kept" case expects a result like this to be kept and saved
        // although all three settings are off.
        result.writeFailure = QStringLiteral("disk full");
        break;
    }
    return result;
}

// Tail shared by the notices of recordings saved without a transcript.
const QString later = QStringLiteral("Use 'ReTranscribe' button later to add transcription");

} // namespace

TEST(AfterRecording, DecidesEachRoadFromTheResultAndTheSettings)
{
    // The settings braces read copy to clipboard, save to Recordings, save audio file, as the case
    // names bear out: {true, true, false} is "copy and save text only".
    struct Case {
        const char* name;
        Road road;
        AfterRecording::Settings settings;
        Transcript transcript;
        bool modelReady;
        bool ownWindowInFront;
        // Expected: keep, copy, announce, save, text only, remove audio, paste.
        bool keep, copy, announce, save, textOnly, removeAudio, paste;
        // When a save is planned, what the window says once it succeeded, or once it failed with "disk full".
        std::optional<QString> notice;
        // An empty optional means the case checks no failure notice; {} and std::nullopt mean the
        // same here.
        std::optional<QString> noticeAfterFailure;
    };
    // Trace "no model keeps it against the settings": copy is on and save off, but the transcript
    // is pending and no model is ready, so the plan keeps the audio without transcript and saves
    // it, while copy stays off because there is no text. Across the cases, the hotkey road saves
    // even with saving off and copies instead of pasting when our own window is in front;
    // push-to-talk saves only when saving is on or nothing was transcribed.
    const std::vector<Case> cases = {
        {"copy only", Road::window, {true, false, false}, Transcript::text, true, false,
            false, true, true, false, false, true, false, QStringLiteral("Transcript copied to clipboard"), {}},
        {"nothing keeps the text", Road::window, {false, false, true}, Transcript::text, true, false,
            false, false, false, false, false, false, false, std::nullopt, {}},
        {"copy and save text only", Road::window, {true, true, false}, Transcript::text, true, true,
            false, true, true, true, true, false, false,
            QStringLiteral("Transcript copied to clipboard and saved to Recordings"),
            QStringLiteral("The recording could not be saved: disk full. The transcript is on the clipboard")},
        {"save with audio", Road::window, {false, true, true}, Transcript::text, true, false,
            false, false, false, true, false, false, false, QStringLiteral("Transcript saved to Recordings"),
            std::nullopt},
        {"empty transcript is not copied", Road::window, {true, false, false}, Transcript::empty, true, false,
            false, false, false, false, false, true, false, QStringLiteral("No speech was recognised"), {}},
        {"empty transcript saved", Road::window, {true, true, true}, Transcript::empty, true, false,
            false, false, false, true, false, false, false, QStringLiteral("Saved to Recordings. No speech was recognised"),
            QStringLiteral("The recording could not be saved: disk full")},
        {"no model keeps it against the settings", Road::window, {true, false, false}, Transcript::pending, false, false,
            true, false, false, true, false, false, false,
            QStringLiteral("No speech model is ready yet: saved without transcript. ") + later,
            QStringLiteral("The recording could not be saved: disk full")},
        {"failed engine keeps it", Road::window, {false, false, false}, Transcript::pending, true, false,
            true, false, false, true, false, false, false, QStringLiteral("Saved without transcript. ") + later, {}},
        {"pending without a file", Road::window, {false, false, false}, Transcript::pendingWithoutFile, true, false,
            false, false, false, false, false, true, false, QStringLiteral("No speech was recognised"), {}},
        {"half-written file kept", Road::window, {false, false, false}, Transcript::writeFailure, true, false,
            true, false, false, true, false, false, false, QStringLiteral("Transcript saved to Recordings"), {}},
        {"hotkey pastes", Road::hotkey, {false, false, false}, Transcript::text, true, false,
            false, false, false, true, false, false, true, QStringLiteral("Transcript pasted and saved to Recordings"),
            std::nullopt},
        {"hotkey pastes and copies", Road::hotkey, {true, false, false}, Transcript::text, true, false,
            false, true, true, true, false, false, true,
            QStringLiteral("Transcript pasted, copied to clipboard and saved to Recordings"),
            QStringLiteral("The recording could not be saved: disk full. The transcript is on the clipboard")},
        {"hotkey in own window copies quietly", Road::hotkey, {false, false, false}, Transcript::text, true, true,
            false, true, false, true, false, false, false,
            QStringLiteral("Transcript copied to clipboard and saved to Recordings"), {}},
        {"hotkey in own window copies", Road::hotkey, {true, true, true}, Transcript::text, true, true,
            false, true, true, true, false, false, false,
            QStringLiteral("Transcript copied to clipboard and saved to Recordings"), {}},
        {"hotkey saves an empty transcript and never removes", Road::hotkey, {true, false, false}, Transcript::empty,
            true, false, false, false, false, true, false, false, false,
            QStringLiteral("Saved to Recordings. No speech was recognised"), {}},
        {"push-to-talk files nothing by default", Road::pushToTalk, {true, false, false}, Transcript::text, true, false,
            false, false, false, false, false, true, false, std::nullopt, {}},
        {"push-to-talk keeps the audio as set", Road::pushToTalk, {false, false, true}, Transcript::text, true, true,
            false, false, false, false, false, false, false, std::nullopt, {}},
        {"push-to-talk saves as set", Road::pushToTalk, {false, true, false}, Transcript::text, true, false,
            false, false, false, true, false, false, false, QStringLiteral("Transcript saved to Recordings"), {}},
        {"push-to-talk keeps what was not transcribed", Road::pushToTalk, {false, false, false}, Transcript::pending,
            true, false, false, false, false, true, false, false, false,
            QStringLiteral("Saved without transcript. ") + later, {}},
        {"hotkey without a model", Road::hotkey, {true, false, false}, Transcript::pending, false, false,
            false, false, false, true, false, false, false,
            QStringLiteral("No speech model is ready yet: saved without transcript. ") + later, {}},
    };
    for (const Case& c : cases) {
        // Names the failing case in gtest's output, since all cases share one test.
        SCOPED_TRACE(c.name);
        // The third argument is the context: road, model readiness and whether our own window is
        // in front.
        const AfterRecording plan
            = AfterRecording::decide(resultOf(c.transcript), c.settings, {c.road, c.modelReady, c.ownWindowInFront});
        EXPECT_EQ(plan.road, c.road);
        EXPECT_EQ(plan.keepWithoutTranscript, c.keep);
        EXPECT_EQ(plan.copy, c.copy);
        EXPECT_EQ(plan.announceCopy, c.announce);
        EXPECT_EQ(plan.save, c.save);
        EXPECT_EQ(plan.textOnly, c.textOnly);
        EXPECT_EQ(plan.removeAudio, c.removeAudio);
        EXPECT_EQ(plan.paste, c.paste);
        // The outcome's copied and pasted flags must match the plan's, and modelMissing is the
        // inverse of modelReady.
        EXPECT_EQ(plan.outcome.copied, c.copy);
        EXPECT_EQ(plan.outcome.pasted, c.paste);
        EXPECT_EQ(plan.outcome.modelMissing, !c.modelReady);

        // The plan's outcome has not been told of a save; setting saved to the planned value
        // models a save that succeeded.
        auto outcome = plan.outcome;
        outcome.saved = plan.save;
        const auto notice = outcome.notice();
        // A missing notice compares equal to an expected nullopt, so cases without a notice check
        // that none is produced.
        EXPECT_EQ(notice ? std::optional(notice->text) : std::nullopt, c.notice);
        if (c.noticeAfterFailure) {
            // Starts from the unsaved outcome and adds only the failure text; the dereference
            // requires notice() to produce a notice whenever a failure text is set.
            auto failed = plan.outcome;
            failed.saveFailure = QStringLiteral("disk full");
            EXPECT_EQ(failed.notice()->text, *c.noticeAfterFailure);
        }
    }
}

TEST(AfterRecording, SettingsReadTheStoredOptionsOrTheirDefaults)
{
    // A fresh temporary folder makes the configuration file start with no stored options, so read
    // must fall back to the SettingsKeys defaults.
    QTemporaryDir folder;
    platform::UserDefaults defaults(std::filesystem::path(folder.path().toStdString()) / "parlino.conf");
    const auto unset = AfterRecording::Settings::read(defaults);
    EXPECT_EQ(unset.copyToClipboard, SettingsKeys::copyToClipboardAfterRecordingDefault);
    EXPECT_EQ(unset.saveToRecordings, SettingsKeys::saveToRecordingsDefault);
    EXPECT_EQ(unset.saveAudioFile, SettingsKeys::saveAudioFileDefault);

    // Values written through the same keys must come back from read, whatever the defaults are.
    defaults.setBool(QString::fromLatin1(SettingsKeys::copyToClipboardAfterRecording), false);
    defaults.setBool(QString::fromLatin1(SettingsKeys::saveToRecordings), true);
    defaults.setBool(QString::fromLatin1(SettingsKeys::saveAudioFile), true);
    const auto stored = AfterRecording::Settings::read(defaults);
    EXPECT_FALSE(stored.copyToClipboard);
    EXPECT_TRUE(stored.saveToRecordings);
    EXPECT_TRUE(stored.saveAudioFile);
}
