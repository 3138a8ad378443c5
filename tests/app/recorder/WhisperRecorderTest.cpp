/*
 * Drives the recorder end to end through a harness that supplies a manual clock, a fake
 * microphone, a scripted transcriber, a settings store, a log and a temporary folder tree. Each
 * fixture test builds a recorder with makeRecorder, starts it, pushes tone samples, advances the
 * clock and stops it. It then checks the named file, the transcript, the published state sequence
 * and the log. Asynchronous steps are awaited by pumping the Qt event loop with
 * processEventsUntil, so the order of pushes, clock advances and waits matters. The plain tests
 * call the recorder's static rules and ModelFailure::reasonOf directly, without the harness.
 */
#include "RecorderHarness.hpp"

#include "app/recorder/ModelFailure.hpp"
#include "app/recorder/SmartNamingEngine.hpp"
#include "Auris/Core/WhisperError.hpp"
#include "Hub/Repo.hpp"
#include "platform/net/NetError.hpp"
#include "platform/audio/AudioCaptureError.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFileError.hpp"
#include "platform/audio/AudioFileOutput.hpp"
#include "support/FullDiskOutput.hpp"

#include <gmock/gmock.h>

#include <cerrno>
#include <cstring>

using namespace parlino;
using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::processEventsUntil;
using Reply = testsupport::ScriptedTranscriber::Reply;

namespace {

// Reads the whole file as a string, so a test can compare it before and after a later recording
// and show that it was never rewritten.
std::string bytesOf(const std::filesystem::path& path)
{
    return testsupport::readFile(path);
}

// Gets the length from the decoded audio rather than the clock; 48000 frames at 16000 Hz, for
// instance, give 3.0 seconds.
double audioSeconds(const std::filesystem::path& path)
{
    const platform::AudioFile file(path);
    return static_cast<double>(file.length()) / file.processingFormat().sampleRate;
}

} // namespace

// Empty fixture: all members the tests use, such as clock, microphone, transcriber, log, defaults
// and temporary, come from RecorderHarness.
class WhisperRecorderTest : public testsupport::RecorderHarness {};

// Covers the whole successful path with preprocessing on, then a second recording with
// preprocessing off and a fixed language.
TEST_F(WhisperRecorderTest, RecordsPreprocessesTranscribesAndNamesTheFileWithItsStatesInOrder)
{
    auto recorder = makeRecorder();
    // Construction already ran model set-up, so the recorder must report ready and have stored the
    // model name and a UTC timestamp ending in " +0000".
    ASSERT_TRUE(recorder->aurisReady());
    EXPECT_EQ(defaults.stringValue("WHISPER_INIT_MODEL"), QStringLiteral("small"));
    EXPECT_EQ(defaults.stringValue("WHISPER_INIT_TIME"),
        clock->now().toUTC().toString("yyyy-MM-dd HH:mm:ss") + QStringLiteral(" +0000"));
    // Exactly one transcriber request is made at construction, for the small model, downloading
    // under cache/parlino.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].model, "small");
    EXPECT_EQ(requests[0].downloadBase, temporary / "cache" / "parlino");

    testsupport::PublishedStates states(*recorder);
    // start returns an exception_ptr that is null on success, hence ASSERT_FALSE.
    ASSERT_FALSE(start(*recorder));
    EXPECT_TRUE(recorder->isRecording());
    ASSERT_TRUE(recorder->audioFileURL());
    // Before transcription the file carries a provisional recording_<UTC time>.m4a name; it is
    // renamed only after a title is known.
    EXPECT_EQ(recorder->audioFileURL()->filename().string(),
        "recording_" + clock->now().toUTC().toString("yyyy-MM-ddTHH:mm:ssZ").toStdString() + ".m4a");
    // The duration counts up every tenth of a second while recording.
    microphone->push(platform::FakeAudioCapture::tone({16000, 1}, 440, 3 * 16000));
    // Waiting for delivery makes sure the pushed samples reached the recorder before the clock
    // moves, otherwise the file could hold less audio than expected.
    ASSERT_TRUE(microphone->waitUntilDelivered());
    clock->advance(1s);
    // Three seconds of tone were pushed but only one second of clock has passed, so the duration
    // follows the clock, not the sample count.
    EXPECT_DOUBLE_EQ(recorder->recordingDuration(), 1.0);
    clock->advance(2s);
    const RecordingResult result = stop(*recorder);

    ASSERT_TRUE(result.audioURL);
    // The final name joins the clock's date and minute with the generated title, its spaces turned
    // into underscores.
    EXPECT_EQ(*result.audioURL, temporary / "Documents" / "Parlino" / "2025-01-31_1430_Hello_Quick_Test_Of_Recorder.m4a");
    EXPECT_EQ(result.transcription, QStringLiteral("Hello there, this is a quick test of the recorder"));
    EXPECT_EQ(result.generatedTitle, QStringLiteral("Hello Quick Test Of Recorder"));
    EXPECT_DOUBLE_EQ(result.duration, 3.0);
    // The file's own length is checked against the 3 seconds pushed, within 0.15 s rather than
    // exactly.
    EXPECT_NEAR(audioSeconds(*result.audioURL), 3.0, 0.15);
    EXPECT_EQ(documents(), std::vector<std::string> {"2025-01-31_1430_Hello_Quick_Test_Of_Recorder.m4a"});
    // The cleaned copy made for the engine must be deleted once transcription is done.
    EXPECT_TRUE(scratchIsEmpty()) << "the preprocessed file was left behind";

    // The engine heard the cleaned copy, with the language left to detection.
    const auto calls = transcriber->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0].audioExisted);
    // The engine read the preprocessed copy in cache/parlino/tmp, not the file in Documents.
    EXPECT_EQ(std::filesystem::path(calls[0].audioPath).parent_path(), temporary / "cache" / "parlino" / "tmp");
    EXPECT_FALSE(calls[0].options.language);
    EXPECT_TRUE(calls[0].options.detectLanguage);
    EXPECT_EQ(calls[0].options.chunkingStrategy, auris::ChunkingStrategy::vad);
    EXPECT_TRUE(calls[0].options.skipSpecialTokens);

    // inOrder checks that these entries appear in this order among the published states, each
    // matched as a prefix, as the shortened transcription entry shows.
    EXPECT_TRUE(states.inOrder({"isRecording=true", "isRecording=false", "isTranscribing=true",
        "transcriptionProgress=0.05", "isPreprocessing=true", "preprocessingStatus=Preprocessing audio...",
        "preprocessingStatus=Preprocessing complete (", "isPreprocessing=false", "transcription=Hello there",
        "isTranscribing=false", "transcriptionProgress=1"}))
        << states.text();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(recorder->audioFileURL());
    const auto lines = log.lines();
    EXPECT_THAT(lines, Contains("✅ Renamed: 2025-01-31_1430_Hello_Quick_Test_Of_Recorder.m4a"));
    EXPECT_THAT(lines, Contains("🧹 Temp preprocessed file removed"));
    EXPECT_THAT(lines, Contains("🌍 Transcribing in language: auto"));

    // Without preprocessing the recorded file itself is transcribed.
    recorder->setAudioPreprocessingEnabled(false);
    // With a preferred language set, the next decode names it and turns detection off.
    defaults.setString("preferredTranscriptionLanguage", "yue");
    record(*recorder, 1.5);
    const auto second = transcriber->calls().back();
    // With preprocessing off, the engine reads the recorded file in the Documents folder directly.
    EXPECT_EQ(std::filesystem::path(second.audioPath).parent_path(), temporary / "Documents" / "Parlino");
    EXPECT_EQ(second.options.language, "yue");
    EXPECT_FALSE(second.options.detectLanguage);
}

