/*
 * Tests the recorder's audio preprocessing, which takes a recording from a file or from memory,
 * high-pass filters it, normalises its peak, downmixes it to one channel and, when asked,
 * resamples it to 16 kHz, writing a WAV into a given folder and sending progress lines to a log
 * callback. The helpers decode a written file back to samples, measure peaks, mix signals, list
 * folder contents and collect log lines. Each test builds its input from synthetic tones, noise or
 * constant steps, then checks the decoded output, the files left behind and the logged lines.
 */
#include "app/recorder/AudioPreprocessor.hpp"

#include "platform/audio/AudioConverter.hpp"
#include "platform/audio/AudioFile.hpp"

#include "support/AudioFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using parlino::AudioPreprocessor;
using ::testing::Contains;
using ::testing::HasSubstr;

namespace {

// A file's processing format and its samples, in the order channelSamples gives them.
struct Decoded {
    platform::AudioFormat format;
    std::vector<float> samples;
};

Decoded decode(const std::filesystem::path& path)
{
    platform::AudioFile file(path);
    // The buffer's capacity is the file's whole length, so the single read below takes every
    // frame.
    auto buffer = platform::PCMBuffer::make(file.processingFormat(), static_cast<std::uint32_t>(file.length()));
    file.read(*buffer, static_cast<std::uint32_t>(file.length()));
    return {file.processingFormat(), testsupport::channelSamples(*buffer)};
}

// Largest absolute sample from index `skip` on; 0 when the vector is empty or `skip` is past its
// end.
float peakOf(const std::vector<float>& samples, std::size_t skip = 0)
{
    float peak = 0;
    for (std::size_t i = skip; i < samples.size(); ++i) {
        peak = std::max(peak, std::abs(samples[i]));
    }
    return peak;
}

// Sample-wise sum, as long as `a`; `b` must have at least as many samples.
std::vector<float> mixed(const std::vector<float>& a, const std::vector<float>& b)
{
    std::vector<float> sum(a.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
        sum[i] = a[i] + b[i];
    }
    return sum;
}

// Sorted, so comparisons do not depend on the order the directory is iterated in.
std::vector<std::string> filesIn(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Collects every line the preprocessor logs; the callback keeps a pointer to this object, so it
// must outlive each call that is given it.
struct Lines {
    std::vector<std::string> lines;
    parlino::ConsoleLog log()
    {
        return [this](const std::string& line) { lines.push_back(line); };
    }
};

} // namespace

TEST(AudioPreprocessor, StereoWithRumbleBecomesSixteenKilohertzMonoAtThePeak)
{
    testsupport::TemporaryDirectory folder;
    const auto input = folder / "recording.wav";
    constexpr double rate = 48000;
    // Two seconds, 96000 frames, which become the 32000 frames at 16 kHz that the log line below
    // names.
    const std::size_t frames = 2 * 48000;
    // A 440 Hz voice over 20 Hz rumble on both channels.
    const auto tone = testsupport::sine(440, rate, frames, 0.2f);
    const auto rumble = testsupport::sine(20, rate, frames, 0.3f);
    const auto left = mixed(tone, rumble);
    // Both channels are identical, so the mono downmix keeps the tone and rumble at their levels.
    testsupport::writeAudioFile(input, rate, {left, left});
    const auto scratch = folder / "scratch";
    std::filesystem::create_directories(scratch);

    Lines log;
    const auto output = AudioPreprocessor::preprocessAudio(input, true, true, true, scratch, log.log());
    ASSERT_TRUE(output);
    EXPECT_EQ(output->parent_path(), scratch);
    // "preprocessed_", then 36 upper-case hex digits and dashes, then ".wav".
    EXPECT_THAT(output->filename().string(), ::testing::MatchesRegex("preprocessed_[0-9A-F-]{36}\\.wav"));
    EXPECT_THAT(log.lines, Contains(HasSubstr("  ✅ Noise suppression applied (80Hz high-pass filter) in ")));
    EXPECT_THAT(log.lines, Contains("  • Resampling: ✅ (16kHz)"));
    EXPECT_THAT(log.lines, Contains(HasSubstr("  ✅ Converted: 96000 → 32000 frames in ")));

    const Decoded cleaned = decode(*output);
    EXPECT_EQ(cleaned.format, (platform::AudioFormat {16000, 1}));
    // The converter may give somewhat more or fewer frames than the exact 32000.
    EXPECT_NEAR(static_cast<double>(cleaned.samples.size()), 32000, 2100);
    // The peak lands at -3 dBFS.
    EXPECT_NEAR(peakOf(cleaned.samples), 0.7079f, 0.01f);
    // The ratio of 20 Hz power to 440 Hz power; the 80 Hz cutoff cuts the rumble far more than the
    // tone, so the ratio must fall below a fifth.
    const double before = testsupport::tonePower(left, rate, 20) / testsupport::tonePower(left, rate, 440);
    const double after = testsupport::tonePower(cleaned.samples, 16000, 20) / testsupport::tonePower(cleaned.samples, 16000, 440);
    EXPECT_LT(after, before * 0.2) << "the rumble was not attenuated";

    // Read in blocks, it is what the whole recording in one piece gives.
    auto whole = testsupport::makeBuffer(rate, {left, left});
    // The recording must be longer than one block, or this comparison would not cover the filter
    // and converter carrying state from one block into the next.
    ASSERT_GT(whole.frameLength(), AudioPreprocessor::blockFrames);
    AudioPreprocessor::applyHighPassFilter(whole, AudioPreprocessor::highPassCutoff);
    AudioPreprocessor::normalizeVolume(whole, AudioPreprocessor::normalizationTargetDB);
    auto converter = platform::AudioConverter::make(whole.format(), {16000, 1});
    auto converted = platform::PCMBuffer::make({16000, 1}, 32000);
    converter->convert(whole, *converted);
    // Flushing drains the frames the converter still holds at the end of the input.
    converter->flush(*converted);
    const auto expected = testsupport::channelSamples(*converted);
    ASSERT_EQ(cleaned.samples.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        ASSERT_NEAR(cleaned.samples[i], expected[i], 1e-6) << i;
    }
    EXPECT_THAT(log.lines, Contains(HasSubstr("  ✅ Loaded entire file: 96000 frames in ")));

    // The recording in memory gives the same file.
    Lines fromMemory;
    auto recording = testsupport::makeBuffer(rate, {left, left});
    // The in-memory overload must produce exactly the samples the file path produced.
    const auto same = AudioPreprocessor::preprocessAudio(std::move(recording), true, true, true, scratch, fromMemory.log());
    ASSERT_TRUE(same);
    EXPECT_EQ(decode(*same).samples, cleaned.samples);

    // Without resampling the rate stays; the file is still one channel.
    Lines original;
    // With all three flags off, the rate stays at 48000 and no noise suppression is logged.
    const auto kept = AudioPreprocessor::preprocessAudio(input, false, false, false, scratch, original.log());
    ASSERT_TRUE(kept);
    EXPECT_EQ(decode(*kept).format, (platform::AudioFormat {48000, 1}));
    EXPECT_THAT(original.lines, Contains("  • Resampling: ⏭️ (original)"));
    EXPECT_THAT(original.lines, Not(Contains(HasSubstr("Noise suppression"))));
}

TEST(AudioPreprocessor, SilenceIsNotRaisedAndFailuresLeaveNothing)
{
    testsupport::TemporaryDirectory folder;
    const auto silence = folder / "silence.wav";
    // One second of faint noise whose peak is too low to be normalised upward; the 0.002 bound
    // allows for the filter's overshoot.
    testsupport::writeAudioFile(silence, 16000, {testsupport::noise(16000, 0.0005f)});
    Lines log;
    const auto output = AudioPreprocessor::preprocessAudio(silence, true, true, true, folder.path(), log.log());
    ASSERT_TRUE(output);
    EXPECT_LE(peakOf(decode(*output).samples), 0.002f);
    // Removed, so the folder listing at the end sees only the fixture files.
    std::filesystem::remove(*output);

    Lines failure;
    // A missing input gives no path and logs the error.
    EXPECT_FALSE(AudioPreprocessor::preprocessAudio(folder / "missing.m4a", true, true, true, folder.path(), failure.log()));
    EXPECT_THAT(failure.lines, Contains(HasSubstr("  ❌ Preprocessing error: ")));
    // An output folder that cannot take the file: the half-made output goes too.
    testsupport::writeFile(folder / "not-a-folder", "");
    EXPECT_FALSE(AudioPreprocessor::preprocessAudio(silence, true, true, true, folder / "not-a-folder", failure.log()));
    EXPECT_EQ(filesIn(folder.path()), (std::vector<std::string> {"not-a-folder", "silence.wav"}))
        << "a temporary file was left behind";
}

TEST(AudioPreprocessor, FiltersWorkInPlaceOnEveryChannel)
{
    // A step through the high-pass: the second sample is alpha.
    auto step = testsupport::makeBuffer(16000, {std::vector<float>(4, 1.0f), std::vector<float>(4, 1.0f)});
    AudioPreprocessor::applyHighPassFilter(step, 80);
    EXPECT_FLOAT_EQ(step.channel(0)[0], 1.0f);
    // alpha = RC / (RC + dt) with RC = 1 / (2π·80) ≈ 0.0019894 and dt = 1/16000, giving ≈ 0.96954.
    // The filter keeps the first sample, so y1 = alpha · (y0 + x1 − x0) = alpha.
    EXPECT_NEAR(step.channel(0)[1], 0.96954f, 1e-5);
    EXPECT_NEAR(step.channel(1)[1], 0.96954f, 1e-5);
    auto fast = testsupport::makeBuffer(48000, {std::vector<float>(2, 1.0f)});
    AudioPreprocessor::applyHighPassFilter(fast, 80);
    // At 48 kHz, dt = 1/48000, so alpha ≈ 0.98964.
    EXPECT_NEAR(fast.channel(0)[1], 0.98964f, 1e-5);

    // Normalised by the louder channel; loud audio is lowered as well.
    auto quiet = testsupport::makeBuffer(16000, {{0.25f, -0.5f}, {0.1f, 0.2f}});
    // The louder peak is 0.5 across both channels, so the gain is 0.70795 / 0.5 ≈ 1.4159. That
    // maps −0.5 to −0.70795 and 0.2 to 0.28318.
    AudioPreprocessor::normalizeVolume(quiet, -3);
    EXPECT_NEAR(quiet.channel(0)[1], -0.70794576f, 1e-6);
    EXPECT_NEAR(quiet.channel(1)[1], 0.28317830f, 1e-6);
    auto loud = testsupport::makeBuffer(16000, {{2.0f, 1.0f}});
    // A peak of 2.0 gets a gain of 0.354, taking it down to 0.70795.
    AudioPreprocessor::normalizeVolume(loud, -3);
    EXPECT_NEAR(loud.channel(0)[0], 0.70794576f, 1e-6);
    auto silent = testsupport::makeBuffer(16000, {{0.001f, -0.0005f}});
    AudioPreprocessor::normalizeVolume(silent, -3);
    // A peak of 0.001 counts as silence and is left as it is.
    EXPECT_FLOAT_EQ(silent.channel(0)[0], 0.001f);
}

TEST(AudioPreprocessor, SoundThatStopsEndsInTrueSilence)
{
    // Counts subnormal samples: those that are not zero but smaller in magnitude than the smallest
    // normal float.
    const auto belowNormal = [](const std::vector<float>& samples) {
        return std::count_if(samples.begin(), samples.end(),
            [](float v) { return v != 0.0f && std::abs(v) < std::numeric_limits<float>::min(); });
    };
    // Half a second of voice, then the digital silence of a muted microphone.
    std::vector<float> stops = testsupport::sine(440, 16000, 8000, 0.2f);
    // 8000 frames of tone, then zeros up to 40000 frames, 2.5 seconds in all.
    stops.resize(40000, 0.0f);

    // The high-pass decays to zero instead of resting a few subnormal steps above it, and the
    // sound before is filtered as always.
    auto filtered = testsupport::makeBuffer(16000, {stops});
    AudioPreprocessor::applyHighPassFilter(filtered, 80);
    const auto out = testsupport::channelSamples(filtered);
    EXPECT_EQ(belowNormal(out), 0);
    // From one second on, every sample is exactly zero: the tail has decayed fully within the half
    // second after the sound stops.
    EXPECT_TRUE(std::all_of(out.begin() + 16000, out.end(), [](float v) { return v == 0.0f; }));
    // Recomputes the filter in float with the same formula; exact equality over the sounding half
    // second requires the same arithmetic in the same order.
    const float rc = 1.0f / (80.0f * 6.2831855f);
    const float alpha = rc / (rc + 1.0f / 16000.0f);
    float previous = stops[0];
    for (std::size_t i = 1; i < 8000; ++i) {
        previous = alpha * (previous + stops[i] - stops[i - 1]);
        ASSERT_EQ(out[i], previous) << i;
    }

    // Subnormal samples in a recording are silence in the file too, filtered or not.
    testsupport::TemporaryDirectory folder;
    std::vector<float> tail = testsupport::sine(440, 48000, 24000, 0.2f);
    // 3e-42 is a subnormal float, so the padded tail is made entirely of subnormals.
    tail.resize(96000, 3e-42f);
    for (const bool filter : {false, true}) {
        Lines log;
        const auto output = AudioPreprocessor::preprocessAudio(testsupport::makeBuffer(48000, {tail, tail}), filter, true, true,
            folder.path(), log.log());
        ASSERT_TRUE(output);
        const auto cleaned = decode(*output).samples;
        EXPECT_EQ(belowNormal(cleaned), 0) << "filtered " << filter;
        EXPECT_EQ(cleaned.back(), 0.0f);
        EXPECT_NEAR(peakOf(cleaned), 0.7079f, 0.01f);
    }
    const auto muted = folder / "muted.wav";
    // The same muted recording, this time read from a file at 16 kHz.
    testsupport::writeAudioFile(muted, 16000, {stops});
    Lines log;
    const auto output = AudioPreprocessor::preprocessAudio(muted, true, true, true, folder.path(), log.log());
    ASSERT_TRUE(output);
    EXPECT_EQ(belowNormal(decode(*output).samples), 0);
}
