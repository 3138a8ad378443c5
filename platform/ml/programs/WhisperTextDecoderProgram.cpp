/*
 * Runs one step of a Whisper-style text decoder over a key-value cache that the caller keeps, with
 * concurrent windows stepping together. The constructor checks the folder's parameters and tensor
 * shapes. It hands every weight matrix to a ProductStream in the order DecoderSchedule runs them,
 * then reads norms, biases and the positional table, and builds a CrossStateCache and a
 * StepBatcher sized by each window's memory. predict and runSteps go through the batcher and
 * predictBatch goes straight in; each reaches stepInBatches, which passes batches of at most
 * batchCapacity() windows to stepBatch. stepBatch checks each window, picks its cross-attention
 * state, runs step and steps again any window whose state belonged to a different encoder output.
 */
#include "platform/ml/programs/WhisperTextDecoderProgram.hpp"

#include "platform/ml/ModelError.hpp"
#include "platform/ml/ModelFolder.hpp"
#include "platform/ml/programs/ProgramSupport.hpp"

#include <algorithm>
#include <atomic>
#include <cstring>

namespace ml {
using namespace programSupport;

// The order of the stages matters: each later stage reads fields that the earlier ones set, and
// the matrices must be streamed before the norms, biases and positional table are read.
WhisperTextDecoderProgram::WhisperTextDecoderProgram(const ProgramContext& context)
{
    const ModelFolder& folder = context.folder;
    label_ = folder.path().filename().string();
    vocabularySize_ = boundedParameter(folder, "vocabularySize", 1, 1 << 22);
    width_ = boundedParameter(folder, "width", 1, 16384);
    // Capped at width, so width / heads is at least one channel per head.
    heads_ = boundedParameter(folder, "heads", 1, width_);
    const int layers = boundedParameter(folder, "layers", 0, 256);
    textContext_ = boundedParameter(folder, "textContext", 1, 1 << 16);
    // With width a multiple of heads, every head gets exactly width / heads rows, which is what
    // the per-head slicing in productLoops assumes.
    if (width_ % heads_ != 0) {
        failFolder(folder, "parameter \"width\" is not a multiple of \"heads\"");
    }
    if (static_cast<long long>(layers) * width_ > (1 << 24)) {
        failFolder(folder, "the decoder's cache is too wide");
    }
    const int cacheWidth = layers * width_;

    // S, the cache length, comes from key_cache's last dimension. windowStep then accepts
    // positions below S only, so capping S at the text context keeps every position inside the
    // positional table.
    cacheLength_ = requireInput(folder, "key_cache", {MultiArrayDataType::float16}, {1, cacheWidth, 1, anySize}).shape[3];
    if (cacheLength_ > textContext_) {
        failFolder(folder, "the cache is longer than the decoder's text context");
    }
    // The value cache and both masks must have the same S as the key cache.
    requireInput(folder, "value_cache", {MultiArrayDataType::float16}, {1, cacheWidth, 1, cacheLength_});
    requireInput(folder, "input_ids", {MultiArrayDataType::int32}, {1});
    requireInput(folder, "cache_length", {MultiArrayDataType::int32}, {1});
    requireInput(folder, "kv_cache_update_mask", {MultiArrayDataType::int32}, {1, cacheLength_});
    requireInput(folder, "decoder_key_padding_mask", {MultiArrayDataType::float16, MultiArrayDataType::float32},
        {1, cacheLength_});
    // W, the number of audio frames, is fixed per model from the encoder output's last dimension;
    // the alignment output and windowCapacity both depend on it.
    audioFrames_ = requireInput(folder, "encoder_output_embeds", {MultiArrayDataType::float16, MultiArrayDataType::float32},
        {1, width_, 1, anySize})
                       .shape[3];
    // The cache updates are one column of the cache: the step's keys and values, which the caller
    // stores at position c.
    requireOutput(folder, "logits", {MultiArrayDataType::float32}, {1, 1, vocabularySize_});
    requireOutput(folder, "key_cache_updates", {MultiArrayDataType::float16}, {1, cacheWidth, 1, 1});
    requireOutput(folder, "value_cache_updates", {MultiArrayDataType::float16}, {1, cacheWidth, 1, 1});

    // Must run after audioFrames_ is set, because it checks the alignment output's shape against
    // W.
    readAlignmentHeads(folder, layers);

    // Read before the stream is built; productLoops also streams it last as the output projection
    // for the logits.
    tokenEmbedding_ = transformerWeights::linear(folder, "token_embedding", vocabularySize_, width_, false);
    // Only the storage type is checked here; the table is read after the stream has copied the
    // matrices.
    transformerWeights::requireFloatStorage(folder, "positional_embedding", folder.tensor("positional_embedding"));
    // The matrices first, their norms and biases once the stream has copied them (below).
    using transformerWeights::Biases;
    // Biases::later leaves each block's biases unread until readNormsAndBiases runs.
    for (int i = 0; i < layers; ++i) {
        const std::string prefix = transformerWeights::layerPrefix(static_cast<std::size_t>(i));
        Block block;
        block.selfAttention = transformerWeights::attention(folder, prefix + ".self_attention", width_, Biases::later);
        block.crossAttention = transformerWeights::attention(folder, prefix + ".cross_attention", width_, Biases::later);
        block.mlp = transformerWeights::mlp(folder, prefix + ".mlp", width_, Biases::later);
        blocks_.push_back(std::move(block));
    }
    pool_ = std::make_unique<ThreadPool>(context.threadCount);
    buffers_ = BufferPool::create();
    gate_ = context.gate;

    const std::size_t threads = static_cast<std::size_t>(pool_->threadCount());
    // productLoops walks blocks_ and tokenEmbedding_, so both must be filled first; the callback
    // copies each matrix's bytes out of the folder.
    stream_ = ProductStream(productLoops(), threads, threads, *pool_,
        [&folder](const void* data, std::size_t bytes, void* destination) { folder.readBytes(data, bytes, destination); });
    schedule_ = DecoderSchedule(stream_, blocks_.size(), threads, hasAlignmentOutput_);
    // Must come after the stream has been built (see readNormsAndBiases).
    readNormsAndBiases(folder);
    // Once the matrices are copied: in the file the table lies behind the token embedding, which
    // is read first.
    positions_ = floatTensor(folder, "positional_embedding", {textContext_, width_});

    const std::size_t capacity = windowCapacity(folder, cacheWidth);
    // Every window of a batch keeps its state from step to step.
    crossStates_ = std::make_unique<CrossStateCache>(
        capacity + 1,
        [this](const MultiArray& encoderOutput, const SourceBytes& source) {
            // A state is built from the encoder output alone, with the buffer and thread pools, so
            // a new window needs no weight product.
            return CrossState::make(encoderOutput, source, *buffers_, *pool_);
        },
        [this](const unsigned char* a, const unsigned char* b, std::size_t size) { return sameBytes(a, b, size); });
    // The batcher takes at most `capacity` windows per round. Its step callback enters the gate
    // itself, just as predictBatch does, because neither path is entered under the gate.
    batcher_ = std::make_unique<StepBatcher>(
        capacity,
        [this](std::span<const FeatureProvider* const> inputs, std::span<StepSeries* const> series) {
            const auto turn = ComputeGate::enter(gate_.get());
            return stepInBatches(inputs, series);
        },
        [this](std::size_t count, const std::function<void(std::size_t)>& body) { forEachWindow(count, body); });
    // The stream read the matrices from the file, every other tensor is copied: what the mapping
    // holds (the pages around the small tensors) goes.
    folder.releaseWeights();
}

// The norms and biases lie between the matrices in the file: by now they are in memory, where read
// before the stream each would have waited for the disk to reach it.
void WhisperTextDecoderProgram::readNormsAndBiases(const ModelFolder& folder)
{
    // Goes through the blocks in file order, each block's norm and bias following its matrices, so
    // the folder is read front to back.
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        const std::string prefix = transformerWeights::layerPrefix(i);
        Block& block = blocks_[i];
        block.selfAttentionNorm = transformerWeights::norm(folder, prefix + ".self_attention_norm", width_);
        transformerWeights::readBiases(folder, prefix + ".self_attention", block.selfAttention);
        block.crossAttentionNorm = transformerWeights::norm(folder, prefix + ".cross_attention_norm", width_);
        transformerWeights::readBiases(folder, prefix + ".cross_attention", block.crossAttention);
        block.mlpNorm = transformerWeights::norm(folder, prefix + ".mlp_norm", width_);
        transformerWeights::readBiases(folder, prefix + ".mlp", block.mlp);
    }
    finalNorm_ = transformerWeights::norm(folder, "final_norm", width_);
}