// Shows the retry loop: a hallucinated or empty attempt triggers another, up to three attempts in
// all.
TEST_F(WhisperRecorderTest, RetriesHallucinatedAndEmptyAttemptsAndNamesWhatIsLeft)
{
    auto recorder = makeRecorder();
    recorder->setAudioPreprocessingEnabled(false);

    // The second reply's segments are joined and trimmed: " We will stay tuned " plus "to the
    // market. " gives "We will stay tuned to the market.".
    transcriber->script({Reply {{"Thank you for watching."}}, Reply {{" We will stay tuned ", "to the market. "}}});
    RecordingResult result = record(*recorder, 1);
    EXPECT_EQ(result.transcription, QStringLiteral("We will stay tuned to the market."));
    // The log quotes the rejected text followed by an ellipsis before retrying.
    EXPECT_EQ(log.count("⚠️ Hallucination detected: 'Thank you for watching....' — retrying..."), 1u);
    EXPECT_EQ(log.count("✅ Auris success (attempt 2)"), 1u);

    log.clear();
    // Three replies that are missing, blank or whitespace-only exhaust all three attempts.
    transcriber->script({Reply {}, Reply {{"", "  "}}, Reply {}});
    result = record(*recorder, 1);
    EXPECT_EQ(result.transcription, QString());
    // When nothing was heard the title falls back to "Voice Memo", which also drives the file
    // name.
    EXPECT_EQ(result.generatedTitle, QStringLiteral("Voice Memo"));
    ASSERT_TRUE(result.audioURL);
    EXPECT_EQ(result.audioURL->filename().string(), "2025-01-31_1430_Voice_Memo.m4a");
    EXPECT_EQ(log.count("⚠️ Auris empty (attempt "), 3u);
    EXPECT_EQ(log.count("❌ All 3 transcription attempts failed"), 1u);
    // Five calls: two from the first recording (hallucination, then success) and three from the
    // empty one.
    EXPECT_EQ(transcriber->calls().size(), 5u);
    // A model that heard no speech did its work: the after-recording settings decide.
    EXPECT_FALSE(result.mustBeKept());

    // A failing engine counts as an empty attempt and publishes its error; the recording waits for
    // a re-transcription whatever the settings say.
    transcriber->script({Reply {{}, true}});
    result = record(*recorder, 1);
    EXPECT_EQ(result.transcription, QString());
    EXPECT_TRUE(result.mustBeKept());
    ASSERT_TRUE(recorder->error());
    EXPECT_EQ(recorder->error()->errorCase(), RecordingError::transcriptionFailed);
    // The log names the type of the exception the engine raised.
    EXPECT_THAT(log.lines(), Contains("   Error type: runtime_error"));
}

