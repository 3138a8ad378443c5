// Speed and memory of the Whisper programs, as ratios to what this machine can do, measured in the
// same run: encoder FLOP/s over the processor's FP32 FMA peak and over OpenBLAS SGEMM FLOP/s, each
// of the encoder's products over that peak, decoder time per token over the time to
// read its weights and caches once at the measured read bandwidth, and peak resident memory. See
// README.md.
//
//   runtime-bench [--models DIR] [--shapes tiny,base,small] [--precision float16|float32] [--peer DIR] [--runs N]
//
// Each shape is measured in a fresh process (this program started again with --measure) so that
// its peak resident memory is its own, once with OpenBLAS left to choose its kernels and once told
// to use its Haswell ones. The encoder's time is set beside ONNX Runtime's for a graph of the same
// shape when onnxruntime-node is installed (bench/runtime/setup-onnx-peer).

#include "platform/ml/Model.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/programs/kernels/BufferPool.hpp"
#include "platform/ml/programs/kernels/CpuFeatures.hpp"
#include "platform/ml/programs/kernels/FrameAttention.hpp"
#include "platform/ml/programs/kernels/Gemm.hpp"
#include "platform/ml/programs/kernels/ThreadPool.hpp"
#include "platform/ml/programs/kernels/VectorLanes.hpp"
#include "support/BenchFigures.hpp"
#include "tools/make-model/RandomWhisperWeights.hpp"

#include <cblas.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds(Clock::time_point since)
{
    return std::chrono::duration<double>(Clock::now() - since).count();
}

double sgemmFlops()
{
    const int n = 2048;
    std::vector<float> a(static_cast<std::size_t>(n) * n, 0.5f), b(a.size(), 0.25f), c(a.size());
    double best = 1e9;
    for (int run = 0; run < 6; ++run) {
        const auto start = Clock::now();
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, n, n, n, 1.0f, a.data(), n, b.data(), n, 0.0f, c.data(), n);
        best = std::min(best, seconds(start));
    }
    return 2.0 * n * n * n / best;
}

// The FP32 arithmetic this machine does at most with the active kernel set's vectors.
#ifdef ML_HAS_X86
#define ML_WIDTH_KERNELS "bench/runtime/FmaLoop.inc"
#include "platform/ml/programs/kernels/EachWidth.inc"
#undef ML_WIDTH_KERNELS
#endif

double fmaPass(long iterations)
{
#ifdef ML_HAS_X86
    switch (ml::activeKernelSet()) {
    case ml::KernelSet::avx512: return wideLanes::fmaPass<ml::Avx512Lanes>(iterations);
    case ml::KernelSet::avx2: return vectorLanes::fmaPass<ml::Avx2Lanes>(iterations);
    case ml::KernelSet::portable: break;
    }
#endif
    (void)iterations;
    return 0;
}

// FMA FLOP/s of `threads` threads together: the best of 20 short passes after 3 to warm up (a
// pass takes a few milliseconds, so some pass finds every core free on a shared machine). The
// threads stay up and spin between passes, as the programs' pools do.
double fmaPeak(unsigned threads)
{
    constexpr long iterations = 1 << 19;
    constexpr int warmUp = 3, passes = warmUp + 20;
    std::atomic<int> pass {-1};
    std::atomic<unsigned> finished {0};
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) {
        workers.emplace_back([&] {
            for (int p = 0; p < passes; ++p) {
                while (pass.load(std::memory_order_acquire) < p) {
                }
                fmaPass(iterations);
                finished.fetch_add(1, std::memory_order_acq_rel);
            }
        });
    }
    double best = 1e9, flops = 0;
    for (int p = 0; p < passes; ++p) {
        const auto start = Clock::now();
        pass.store(p, std::memory_order_release);
        flops = fmaPass(iterations);
        while (finished.load(std::memory_order_acquire) < (threads - 1) * static_cast<unsigned>(p + 1)) {
        }
        if (p >= warmUp) {
            best = std::min(best, seconds(start));
        }
    }
    for (auto& worker : workers) {
        worker.join();
    }
    return flops * threads / best;
}

// FMA FLOP/s of `threads` threads held together for about `span` seconds: what the machine gives
// all of its cores over a stretch as long as one encoder run, under whatever else runs on it then.
double fmaHeld(unsigned threads, double span)
{
    constexpr long iterations = 1 << 13; // a few hundredths of a millisecond a pass, so all stop together
    std::atomic<bool> stop {false};
    std::atomic<long> passes {0};
    double passFlops = 0;
    std::vector<std::thread> workers;
    const auto start = Clock::now();
    for (unsigned t = 1; t < threads; ++t) {
        workers.emplace_back([&] {
            long done = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                fmaPass(iterations);
                ++done;
            }
            passes.fetch_add(done, std::memory_order_relaxed);
        });
    }
    long done = 0;
    while (seconds(start) < span) {
        passFlops = fmaPass(iterations);
        ++done;
    }
    stop.store(true, std::memory_order_relaxed);
    for (auto& worker : workers) {
        worker.join();
    }
    const double elapsed = seconds(start);
    return passFlops * static_cast<double>(done + passes.load()) / elapsed;
}

// The sum of words [begin, end), in vector loads where the processor has them: scalar loads alone
// may not keep enough of the memory stream in flight.
std::uint64_t sumWords(const std::uint64_t* words, std::size_t begin, std::size_t end);

