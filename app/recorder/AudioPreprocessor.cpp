/*
 * Cleans a recording into a mono PCM scratch file by streaming it in blocks. A `Recording` hands
 * out its blocks from the first frame each time it is gone through. `preprocess` may run a first
 * pass (`normalizingGain`) that filters a copy and finds its peak. A second pass then filters
 * again with a fresh `HighPass`, scales, converts through `Conversion` and writes through `put`.
 * `OutputFile` deletes the scratch file unless `keep` is reached. The timings of each stage gather
 * in `StageTimes` and are logged at the end.
 */
#include "app/recorder/AudioPreprocessor.hpp"

#include "platform/audio/AudioConverter.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/AudioFileError.hpp"
#include "platform/audio/AudioFileWriter.hpp"
#include "platform/system/ScratchFolder.hpp"

#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <span>
#include <vector>

namespace parlino {

namespace {

using Clock = std::chrono::steady_clock;

constexpr float twoPi = 6.2831855f;
constexpr std::string_view scratchPrefix = "preprocessed_";
constexpr std::string_view scratchExtension = ".wav";
// Length of a braceless UUID in its 8-4-4-4-12 text form, the shape `createIn` writes and
// `isScratchName` checks.
constexpr std::size_t uuidLength = 36;

// Measured on the steady clock, so a change to the wall clock during a run cannot make a duration
// negative.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Three decimals and a unit, so 1.23456 becomes "1.235s".
std::string seconds(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return std::string(text) + "s";
}

// Removes the output file unless the run succeeded.
class OutputFile {
public:
    explicit OutputFile(std::filesystem::path path)
        : path_(std::move(path))
    {
    }
    // Errors from removing are swallowed so that the destructor cannot throw. The file also goes
    // when an exception unwinds through `preprocess`.
    ~OutputFile()
    {
        if (!kept_) {
            std::error_code ignored;
            std::filesystem::remove(path_, ignored);
        }
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // A new scratch file of a name of its own in `folder`.
    static OutputFile createIn(const std::filesystem::path& folder)
    {
        // The name is the prefix, the UUID in upper case without braces and the extension, which
        // is exactly the shape `isScratchName` accepts.
        return OutputFile(platform::ScratchFolder(folder).createFile(std::string(scratchPrefix)
            + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString() + std::string(scratchExtension)));
    }
    const std::filesystem::path& path() const { return path_; }
    // Once this is called the destructor leaves the file in place. `preprocess` reaches it only
    // after the writer has closed.
    std::filesystem::path keep()
    {
        kept_ = true;
        return path_;
    }

private:
    std::filesystem::path path_;
    bool kept_ = false;
};

// Arithmetic on subnormal floats runs through microcode, a hundred times slower than on normal
// ones, and everything after the preprocessing (the engine's mel included) would pay it again.
// Samples 400 dB under full scale are silence: far enough above the subnormals that no gain or
// resampling product of theirs lands among them.
constexpr float inaudible = 1e-20f;

bool isInaudible(float sample)
{
    // Strictly below the bound, so a sample of exactly 1e-20 is kept.
    return std::abs(sample) < inaudible;
}

void silenceInaudible(std::span<float> samples)
{
    for (float& sample : samples) {
        sample = isInaudible(sample) ? 0.0f : sample;
    }
}

void silenceInaudible(platform::PCMBuffer& buffer)
{
    for (int c = 0; c < buffer.format().channelCount; ++c) {
        silenceInaudible(buffer.channel(c));
    }
}

// The first-order RC high-pass, carried from one block of a stream to the next.
class HighPass {
public:
    // At 80 Hz and 16000 Hz, rc = 1/(80·2π) ≈ 0.0019894 s and dt = 0.0000625 s, so alpha ≈ 0.9695.
    // A higher cutoff or a lower rate lowers alpha and removes more low end.
    HighPass(float cutoffFrequency, double sampleRate, int channelCount)
        : previousInput_(static_cast<std::size_t>(channelCount))
        , previousOutput_(static_cast<std::size_t>(channelCount))
    {
        const float rc = 1.0f / (cutoffFrequency * twoPi);
        const float dt = 1.0f / static_cast<float>(sampleRate);
        alpha_ = rc / (rc + dt);
    }