// Checks name collisions within one minute and that stopping with nothing running changes nothing.
TEST_F(WhisperRecorderTest, SameMinuteRecordingsBothSurviveAndASecondStopDoesNothing)
{
    auto recorder = makeRecorder();
    recorder->setAudioPreprocessingEnabled(false);

    const RecordingResult first = record(*recorder, 1);
    ASSERT_TRUE(first.audioURL);
    const std::string firstBytes = bytesOf(*first.audioURL);
    const RecordingResult second = record(*recorder, 2);
    ASSERT_TRUE(second.audioURL);
    // Both recordings get the same title in the same minute, so the second takes a _2 suffix
    // instead of replacing the first.
    EXPECT_EQ(second.audioURL->filename().string(), "2025-01-31_1430_Hello_Quick_Test_Of_Recorder_2.m4a");
    EXPECT_EQ(bytesOf(*first.audioURL), firstBytes);
    EXPECT_NEAR(audioSeconds(*first.audioURL), 1.0, 0.15);
    EXPECT_NEAR(audioSeconds(*second.audioURL), 2.0, 0.15);
    const std::string secondBytes = bytesOf(*second.audioURL);

    log.clear();
    // A stop with no active recording yields an empty result, logs the missing file and calls no
    // engine.
    const RecordingResult again = stop(*recorder);
    EXPECT_FALSE(again.audioURL);
    EXPECT_EQ(again.transcription, QString());
    EXPECT_FALSE(again.generatedTitle);
    EXPECT_THAT(log.lines(), Contains("❌ No audio file to transcribe"));
    // Still two calls, one per real recording, so the extra stop reached no transcriber.
    EXPECT_EQ(transcriber->calls().size(), 2u);
    EXPECT_EQ(documents().size(), 2u);
    EXPECT_EQ(bytesOf(*first.audioURL), firstBytes);
    EXPECT_EQ(bytesOf(*second.audioURL), secondBytes);
}

// A transcription still running must not touch the path or state of a newer recording.
TEST_F(WhisperRecorderTest, ARecordingStartedDuringTranscriptionKeepsItsOwnFile)
{
    auto recorder = makeRecorder();
    recorder->setAudioPreprocessingEnabled(false);
    // The third field makes the first reply wait until release is called, so the second recording
    // can start while the first is still being transcribed.
    transcriber->script({Reply {{"Title: First memo"}, false, true}, Reply {{"Title: Second memo"}}});

    ASSERT_FALSE(start(*recorder));
    microphone->push(platform::FakeAudioCapture::tone({16000, 1}, 440, 16000));
    ASSERT_TRUE(microphone->waitUntilDelivered());
    clock->advance(1s);
    std::optional<RecordingResult> first;
    recorder->stopRecording([&](RecordingResult result) { first = std::move(result); });
    // processEventsUntil pumps the event loop until the condition holds and reports whether it
    // did.
    ASSERT_TRUE(processEventsUntil([&] { return transcriber->isHolding(); }));

    clock->advance(1s);
    // The second start happens while the first recording is still being transcribed.
    ASSERT_FALSE(start(*recorder));
    const auto running = recorder->audioFileURL();
    ASSERT_TRUE(running);
    microphone->push(platform::FakeAudioCapture::tone({16000, 1}, 440, 16000));
    ASSERT_TRUE(microphone->waitUntilDelivered());

    transcriber->release();
    ASSERT_TRUE(processEventsUntil([&] { return first.has_value(); }));
    EXPECT_EQ(first->audioURL->filename().string(), "2025-01-31_1430_First_memo.m4a");
    // Finishing the first transcription leaves the running recording's path and recording state as
    // they were.
    EXPECT_EQ(recorder->audioFileURL(), running);
    EXPECT_TRUE(recorder->isRecording());

    clock->advance(1s);
    const RecordingResult second = stop(*recorder);
    ASSERT_TRUE(second.audioURL);
    EXPECT_EQ(second.audioURL->filename().string(), "2025-01-31_1430_Second_memo.m4a");
    // The clock advance before the second start does not count; only the one second after it does,
    // so the duration is 1.0.
    EXPECT_DOUBLE_EQ(second.duration, 1.0);
    EXPECT_EQ(documents(), (std::vector<std::string> {"2025-01-31_1430_First_memo.m4a", "2025-01-31_1430_Second_memo.m4a"}));
}