void WhisperTextDecoderProgram::readAlignmentHeads(const ModelFolder& folder, int layers)
{
    // The alignment output is optional; without it, no alignment head table is built.
    hasAlignmentOutput_ = folder.description().output("alignment_heads_weights") != nullptr;
    if (!hasAlignmentOutput_) {
        return;
    }
    alignmentType_ = requireOutput(folder, "alignment_heads_weights",
        {MultiArrayDataType::float16, MultiArrayDataType::float32}, {1, audioFrames_})
                         .dataType;
    // Once the output is declared, the list is required and must not be empty.
    const auto heads = folder.parameters().find("alignmentHeads");
    if (heads == folder.parameters().end() || !heads->is_array() || heads->empty()) {
        failFolder(folder, "parameter \"alignmentHeads\" must list at least one [layer, head] pair");
    }
    for (const auto& pair : *heads) {
        // Each value is range-checked as a long long before the get<int> below, so a huge entry
        // fails here and is not narrowed.
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer()
            || pair[0].get<long long>() < 0 || pair[0].get<long long>() >= layers || pair[1].get<long long>() < 0
            || pair[1].get<long long>() >= heads_) {
            failFolder(folder, "parameter \"alignmentHeads\" holds an entry that is no [layer, head] pair of this model");
        }
        const std::pair<int, int> head {pair[0].get<int>(), pair[1].get<int>()};
        // A repeated pair is kept once, so it does not weigh twice in the average.
        if (std::find(alignmentHeads_.begin(), alignmentHeads_.end(), head) == alignmentHeads_.end()) {
            alignmentHeads_.push_back(head);
        }
    }
    // A flat flag table indexed by layer * heads + head; with 6 heads, the pair [2, 3] sets entry
    // 15.
    isAlignmentHead_.assign(static_cast<std::size_t>(layers) * static_cast<std::size_t>(heads_), 0);
    for (const auto& [layer, head] : alignmentHeads_) {
        isAlignmentHead_[static_cast<std::size_t>(layer * heads_ + head)] = 1;
    }
}