#ifdef ML_HAS_X86
ML_VECTOR_TARGET std::uint64_t sumWordsVector(const std::uint64_t* words, std::size_t begin, std::size_t end)
{
    __m256i a = _mm256_setzero_si256(), b = a, c = a, d = a;
    std::size_t i = begin;
    for (; i + 16 <= end; i += 16) {
        a = _mm256_add_epi64(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i)));
        b = _mm256_add_epi64(b, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i + 4)));
        c = _mm256_add_epi64(c, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i + 8)));
        d = _mm256_add_epi64(d, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(words + i + 12)));
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), _mm256_add_epi64(_mm256_add_epi64(a, b), _mm256_add_epi64(c, d)));
    std::uint64_t sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    for (; i < end; ++i) {
        sum += words[i];
    }
    return sum;
}
#endif

std::uint64_t sumWords(const std::uint64_t* words, std::size_t begin, std::size_t end)
{
#ifdef ML_HAS_X86
    if (ml::hasVectorUnits()) {
        return sumWordsVector(words, begin, end);
    }
#endif
    std::uint64_t sum = 0;
    for (std::size_t i = begin; i < end; ++i) {
        sum += words[i];
    }
    return sum;
}

// Bytes read per second by all cores reading one buffer far larger than the caches, as a decoder
// step reads its weights: best of five passes after two to warm up. The threads stay up and spin
// between passes, as the programs' pools do: threads started for each pass read well below what
// the machine can (their cores wake up slowly, in a virtual machine especially). The threads take
// the buffer a mebibyte at a time, as the pools take their tasks.
double readBandwidth()
{
    const std::size_t words = (std::size_t(512) << 20) / sizeof(std::uint64_t);
    constexpr std::size_t chunk = (std::size_t(1) << 20) / sizeof(std::uint64_t);
    std::vector<std::uint64_t> buffer(words, 1);
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    constexpr int warmUp = 2, passes = warmUp + 5;
    std::vector<std::uint64_t> sums(threads);
    std::atomic<int> pass {-1};
    std::atomic<unsigned> finished {0};
    std::atomic<std::size_t> next {0};
    const auto read = [&](unsigned t) {
        std::uint64_t sum = 0;
        for (std::size_t begin = next.fetch_add(chunk); begin < words; begin = next.fetch_add(chunk)) {
            sum += sumWords(buffer.data(), begin, std::min(words, begin + chunk));
        }
        sums[t] += sum;
        finished.fetch_add(1, std::memory_order_acq_rel);
    };
    // This thread reads the first share itself: one spinning thread more than cores would take one.
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < threads; ++t) {
        workers.emplace_back([&, t] {
            for (int p = 0; p < passes; ++p) {
                while (pass.load(std::memory_order_acquire) < p) {
                }
                read(t);
            }
        });
    }
    double best = 1e9;
    for (int p = 0; p < passes; ++p) {
        next.store(0);
        std::fill(sums.begin(), sums.end(), 0);
        const auto start = Clock::now();
        pass.store(p, std::memory_order_release);
        read(0);
        while (finished.load(std::memory_order_acquire) < threads * static_cast<unsigned>(p + 1)) {
        }
        if (p >= warmUp) {
            best = std::min(best, seconds(start));
        }
    }
    for (auto& worker : workers) {
        worker.join();
    }
    std::uint64_t total = 0;
    for (auto sum : sums) {
        total += sum;
    }
    if (total != words) {
        std::fprintf(stderr, "the bandwidth pass lost words\n");
    }
    return static_cast<double>(words * sizeof(std::uint64_t)) / best;
}

long peakResidentKiB()
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

double encoderFlops(const ml::WhisperShape& s)
{
    const double f = s.melFrames(), t = s.audioFrames(), d = s.width, m = s.melCount;
    const double convolutions = 2 * f * 3 * m * d + 2 * t * 3 * d * d;
    const double layer = 2 * t * d * 3 * d + 2 * 2 * t * t * d + 2 * t * d * d + 2 * 2 * t * d * 4 * d;
    return convolutions + s.audioLayers * layer;
}

// Bytes a decoder step at `position` must read: every weight matrix, the token table once for the
// logits, the window's encoder output once per layer in each of its two layouts (as many bytes as
// every layer's cross-attention keys and values; in the weights' precision) and the float16
// self-attention cache of the positions before it.
// Windows stepping together read the matrices once and each its own encoder output and cache.
double decoderStepBytes(const ml::WhisperShape& s, double elementBytes, int position, int windows = 1)
{
    const double d = s.width;
    const double weights = s.textLayers * (4 * d * d + 4 * d * d + 8 * d * d) * elementBytes
        + static_cast<double>(s.vocabularySize) * d * elementBytes;
    const double crossCache = 2.0 * s.textLayers * s.audioFrames() * d * elementBytes;
    const double selfCache = 2.0 * s.textLayers * d * position * 2;
    return weights + windows * (crossCache + selfCache);
}

// Floating-point operations of a decoder step at `position` for each window: every matrix
// product, the logits, cross-attention over every frame with the key and value projections on the
// query's side (each head's scores and mix run over the full width) and self-attention over the
// positions before it.
double decoderStepFlops(const ml::WhisperShape& s, int position, int windows)
{
    const double d = s.width;
    const double products = s.textLayers * 16 * d * d + static_cast<double>(s.vocabularySize) * d;
    const double cross = s.textLayers * 2.0 * s.textHeads * s.audioFrames() * d;
    const double self = s.textLayers * 2.0 * (position + 1) * d;
    return 2 * windows * (products + cross + self);
}

