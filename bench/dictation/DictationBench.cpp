// dictation-bench: the wait after a dictation, from the release of the trigger key to the text on
// the clipboard, through the real road: the trigger manager, the recorder (end of capture, flush,
// preprocessing, transcription with the Auris engine, naming) and the paste helper's clipboard.
// See README.md.
//
//   dictation-bench [--presets tiny,base,small] [--runs N] [--keep]

#include "app/dictation/DictationHelper.hpp"
#include "app/dictation/GlobeDictationManager.hpp"
#include "app/dictation/support/FakeInputs.hpp"
#include "app/main/ScriptedWhisperWeights.hpp"
#include "app/recorder/AurisTranscriber.hpp"
#include "app/recorder/WhisperRecorder.hpp"
#include "app/ui/support/FakeLibrary.hpp"

#include "Auris/Engine/Auris.hpp"
#include "Hub/HubApi.hpp"
#include "platform/audio/FakeAudioCapture.hpp"
#include "support/AudioFixtures.hpp"
#include "support/BenchFigures.hpp"
#include "support/RecorderBenchRuns.hpp"
#include "tools/make-model/WhisperTokenizerFiles.hpp"

#include <QGuiApplication>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// A dictation: its length, the tokens its windows end at (the prompt counted), and the seconds of
// speech before the microphone goes digitally silent (muted), 0 for none.
struct Case {
    double seconds;
    int tokens;
    double mutedAfter = 0;

    std::string name() const
    {
        char text[64];
        std::snprintf(text, sizeof text, "%.0f s dictation", seconds);
        return mutedAfter > 0 ? text + std::string(" muted after ") + std::to_string(static_cast<int>(mutedAfter)) + " s" : text;
    }
    // What the microphone hands over at 16 kHz.
    std::vector<float> audio() const
    {
        std::vector<float> samples = testsupport::SpeechLikeAudio().next(static_cast<std::size_t>(seconds * 16000));
        if (mutedAfter > 0) {
            std::fill(samples.begin() + static_cast<std::ptrdiff_t>(mutedAfter * 16000), samples.end(), 0.0f);
        }
        return samples;
    }
};
const std::vector<Case> cases {{5, 15}, {20, 60}, {20, 60, 5}};

// The model's ids: <|endoftext|>, <|en|>, <|transcribe|>, <|0.00|>; timestamps step by 20 ms.
constexpr int endOfText = 50257;
constexpr int english = 50259;
constexpr int transcribeTask = 50359;
constexpr int firstTimestamp = 50364;

// What the model writes in every window, `tokens` tokens in all: the prompt, a timestamp, distinct
// text tokens, the window's last timestamp (30 s, so the window takes all of the audio) and the end.
std::vector<int> script(int tokens)
{
    std::vector<int> predicted {english, transcribeTask, firstTimestamp};
    for (int i = 0; static_cast<int>(predicted.size()) < tokens - 3; ++i) {
        predicted.push_back(1000 + 37 * i);
    }
    predicted.push_back(firstTimestamp + 1500);
    predicted.push_back(endOfText);
    return predicted;
}

// The engine, keeping the timings of its last transcription.
class TimedTranscriber final : public parlino::SpeechTranscriber {
public:
    explicit TimedTranscriber(std::shared_ptr<parlino::SpeechTranscriber> engine)
        : engine_(std::move(engine))
    {
    }
    std::vector<auris::TranscriptionResult> transcribe(const std::string& audioPath, const auris::DecodingOptions& options,
        const ProgressCallback& callback, std::stop_token stop) override
    {
        auto results = engine_->transcribe(audioPath, options, callback, std::move(stop));
        std::lock_guard lock(mutex_);
        timings_ = results.empty() ? auris::TranscriptionTimings {} : results.front().timings;
        return results;
    }
    auris::TranscriptionTimings timings() const
    {
        std::lock_guard lock(mutex_);
        return timings_;
    }

private:
    std::shared_ptr<parlino::SpeechTranscriber> engine_;
    mutable std::mutex mutex_;
    auris::TranscriptionTimings timings_;
};