    // Runs y[n] = alpha·(y[n-1] + x[n] − x[n-1]) per channel, starting from the last input and
    // output saved for that channel. Feeding a stream's blocks in order therefore gives the same
    // samples as filtering it in one piece.
    void apply(platform::PCMBuffer& block)
    {
        for (int c = 0; c < block.format().channelCount; ++c) {
            const auto samples = block.channel(c);
            if (samples.empty()) {
                continue;
            }
            float input = previousInput_[static_cast<std::size_t>(c)];
            float output = previousOutput_[static_cast<std::size_t>(c)];
            std::size_t first = 0;
            // `started_` changes only after all channels are done, so each channel of the first
            // non-empty block seeds itself from its own first sample.
            if (!started_) {
                // The stream's first sample passes as it is and starts the filter.
                input = samples[0];
                output = samples[0];
                first = 1;
            }
            // Works in stretches of 64 frames so that the inaudibility test runs once a stretch
            // rather than once a sample. The last stretch of a block may be shorter.
            for (std::size_t from = first; from < samples.size(); from += stretchFrames) {
                const std::size_t to = std::min(samples.size(), from + stretchFrames);
                for (std::size_t i = from; i < to; ++i) {
                    const float x = samples[i];
                    output = alpha_ * (output + x - input);
                    input = x;
                    samples[i] = output;
                }
                // After the sound stops the output decays until alpha times it rounds back to
                // itself, a few subnormal steps above zero, and would stay there. Looked at once
                // a stretch, off the recurrence's own chain of dependent operations.
                if (isInaudible(output)) {
                    output = 0.0f;
                    silenceInaudible(samples.subspan(from, to - from));
                }
            }
            // Saved so that the next block continues the recurrence instead of restarting it.
            previousInput_[static_cast<std::size_t>(c)] = input;
            previousOutput_[static_cast<std::size_t>(c)] = output;
        }
        // An empty block does not count as the start, so the first sample of the next non-empty
        // block still seeds the filter.
        started_ = started_ || block.frameLength() > 0;
    }

private:
    static constexpr std::size_t stretchFrames = 64;
    float alpha_ = 0;
    std::vector<float> previousInput_;
    std::vector<float> previousOutput_;
    bool started_ = false;
};

// Largest magnitude over every channel, or 0 for a buffer with no frames.
float peakOf(const platform::PCMBuffer& buffer)
{
    float peak = 0;
    for (int c = 0; c < buffer.format().channelCount; ++c) {
        for (const float sample : buffer.channel(c)) {
            peak = std::max(peak, std::abs(sample));
        }
    }
    return peak;
}

void scale(platform::PCMBuffer& buffer, float gain)
{
    for (int c = 0; c < buffer.format().channelCount; ++c) {
        for (float& sample : buffer.channel(c)) {
            sample *= gain;
        }
    }
}

// Time spent in one stage over all blocks.
struct Stopwatch {
    // Adds up over every call, so one stopwatch covers a stage across all blocks and both passes.
    Clock::duration spent {};
    template <typename Work>
    void time(Work work)
    {
        const auto start = Clock::now();
        work();
        spent += Clock::now() - start;
    }
    double seconds() const { return std::chrono::duration<double>(spent).count(); }
};

// The recording block by block, from its first frame each time it is gone through.
struct Recording {
    using Use = std::function<void(platform::PCMBuffer&)>;
    platform::AudioFormat format;
    std::int64_t frameCount = 0;
    // Called with a callback for each block. It always restarts at the recording's first frame,
    // and the block it passes may be the same buffer reused, valid only during the callback.
    std::function<void(const Use&)> readBlocks;

    // Every block as it is read, its inaudible samples silenced.
    void eachBlock(const Use& use) const
    {
        // Silencing happens before `use`, so both passes see identical input.
        readBlocks([&](platform::PCMBuffer& block) {
            silenceInaudible(block);
            use(block);
        });
    }
};

// What the second pass converts with: the mono output format, a block of it, the converter, and
// the length the whole recording converts to.
struct Conversion {
    platform::AudioFormat outputFormat;
    platform::PCMBuffer outputBlock;
    platform::AudioConverter converter;
    std::int64_t capacity = 0;