constexpr int decodedSteps = 100;
// Window counts whose steps together are measured.
constexpr int windowCounts[] = {1, 2, 4, 8, 16};

ml::MultiArray filled(std::vector<int> shape, ml::MultiArrayDataType type, double value)
{
    ml::MultiArray array(std::move(shape), type);
    array.fill(value);
    return array;
}

// Decodes 100 steps the way the engine drives the cache; returns the first step's time and the
// median of the others.
std::pair<double, double> decodeWindow(const std::shared_ptr<ml::Model>& decoder, const ml::MultiArray& embeds, int vocabulary)
{
    const auto& keyShape = decoder->modelDescription().input("key_cache")->shape;
    const int cacheWidth = keyShape[1], length = keyShape[3];
    auto keyCache = filled({1, cacheWidth, 1, length}, ml::MultiArrayDataType::float16, 0);
    auto valueCache = filled({1, cacheWidth, 1, length}, ml::MultiArrayDataType::float16, 0);
    auto updateMask = filled({1, length}, ml::MultiArrayDataType::int32, 0);
    auto padding = filled({1, length}, ml::MultiArrayDataType::float16, -10000);
    const int steps = std::min(length, decodedSteps);
    double firstStep = 0;
    std::vector<double> laterSteps;
    for (int i = 0; i < steps; ++i) {
        padding.setValue({0, i}, 0);
        updateMask.setValue({0, i}, 1);
        ml::DictionaryFeatureProvider input;
        input.set("input_ids", filled({1}, ml::MultiArrayDataType::int32, (i * 7919) % vocabulary));
        input.set("cache_length", filled({1}, ml::MultiArrayDataType::int32, i));
        input.set("key_cache", keyCache);
        input.set("value_cache", valueCache);
        input.set("kv_cache_update_mask", updateMask);
        input.set("encoder_output_embeds", embeds);
        input.set("decoder_key_padding_mask", padding);
        const auto start = Clock::now();
        auto output = decoder->prediction(input);
        if (i == 0) {
            firstStep = seconds(start);
        } else {
            laterSteps.push_back(seconds(start));
        }
        const auto* keys = static_cast<const std::uint16_t*>(output.featureValue("key_cache_updates")->dataPointer());
        const auto* values = static_cast<const std::uint16_t*>(output.featureValue("value_cache_updates")->dataPointer());
        auto* keyData = static_cast<std::uint16_t*>(keyCache.dataPointer());
        auto* valueData = static_cast<std::uint16_t*>(valueCache.dataPointer());
        for (int e = 0; e < cacheWidth; ++e) {
            keyData[static_cast<std::size_t>(e) * length + i] = keys[e];
            valueData[static_cast<std::size_t>(e) * length + i] = values[e];
        }
        updateMask.setValue({0, i}, 0);
    }
    // The median step: robust against other work on the machine.
    return {firstStep, testsupport::median(std::move(laterSteps))};
}

// A window's steps as the engine's decoder runs them, each on the same input: one thread per
// window, the program stepping the windows waiting together. Notes when each of its steps ended.
class RepeatedSteps final : public ml::StepSeries {
public:
    RepeatedSteps(const ml::FeatureProvider& input, int steps)
        : input_(input)
        , left_(steps)
    {
    }
    const ml::FeatureProvider* start() override { return &input_; }
    const ml::FeatureProvider* advance(ml::DictionaryFeatureProvider) override
    {
        ends.push_back(Clock::now());
        return --left_ > 0 ? &input_ : nullptr;
    }
    std::vector<Clock::time_point> ends;

private:
    const ml::FeatureProvider& input_;
    int left_;
};