// The desktop clipboard, noting when the text arrives.
class TimedClipboard final : public parlino::Clipboard {
public:
    void clearContents() override { desktop_.clearContents(); }
    void setText(const QString& text) override
    {
        desktop_.setText(text);
        setAt = Clock::now();
    }
    QString text() const override { return desktop_.text(); }

    std::optional<Clock::time_point> setAt;

private:
    parlino::SystemClipboard desktop_;
};

// One dictation's stages in milliseconds.
struct Stages {
    double capture = 0, flush = 0, preprocessing = 0, audio = 0, mel = 0, encoder = 0, decoder = 0, naming = 0, handOver = 0,
           other = 0, total = 0, floor = 0, step = 0;
};

const std::vector<std::pair<const char*, double Stages::*>> columns {{"capture", &Stages::capture}, {"flush", &Stages::flush},
    {"prep", &Stages::preprocessing}, {"audio", &Stages::audio}, {"mel", &Stages::mel}, {"encoder", &Stages::encoder},
    {"decoder", &Stages::decoder}, {"naming", &Stages::naming}, {"paste", &Stages::handOver}, {"other", &Stages::other}, {"total", &Stages::total},
    {"floor", &Stages::floor}, {"step", &Stages::step}};

void printRow(const char* label, const Stages& stages)
{
    std::printf("  %-18s", label);
    for (const auto& [name, field] : columns) {
        std::printf(field == &Stages::step ? " %8.2f" : " %8.1f", stages.*field);
    }
    std::printf(" %8.2f\n", stages.total / stages.floor);
}

// The median of every stage on its own.
Stages medians(const std::vector<Stages>& runs)
{
    Stages middle;
    for (const auto& [name, field] : columns) {
        std::vector<double> values;
        for (const Stages& run : runs) {
            values.push_back(run.*field);
        }
        std::sort(values.begin(), values.end());
        middle.*field = values[values.size() / 2];
    }
    return middle;
}

std::string modelFolderName(const std::string& preset)
{
    return "openai_whisper-" + preset;
}

// The model and its tokenizer where the recorder's engine finds them, under `base`.
int writeModel(const fs::path& base, const std::string& preset, const Case& dictation)
{
    const auto shape = ml::WhisperShape::preset(preset);
    ml::WhisperModelSet::write(base / "models" / auris::Auris::defaultModelRepo / modelFolderName(preset), shape,
        ml::MultiArrayDataType::float16, testsupport::scriptedWhisperWeights(shape, script(dictation.tokens), 1));
    ml::WhisperTokenizerFiles {.vocabularySize = shape.vocabularySize}.write(base / "models/openai" / ("whisper-" + preset));
    return 0;
}

// The engine logs every token at debug level, as the recorder asks it to: into a file, shown when
// a run fails.
class EngineLog {
public:
    explicit EngineLog(fs::path file)
        : file_(std::move(file))
        , saved_(::dup(STDERR_FILENO))
    {
        std::fflush(stderr);
        const int descriptor = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        ::dup2(descriptor, STDERR_FILENO);
        ::close(descriptor);
    }
    ~EngineLog()
    {
        std::fflush(stderr);
        ::dup2(saved_, STDERR_FILENO);
        ::close(saved_);
    }
    // Its last lines on the real standard error.
    void show(std::size_t lines) const
    {
        std::ifstream in(file_);
        std::vector<std::string> last;
        for (std::string line; std::getline(in, line);) {
            last.push_back(line);
        }
        const std::size_t from = last.size() > lines ? last.size() - lines : 0;
        for (std::size_t i = from; i < last.size(); ++i) {
            const std::string text = last[i] + "\n";
            [[maybe_unused]] const auto written = ::write(saved_, text.data(), text.size());
        }
    }

private:
    fs::path file_;
    int saved_;
};

