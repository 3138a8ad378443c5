// Times what stopRecording adds on top of the engine's own transcription for a long recording:
// finishing the file, preprocessing (on and off), the transcription road's own work, naming and
// renaming. The engine is a stand-in that answers at once and measures its own time, which is
// taken off; the microphone is a fake fed in one go, encoded as it arrives like a live one.
// Exit status 1 when a median is over its goal.
#include "app/recorder/WhisperRecorder.hpp"

#include "platform/audio/FakeAudioCapture.hpp"
#include "support/AudioFixtures.hpp"
#include "support/BenchFigures.hpp"
#include "support/RecorderBenchRuns.hpp"

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Converts a steady_clock duration to fractional milliseconds, so 1,500,000 ns gives 1.5.
double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Answers with a fixed sentence and adds up the time it spent.
class InstantTranscriber final : public parlino::SpeechTranscriber {
public:
    // Ignores the audio path and decoding options. It calls the progress callback once with an
    // empty progress value and returns a single result with a fixed sentence. Its own time goes
    // into spentNanoseconds_ so the caller can subtract it from the stop's wall time.
    std::vector<auris::TranscriptionResult> transcribe(const std::string&, const auris::DecodingOptions&,
        const ProgressCallback& callback, std::stop_token) override
    {
        const auto start = Clock::now();
        if (callback) {
            callback(auris::TranscriptionProgress {});
        }
        auris::TranscriptionResult result;
        result.text = "We went through the quarterly budget and agreed on the next steps for the launch.";
        // Adds whole nanoseconds to the atomic counter, which takeSpent reads and zeroes in one
        // exchange.
        spentNanoseconds_ += std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count();
        return {result};
    }
    Clock::duration takeSpent()
    {
        // Returns the time gathered since the last call and resets it to zero in one atomic step,
        // so no addition made between the read and the reset is lost.
        return std::chrono::nanoseconds(spentNanoseconds_.exchange(0));
    }

private:
    std::atomic<long long> spentNanoseconds_ {0};
};