// The median time of one step of `count` windows together, each with audio and a cache of its own
// (`position` positions), stepping as the engine's windows do (Model::runSteps), after the first
// steps that make their cross-attention states and gather them. Negative when that many windows
// exceed what the program steps together.
double stepTogether(const ml::Model& decoder, const ml::MultiArray& embeds, int vocabulary, int count, int position)
{
    if (static_cast<std::size_t>(count) > decoder.batchCapacity()) {
        return -1;
    }
    const auto& keyShape = decoder.modelDescription().input("key_cache")->shape;
    const int cacheWidth = keyShape[1], length = keyShape[3];
    auto updateMask = filled({1, length}, ml::MultiArrayDataType::int32, 0);
    updateMask.setValue({0, position}, 1);
    auto padding = filled({1, length}, ml::MultiArrayDataType::float16, -10000);
    for (int p = 0; p <= position; ++p) {
        padding.setValue({0, p}, 0);
    }
    std::vector<ml::DictionaryFeatureProvider> inputs(static_cast<std::size_t>(count));
    for (int w = 0; w < count; ++w) {
        // A different encoder output gets a cross-attention state of its own.
        ml::MultiArray own = embeds.copy();
        own.setLinear(static_cast<std::size_t>(w), own[static_cast<std::size_t>(w)] + 1);
        auto& input = inputs[static_cast<std::size_t>(w)];
        input.set("input_ids", filled({1}, ml::MultiArrayDataType::int32, (w * 7919 + 11) % vocabulary));
        input.set("cache_length", filled({1}, ml::MultiArrayDataType::int32, position));
        input.set("key_cache", filled({1, cacheWidth, 1, length}, ml::MultiArrayDataType::float16, 0.01 * w));
        input.set("value_cache", filled({1, cacheWidth, 1, length}, ml::MultiArrayDataType::float16, -0.01 * w));
        input.set("kv_cache_update_mask", updateMask);
        input.set("encoder_output_embeds", own);
        input.set("decoder_key_padding_mask", padding);
    }
    // Once every window steps, each step of the first series is one step of all of them.
    constexpr int gathering = 5, timed = 15;
    std::vector<RepeatedSteps> series;
    series.reserve(static_cast<std::size_t>(count));
    for (const auto& input : inputs) {
        series.emplace_back(input, gathering + timed + 1);
    }
    std::vector<std::exception_ptr> errors(series.size());
    std::vector<std::thread> threads;
    for (std::size_t w = 0; w < series.size(); ++w) {
        threads.emplace_back([&decoder, &series, &errors, w] {
            try {
                decoder.runSteps(series[w]);
            } catch (...) {
                errors[w] = std::current_exception();
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (const auto& error : errors) {
        if (error) {
            std::rethrow_exception(error);
        }
    }
    const auto& ends = series.front().ends;
    std::vector<double> times;
    for (std::size_t i = gathering + 1; i < ends.size(); ++i) {
        times.push_back(std::chrono::duration<double>(ends[i] - ends[i - 1]).count());
    }
    return testsupport::median(std::move(times));
}

// One of the encoder's products timed alone on a pool of every core, shaped and packed as the
// encoder runs it (weights kept in their stored precision, the same epilogues).
struct ProductTiming {
    std::string name;
    int m = 0, n = 0, k = 0;
    int perWindow = 0; // how often one window runs it
    double flops = 0;
    double time = 0; // best of the runs, seconds
};

std::vector<float> randomFloats(std::size_t count, unsigned seed, float range)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-range, range);
    std::vector<float> values(count);
    for (float& v : values) {
        v = uniform(generator);
    }
    return values;
}

std::vector<ProductTiming> encoderProducts(const ml::WhisperShape& shape, bool halfWeights, int runs)
{
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    ml::ThreadPool pool(static_cast<int>(threads));
    auto buffers = ml::BufferPool::create();
    const ml::KernelSet set = ml::activeKernelSet();
    const int d = shape.width, frames = shape.audioFrames(), melFrames = shape.melFrames(), layers = shape.audioLayers;
    const auto best = [&](const std::function<void()>& run) {
        double fastest = 1e9;
        for (int r = 0; r < std::max(runs, 5); ++r) {
            const auto start = Clock::now();
            run();
            fastest = std::min(fastest, seconds(start));
        }
        return fastest;
    };
    std::vector<ProductTiming> timings;
    unsigned seed = 1;
    // C[m x n] (+)= A[m x k] B^T + bias, A's rows `lda` apart, then GELU when asked; the keys and
    // values taken for attention when it is given.
    const auto product = [&](const std::string& name, int m, int n, int k, int lda, int perWindow, bool accumulate, bool gelu,
                             ml::FrameAttention* attention = nullptr) {
        const auto weights = randomFloats(static_cast<std::size_t>(n) * static_cast<std::size_t>(k), ++seed, 0.05f);
        std::vector<std::uint16_t> halves(weights.size());
        for (std::size_t i = 0; i < weights.size(); ++i) {
            halves[i] = ml::Float16::fromFloat(weights[i]);
        }
        const ml::GemmOperand operand {halfWeights ? static_cast<const void*>(halves.data()) : weights.data(), halfWeights, true, k};
        const ml::PackedOperand packed = ml::PackedOperand::keepingPrecision(set, {operand}, {n}, k, &pool);
        const auto a = randomFloats(static_cast<std::size_t>(m - 1) * static_cast<std::size_t>(lda) + static_cast<std::size_t>(k), ++seed, 1.0f);
        const auto bias = randomFloats(static_cast<std::size_t>(n), ++seed, 0.1f);
        std::vector<float> c(static_cast<std::size_t>(m) * static_cast<std::size_t>(n), 0.0f);
        ml::TileEpilogue epilogue;
        if (attention) {
            epilogue = [&](const ml::GemmTile& tile) { attention->take(c.data(), tile); };
        }
        const double time = best([&] {
            ml::gemm(&pool, m, n, k, 1.0f, a.data(), lda, packed, accumulate ? 1.0f : 0.0f, c.data(), n, epilogue, {},
                ml::GemmBias {bias.data(), gelu});
        });
        timings.push_back({name, m, n, k, perWindow, 2.0 * m * n * k, time});
    };
    product("conv1", melFrames, d, 3 * shape.melCount, shape.melCount, 1, false, true);
    product("conv2", frames, d, 3 * d, 2 * d, 1, false, true);
    {
        ml::FrameAttention attention(set, *buffers, frames, d, shape.audioHeads, static_cast<int>(threads));
        product("qkv", frames, 3 * d, d, d, layers, false, false, &attention);
    }
    {
        const auto qkv = randomFloats(static_cast<std::size_t>(frames) * 3 * static_cast<std::size_t>(d), ++seed, 1.0f);
        std::vector<float> output(static_cast<std::size_t>(frames) * static_cast<std::size_t>(d));
        ml::FrameAttention attention(set, *buffers, frames, d, shape.audioHeads, static_cast<int>(threads));
        attention.takeAll(qkv.data(), pool);
        const double time = best([&] { attention.attend(pool, qkv.data(), output.data()); });
        timings.push_back({"attention", frames, frames, d, layers, 4.0 * frames * frames * d, time});
    }
    product("out", frames, d, d, d, layers, true, false);
    product("expand", frames, 4 * d, d, d, layers, false, true);
    product("contract", frames, d, 4 * d, 4 * d, layers, true, false);
    return timings;
}

struct EncoderTiming {
    double melTime = 1e9;
    double encoderTime = 1e9;
    // The median over the runs of the encoder's FLOP/s over the FMA loop held on all cores just
    // before and just after it: a shared machine's other work takes its share of both alike.
    double held = 0;
    ml::MultiArray embeds;
};

// `runs` windows of `audio` through the mel and encoder models, the best time of each, after one
// window untimed: a program's first run also faults in its buffers, once per process.
EncoderTiming timeEncoder(const ml::Model& mel, const ml::Model& encoder, const ml::DictionaryFeatureProvider& audio, double flops,
    int runs, unsigned cores)
{
    EncoderTiming timing;
    {
        ml::DictionaryFeatureProvider features;
        features.set("melspectrogram_features", *mel.prediction(audio).featureValue("melspectrogram_features"));
        encoder.prediction(features);
    }
    std::vector<double> heldRatios;
    for (int run = 0; run < runs; ++run) {
        auto start = Clock::now();
        ml::DictionaryFeatureProvider features;
        features.set("melspectrogram_features", *mel.prediction(audio).featureValue("melspectrogram_features"));
        timing.melTime = std::min(timing.melTime, seconds(start));
        // As long as one encoder run: the fastest so far, a tenth of a second before the first.
        const double span = run > 0 ? timing.encoderTime : 0.1;
        const double before = fmaHeld(cores, span);
        start = Clock::now();
        timing.embeds = *encoder.prediction(features).featureValue("encoder_output_embeds");
        const double time = seconds(start);
        const double after = fmaHeld(cores, span);
        timing.encoderTime = std::min(timing.encoderTime, time);
        heldRatios.push_back(flops / time / ((before + after) / 2));
    }
    timing.held = testsupport::median(std::move(heldRatios));
    return timing;
}

int measure(const std::string& name, const fs::path& directory, double elementBytes, int runs)
{
    const ml::WhisperShape shape = ml::WhisperShape::preset(name);
    const auto loadStart = Clock::now();
    auto mel = ml::Model::load(directory / ml::WhisperModelSet::melFolderName);
    auto encoder = ml::Model::load(directory / ml::WhisperModelSet::encoderFolderName);
    auto decoder = ml::Model::load(directory / ml::WhisperModelSet::decoderFolderName);
    const double loadTime = seconds(loadStart);

    std::vector<float> samples(static_cast<std::size_t>(shape.audioSamples));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(0.2 * std::sin(0.05 * static_cast<double>(i)) + 0.05 * std::sin(0.71 * static_cast<double>(i)));
    }
    ml::DictionaryFeatureProvider audio;
    audio.set("audio", ml::MultiArray::fromValues<float>({shape.audioSamples}, samples));

    // The peak again around the encoder's runs: on a shared machine the best pass may fall here.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    double fmaBest = fmaPeak(cores);
    auto [melTime, encoderTime, held, embeds] = timeEncoder(*mel, *encoder, audio, encoderFlops(shape), runs, cores);

    // Three windows of different audio: the first step of a window computes its cross-attention keys
    // and values; by the third window the program's buffers are warm, as in a long recording.
    double windowStart = 0;
    double perToken = 0;
    for (int window = 0; window < 3; ++window) {
        if (window > 0) {
            for (std::size_t i = 0; i < samples.size(); ++i) {
                samples[i] = static_cast<float>(0.3 * std::sin((0.02 + 0.011 * window) * static_cast<double>(i)));
            }
            audio.set("audio", ml::MultiArray::fromValues<float>({shape.audioSamples}, samples));
            ml::DictionaryFeatureProvider features;
            features.set("melspectrogram_features", *mel->prediction(audio).featureValue("melspectrogram_features"));
            embeds = *encoder->prediction(features).featureValue("encoder_output_embeds");
        }
        const auto timing = decodeWindow(decoder, embeds, shape.vocabularySize);
        windowStart = timing.first;
        perToken = timing.second;
    }
    // The bandwidth in this process right after its steps, under the load they ran under; after the
    // peak memory is read, which its buffer would raise.
    const long peak = peakResidentKiB();
    // Then the steps of several windows together, and the peak with their states.
    std::vector<double> together;
    for (const int count : windowCounts) {
        together.push_back(stepTogether(*decoder, embeds, shape.vocabularySize, count, decodedSteps / 2));
    }
    const long peakTogether = peakResidentKiB();
    const double bandwidth = readBandwidth();
    // The median step sits about halfway through the window's positions.
    std::printf("%s %.6f %.6f %.6f %.6f %.6f %.3e %.3e %ld %.6e", name.c_str(), loadTime, melTime, encoderTime, windowStart,
        perToken, encoderFlops(shape), decoderStepBytes(shape, elementBytes, decodedSteps / 2), peak, bandwidth);
    for (const double time : together) {
        std::printf(" %.6e", time);
    }
    std::printf(" %zu %ld\n", decoder->batchCapacity(), peakTogether);
    fmaBest = std::max(fmaBest, fmaPeak(cores));
    const auto products = encoderProducts(shape, elementBytes == 2, runs);
    std::printf("peak %.6e\n", std::max(fmaBest, fmaPeak(cores)));
    std::printf("held %.6f\n", held);
    for (const auto& p : products) {
        std::printf("product %s %d %d %d %d %.6e %.6e\n", p.name.c_str(), p.m, p.n, p.k, p.perWindow, p.flops, p.time);
    }
    return 0;
}

// The table of steps of several windows together, from the windows' fields of a measuring line.
void printWindowSteps(const std::string& name, const std::string& windowFields, double elementBytes, double bandwidth, double peakFlops)
{
    std::istringstream fields(windowFields);
    std::vector<double> times;
    for (std::size_t i = 0; i < std::size(windowCounts); ++i) {
        double time = -1;
        fields >> time;
        times.push_back(time);
    }
    std::size_t capacity = 0;
    long peakKiB = 0;
    fields >> capacity >> peakKiB;
    const ml::WhisperShape shape = ml::WhisperShape::preset(name);
    std::printf("  %s: windows stepping together (at most %zu; peak %.1f MiB)\n", name.c_str(), capacity, peakKiB / 1024.0);
    std::printf("  %8s %9s %9s %9s %10s %8s %10s\n", "windows", "step ms", "bound ms", "step/bound", "x 1 window", "of peak",
        "peak ms");
    for (std::size_t i = 0; i < times.size(); ++i) {
        const double bound = decoderStepBytes(shape, elementBytes, decodedSteps / 2, windowCounts[i]) / bandwidth;
        const double flops = decoderStepFlops(shape, decodedSteps / 2, windowCounts[i]);
        if (times[i] < 0) {
            std::printf("  %8d %9s %9.2f %9s %10s %8s %10.2f\n", windowCounts[i], "-", bound * 1e3, "-", "-", "-", flops / peakFlops * 1e3);
        } else {
            std::printf("  %8d %9.2f %9.2f %9.2f %10.2f %8.2f %10.2f\n", windowCounts[i], times[i] * 1e3, bound * 1e3, times[i] / bound,
                times[i] / times[0], flops / times[i] / peakFlops, flops / peakFlops * 1e3);
        }
    }
}

std::vector<std::string> splitList(const std::string& text)
{
    std::vector<std::string> items;
    std::stringstream stream(text);
    for (std::string item; std::getline(stream, item, ',');) {
        items.push_back(item);
    }
    return items;
}

std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (char c : text) {
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return result + "'";
}

// Runs a shell command and returns its lines of output; none when it fails.
std::vector<std::string> outputLines(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    std::vector<std::string> lines;
    char line[512] = {};
    while (pipe && std::fgets(line, sizeof line, pipe)) {
        lines.emplace_back(line);
    }
    const int status = pipe ? ::pclose(pipe) : -1;
    return status == 0 ? lines : std::vector<std::string>();
}

std::string firstLine(const std::string& command)
{
    const auto lines = outputLines(command);
    return lines.empty() ? std::string() : lines.front();
}

// The encoder's products of one shape, from its measuring lines, as fractions of the FMA peak.
void printProducts(const std::string& name, const std::vector<std::string>& lines, double encoderTime, double peak)
{
    std::printf("  %s: the encoder's products alone on all cores (best of the runs; FP32 FMA peak %.1f GFLOP/s)\n", name.c_str(),
        peak / 1e9);
    std::printf("  %-10s %18s %6s %9s %9s %8s %9s\n", "product", "m x n x k", "times", "ms", "GF/s", "of peak", "share ms");
    double total = 0;
    for (const auto& line : lines) {
        char product[32];
        int m = 0, n = 0, k = 0, count = 0;
        double flops = 0, time = 0;
        if (std::sscanf(line.c_str(), "product %31s %d %d %d %d %lf %lf", product, &m, &n, &k, &count, &flops, &time) != 7) {
            continue;
        }
        char dimensions[40];
        std::snprintf(dimensions, sizeof dimensions, "%dx%dx%d", m, n, k);
        std::printf("  %-10s %18s %6d %9.2f %9.1f %8.2f %9.1f\n", product, dimensions, count, time * 1e3, flops / time / 1e9,
            peak > 0 ? flops / time / peak : 0.0, count * time * 1e3);
        total += count * time;
    }
    std::printf("  %-10s %18s %6s %9s %9s %8s %9.1f (encoder %.1f ms)\n", "sum", "", "", "", "", "", total * 1e3, encoderTime * 1e3);
}

// How the measuring processes see OpenBLAS: left to choose its kernels for this processor, or told
// to use the Haswell ones (as this workplace's environment does).
struct BlasSetting {
    std::string label;
    std::string environment; // an env(1) prefix
};

const std::vector<BlasSetting> blasSettings {
    {"OpenBLAS choosing its own kernels", "env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE"},
    {"OPENBLAS_CORETYPE=Haswell", "env OPENBLAS_CORETYPE=Haswell"},
};

fs::path sourceFolder()
{
#ifdef PARLINO_SOURCE_DIR
    return PARLINO_SOURCE_DIR;
#else
    return fs::current_path();
#endif
}

std::string python()
{
    // Debian's interpreter, where python3-onnx is installed.
    return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
}

// The peer's best time for one window of that shape in ms, or a negative number when it is not installed
// or fails.
double peerTime(const std::string& shape, const fs::path& models, const fs::path& peerModule, int runs)
{
    const fs::path graph = models / (shape + "-encoder.onnx");
    if (!fs::exists(graph)) {
        const std::string write = python() + " " + quoted((sourceFolder() / "bench/runtime/write-encoder-onnx.py").string()) + " "
            + shape + " " + quoted(graph.string()) + " && echo written";
        if (firstLine(write).empty()) {
            std::fprintf(stderr, "writing the ONNX graph for %s failed (python3-onnx and python3-numpy installed?)\n", shape.c_str());
            fs::remove(graph);
            return -1;
        }
    }
    const std::string command = "node " + quoted((sourceFolder() / "bench/runtime/onnx-peer.js").string()) + " "
        + quoted(peerModule.string()) + " " + quoted(graph.string()) + " " + std::to_string(std::thread::hardware_concurrency())
        + " " + std::to_string(runs);
    const std::string line = firstLine(command);
    double best = -1, median = -1;
    if (std::sscanf(line.c_str(), "peer %lf %lf", &best, &median) != 2) {
        std::fprintf(stderr, "timing ONNX Runtime on %s failed\n", shape.c_str());
        return -1;
    }
    return best;
}

int machine()
{
    // A virtual machine that has been idle gives its cores their full rate only after a few tenths
    // of a second of work: the cores are kept busy first, or the first table's peak comes out at
    // half and its SGEMM low.
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    fmaHeld(cores, 0.5);
    const double peak = fmaPeak(cores);
    const double corePeak = fmaPeak(1);
    const double bandwidth = readBandwidth();
    const double gemm = sgemmFlops();
    std::printf("%.6e %.6e %s %.6e %.6e\n", gemm, bandwidth, ml::kernelSetName(ml::activeKernelSet()), peak, corePeak);
    return 0;
}

struct Options {
    std::string shapes = "tiny,base,small";
    std::string precision = "float16";
    fs::path models = fs::temp_directory_path() / "parlino-runtime-bench";
    fs::path peer = sourceFolder() / "bench/runtime/onnx-peer/node_modules/onnxruntime-node";
    std::string measured;
    int runs = 0; // windows through the encoder and the peer: 5, small 3
    bool machineOnly = false;

    ml::MultiArrayDataType storage() const
    {
        return precision == "float32" ? ml::MultiArrayDataType::float32 : ml::MultiArrayDataType::float16;
    }
    double elementBytes() const { return storage() == ml::MultiArrayDataType::float32 ? 4 : 2; }
    int windowRuns(const std::string& shape) const { return runs > 0 ? runs : shape == "small" ? 3 : 5; }
    // Where a shape's model set is written and read.
    fs::path shapeFolder(const std::string& shape) const { return models / (shape + "-" + precision); }
};

// Nothing when the arguments are not understood.
std::optional<Options> parseOptions(int argc, char** argv)
{
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        if (key == "--machine") {
            options.machineOnly = true;
            continue;
        }
        if (i + 1 >= argc) {
            return std::nullopt;
        }
        const std::string value = argv[++i];
        if (key == "--shapes") options.shapes = value;
        else if (key == "--precision") options.precision = value;
        else if (key == "--models") options.models = value;
        else if (key == "--measure") options.measured = value;
        else if (key == "--peer") options.peer = value;
        else if (key == "--runs") {
            options.runs = static_cast<int>(std::strtol(value.c_str(), nullptr, 10));
            if (options.runs < 1 || options.runs > 100) {
                return std::nullopt;
            }
        }
        else {
            return std::nullopt;
        }
    }
    return options;
}

