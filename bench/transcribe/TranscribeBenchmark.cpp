// transcribe-bench: auris-transcribe over minutes of espeak-ng speech with synthetic models of the
// tiny, base and small shapes (real vocabulary, seeded random weights). Prints the real-time factor,
// the per-stage timings and the peak resident size. See README.md.
//
//   transcribe-bench [--minutes N] [--preset tiny|base|small]... [--workers N] [--tokens-per-window N|full]
//       [--deterministic] [--keep]

#include "Auris/Audio/AudioProcessor.hpp"
#include "tools/auris-transcribe/TranscribeCommand.hpp"
#include "tools/make-model/RandomWhisperWeights.hpp"
#include "tools/make-model/WhisperTokenizerFiles.hpp"
#include "support/BenchFigures.hpp"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Elapsed wall-clock seconds on the steady clock, so changes to the system time do not skew the
// timings.
double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The text makeSpeech cycles through, line by line, to make as much speech as it needs.
const std::vector<std::string> sentences {
    "The committee met on Tuesday to review the budget for the coming year.",
    "Several members asked whether the new library would open before the winter holidays.",
    "A light rain fell over the harbour while the fishing boats returned with their catch.",
    "Please remember to bring your notes, a pencil and something to drink.",
    "The engineer explained that the bridge had been designed to carry twice the expected load.",
    "After lunch we walked along the river and talked about the books we had read.",
    "Numbers such as seventeen, forty two and one thousand are read out in full.",
    "The museum will show paintings, photographs and a small collection of old maps.",
    "She opened the window, listened for a moment, and then went back to her work.",
    "Trains to the north leave every half hour from the second platform.",
};

double audioSeconds(const std::filesystem::path& file)
{
    // Counts the loaded frames at 16000 per second, so the result is in seconds only when the
    // audio comes back at that rate.
    return auris::AudioProcessor::loadAudio(file.string()).frameLength() / 16000.0;
}

// Speech of at least `minutes` minutes, made by espeak-ng from repeated sentences.
std::filesystem::path makeSpeech(const std::filesystem::path& folder, double minutes)
{
    // Both files sit in the run's temporary folder and are overwritten on each attempt.
    const auto text = folder / "speech.txt";
    const auto speech = folder / "speech.wav";
    // A first guess of one round of the sentences per minute, plus one. For 10 minutes that is 11
    // rounds of 10 lines.
    std::size_t repeats = static_cast<std::size_t>(minutes) + 1;
    // Up to four rounds of writing, synthesising and measuring. The repeat count is rescaled after
    // each round that comes out too short.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::ofstream file(text);
        // Each repeat writes every sentence once, in order, so the text is repeats ×
        // sentences.size() lines long.
        for (std::size_t i = 0; i < repeats * sentences.size(); ++i) {
            file << sentences[i % sentences.size()] << "\n";
        }
        file.close();
        // The paths are wrapped in single quotes so that spaces in the temporary folder survive
        // the shell.
        const std::string command = "espeak-ng -v en -w '" + speech.string() + "' -f '" + text.string() + "'";
        if (std::system(command.c_str()) != 0) {
            throw std::runtime_error("espeak-ng failed; is it installed?");
        }
        const double seconds = audioSeconds(speech);
        if (seconds >= minutes * 60) {
            return speech;
        }
        // Scales the repeats by how short the speech fell, plus one. With 11 repeats giving 300 s
        // against 600 s wanted, the next round uses 11 × 600 / 300 + 1 = 23.
        repeats = static_cast<std::size_t>(static_cast<double>(repeats) * minutes * 60 / seconds) + 1;
    }
    throw std::runtime_error("espeak-ng made less speech than asked for");
}

// The total milliseconds of one stage line of the command's timings ("  Decoding:  123.45 ms / ..."),
// or a negative number when the stage is missing.
double stageMilliseconds(const std::string& timings, const std::string& stage)
{
    std::istringstream lines(timings);
    for (std::string line; std::getline(lines, line);) {
        // Leading spaces are skipped, so indented sub-stage lines such as "- Sampling:" match
        // their full name. A top-level name like "Decoding:" never matches a "- ..." line.
        const auto start = line.find_first_not_of(' ');
        if (start != std::string::npos && line.compare(start, stage.size(), stage) == 0) {
            // std::stod skips the spaces after the stage name and stops at the first non-numeric
            // character, so "  123.45 ms / ..." yields 123.45.
            return std::stod(line.substr(start + stage.size()));
        }
    }
    return -1;
}

