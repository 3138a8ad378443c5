// audio-memory-bench: the peak resident memory of loading long recordings the engine's way, each
// measured in a child process of its own. See README.md.
//
//   audio_memory_bench [--hours H]... [--transcribe] [--keep]

#include "Auris/Audio/AudioProcessor.hpp"
#include "Auris/Audio/VADAudioChunker.hpp"
#include "Auris/Engine/Auris.hpp"
#include "tools/auris-transcribe/TranscribeCommand.hpp"
#include "tools/make-model/RandomWhisperWeights.hpp"
#include "tools/make-model/WhisperTokenizerFiles.hpp"
#include "support/BenchFigures.hpp"

#include <sys/statvfs.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A silent FLAC recording of `hours`: tiny on disk, hours of samples once decoded.
fs::path makeRecording(const fs::path& folder, double hours, int rate, int channels)
{
    // The name depends only on rate and channels, not on hours, so each length reuses the same
    // path; measureRecording deletes the file before the next one is made.
    const auto file = folder / ("silence-" + std::to_string(rate) + "-" + std::to_string(channels) + ".flac");
    // sox's null input `-n` yields silence, 16-bit, at the given rate and channel count, cut to
    // `hours` in seconds; for example, 1.5 hours gives "trim 0 5400.000000", since std::to_string
    // prints six decimals.
    const std::string command = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels) + " -b 16 '" + file.string()
        + "' trim 0 " + std::to_string(hours * 3600) + " 2>/dev/null";
    // A non-zero status from the shell throws, which reaches main's catch and ends the run with
    // exit code 1.
    if (std::system(command.c_str()) != 0) {
        throw std::runtime_error("sox failed; is it installed?");
    }
    return file;
}

// What one child reported: its peak resident size in MiB, the wall time around the whole child
// run, and whether it exited with status 0.
struct Measurement {
    double peakMegabytes = 0;
    double seconds = 0;
    bool succeeded = false;
};

// Runs the step in a child and reads the child's peak resident set size.
Measurement inChild(const std::function<void()>& step)
{
    // The clock starts before the child is created, so seconds include process start-up as well as
    // the step.
    const auto start = Clock::now();
    // The step always reports 0, so only a failed child run makes `succeeded` false; the step's
    // own values are discarded and only the child's peak and status are kept.
    const testsupport::ChildRun run = testsupport::runInChild([&] {
        step();
        return 0;
    });
    return {run.peakResidentMiB, std::chrono::duration<double>(Clock::now() - start).count(), run.exitStatus == 0};
}

void report(const std::string& what, double hours, const Measurement& measured)
{
    // The size of one float copy of the recording as mono 16 kHz samples; for example, 1 hour
    // gives 3600 × 16000 × 4 = 230,400,000 bytes, about 219.7 MiB, so a 440 MiB peak prints as
    // 2.00 copies. This baseline is the same for 44.1 kHz stereo recordings.
    const double copyMegabytes = hours * 3600 * 16000 * sizeof(float) / (1024.0 * 1024.0);
    std::printf("  %-44s peak RSS %7.0f MiB = %4.2f copies of the 16 kHz samples (%6.0f MiB), %6.1f s%s\n", what.c_str(),
        measured.peakMegabytes, measured.peakMegabytes / copyMegabytes, copyMegabytes, measured.seconds,
        measured.succeeded ? "" : "  FAILED");
}

// The tiny model and tokenizer files the transcription measurement runs on.
struct TinyModel {
    fs::path modelFolder;
    fs::path tokenizerFolder;

    // Writes the tiny Whisper preset with float16 random weights from seed 1, and tokenizer files
    // under models/openai/whisper-tiny inside tokenizerFolder; main calls it only with
    // --transcribe.
    void write() const
    {
        const auto shape = ml::WhisperShape::preset("tiny");
        ml::WhisperModelSet::write(modelFolder, shape, ml::MultiArrayDataType::float16, ml::randomWhisperWeights(1));
        ml::WhisperTokenizerFiles {.vocabularySize = shape.vocabularySize}.write(tokenizerFolder / "models/openai/whisper-tiny");
    }
};