// What --machine prints, as the table's first line shows it.
struct Machine {
    double gemm = 0, bandwidth = 0, peak = 0, corePeak = 0;
    char kernels[32] = {};
};

// One table row, from the shape's measuring process; what the sections after the table need of it.
struct ShapeRow {
    std::string windowFields;
    double bandwidth = 0;
    std::vector<std::string> lines;
    double encoderTime = 0;
};

std::optional<ShapeRow> printShapeRow(const std::string& name, const std::vector<std::string>& lines, const Options& options,
    const Machine& machine, double& peak, bool hasPeer)
{
    const std::string line = lines.empty() ? std::string() : lines.front();
    char shapeName[32];
    double loadTime, melTime, encoderTime, first, perToken, flops, stepBytes, stepBandwidth;
    long peakKiB;
    int consumed = 0;
    if (std::sscanf(line.c_str(), "%31s %lf %lf %lf %lf %lf %lf %lf %ld %lf%n", shapeName, &loadTime, &melTime, &encoderTime, &first,
            &perToken, &flops, &stepBytes, &peakKiB, &stepBandwidth, &consumed)
        != 10) {
        std::fprintf(stderr, "measuring %s failed: %s\n", name.c_str(), line.c_str());
        return std::nullopt;
    }
    // The best FMA pass of the whole run so far, as every time here is a best of several.
    double held = 0;
    for (const auto& extra : lines) {
        double measuredPeak = 0;
        if (std::sscanf(extra.c_str(), "peak %lf", &measuredPeak) == 1) {
            peak = std::max(peak, measuredPeak);
        }
        std::sscanf(extra.c_str(), "held %lf", &held);
    }
    const double peerMs = hasPeer ? peerTime(name, options.models, options.peer, options.windowRuns(name)) : -1;
    char peerText[16] = "-", speedupText[16] = "-", peerPeakText[16] = "-";
    if (peerMs > 0) {
        std::snprintf(peerText, sizeof peerText, "%.1f", peerMs);
        std::snprintf(speedupText, sizeof speedupText, "%.2f", peerMs / (encoderTime * 1e3));
        std::snprintf(peerPeakText, sizeof peerPeakText, "%.2f", flops / (peerMs / 1e3) / peak);
    }
    // The higher of the two measurements: other work on the machine only ever lowers one.
    const double bandwidth = std::max(stepBandwidth, machine.bandwidth);
    const double bound = stepBytes / bandwidth;
    std::printf("%-6s %7.1f %8.1f %8s %8s %9.1f %8.2f %8.2f %9s %9.2f %8.2f %9.1f %9.2f %9.2f %9.1f %9.1f\n", name.c_str(),
        melTime * 1e3, encoderTime * 1e3, peerText, speedupText, flops / encoderTime / 1e9, flops / encoderTime / peak, held, peerPeakText,
        flops / encoderTime / machine.gemm, perToken * 1e3, bandwidth / 1e9, bound * 1e3, perToken / bound, first * 1e3,
        peakKiB / 1024.0);
    std::fflush(stdout);
    return ShapeRow {line.substr(static_cast<std::size_t>(consumed)), bandwidth, lines, encoderTime};
}