// The stream's product loops in step order (see DecoderSchedule::layerLoops), then the logits.
// Cross-attention's key and value projections are streamed per head: W_k,h^T (the columns of the
// head's rows of W_k) and W_v,h (its rows of W_v).
std::vector<std::vector<ProductStream::Source>> WhisperTextDecoderProgram::productLoops() const
{
    using Stage = DecoderSchedule::Stage;
    // One source covering the whole matrix.
    const auto rows = [](const LinearWeights& layer) { return ProductStream::Source {layer.matrix()}; };
    // Splits a projection into one source per head, each head's block of consecutive rows.
    const auto heads = [this](const LinearWeights& layer, bool transposed) {
        const WeightMatrix matrix = layer.matrix();
        const int headWidth = width_ / heads_;
        // The bytes of one head's rows: width 512 with 8 heads gives 64 rows of 512 columns, so at
        // half precision 65536 bytes, and head h starts h * 65536 bytes in.
        const std::size_t headBytes
            = static_cast<std::size_t>(headWidth) * static_cast<std::size_t>(matrix.columns) * (matrix.isHalf ? 2 : 4);
        std::vector<ProductStream::Source> sources;
        for (int h = 0; h < heads_; ++h) {
            WeightMatrix head = matrix;
            head.data = static_cast<const unsigned char*>(matrix.data) + static_cast<std::size_t>(h) * headBytes;
            head.rows = headWidth;
            // The key heads are marked transposed, which gives the W_k,h^T the fold uses; the
            // value heads are not.
            sources.push_back({head, transposed});
        }
        return sources;
    };
    std::vector<std::vector<ProductStream::Source>> loops;
    // The stream must see the matrices in exactly the order the schedule runs them: each block's
    // loops in layerLoops order, skipping the loops that have no product.
    for (const Block& block : blocks_) {
        for (const DecoderSchedule::Loop& loop : DecoderSchedule::layerLoops) {
            if (loop.product == DecoderSchedule::none) {
                continue;
            }
            switch (loop.stage) {
            case Stage::selfProjections:
                loops.push_back({rows(block.selfAttention.query), rows(block.selfAttention.key), rows(block.selfAttention.value)});
                break;
            case Stage::selfOutput: loops.push_back({rows(block.selfAttention.output)}); break;
            case Stage::crossQuery: loops.push_back({rows(block.crossAttention.query)}); break;
            case Stage::crossFold: loops.push_back(heads(block.crossAttention.key, true)); break;
            case Stage::crossValues: loops.push_back(heads(block.crossAttention.value, false)); break;
            case Stage::crossOutput: loops.push_back({rows(block.crossAttention.output)}); break;
            case Stage::expand: loops.push_back({rows(block.mlp.expand)}); break;
            case Stage::contract: loops.push_back({rows(block.mlp.contract)}); break;
            // A stage that runs a product but has no weights here fails construction rather than
            // putting the stream out of step with the schedule.
            default: throw ModelError("a decoder loop without weights runs a product");
            }
        }
    }
    // The final product, the logits, uses the token embedding as the output projection.
    loops.push_back({rows(tokenEmbedding_)});
    return loops;
}