double stageRuns(const std::string& timings, const std::string& stage)
{
    std::istringstream lines(timings);
    for (std::string line; std::getline(lines, line);) {
        const auto start = line.find_first_not_of(' ');
        // The run count is whatever number follows the first '/' on the matching line. The line
        // must have both the stage prefix and a slash.
        const auto slash = line.find('/');
        if (start != std::string::npos && slash != std::string::npos && line.compare(start, stage.size(), stage) == 0) {
            return std::stod(line.substr(slash + 1));
        }
    }
    return -1;
}

// What each decoding step costs outside the decoder model, as the command's timings name it: the
// logit filters, the sampler and the cache copies.
void printPerStepOverhead(const std::string& timings)
{
    // A missing stage gives -1, and a zero step count would divide by zero. Either case skips the
    // line.
    const double steps = stageRuns(timings, "Decoding:");
    const double filtering = stageMilliseconds(timings, "- Logit Filtering:");
    const double sampling = stageMilliseconds(timings, "- Sampling:");
    const double caching = stageMilliseconds(timings, "- Kv Caching:");
    if (steps <= 0 || filtering < 0 || sampling < 0 || caching < 0) {
        return;
    }
    // Milliseconds over steps, times 1e3, gives microseconds per step. For example, 50 ms of
    // filtering over 1000 steps prints 50 us.
    std::cout << "  per step outside predictions: " << (filtering + sampling + caching) / steps * 1e3 << " us (filtering "
              << filtering / steps * 1e3 << ", sampling " << sampling / steps * 1e3 << ", cache copies " << caching / steps * 1e3
              << ") over " << steps << " steps\n";
}

struct Run {
    std::filesystem::path folder;
    std::filesystem::path speech;
    // Passed to the command unchanged as the --workers value. It is kept as text, so it is never
    // parsed here.
    std::string workers;
    bool deterministic = false;
    // Where the models end a window (its prompt counted); none: at the length limit.
    std::optional<int> tokensPerWindow = 80;
};

std::filesystem::path modelFolderOf(const Run& run, const std::string& preset)
{
    // Each window setting gets its own model folder, such as "tiny-80/openai_whisper-tiny" or
    // "tiny-full/openai_whisper-tiny", so runs with different endings do not overwrite one
    // another's models.
    const std::string ending = run.tokensPerWindow ? std::to_string(*run.tokensPerWindow) : "full";
    return run.folder / (preset + "-" + ending) / ("openai_whisper-" + preset);
}

int writeModels(const Run& run, const std::string& preset)
{
    // The preset's shape sets the vocabulary size of both the tokenizer files and the
    // window-ending weights.
    const auto shape = ml::WhisperShape::preset(preset);
    const auto start = Clock::now();
    const ml::WhisperTokenizerFiles tokenizer {.vocabularySize = shape.vocabularySize};
    ml::TensorSource weights = ml::randomWhisperWeights(1);
    // Only with a token limit are the weights wrapped by endingWindowsAt. Without one they are
    // written as generated.
    if (run.tokensPerWindow) {
        weights = ml::endingWindowsAt(std::move(weights), *run.tokensPerWindow, tokenizer.endOfTextId(), shape.vocabularySize);
    }
    ml::WhisperModelSet::write(modelFolderOf(run, preset), shape, ml::MultiArrayDataType::float16, weights);
    // The tokenizer goes under the shared "tokenizers" folder, one subfolder per preset, which
    // transcribe passes as --tokenizer-folder.
    tokenizer.write(run.folder / "tokenizers/models/openai" / ("whisper-" + preset));
    std::cout << "\n== " << preset << "-shaped model (width " << shape.width << ", " << shape.audioLayers << " + "
              << shape.textLayers << " layers, windows ending "
              << (run.tokensPerWindow ? "at token " + std::to_string(*run.tokensPerWindow) : std::string("at the length limit"))
              << "), written in " << secondsSince(start) << " s\n";
    // Always 0. A failure here shows up as an exception rather than a status.
    return 0;
}