// The whole table under one BLAS setting, each shape measured by this program started again.
int printTable(const BlasSetting& setting, const Options& options, const std::string& self, bool hasPeer)
{
    Machine machine;
    const std::string machineLine = firstLine(setting.environment + " " + self + " --machine");
    if (std::sscanf(machineLine.c_str(), "%lf %lf %31s %lf %lf", &machine.gemm, &machine.bandwidth, machine.kernels, &machine.peak,
            &machine.corePeak)
        != 5) {
        std::fprintf(stderr, "measuring the machine failed\n");
        return 1;
    }
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    std::printf("\n== %s\n", setting.label.c_str());
    std::printf("machine: %u threads, load %.1f, kernels %s, FP32 FMA peak %.1f GFLOP/s (one core %.1f), OpenBLAS SGEMM %.1f "
                "GFLOP/s (2048^3), read bandwidth %.1f GB/s\n",
        std::thread::hardware_concurrency(), load, machine.kernels, machine.peak / 1e9, machine.corePeak / 1e9, machine.gemm / 1e9,
        machine.bandwidth / 1e9);
    std::printf("%-6s %7s %8s %8s %8s %9s %8s %8s %9s %9s %8s %9s %9s %9s %9s %9s\n", "shape", "mel ms", "enc ms", "peer ms", "speedup",
        "enc GF/s", "enc/peak", "enc/held", "peer/peak", "enc/SGEMM", "tok ms", "read GB/s", "bound ms", "tok/bound", "window ms", "peak MiB");
    double peak = machine.peak;
    std::vector<std::pair<std::string, ShapeRow>> rows;
    for (const auto& name : splitList(options.shapes)) {
        const std::string command = setting.environment + " " + self + " --measure " + name + " --models " + quoted(options.models.string())
            + " --precision " + options.precision + (options.runs > 0 ? " --runs " + std::to_string(options.runs) : std::string());
        auto row = printShapeRow(name, outputLines(command), options, machine, peak, hasPeer);
        if (!row) {
            return 1;
        }
        rows.emplace_back(name, std::move(*row));
    }
    for (const auto& [name, row] : rows) {
        printWindowSteps(name, row.windowFields, options.elementBytes(), row.bandwidth, peak);
    }
    for (const auto& [name, row] : rows) {
        printProducts(name, row.lines, row.encoderTime, peak);
    }
    std::fflush(stdout);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const auto options = parseOptions(argc, argv);
    if (!options) {
        std::cerr << "usage: runtime-bench [--models DIR] [--shapes tiny,base,small] [--precision float16|float32] [--peer DIR] [--runs N]\n";
        return 2;
    }
    if (options->machineOnly) {
        return machine();
    }
    if (!options->measured.empty()) {
        return measure(options->measured, options->shapeFolder(options->measured), options->elementBytes(),
            options->windowRuns(options->measured));
    }

    const std::string self = quoted(fs::read_symlink("/proc/self/exe").string());
    const bool hasPeer = fs::exists(options->peer / "package.json");
    if (!hasPeer) {
        std::printf("ONNX Runtime is not installed (bench/runtime/setup-onnx-peer installs it): peer columns left empty\n");
    }
    for (const auto& name : splitList(options->shapes)) {
        const fs::path directory = options->shapeFolder(name);
        if (!fs::exists(directory / ml::WhisperModelSet::decoderFolderName)) {
            ml::WhisperModelSet::write(directory, ml::WhisperShape::preset(name), options->storage(), ml::randomWhisperWeights(1));
        }
    }
    for (const auto& setting : blasSettings) {
        if (const int status = printTable(setting, *options, self, hasPeer); status != 0) {
            return status;
        }
    }
    return 0;
}