std::size_t WhisperTextDecoderProgram::windowCapacity(const ModelFolder& folder, int cacheWidth) const
{
    // What one more window stepping together holds: its cross-attention state, its two caches
    // (the caller's) and its encoder output (the state's copy of it and the caller's).
    const bool halfOutput = folder.description().input("encoder_output_embeds")->dataType == MultiArrayDataType::float16;
    // The cross-attention state holds the encoder output twice, once per panel layout.
    const std::size_t crossBytes
        = PanelMatrix::bytes(audioFrames_, width_, halfOutput) + PanelMatrix::bytes(width_, audioFrames_, halfOutput);
    // Plus the two float16 caches (cacheWidth x S x 2 bytes each) and two float32-sized copies of
    // the encoder output.
    const std::size_t windowBytes = crossBytes + 2 * static_cast<std::size_t>(cacheWidth) * static_cast<std::size_t>(cacheLength_) * 2
        + 2 * static_cast<std::size_t>(width_) * static_cast<std::size_t>(audioFrames_) * 4;
    // Budget over per-window bytes, clamped: 48 MiB per window gives 768 / 48 = 16 windows, 100
    // MiB gives 7, and over 768 MiB would give 0, raised to 1. The max with 1 only guards the
    // division.
    return std::clamp<std::size_t>(windowMemoryBudget / std::max<std::size_t>(windowBytes, 1), 1, maximumWindows);
}

bool WhisperTextDecoderProgram::sameBytes(const unsigned char* a, const unsigned char* b, std::size_t size) const
{
    // Every step compares the whole encoder output (a megabyte or more): across the pool.
    constexpr std::size_t chunk = 1 << 16;
    // Shared by every task; a relaxed flag is enough because each task only needs to see it
    // eventually in order to stop early.
    std::atomic<bool> differ {false};
    // Rounds the chunk count up: 1,500,000 bytes makes 23 chunks, the last of 58,208 bytes, which
    // the min below shortens.
    pool_->parallelFor((size + chunk - 1) / chunk, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t c = begin; c < end && !differ.load(std::memory_order_relaxed); ++c) {
            const std::size_t at = c * chunk;
            if (std::memcmp(a + at, b + at, std::min(chunk, size - at)) != 0) {
                differ.store(true, std::memory_order_relaxed);
            }
        }
    });
    return !differ.load();
}