// A start while recording finalizes the running file and opens a new one.
TEST_F(WhisperRecorderTest, AStartOverARunningRecordingEndsItAndKeepsItsFile)
{
    auto recorder = makeRecorder();
    recorder->setAudioPreprocessingEnabled(false);
    ASSERT_FALSE(start(*recorder));
    const auto replaced = recorder->audioFileURL();
    microphone->push(platform::FakeAudioCapture::tone({16000, 1}, 440, 16000));
    ASSERT_TRUE(microphone->waitUntilDelivered());

    // In the same second: the new file gets a name of its own.
    ASSERT_FALSE(start(*recorder));
    const auto running = recorder->audioFileURL();
    ASSERT_TRUE(replaced && running);
    EXPECT_NE(*running, *replaced);
    // Both starts fall in the same second, so the new provisional name is the old stem plus _2.
    EXPECT_EQ(running->stem().string(), replaced->stem().string() + "_2");
    // The replaced file is already closed and playable with its 1 second of audio right after the
    // second start.
    EXPECT_NEAR(audioSeconds(*replaced), 1.0, 0.15);
    microphone->push(platform::FakeAudioCapture::tone({16000, 1}, 440, 2 * 16000));
    ASSERT_TRUE(microphone->waitUntilDelivered());
    clock->advance(2s);
    const RecordingResult result = stop(*recorder);
    ASSERT_TRUE(result.audioURL);
    EXPECT_NEAR(audioSeconds(*result.audioURL), 2.0, 0.15);
    EXPECT_TRUE(std::filesystem::exists(*replaced));
}

TEST_F(WhisperRecorderTest, WithoutAModelTheAudioIsKeptAndWithoutAMicrophoneNothingStarts)
{
    // engineFails makes engine creation fail, so the recorder ends up not ready, not initializing,
    // at zero progress and with aurisNotInitialized published.
    engineFails = true;
    auto recorder = makeRecorder();
    EXPECT_FALSE(recorder->aurisReady());
    EXPECT_FALSE(recorder->isInitializingAuris());
    EXPECT_EQ(recorder->aurisInitProgress(), 0.0);
    ASSERT_TRUE(recorder->error());
    EXPECT_EQ(recorder->error()->errorCase(), RecordingError::aurisNotInitialized);

    // A short file gets one flush wait on the clock before the road goes on.
    ASSERT_FALSE(start(*recorder));
    std::optional<RecordingResult> result;
    recorder->stopRecording([&](RecordingResult finished) { result = std::move(finished); });
    // Nothing was pushed, so the file is tiny and the warning appears first.
    ASSERT_TRUE(processEventsUntil([&] { return log.count("⚠️ Audio file suspiciously small") > 0; }));
    QCoreApplication::processEvents();
    // The result is still held back because the flush wait runs on the manual clock, which has not
    // moved yet.
    EXPECT_FALSE(result);
    clock->advance(500ms);
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
    EXPECT_THAT(log.lines(), Contains("⏩ Model not ready, saving audio without transcription"));
    ASSERT_TRUE(result->audioURL);
    EXPECT_EQ(result->audioURL->filename().string(), "2025-01-31_1430_Voice_Memo.m4a");
    EXPECT_EQ(result->transcription, QString());
    // The only clock movement was the 500 ms flush wait, so the duration is 0.5.
    EXPECT_DOUBLE_EQ(result->duration, 0.5);
    EXPECT_TRUE(transcriber->calls().empty());
    // Kept for a re-transcription whatever the after-recording settings say.
    EXPECT_TRUE(result->transcriptPending);
    EXPECT_TRUE(result->mustBeKept());

    std::exception_ptr failure;
    bool answered = false;
    // Re-transcription without a model answers through the callback with a RecordingError rather
    // than throwing.
    recorder->transcribeExistingFile(*result->audioURL, [&](QString, std::exception_ptr error) {
        failure = error;
        answered = true;
    });
    ASSERT_TRUE(processEventsUntil([&] { return answered; }));
    ASSERT_TRUE(failure);
    try {
        std::rethrow_exception(failure);
    } catch (const RecordingError& error) {
        EXPECT_STREQ(error.what(), "Auris not initialized. Please wait...");
    }

    // No input at all: the microphone counts as refused.
    microphone->setDevices({});
    testsupport::PublishedStates states(*recorder);
    // An empty device list makes start fail, publish a permission error and leave recording off.
    const std::exception_ptr refused = start(*recorder);
    ASSERT_TRUE(refused);
    EXPECT_THROW(std::rethrow_exception(refused), RecordingError);
    EXPECT_THAT(states.events(), Contains("error=Microphone access denied. Enable in Settings."));
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_THAT(log.lines(), Contains("❌ Microphone permission denied"));

    // A microphone that fails to start passes its error on.
    microphone->setDevices({{1, "mic", "Microphone", true, {48000, 2}}});
    microphone->failNextStart("Cannot connect to the sound server");
    const std::exception_ptr broken = start(*recorder);
    ASSERT_TRUE(broken);
    // The capture error comes back unchanged as platform::AudioCaptureError, not as a
    // RecordingError.
    EXPECT_THROW(std::rethrow_exception(broken), platform::AudioCaptureError);
    EXPECT_FALSE(recorder->isRecording());
}