// A case's heading, its first dictation and the medians of the warm ones.
void printCase(const std::string& preset, const Case& dictation, double steps, double loadTime, const std::vector<Stages>& runsDone)
{
    std::printf("%s, %s, windows ending at token %d: %.0f decoder steps; engine loaded in %.0f ms\n", preset.c_str(),
        dictation.name().c_str(), dictation.tokens, steps, loadTime);
    printRow("first", runsDone.front());
    const std::vector<Stages> warm(runsDone.begin() + 1, runsDone.end());
    char label[32];
    std::snprintf(label, sizeof label, "warm (median of %zu)", warm.size());
    printRow(label, medians(warm));
    std::fflush(stdout);
}

// The audio in parts as a live microphone hands them over; all of it has arrived on return.
void speak(platform::FakeAudioCapture& microphone, std::span<const float> audio)
{
    constexpr std::size_t part = 16000 / 10;
    for (std::size_t at = 0; at < audio.size(); at += part) {
        microphone.push(audio.subspan(at, std::min(part, audio.size() - at)));
    }
    microphone.waitUntilDelivered(std::chrono::minutes(1));
}

// A dictation's stages from the recorder's log lines after the release, the engine's own timings
// and the moment the text reached the clipboard.
Stages stagesOf(const testsupport::TimedLog& log, Clock::time_point release, Clock::time_point pasted,
    const auris::TranscriptionTimings& timings)
{
    const auto at = [&](const std::string& prefix) { return log.since(release, prefix); };
    Stages stages;
    stages.capture = at("📁 Audio file size after stop");
    stages.flush = at("🎤 Transcribing with Auris") - stages.capture;
    stages.preprocessing = at("✅ Audio preprocessed") - at("🎧 Preprocessing audio");
    stages.audio = (timings.audioLoading + timings.audioProcessing) * 1e3;
    stages.mel = timings.logmels * 1e3;
    stages.encoder = timings.encoding * 1e3;
    // The engine's pipeline beyond the mel and the encoder: the token loop and the windows around it.
    stages.decoder = (timings.fullPipeline - timings.audioProcessing - timings.logmels - timings.encoding) * 1e3;
    stages.naming = at("✅ WhisperRecorder: Recording complete") - at("✅ Auris success");
    stages.total = milliseconds(pasted - release);
    stages.handOver = stages.total - at("✅ WhisperRecorder: Recording complete");
    stages.other = stages.total - stages.capture - stages.flush - stages.preprocessing - stages.audio - stages.mel - stages.encoder
        - stages.decoder - stages.naming - stages.handOver;
    stages.floor = (timings.encoding + timings.decodingPredictions) * 1e3;
    stages.step = timings.decodingPredictions * 1e3 / std::max(1.0, timings.totalDecodingLoops);
    return stages;
}