WhisperTextDecoderProgram::WindowStep WhisperTextDecoderProgram::windowStep(const FeatureProvider& inputs) const
{
    WindowStep window;
    // Both values are range-checked before use, and a failure names the folder's label.
    window.token = readInteger(*inputs.featureValue("input_ids"), "input_ids", label_);
    const int position = readInteger(*inputs.featureValue("cache_length"), "cache_length", label_);
    if (window.token < 0 || window.token >= vocabularySize_) {
        throw ModelError(label_ + ": input \"input_ids\" holds token " + std::to_string(window.token)
            + ", outside the vocabulary of " + std::to_string(vocabularySize_));
    }
    // The step writes position c, so c must leave room in the cache: 0 to S - 1.
    if (position < 0 || position >= cacheLength_) {
        throw ModelError(label_ + ": input \"cache_length\" is " + std::to_string(position) + ", outside 0 to "
            + std::to_string(cacheLength_ - 1));
    }
    window.cached = static_cast<std::size_t>(position);
    window.keyCache = *inputs.featureValue("key_cache");
    window.valueCache = *inputs.featureValue("value_cache");
    const MultiArray paddingMask = *inputs.featureValue("decoder_key_padding_mask");
    // One additive mask value per cached position 0 to c - 1. It is read through the mask's own
    // stride and converted to float, whichever of the two types the mask uses.
    window.padding.resize(window.cached);
    for (std::size_t p = 0; p < window.cached; ++p) {
        window.padding[p] = static_cast<float>(paddingMask.valueAtOffset(p * static_cast<std::size_t>(paddingMask.strides()[1])));
    }
    window.encoderOutput = *inputs.featureValue("encoder_output_embeds");
    return window;
}

DictionaryFeatureProvider WhisperTextDecoderProgram::predict(const FeatureProvider& inputs) const
{
    // A single prediction goes through the batcher, so it can join a round with the windows of
    // other series.
    return batcher_->step(inputs);
}

// A series the program runs: the batcher hands it back with each of its steps, tagged as the
// program's own, and it carries the cross-attention state the steps before confirmed for the
// series' encoder output.
class WhisperTextDecoderProgram::SeriesSteps final : public StepSeries {
public:
    // Tagging the series with this program lets stepBatch tell its own series from others and
    // reuse their confirmed state.
    SeriesSteps(StepSeries& series, const WhisperTextDecoderProgram& program) : series_(series) { tag = &program; }
    const FeatureProvider* start() override { return series_.start(); }
    const FeatureProvider* advance(DictionaryFeatureProvider outputs) override { return series_.advance(std::move(outputs)); }

    // Written by the step that runs on it; the series' next step runs after that one.
    std::shared_ptr<const CrossState> confirmed;

private:
    StepSeries& series_;
};

void WhisperTextDecoderProgram::runSteps(StepSeries& series) const
{
    // The wrapper lives on this stack frame only for the run call and forwards start and advance
    // to the caller's series.
    SeriesSteps steps(series, *this);
    batcher_->run(steps);
}

// The windows' work between two steps runs on the program's threads too, so it takes its turn as
// a prediction does.
void WhisperTextDecoderProgram::forEachWindow(std::size_t count, const std::function<void(std::size_t)>& body) const
{
    const auto turn = ComputeGate::enter(gate_.get());
    // A grain of one lets each window run as its own task.
    pool_->parallelFor(count, 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) {
            body(i);
        }
    });
}

std::vector<DictionaryFeatureProvider> WhisperTextDecoderProgram::predictBatch(std::span<const FeatureProvider* const> inputs) const
{
    // No series: every window is loose and looks up its state in the cache.
    const auto turn = ComputeGate::enter(gate_.get());
    return stepInBatches(inputs, {});
}

std::vector<DictionaryFeatureProvider> WhisperTextDecoderProgram::stepInBatches(std::span<const FeatureProvider* const> inputs,
    std::span<StepSeries* const> series) const
{
    // More windows than the memory budget allows step in several batches.
    const std::size_t capacity = batchCapacity();
    std::vector<DictionaryFeatureProvider> results;
    for (std::size_t first = 0; first < inputs.size(); first += capacity) {
        const std::size_t size = std::min(capacity, inputs.size() - first);
        // An empty series span stays empty; otherwise it must line up with the inputs and is
        // sliced with them.
        for (auto& result : stepBatch(inputs.subspan(first, size), series.empty() ? series : series.subspan(first, size))) {
            results.push_back(std::move(result));
        }
    }
    return results;
}