    // Builds the mono output format at `targetRate`, an output block and a converter. Any failure
    // is logged and yields nullopt.
    static std::optional<Conversion> make(const Recording& recording, double targetRate, const ConsoleLog& log)
    {
        const platform::AudioFormat& inputFormat = recording.format;
        const auto outputFormat = platform::AudioFormat::standard(targetRate, 1);
        if (!outputFormat) {
            log("  ❌ Failed to create output format");
            return std::nullopt;
        }
        // Room for one converted input block plus a margin of 256. From 48000 Hz to 16000 Hz:
        // ceil(65536·16000/48000) = 21846, plus 256 gives 22102 frames.
        const auto blockCapacity = static_cast<std::uint32_t>(
            std::ceil(AudioPreprocessor::blockFrames * targetRate / inputFormat.sampleRate) + 256);
        auto outputBlock = platform::PCMBuffer::make(*outputFormat, blockCapacity);
        if (!outputBlock) {
            log("  ❌ Failed to create output buffer");
            return std::nullopt;
        }
        auto converter = platform::AudioConverter::make(inputFormat, *outputFormat);
        if (!converter) {
            log("  ❌ Failed to create converter");
            return std::nullopt;
        }
        // Truncated, so 480000 frames at 48000 Hz give 160000 at 16000 Hz. The writer is held to
        // this count.
        const auto capacity = static_cast<std::int64_t>(
            std::trunc(static_cast<double>(recording.frameCount) * targetRate / inputFormat.sampleRate));
        return Conversion {*outputFormat, std::move(*outputBlock), std::move(*converter), capacity};
    }
};

// Time spent in each stage, over both passes.
struct StageTimes {
    Stopwatch filtering;
    Stopwatch normalizing;
    Stopwatch converting;
    Stopwatch writing;
};

// The first pass: the gain that brings the filtered audio's peak to the target, 1 for silence.
float normalizingGain(const Recording& recording, bool noiseSuppression, StageTimes& times)
{
    // A fresh filter, and the second pass starts another one, so both passes produce the same
    // filtered samples and the peak found here is the one that gets scaled.
    HighPass highPass(AudioPreprocessor::highPassCutoff, recording.format.sampleRate, recording.format.channelCount);
    float peak = 0;
    recording.eachBlock([&](platform::PCMBuffer& block) {
        if (noiseSuppression) {
            times.filtering.time([&] { highPass.apply(block); });
        }
        times.normalizing.time([&] { peak = std::max(peak, peakOf(block)); });
    });
    // 10^(-3/20) ≈ 0.708, so a filtered peak of 0.5 gives a gain of about 1.416. Peaks at or under
    // the threshold leave the gain at 1.
    if (peak > AudioPreprocessor::silenceThreshold) {
        return std::pow(10.0f, AudioPreprocessor::normalizationTargetDB / 20.0f) / peak;
    }
    return 1;
}

platform::AudioFileSettings monoPCM(double sampleRate)
{
    platform::AudioFileSettings settings;
    settings.formatID = platform::AudioFileSettings::FormatID::linearPCM;
    settings.sampleRate = sampleRate;
    settings.channelCount = 1;
    return settings;
}

void logStages(const StageTimes& times, bool noiseSuppression, bool volumeNormalization, std::int64_t read,
    std::int64_t written, const ConsoleLog& log)
{
    if (noiseSuppression) {
        log("  ✅ Noise suppression applied (80Hz high-pass filter) in " + seconds(times.filtering.seconds()));
    }
    if (volumeNormalization) {
        log("  ✅ Volume normalized (-3dB peak target) in " + seconds(times.normalizing.seconds()));
    }
    log("  ✅ Converted: " + std::to_string(read) + " → " + std::to_string(written) + " frames in "
        + seconds(times.converting.seconds()));
}

void logTotals(const StageTimes& times, bool resample16kHz, Clock::time_point totalStart, Clock::time_point loadStart,
    const ConsoleLog& log)
{
    log("  • Write: " + seconds(times.writing.seconds()));
    log(std::string("  • Resampling: ") + (resample16kHz ? "✅ (16kHz)" : "⏭️ (original)"));
    log("  ✅ Preprocessing complete - NO FRAGMENTATION!");
    log("  📊 Total time breakdown:");
    // Load time is the elapsed time since `loadStart` less the timed stages, so reading, decoding
    // and untimed work all count as loading.
    log("     - Load: " + seconds(secondsSince(loadStart) - times.filtering.seconds() - times.normalizing.seconds()
        - times.converting.seconds() - times.writing.seconds()));
    log("     - Convert: " + seconds(times.converting.seconds()));
    log("     - Write: " + seconds(times.writing.seconds()));
    log("     - TOTAL: " + seconds(secondsSince(totalStart)));
}

// Two passes over the recording, so that what it holds does not grow with its length: the first
// finds the peak of the filtered audio (when the volume is normalised), the second filters, scales,
// converts and writes.
std::optional<std::filesystem::path> preprocess(const Recording& recording, Clock::time_point totalStart,
    Clock::time_point loadStart, bool noiseSuppression, bool volumeNormalization, bool resample16kHz,
    const std::filesystem::path& outputFolder, const ConsoleLog& log)
{
    const platform::AudioFormat inputFormat = recording.format;
    // Without resampling the output keeps the input's rate and is still reduced to one channel.
    const double targetRate = resample16kHz ? AudioPreprocessor::targetSampleRate : inputFormat.sampleRate;
    auto conversion = Conversion::make(recording, targetRate, log);
    if (!conversion) {
        return std::nullopt;
    }
    const platform::AudioFormat& outputFormat = conversion->outputFormat;
    const std::int64_t capacity = conversion->capacity;
    platform::PCMBuffer& outputBlock = conversion->outputBlock;
    platform::AudioConverter& converter = conversion->converter;

    StageTimes times;
    // Time spent filtering and measuring in the first pass adds to the same stopwatches as the
    // second pass.
    const float gain = volumeNormalization ? normalizingGain(recording, noiseSuppression, times) : 1.0f;
    log("  ✅ Loaded entire file: " + std::to_string(recording.frameCount) + " frames in " + seconds(secondsSince(loadStart)));

    // `output` is declared before `writer`, so the writer is destroyed before `OutputFile` removes
    // the file on an early return.
    OutputFile output = OutputFile::createIn(outputFolder);
    platform::AudioFileWriter writer(output.path(), monoPCM(targetRate));
    std::int64_t written = 0;
    // Appends the converted frames, never past the length the whole recording converts to.
    const auto put = [&] {
        // Writes at most what remains of `capacity`. With a capacity of 160000, 159990 written and
        // 20 frames ready, only 10 are written and the rest are dropped.
        const auto room = static_cast<std::uint32_t>(std::clamp<std::int64_t>(capacity - written, 0, outputBlock.frameLength()));
        outputBlock.setFrameLength(room);
        times.writing.time([&] { writer.write(outputBlock); });
        written += room;
        // Emptied so that the next conversion or copy starts filling from the block's beginning.
        outputBlock.setFrameLength(0);
    };
    // The converter's own failures are told as such; reading ones end the preprocessing too.
    std::optional<std::string> conversionError;
    // After the first failure every later block and the flush are skipped, and nothing more is
    // written.
    const auto convert = [&](const auto& work) {
        if (conversionError) {
            return;
        }
        times.converting.time([&] {
            try {
                work();
            } catch (const std::exception& error) {
                conversionError = error.what();
            }
        });
        if (!conversionError) {
            put();
        }
    };
    // Starts from scratch, matching the filter of the first pass.
    HighPass highPass(AudioPreprocessor::highPassCutoff, inputFormat.sampleRate, inputFormat.channelCount);
    std::int64_t read = 0;
    recording.eachBlock([&](platform::PCMBuffer& block) {
        read += block.frameLength();
        if (noiseSuppression) {
            times.filtering.time([&] { highPass.apply(block); });
        }
        // A gain of exactly 1, meaning no normalisation or a silent recording, skips the multiply.
        if (gain != 1) {
            times.normalizing.time([&] { scale(block, gain); });
        }
        convert([&] {
            // Equal formats mean mono input already at the target rate, so channel 0 holds the
            // whole signal.
            if (inputFormat == outputFormat) {
                // Already one channel at the target rate: the conversion is a copy.
                std::copy_n(block.channelData(0), block.frameLength(), outputBlock.channelData(0));
                outputBlock.setFrameLength(block.frameLength());
            } else {
                converter.convert(block, outputBlock);
            }
        });
    });
    // With a real conversion, a last `flush` into the output block goes through `put` like any
    // block.
    if (inputFormat != outputFormat) {
        convert([&] { converter.flush(outputBlock); });
    }
    // Returns nullopt, and the partly written scratch file is deleted by `output` going out of
    // scope.
    if (conversionError) {
        log("  ❌ Conversion error: " + *conversionError);
        return std::nullopt;
    }
    logStages(times, noiseSuppression, volumeNormalization, read, written, log);
    // Closing is timed as writing and done before `keep`, so a returned path names a closed file.
    times.writing.time([&] { writer.close(); });

    logTotals(times, resample16kHz, totalStart, loadStart, log);
    return output.keep();
}

} // namespace

// Decodes `input` through `AudioFile` in its processing format. Exceptions from opening, reading,
// converting setup or writing all end in the catch below.
std::optional<std::filesystem::path> AudioPreprocessor::preprocessAudio(const std::filesystem::path& input,
    bool noiseSuppression, bool volumeNormalization, bool resample16kHz, const std::filesystem::path& outputFolder,
    const ConsoleLog& log)
{
    try {
        const auto totalStart = Clock::now();
        log("  🔧 Starting audio preprocessing...");
        const auto loadStart = Clock::now();
        platform::AudioFile file(input);
        auto block = platform::PCMBuffer::make(file.processingFormat(), blockFrames);
        if (!block) {
            log("  ❌ Failed to create input buffer");
            return std::nullopt;
        }
        // Each pass rewinds to frame 0 and reads until a read yields an empty block, reusing one
        // buffer of `blockFrames` frames.
        const Recording recording {file.processingFormat(), file.length(), [&](const auto& use) {
                                       file.setFramePosition(0);
                                       for (file.read(*block, blockFrames); block->frameLength() > 0;
                                            file.read(*block, blockFrames)) {
                                           use(*block);
                                       }
                                   }};
        return preprocess(recording, totalStart, loadStart, noiseSuppression, volumeNormalization, resample16kHz,
            outputFolder, log);
    } catch (const std::exception& error) {
        log(std::string("  ❌ Preprocessing error: ") + error.what());
        return std::nullopt;
    }
}

// `start` serves as both the total start and the load start, since there is nothing to open.
std::optional<std::filesystem::path> AudioPreprocessor::preprocessAudio(platform::PCMBuffer recording,
    bool noiseSuppression, bool volumeNormalization, bool resample16kHz, const std::filesystem::path& outputFolder,
    const ConsoleLog& log)
{
    try {
        const auto start = Clock::now();
        log("  🔧 Starting audio preprocessing...");
        auto block = platform::PCMBuffer::make(recording.format(), blockFrames);
        if (!block) {
            log("  ❌ Failed to create input buffer");
            return std::nullopt;
        }
        // Copies of its stretches, so that filtering a block leaves the recording as it is for the next pass.
        const Recording inMemory {recording.format(), recording.frameLength(), [&](const auto& use) {
                                      for (std::uint32_t at = 0; at < recording.frameLength(); at += blockFrames) {
                                          // A 100000-frame recording yields blocks of 65536 and
                                          // 34464 frames.
                                          const std::uint32_t count = std::min(blockFrames, recording.frameLength() - at);
                                          for (int c = 0; c < recording.format().channelCount; ++c) {
                                              std::copy_n(recording.channelData(c) + at, count, block->channelData(c));
                                          }
                                          block->setFrameLength(count);
                                          use(*block);
                                      }
                                  }};
        // The blocks are copies, so the first pass's filtering never reaches the buffer the second
        // pass reads.
        return preprocess(inMemory, start, start, noiseSuppression, volumeNormalization, resample16kHz, outputFolder, log);
    } catch (const std::exception& error) {
        log(std::string("  ❌ Preprocessing error: ") + error.what());
        return std::nullopt;
    }
}

// Accepts only names of 13 + 36 + 4 = 53 characters with the prefix and extension around a UUID.
bool AudioPreprocessor::isScratchName(std::string_view name)
{
    if (name.size() != scratchPrefix.size() + uuidLength + scratchExtension.size() || !name.starts_with(scratchPrefix)
        || !name.ends_with(scratchExtension)) {
        return false;
    }
    const std::string_view uuid = name.substr(scratchPrefix.size(), uuidLength);
    for (std::size_t index = 0; index < uuid.size(); ++index) {
        // Dashes sit at 8, 13, 18 and 23, matching the 8-4-4-4-12 layout.
        const bool dash = index == 8 || index == 13 || index == 18 || index == 23;
        const char c = uuid[index];
        // Only upper-case hex digits pass, matching the upper-cased names `createIn` makes.
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

void AudioPreprocessor::applyHighPassFilter(platform::PCMBuffer& buffer, float cutoffFrequency)
{
    // A new filter each call, so the buffer's first sample passes unchanged and no state carries
    // from one call to the next.
    HighPass(cutoffFrequency, buffer.format().sampleRate, buffer.format().channelCount).apply(buffer);
}

void AudioPreprocessor::normalizeVolume(platform::PCMBuffer& buffer, float targetDB)
{
    const float peak = peakOf(buffer);
    // Written as a negation so that a NaN peak also returns without scaling.
    if (!(peak > silenceThreshold)) {
        return;
    }
    scale(buffer, std::pow(10.0f, targetDB / 20.0f) / peak);
}

} // namespace parlino