// Re-transcription runs a single attempt on the saved file; a stream failure mid-recording ends
// capture but keeps the audio.
TEST_F(WhisperRecorderTest, ReTranscribesAnExistingFileOnceAndBreaksOffWhenTheMicrophoneDoes)
{
    auto recorder = makeRecorder();
    const RecordingResult saved = record(*recorder, 1);
    ASSERT_TRUE(saved.audioURL);
    // A known hallucination phrase is scripted to show that re-transcription returns it as is.
    transcriber->script({Reply {{"Thanks for watching!"}}});
    testsupport::PublishedStates states(*recorder);
    QString text;
    bool answered = false;
    recorder->transcribeExistingFile(*saved.audioURL, [&](QString transcript, std::exception_ptr error) {
        EXPECT_FALSE(error);
        text = transcript;
        answered = true;
    });
    ASSERT_TRUE(processEventsUntil([&] { return answered; }));
    // One attempt, no hallucination test, no renaming.
    EXPECT_EQ(text, QStringLiteral("Thanks for watching!"));
    EXPECT_TRUE(std::filesystem::exists(*saved.audioURL));
    EXPECT_TRUE(states.inOrder({"isTranscribing=true", "transcriptionProgress=0", "transcription=Thanks for watching!",
        "isTranscribing=false", "transcriptionProgress=1"}))
        << states.text();
    // Preprocessing is on for this recorder, yet the engine read the saved file itself.
    EXPECT_EQ(transcriber->calls().back().audioPath, saved.audioURL->string());

    // A failed re-transcription reaches the caller as the failure it is.
    transcriber->script({Reply {{}, true}});
    std::exception_ptr failure;
    answered = false;
    log.clear();
    recorder->transcribeExistingFile(*saved.audioURL, [&](QString transcript, std::exception_ptr error) {
        failure = error;
        text = transcript;
        answered = true;
    });
    ASSERT_TRUE(processEventsUntil([&] { return answered; }));
    ASSERT_TRUE(failure);
    EXPECT_THROW(std::rethrow_exception(failure), RecordingError);
    EXPECT_EQ(text, QString());
    EXPECT_EQ(log.count("✅ Re-transcription complete"), 0u);
    EXPECT_FALSE(recorder->isTranscribing());

    // A microphone that goes away mid-recording is published as a failed recording and told once;
    // the capture ends, and the audio so far is still saved.
    std::vector<QString> interruptions;
    QObject::connect(recorder.get(), &RecorderService::recordingInterrupted,
        [&](const QString& message) { interruptions.push_back(message); });
    ASSERT_FALSE(start(*recorder));
    microphone->push(platform::FakeAudioCapture::tone({16000, 1}, 440, 16000));
    ASSERT_TRUE(microphone->waitUntilDelivered());
    // The stream error arrives after one second of samples, which must still end up in the saved
    // file.
    microphone->failStream("The input device stopped");
    ASSERT_TRUE(processEventsUntil([&] { return recorder->error() && recorder->error()->errorCase() == RecordingError::recordingFailed; }));
    // Both the interruption signal and the end of capture are awaited, since they may arrive in
    // separate event-loop passes.
    ASSERT_TRUE(processEventsUntil([&] { return !interruptions.empty() && !microphone->isCapturing(); }));
    EXPECT_THAT(log.lines(), Contains("❌ Audio recording failed"));
    // The signal fires exactly once, and its message carries the device's own error text.
    EXPECT_EQ(interruptions, std::vector<QString> {QStringLiteral(
        "Recording stopped: the audio input ended (The input device stopped). What was recorded until then is kept.")});
    clock->advance(1s);
    // A stop after the interruption still finalizes and returns the file with the second recorded
    // before the failure.
    const RecordingResult broken = stop(*recorder);
    ASSERT_TRUE(broken.audioURL);
    EXPECT_NEAR(audioSeconds(*broken.audioURL), 1.0, 0.15);
}