std::vector<DictionaryFeatureProvider> WhisperTextDecoderProgram::stepBatch(std::span<const FeatureProvider* const> inputs,
    std::span<StepSeries* const> series) const
{
    // Stays null for windows that come from predictBatch or from another program's series.
    std::vector<SeriesSteps*> own(inputs.size(), nullptr);
    std::vector<WindowStep> windows;
    windows.reserve(inputs.size());
    std::size_t loose = 0;
    for (std::size_t w = 0; w < inputs.size(); ++w) {
        // The bounds check covers predictBatch, which passes no series.
        if (w < series.size() && series[w]->tag == this) {
            own[w] = static_cast<SeriesSteps*>(series[w]);
        }
        // The cache is told how many windows hold no confirmed state of their own.
        loose += own[w] ? 0 : 1;
        windows.push_back(windowStep(*inputs[w]));
        // Must follow windowStep, which fills the encoder output that the lookup compares.
        findCrossState(windows.back(), own[w]);
    }
    crossStates_->setLooseWindows(loose);
    std::vector<DictionaryFeatureProvider> results = step(windows);
    redoStaleSteps(windows, results);
    // Written after the redo, so a series keeps the state that was actually right for its encoder
    // output.
    for (std::size_t w = 0; w < windows.size(); ++w) {
        if (own[w]) {
            own[w]->confirmed = windows[w].cross;
        }
    }
    // The states of the windows that stepped last go to the front.
    for (const WindowStep& window : windows) {
        // The state of every window in the batch, including a redone one, moves to the front of
        // the cache.
        crossStates_->markUsed(window.cross);
    }
    return results;
}

// A step runs on a kept state at once, the whole encoder output compared while the step runs (see
// redoStaleSteps); the later steps of a series run on the state its first step confirmed.
void WhisperTextDecoderProgram::findCrossState(WindowStep& window, const SeriesSteps* series) const
{
    // A later step of one of this program's series trusts the confirmed state without comparing,
    // relying on the series keeping one encoder output.
    window.cross = series ? series->confirmed : nullptr;
    if (window.cross) {
        return;
    }
    // The bytes the lookup and the confirming compare against the state's source.
    window.source = SourceBytes::of(window.encoderOutput);
    auto found = crossStates_->find(window.encoderOutput, window.source);
    window.cross = std::move(found.state);
    // A state found by a cheaper match is compared with the full encoder output while the step
    // runs, setting `stale` on a mismatch.
    window.confirm = found.needsConfirming;
}

// Windows whose encoder output differed from their kept state's after all step again on the right
// state.
void WhisperTextDecoderProgram::redoStaleSteps(std::span<WindowStep> windows, std::vector<DictionaryFeatureProvider>& results) const
{
    std::vector<WindowStep> again;
    std::vector<std::size_t> againAt;
    for (std::size_t w = 0; w < windows.size(); ++w) {
        // Only windows that the running step found stale are stepped again; the rest keep their
        // results.
        if (windows[w].stale) {
            againAt.push_back(w);
            again.push_back(std::move(windows[w]));
            // A state built for this very encoder output, so it needs no confirming.
            again.back().cross = crossStates_->replace(again.back().encoderOutput, again.back().source);
            again.back().confirm = false;
            again.back().stale = false;
        }
    }
    if (again.empty()) {
        return;
    }
    // The second step runs only the stale windows, and its results replace theirs at their
    // original positions.
    std::vector<DictionaryFeatureProvider> redone = step(again);
    for (std::size_t i = 0; i < again.size(); ++i) {
        results[againAt[i]] = std::move(redone[i]);
        // Moved back so that stepBatch records and marks the new state, not the stale one.
        windows[againAt[i]] = std::move(again[i]);
    }
}

} // namespace ml