int transcribe(const Run& run, const std::string& preset)
{
    // --verbose is what makes the command write the stage timings that get parsed below.
    std::vector<std::string> arguments {"--model-folder", modelFolderOf(run, preset).string(), "--tokenizer-folder",
        (run.folder / "tokenizers").string(), "--language", "en", "--workers", run.workers, "--verbose"};
    if (run.deterministic) {
        // --no-fallback is added only when --deterministic was given.
        arguments.push_back("--no-fallback");
    }
    // The audio file goes last, after all options.
    arguments.push_back(run.speech.string());
    std::ostringstream text, timings;
    // The transcript in `text` is discarded; only the timings stream is printed and parsed.
    const int status = auris::runTranscribeCommand(arguments, text, timings);
    std::cout << timings.str();
    printPerStepOverhead(timings.str());
    std::cout << "  peak resident: " << testsupport::peakResidentMiB() << " MiB (load average " << testsupport::loadAverage()
              << ")\n";
    return status;
}

} // namespace

int main(int argc, char** argv)
{
    // Defaults: 10 minutes of speech, all presets chosen on the command line, and workers "0".
    double minutes = 10;
    std::vector<std::string> presets;
    Run run {.workers = "0"};
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // Each valued option needs a following argument. Without one it falls through to the usage
        // message and exit status 2, as does any unknown argument.
        if (argument == "--minutes" && i + 1 < argc) {
            minutes = std::stod(argv[++i]);
        } else if (argument == "--preset" && i + 1 < argc) {
            presets.push_back(argv[++i]);
        } else if (argument == "--workers" && i + 1 < argc) {
            run.workers = argv[++i];
        } else if (argument == "--tokens-per-window" && i + 1 < argc) {
            const std::string value = argv[++i];
            // "full" clears the limit. Any other value is parsed as an integer by std::stoi.
            run.tokensPerWindow = value == "full" ? std::nullopt : std::optional<int>(std::stoi(value));
        } else if (argument == "--deterministic") {
            run.deterministic = true;
        } else if (argument == "--keep") {
            keep = true;
        } else {
            std::cerr << "usage: transcribe-bench [--minutes N] [--preset tiny|base|small]... [--workers N]"
                         " [--tokens-per-window N|full] [--deterministic] [--keep]\n";
            return 2;
        }
    }
    // Without any --preset, the tiny and base shapes are run, in that order.
    if (presets.empty()) {
        presets = {"tiny", "base"};
    }

    try {
        // Everything the run writes (speech, models, tokenizers) lives under this folder.
        run.folder = testsupport::makeTemporaryFolder("transcribe-bench");
        const auto start = Clock::now();
        run.speech = makeSpeech(run.folder, minutes);
        std::cout << "speech: " << audioSeconds(run.speech) << " s generated in " << secondsSince(start) << " s\n";

        int status = 0;
        for (const auto& preset : presets) {
            // Each in a process of its own: the transcription's peak resident size leaves the
            // model writer's buffers out.
            status |= testsupport::runInChild([&] { return writeModels(run, preset); }).exitStatus;
            // Exit statuses are OR-ed together, so the overall status is nonzero if any write or
            // transcription failed, though the values mix.
            status |= testsupport::runInChild([&] { return transcribe(run, preset); }).exitStatus;
        }
        // The folder is removed only on normal completion without --keep. When an exception ends
        // the run, the folder is left in place.
        if (keep) {
            std::cout << "\nkept " << run.folder << "\n";
        } else {
            std::filesystem::remove_all(run.folder);
        }
        return status;
    } catch (const std::exception& error) {
        std::cerr << "transcribe-bench: " << error.what() << "\n";
        // Any exception, from speech generation or from the model and transcription runs, ends the
        // benchmark with status 1.
        return 1;
    }
}