// With a verified model on disk, readiness is reported at once while the engine is built in the
// background; a stop waits for that build.
TEST_F(WhisperRecorderTest, AModelVerifiedAtStartUpLoadsAtOnceAndAStopWaitsForItsEngine)
{
    // A whole model on disk from an earlier launch.
    ml::WhisperModelSet::write(temporary / "cache" / "parlino" / "models" / "aurislabs" / "auris-coreml" / "openai_whisper-small",
        ml::WhisperShape::smallest(), ml::MultiArrayDataType::float16, ml::randomWhisperWeights(7));
    // Engine creation is held until releaseEngineCreation, so the test can act while the load is
    // still running.
    holdEngineCreation();
    auto recorder = makeRecorder();
    EXPECT_THAT(log.lines(), Contains("✅ Model verified - integrity OK!"));
    // The integrity check alone is enough for ready; engine creation has not finished.
    EXPECT_TRUE(recorder->aurisReady());
    // The engine is being made in the background without the screens seeing the model go unready.
    ASSERT_TRUE(processEventsUntil([&] { return engineRequests() == 1; }));
    // Background building does not show as initializing, so screens see no unready period.
    EXPECT_FALSE(recorder->isInitializingAuris());

    testsupport::PublishedStates states(*recorder);
    ASSERT_FALSE(start(*recorder));
    // Starting during the load does not trigger a second load.
    EXPECT_EQ(log.count("🔄 Auris not loaded"), 0u);
    microphone->push(platform::FakeAudioCapture::tone({16000, 1}, 440, 2 * 16000));
    ASSERT_TRUE(microphone->waitUntilDelivered());
    clock->advance(2s);
    std::optional<RecordingResult> result;
    recorder->stopRecording([&](RecordingResult finished) { result = std::move(finished); });
    // The stop waits for the engine instead of saving without transcription, so no result arrives
    // while it is held.
    ASSERT_TRUE(processEventsUntil([&] { return log.count("⏳ Waiting for the model to finish loading...") == 1; }));
    QCoreApplication::processEvents();
    EXPECT_FALSE(result);
    EXPECT_TRUE(recorder->isTranscribing());
    EXPECT_TRUE(recorder->aurisReady());

    releaseEngineCreation();
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value(); }));
    EXPECT_EQ(result->transcription, QStringLiteral("Hello there, this is a quick test of the recorder"));
    // Releasing the engine completes the waiting transcription with the same single engine
    // request.
    EXPECT_EQ(engineRequests(), 1u);
    EXPECT_EQ(log.count("⏩ Model not ready"), 0u);
    EXPECT_FALSE(recorder->isTranscribing());
    // Counts "aurisReady=false" among every state published during the load and stop; there must
    // be none.
    EXPECT_EQ(std::count(states.events().begin(), states.events().end(), "aurisReady=false"), 0) << states.text();

    // When that load fails instead, the waiting recording is kept untranscribed, and so is a
    // re-transcription asked for meanwhile.
    log.clear();
    // engineRequests counts across recorders, so the new recorder's request is the second.
    holdEngineCreation();
    engineFails = true;
    // The first recorder is destroyed before the next is made.
    recorder.reset();
    auto failing = makeRecorder();
    ASSERT_TRUE(processEventsUntil([&] { return engineRequests() == 2; }));
    ASSERT_FALSE(start(*failing));
    microphone->push(platform::FakeAudioCapture::tone({16000, 1}, 440, 16000));
    ASSERT_TRUE(microphone->waitUntilDelivered());
    clock->advance(1s);
    result.reset();
    failing->stopRecording([&](RecordingResult finished) { result = std::move(finished); });
    ASSERT_TRUE(processEventsUntil([&] { return log.count("⏳ Waiting for the model") == 1; }));
    std::exception_ptr failure;
    bool answered = false;
    // A re-transcription asked for while the load is held is queued; it is answered only after the
    // release, with a failure.
    failing->transcribeExistingFile(temporary / "Documents" / "Parlino" / "missing.m4a", [&](QString, std::exception_ptr error) {
        failure = error;
        answered = true;
    });
    QCoreApplication::processEvents();
    EXPECT_FALSE(answered);
    releaseEngineCreation();
    ASSERT_TRUE(processEventsUntil([&] { return result.has_value() && answered; }));
    EXPECT_EQ(result->transcription, QString());
    ASSERT_TRUE(result->audioURL);
    EXPECT_TRUE(std::filesystem::exists(*result->audioURL));
    EXPECT_THAT(log.lines(), Contains("⏩ Model not ready, saving audio without transcription"));
    EXPECT_FALSE(failing->isTranscribing());
    EXPECT_FALSE(failing->aurisReady());
    EXPECT_TRUE(failure);
    // The one call is the first recorder's; the failing recorder made none.
    EXPECT_EQ(transcriber->calls().size(), 1u);

    // A recorder that goes while a load still runs stops it, waits for it, and reports nothing.
    holdEngineCreation();
    auto quitting = makeRecorder();
    ASSERT_TRUE(processEventsUntil([&] { return engineRequests() == 3; }));
    log.clear();
    quitting.reset();
    QCoreApplication::processEvents();
    EXPECT_TRUE(log.lines().empty()) << log.lines().front();
}