int dictate(int argc, char** argv, const fs::path& folder, const std::string& preset, const Case& dictation, int runs)
{
    const EngineLog engineLog(folder / "engine.log");
    const auto fail = [&](const char* what) {
        engineLog.show(30);
        const std::string text = std::string("dictation-bench: ") + what + "\n";
        [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, text.data(), text.size());
        return 1;
    };
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication application(argc, argv);
    platform::UserDefaults defaults(folder / "parlino.conf");
    defaults.setString(QStringLiteral("whisperModel"), QString::fromStdString(preset));
    defaults.setString(QLatin1String(parlino::RecorderService::preferredTranscriptionLanguageKey), QStringLiteral("en"));

    auto microphone = std::make_shared<platform::FakeAudioCapture>(
        std::vector<platform::AudioInputDevice> {{1, "mic", "Microphone", true, {16000, 1}}});
    std::shared_ptr<TimedTranscriber> engine;
    testsupport::TimedLog log;
    parlino::WhisperRecorder::Dependencies dependencies;
    dependencies.captureSource = microphone;
    dependencies.makeTranscriber = [&engine](const parlino::TranscriberRequest& request, std::stop_token stop) {
        engine = std::make_shared<TimedTranscriber>(parlino::AurisTranscriber::create(request, std::move(stop)));
        return engine;
    };
    dependencies.clock = std::make_shared<parlino::SystemRecorderClock>();
    dependencies.folders = {folder / "Documents", folder / "cache", folder / "cache" / "tmp"};
    dependencies.log = log.sink();
    parlino::WhisperRecorder recorder(defaults, dependencies);

    parlino::SystemClock clock;
    TimedClipboard clipboard;
    dictationtest::FakePasteInput paste(clock);
    dictationtest::FakeSoundPlayer sounds;
    const parlino::LogSink quiet = [](const QString&) {};
    parlino::DictationHelper helper({defaults, clipboard, paste, sounds, clock, quiet});
    uitest::FakeLibrary library(folder / "Documents");
    dictationtest::FakeTriggerInput keys;
    parlino::GlobeDictationManager manager({defaults, recorder, library, helper, keys, clock, quiet});

    const auto loadStart = Clock::now();
    testsupport::waitUntil([&] { return log.has("✅ Auris initialized with model") || log.has("❌ Auris initialization failed"); });
    if (!recorder.aurisReady() || log.has("❌ Auris initialization failed")) {
        return fail("the engine did not load");
    }
    const double loadTime = milliseconds(Clock::now() - loadStart);

    const std::vector<float> audio = dictation.audio();
    std::vector<Stages> runsDone;
    double steps = 0;
    for (int run = 0; run <= runs; ++run) {
        manager.startDictation(parlino::GlobeDictationService::Trigger::globe);
        testsupport::waitUntil([&] { return recorder.isRecording(); });
        speak(*microphone, audio);
        testsupport::waitUntil([&] { return recorder.recordingDuration() >= dictation.seconds; });
        log.clear();
        clipboard.setAt.reset();

        const auto release = Clock::now();
        manager.stopDictation(parlino::GlobeDictationService::Trigger::globe, dictation.seconds, false);
        testsupport::waitUntil([&] { return clipboard.setAt.has_value(); });
        const auris::TranscriptionTimings timings = engine->timings();
        const Stages stages = stagesOf(log, release, *clipboard.setAt, timings);
        steps = timings.totalDecodingLoops;
        if (clipboard.text().isEmpty() || !log.has("✅ Auris success (attempt 1)")) {
            return fail("the dictation did not reach the clipboard at its first attempt");
        }
        runsDone.push_back(stages);
        // The paste goes out after its delay; the next dictation starts once it has.
        const std::size_t typed = paste.keystrokes.size();
        testsupport::waitUntil([&] { return paste.keystrokes.size() > typed; });
    }

    printCase(preset, dictation, steps, loadTime, runsDone);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = testsupport::PresetRuns::parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: dictation-bench [--presets tiny,base,small] [--runs N] [--keep]\n");
        return 2;
    }
    const fs::path folder = testsupport::makeTemporaryFolder("dictation-bench");
    // The engine never reaches the hub: it finds the models already downloaded.
    ::setenv(hub::HubApi::endpointVariable, "http://127.0.0.1:9", 1);
    std::printf("dictation-bench: release to text on the clipboard, milliseconds; load average %s\n",
        testsupport::loadAverage().c_str());
    std::printf("  %-18s", "");
    for (const auto& [name, field] : columns) {
        std::printf(" %8s", name);
    }
    std::printf(" %8s\n", "x floor");
    int status = 0;
    for (const std::string& preset : options->presets) {
        for (std::size_t index = 0; index < cases.size(); ++index) {
            const Case& dictation = cases[index];
            const fs::path run = folder / (preset + "-" + std::to_string(index));
            // Each in a process of its own: the first dictation is a fresh engine's first.
            status |= testsupport::runInChild([&] { return writeModel(run / "cache", preset, dictation); }).exitStatus;
            status |= testsupport::runInChild([&] { return dictate(argc, argv, run, preset, dictation, options->runs); }).exitStatus;
            if (!options->keep) {
                fs::remove_all(run);
            }
        }
    }
    std::printf("load average now %s\n", testsupport::loadAverage().c_str());
    if (options->keep) {
        std::printf("kept %s\n", folder.c_str());
    } else {
        fs::remove_all(folder);
    }
    return status;
}