// Each way of reading one recording of `hours` at `rate` and `channels`, in a child process of its
// own; the transcription too when `model` is given. The recording is removed afterwards.
void measureRecording(const fs::path& folder, double hours, int rate, int channels, const TinyModel* model)
{
    // Timed from before sox runs, so "written in" covers encoding the whole silent recording.
    const auto start = Clock::now();
    const auto file = makeRecording(folder, hours, rate, channels);
    std::printf("\n== %.1f h, %d Hz, %d channel(s): %s, %.0f MiB, written in %.1f s\n", hours, rate, channels,
        file.filename().c_str(), static_cast<double>(fs::file_size(file)) / (1 << 20),
        std::chrono::duration<double>(Clock::now() - start).count());
    const std::string path = file.string();
    // The first way decodes to a sample vector and asks the VAD chunker for ranges over it with
    // the engine's window size; the counts are printed from inside the child.
    report("loadAudioSamples + VAD chunk views", hours, inChild([&] {
        const auto samples = auris::AudioProcessor::loadAudioSamples(path);
        auris::VADAudioChunker chunker;
        const auto ranges = chunker.chunkRanges(samples, auris::Auris::windowSamples, std::nullopt);
        std::printf("  (%zu samples, %zu chunks)\n", samples.size(), ranges.size());
    }));
    // The second way keeps the decoded buffer alive while it is converted, so both are resident at
    // the peak.
    report("loadAudio + convertBufferToArray", hours, inChild([&] {
        auto buffer = auris::AudioProcessor::loadAudio(path);
        const auto samples = auris::AudioProcessor::convertBufferToArray(buffer, 1024);
    }));
    if (model) {
        // The full command-line transcription with VAD chunking on the same file, its output
        // captured in strings rather than printed.
        report("auris-transcribe --chunking vad (tiny model)", hours, inChild([&] {
            std::ostringstream out;
            std::ostringstream err;
            // A non-zero result is thrown with the command's error text, so the step does not
            // return normally.
            if (auris::runTranscribeCommand({"--model-folder", model->modelFolder.string(), "--tokenizer-folder",
                                                model->tokenizerFolder.string(), "--language", "en", "--chunking", "vad", "--quiet",
                                                path},
                    out, err)
                != 0) {
                throw std::runtime_error(err.str());
            }
        }));
    }
    // Removing each recording keeps at most one on disk at a time.
    fs::remove(file);
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<double> hours;
    bool transcribe = false;
    bool keep = false;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        // `--hours` may repeat; a final `--hours` without a value falls through to the usage line.
        if (argument == "--hours" && i + 1 < argc) {
            hours.push_back(std::stod(argv[++i]));
        } else if (argument == "--transcribe") {
            transcribe = true;
        } else if (argument == "--keep") {
            keep = true;
        } else {
            std::cerr << "usage: audio_memory_bench [--hours H]... [--transcribe] [--keep]\n";
            return 2;
        }
    }
    // With no --hours, lengths of 1 and 6 hours are measured.
    if (hours.empty()) {
        hours = {1, 6};
    }
    try {
        const auto folder = testsupport::makeTemporaryFolder("audio-memory-bench");
        struct statvfs space {};
        if (::statvfs(folder.c_str(), &space) == 0) {
            // Free space is available blocks times fragment size, shown in MiB.
            std::cout << "temporary folder " << folder << ": " << space.f_bavail * space.f_frsize / (1 << 20) << " MiB free\n";
        }
        // The paths are always built, but files are written, and the pointer passed on, only with
        // --transcribe.
        const TinyModel model {folder / "openai_whisper-tiny", folder / "tokenizers"};
        if (transcribe) {
            model.write();
        }
        for (const double length : hours) {
            // Each length is measured twice: 16 kHz mono, then 44.1 kHz stereo.
            for (const auto& [rate, channels] : {std::pair {16000, 1}, std::pair {44100, 2}}) {
                measureRecording(folder, length, rate, channels, transcribe ? &model : nullptr);
            }
        }
        // --keep leaves the folder, and the model files if written; the recordings are already
        // gone.
        if (keep) {
            std::cout << "\nkept " << folder << "\n";
        } else {
            fs::remove_all(folder);
        }
        return 0;
    } catch (const std::exception& error) {
        std::cerr << "audio-memory-bench: " << error.what() << "\n";
        return 1;
    }
}