// Pure rules that need no recorder or harness.
TEST(WhisperRecorderRules, HallucinationsLanguagesAndProgress)
{
    // Hallucination matching ignores case, surrounding whitespace and the final punctuation, and
    // covers longer closing phrases.
    for (const char* text : {"Thanks for watching!", "Thanks for watching?", "  thank you for watching.  ",
             "Ďakujem za pozornosť.", "Thank you for watching, see you next time!", "STAY TUNED"}) {
        EXPECT_TRUE(WhisperRecorder::isHallucination(QString::fromUtf8(text))) << text;
    }
    // Empty text, bare punctuation, "Thank you" alone and phrases inside longer sentences are not
    // hallucinations.
    for (const char* text : {"", "   \n", "We will stay tuned to the market", "Thanks for watching the kids today",
             "Thank you", "?"}) {
        EXPECT_FALSE(WhisperRecorder::isHallucination(QString::fromUtf8(text))) << text;
    }

    // A region suffix is dropped ("en-US" becomes "en"); two- and three-letter codes the recorder
    // knows pass through, and an empty or unknown code gives no language.
    EXPECT_EQ(WhisperRecorder::transcriptionLanguage("en-US"), "en");
    EXPECT_EQ(WhisperRecorder::transcriptionLanguage("sk"), "sk");
    EXPECT_EQ(WhisperRecorder::transcriptionLanguage("yue"), "yue");
    EXPECT_EQ(WhisperRecorder::transcriptionLanguage("haw"), "haw");
    EXPECT_FALSE(WhisperRecorder::transcriptionLanguage(""));
    EXPECT_FALSE(WhisperRecorder::transcriptionLanguage("xx"));
    // A fixed language turns detection off; the remaining values checked here are the engine
    // defaults kept by decodingOptions.
    const auto options = WhisperRecorder::decodingOptions(std::string("sk"));
    EXPECT_EQ(options.language, "sk");
    EXPECT_FALSE(options.detectLanguage);
    EXPECT_EQ(options.temperatureFallbackCount, 5);
    EXPECT_EQ(options.sampleLength, 224);
    EXPECT_EQ(options.compressionRatioThreshold, 2.4f);
    EXPECT_EQ(options.noSpeechThreshold, 0.6f);
    EXPECT_TRUE(WhisperRecorder::decodingOptions(std::nullopt).detectLanguage);

    // The share comes from the audio decoded, whichever chunk reports it; the window index plays no part.
    auris::TranscriptionProgress step;
    step.windowId = 7;
    step.audioSecondsDone = 15;
    step.audioSecondsTotal = 60;
    // 15 of 60 seconds done gives 0.25; the window id 7 and the 420 passed in do not enter the
    // result.
    EXPECT_DOUBLE_EQ(WhisperRecorder::progressFraction(step, 420, 3), 0.25);
    step.audioSecondsTotal = 0;
    // With no total reported, the second argument stands in as the total: 15 of 30 gives 0.5.
    EXPECT_DOUBLE_EQ(WhisperRecorder::progressFraction(step, 30, 3), 0.5);
    step.audioSecondsDone = 60;
    // 60 of 30 seconds would exceed one, but the share stops at 0.95.
    EXPECT_DOUBLE_EQ(WhisperRecorder::progressFraction(step, 30, 3), 0.95);
    EXPECT_DOUBLE_EQ(WhisperRecorder::progressFraction(auris::TranscriptionProgress {}, 0, 2), 0.2);
    // At 0.5 with 4 the text reads "~4s left"; a fraction as low as 0.05 or a second value of 0.2
    // gives "processing...", and 0.95 gives "almost done".
    EXPECT_EQ(WhisperRecorder::timeLeftText(0.5, 0.2), QStringLiteral("processing..."));
    EXPECT_EQ(WhisperRecorder::timeLeftText(0.05, 4), QStringLiteral("processing..."));
    EXPECT_EQ(WhisperRecorder::timeLeftText(0.5, 4), QStringLiteral("~4s left"));
    EXPECT_EQ(WhisperRecorder::timeLeftText(0.95, 4), QStringLiteral("almost done"));
}

// decodingOptions equals a default-constructed DecodingOptions except for skipSpecialTokens, VAD
// chunking and the language fields.
TEST(WhisperRecorderRules, DecodingKeepsTheEngineDefaultsButForTheTextAndTheChunking)
{
    auris::DecodingOptions expected;
    expected.skipSpecialTokens = true;
    expected.chunkingStrategy = auris::ChunkingStrategy::vad;
    expected.detectLanguage = true;
    EXPECT_EQ(WhisperRecorder::decodingOptions(std::nullopt), expected);

    expected.language = "de";
    expected.detectLanguage = false;
    EXPECT_EQ(WhisperRecorder::decodingOptions(std::string("de")), expected);
}

// reasonOf looks through a nested exception to its cause and sorts it into a few reasons.
TEST(WhisperRecorderRules, ModelFailuresNameTheirCauseInAFewWords)
{
    using Reason = ModelFailure::Reason;
    // Throws the cause, wraps it with throw_with_nested inside a modelsUnavailable error, and
    // returns the combined exception_ptr.
    const auto wrapped = [](auto cause) {
        try {
            try {
                throw cause;
            } catch (...) {
                std::throw_with_nested(auris::WhisperError::modelsUnavailable("Model not found."));
            }
        } catch (...) {
            return std::current_exception();
        }
    };
    // A host that cannot be reached means no connection.
    EXPECT_EQ(ModelFailure::reasonOf(wrapped(platform::NetError(platform::NetError::Code::cannotConnectToHost))),
        Reason::noConnection);
    // HTTP 404 and an authorization demand both count as not found.
    EXPECT_EQ(ModelFailure::reasonOf(wrapped(hub::HubClientError::httpStatusCode(404))), Reason::notFound);
    EXPECT_EQ(ModelFailure::reasonOf(wrapped(hub::HubClientError::authorizationRequired())), Reason::notFound);
    // A full disk is recognized both from a network write error carrying the ENOSPC text and from
    // a filesystem_error with no_space_on_device.
    EXPECT_EQ(ModelFailure::reasonOf(wrapped(platform::NetError(platform::NetError::Code::cannotWriteToFile,
                  std::strerror(ENOSPC)))),
        Reason::noSpace);
    EXPECT_EQ(ModelFailure::reasonOf(wrapped(std::filesystem::filesystem_error(
                  "write", std::make_error_code(std::errc::no_space_on_device)))),
        Reason::noSpace);
    // The wrapper alone means the hub had no such model; an unknown cause says nothing more.
    EXPECT_EQ(ModelFailure::reasonOf(std::make_exception_ptr(auris::WhisperError::modelsUnavailable())), Reason::notFound);
    // A cause of unknown type, or no exception at all, gives other.
    EXPECT_EQ(ModelFailure::reasonOf(wrapped(std::runtime_error("odd"))), Reason::other);
    EXPECT_EQ(ModelFailure::reasonOf(nullptr), Reason::other);
    // reasonText turns the reason into a short phrase for display.
    EXPECT_EQ((ModelFailure {QStringLiteral("small"), Reason::noConnection}).reasonText(),
        QStringLiteral("no connection to the model hub"));
}