// One recording of `audio` stopped, each stage's time added to `stages`.
void stopOnce(parlino::WhisperRecorder& recorder, platform::FakeAudioCapture& microphone, InstantTranscriber& engine,
    testsupport::TimedLog& log, const std::vector<float>& audio, bool preprocessing, std::map<std::string, std::vector<double>>& stages)
{
    testsupport::startRecordingOrExit(recorder);
    // In parts the fake holds at once, as a live microphone hands them over.
    constexpr std::size_t part = 10 * 16000;
    // Pushes 10 s parts of 160,000 samples at 16 kHz, and the last part may be shorter: 65 s of
    // audio gives six full parts and one of 5 s. Each part is waited on before the next, which
    // keeps the fake's buffer from overflowing.
    for (std::size_t at = 0; at < audio.size(); at += part) {
        microphone.push(std::span(audio).subspan(at, std::min(part, audio.size() - at)));
        microphone.waitUntilDelivered(std::chrono::minutes(5));
    }
    // Clearing the log and draining the engine's counter here means each stage below and the
    // engine time count from the stop only, not from the recording before it.
    log.clear();
    engine.takeSpent();

    std::optional<parlino::RecordingResult> result;
    const auto stopAt = Clock::now();
    // The completion callback fills result, and the wait below turns until it has, so total covers
    // the whole stop through to the finished recording.
    recorder.stopRecording([&](parlino::RecordingResult finished) { result = std::move(finished); });
    testsupport::waitUntil([&] { return result.has_value(); });
    const double total = milliseconds(Clock::now() - stopAt);
    const double engineTime = milliseconds(engine.takeSpent());
    // "added" is the wall time minus the engine's own time: a 120 ms stop with 2 ms spent in the
    // engine records 118.
    stages["added"].push_back(total - engineTime);
    // Each stage is read from the timed log relative to stopAt, by the text of the line the
    // recorder logs at that point.
    const double finished = log.since(stopAt, "📁 Audio file size after stop");
    stages["finish"].push_back(finished);
    // When preprocessing is off, 0 is pushed so that every stage keeps one value per run.
    stages["preprocessing"].push_back(
        preprocessing ? log.since(stopAt, "✅ Audio preprocessed") - log.since(stopAt, "🎧 Preprocessing audio") : 0);
    // From the accepted transcript to the result: scratch removal, title, rename.
    stages["naming"].push_back(log.since(stopAt, "✅ WhisperRecorder: Recording complete") - log.since(stopAt, "✅ Auris success"));
    if (std::getenv("RECORDER_BENCH_LOG")) {
        log.print(stopAt);
    }
    // Removes each run's audio file so repeated runs do not pile up recordings in the temporary
    // folder.
    if (result->audioURL) {
        fs::remove(*result->audioURL);
    }
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 10;
    double seconds = 60;
    // Arguments are read in pairs, and unknown options are skipped. Both values have a floor of 1,
    // so a non-numeric value, which atoi or atof turns into 0, becomes 1.
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        if (option == "--runs") {
            runs = std::max(1, std::atoi(argv[i + 1]));
        } else if (option == "--seconds") {
            seconds = std::max(1.0, std::atof(argv[i + 1]));
        }
    }
    QCoreApplication application(argc, argv);

    fs::path folder;
    try {
        folder = testsupport::makeTemporaryFolder("recorder-bench");
    } catch (const std::exception& error) {
        std::fprintf(stderr, "recorder-stop-bench: %s\n", error.what());
        // Status 2 marks a setup failure, apart from status 1 for a missed goal.
        return 2;
    }
    int status = 0;
    {
        platform::UserDefaults defaults(folder / "parlino.conf");
        auto microphone = std::make_shared<platform::FakeAudioCapture>(
            std::vector<platform::AudioInputDevice> {{1, "mic", "Microphone", true, {16000, 1}}});
        auto engine = std::make_shared<InstantTranscriber>();
        testsupport::TimedLog log;
        parlino::WhisperRecorder::Dependencies dependencies;
        dependencies.captureSource = microphone;
        // Every transcriber request gets the same engine, so its counter covers all transcription
        // done during one stop.
        dependencies.makeTranscriber = [engine](const parlino::TranscriberRequest&, std::stop_token) { return engine; };
        dependencies.clock = std::make_shared<parlino::SystemRecorderClock>();
        dependencies.folders = {folder / "Documents", folder / "cache", folder / "cache" / "tmp"};
        dependencies.log = log.sink();
        parlino::WhisperRecorder recorder(defaults, dependencies);
        testsupport::waitUntil([&] { return recorder.aurisReady(); });

        // With the default 60 s this is 960,000 samples, generated once and reused for every run
        // and both modes.
        const std::vector<float> audio = testsupport::SpeechLikeAudio().next(static_cast<std::size_t>(seconds * 16000));
        std::printf("recorder-stop-bench: %.0f s recordings at 16 kHz, %d runs per mode, median (min - max) in ms\n",
            seconds, runs);
        std::printf("%-16s %10s %22s %12s %14s %12s %8s\n", "preprocessing", "added", "range", "finish file",
            "preprocessing", "naming", "goal");
        // Runs with preprocessing on first, then off, and each mode collects its figures in a
        // fresh stages map.
        for (const bool preprocessing : {true, false}) {
            recorder.setAudioPreprocessingEnabled(preprocessing);
            std::map<std::string, std::vector<double>> stages;
            for (int run = 0; run < runs; ++run) {
                stopOnce(recorder, *microphone, *engine, log, audio, preprocessing, stages);
            }
            const auto& added = stages["added"];
            // The goal is 150 ms with preprocessing and 30 ms without; a median above it prints
            // OVER and makes the exit status 1.
            const double goal = preprocessing ? 150 : 30;
            const double middle = testsupport::median(added);
            char range[64];
            std::snprintf(range, sizeof range, "%.1f - %.1f", *std::min_element(added.begin(), added.end()),
                *std::max_element(added.begin(), added.end()));
            std::printf("%-16s %10.1f %22s %12.1f %14.1f %12.1f %8.0f%s\n", preprocessing ? "on" : "off", middle, range,
                testsupport::median(stages["finish"]), testsupport::median(stages["preprocessing"]),
                testsupport::median(stages["naming"]), goal, middle <= goal ? "" : "  OVER");
            if (middle > goal) {
                status = 1;
            }
        }
    }
    std::error_code ignored;
    // Errors while removing the folder are ignored, so the exit status stays the one the goals
    // set.
    fs::remove_all(folder, ignored);
    return status;
}