TEST_F(WhisperRecorderTest, ANameTakenJustBeforeTheFileIsMadeIsNeverWrittenOver)
{
    // Another program on the same folder makes a file of the very name between the look and the
    // creation: the recording takes the next name.
    std::optional<std::filesystem::path> taken;
    auto with = dependencies();
    // The hook writes a foreign file at the first path it is given and only then creates the
    // output there, so the name is taken between the recorder's check and the file's creation.
    with.audioOutput = [&taken](const std::filesystem::path& path) {
        if (!taken) {
            taken = path;
            testsupport::writeFile(path, "another program's recording");
        }
        return platform::AudioFileOutput::create(path);
    };
    auto recorder = makeRecorder(std::move(with));
    recorder->setAudioPreprocessingEnabled(false);
    const RecordingResult result = record(*recorder, 1);
    ASSERT_TRUE(taken);
    ASSERT_TRUE(result.audioURL);
    // The foreign file keeps its bytes, so creating the output never overwrote it.
    EXPECT_EQ(bytesOf(*taken), "another program's recording");
    EXPECT_NE(*result.audioURL, *taken);
    EXPECT_NEAR(audioSeconds(*result.audioURL), 1.0, 0.15);
    // The recorder moved on to the next free name, the stem plus _2.
    EXPECT_THAT(log.lines(), Contains("📁 Audio file: " + taken->stem().string() + "_2.m4a"));
    // Two documents: the foreign file and the recording.
    EXPECT_EQ(documents().size(), 2u);
}

TEST_F(WhisperRecorderTest, AFullDiskEndsTheRecordingKeepsWhatWasWrittenAndLeavesNoEmptyFile)
{
    // The capacity is shared and atomic so the hook copy sees the later change to 100 bytes when
    // the next output is made.
    auto capacity = std::make_shared<std::atomic<std::int64_t>>(6000);
    auto with = dependencies();
    with.audioOutput = [capacity](const std::filesystem::path& path) {
        // FullDiskOutput stops writing once the given byte capacity is used up.
        return std::make_unique<testsupport::FullDiskOutput>(path, capacity->load());
    };
    auto recorder = makeRecorder(std::move(with));
    ASSERT_TRUE(recorder->aurisReady());

    std::optional<QString> interrupted;
    QObject::connect(recorder.get(), &RecorderService::recordingInterrupted,
        [&](const QString& message) { interrupted = message; });
    ASSERT_FALSE(start(*recorder));
    // Five seconds of tone exceed 6000 bytes, so writing fails partway through.
    microphone->push(platform::FakeAudioCapture::tone({16000, 1}, 440, 5 * 16000));
    ASSERT_TRUE(microphone->waitUntilDelivered());
    ASSERT_TRUE(processEventsUntil([&] { return interrupted.has_value(); }));
    EXPECT_THAT(interrupted->toStdString(), HasSubstr("the audio could not be written (No space left on device)"));
    // The message names the provisional recording_ file in which the partial audio stays.
    EXPECT_THAT(interrupted->toStdString(), HasSubstr("is kept in recording_"));
    EXPECT_EQ(log.count("❌ Recording stopped: the audio could not be written (No space left on device)"), 1u);
    ASSERT_TRUE(recorder->error());
    EXPECT_EQ(recorder->error()->errorCase(), RecordingError::recordingFailed);

    clock->advance(5s);
    const RecordingResult result = stop(*recorder);
    ASSERT_TRUE(result.audioURL);
    // Neither transcribed nor named as if whole; what reached the disk plays.
    EXPECT_TRUE(result.audioURL->filename().string().starts_with("recording_"));
    EXPECT_TRUE(transcriber->calls().empty());
    EXPECT_EQ(result.transcription, QString());
    EXPECT_EQ(result.writeFailure, QStringLiteral("No space left on device"));
    EXPECT_TRUE(result.mustBeKept());
    // The file holds no more than the capacity, and that is still more than half a second of
    // playable audio.
    EXPECT_LE(std::filesystem::file_size(*result.audioURL), 6000u);
    EXPECT_GT(audioSeconds(*result.audioURL), 0.5);
    EXPECT_LT(audioSeconds(*result.audioURL), 4.0);

    // No room even for the header: the start fails and no empty file is left.
    capacity->store(100);
    const auto before = documents();
    const std::exception_ptr refused = start(*recorder);
    ASSERT_TRUE(refused);
    EXPECT_THAT([&] { std::rethrow_exception(refused); },
        ::testing::ThrowsMessage<platform::AudioFileError>(HasSubstr("No space left on device")));
    EXPECT_FALSE(recorder->isRecording());
    // The failed start removed the file it tried to make, so the document list is unchanged.
    EXPECT_EQ(documents(), before);
}
