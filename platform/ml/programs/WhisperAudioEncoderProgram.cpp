#include "platform/ml/programs/WhisperAudioEncoderProgram.hpp"

#include "platform/ml/ModelFolder.hpp"
#include "platform/ml/programs/ProgramSupport.hpp"
#include "platform/ml/programs/kernels/FrameAttention.hpp"
#include "platform/ml/programs/kernels/MatrixKernels.hpp"
#include "platform/ml/programs/kernels/VectorKernels.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>

namespace ml {

using namespace programSupport;

namespace {

constexpr std::size_t rowsPerTask = 16;

GemmOperand operand(const MultiArray& weight, int firstRow = 0)
{
    const bool half = weight.dataType() == MultiArrayDataType::float16;
    const std::size_t offset = static_cast<std::size_t>(firstRow) * static_cast<std::size_t>(weight.shape()[1]) * (half ? 2 : 4);
    return {static_cast<const char*>(weight.dataPointer()) + offset, half, true, weight.shape()[1]};
}

} // namespace

WhisperAudioEncoderProgram::Convolution WhisperAudioEncoderProgram::convolution(const ModelFolder& folder,
    const std::string& prefix, int outputs, int inputs)
{
    const MultiArray& weight = folder.tensor(prefix + ".weight", {outputs, inputs, 3});
    transformerWeights::requireFloatStorage(folder, prefix + ".weight", weight);
    transformerWeights::requireFloatStorage(folder, prefix + ".bias", folder.tensor(prefix + ".bias"));
    Convolution layer;
    layer.channels = inputs;
    layer.bias = floatTensor(folder, prefix + ".bias", {outputs});
    // From [output][channel][tap] to [output][tap][channel], the order of a window of frames.
    const std::size_t columns = 3 * static_cast<std::size_t>(inputs);
    const std::size_t count = static_cast<std::size_t>(outputs) * columns;
    const bool half = weight.dataType() == MultiArrayDataType::float16;
    const auto reorder = [&](const auto* source, auto& destination) {
        destination.resize(count);
        for (std::size_t o = 0; o < static_cast<std::size_t>(outputs); ++o) {
            for (std::size_t c = 0; c < static_cast<std::size_t>(inputs); ++c) {
                for (std::size_t k = 0; k < 3; ++k) {
                    destination[o * columns + k * static_cast<std::size_t>(inputs) + c] = source[o * columns + c * 3 + k];
                }
            }
        }
    };
    if (half) {
        reorder(static_cast<const std::uint16_t*>(weight.dataPointer()), layer.halfWeights);
        layer.weights.parts = {{layer.halfWeights.data(), true, true, static_cast<int>(columns)}};
    } else {
        reorder(weight.data<float>(), layer.floatWeights);
        layer.weights.parts = {{layer.floatWeights.data(), false, true, static_cast<int>(columns)}};
    }
    layer.weights.columns = {outputs};
    layer.weights.depth = static_cast<int>(columns);
    folder.releaseTensor(weight);
    return layer;
}

WhisperAudioEncoderProgram::WhisperAudioEncoderProgram(const ProgramContext& context)
{
    const ModelFolder& folder = context.folder;
    melCount_ = boundedParameter(folder, "melCount", 1, 512);
    width_ = boundedParameter(folder, "width", 1, 16384);
    heads_ = boundedParameter(folder, "heads", 1, width_);
    const int layers = boundedParameter(folder, "layers", 0, 256);
    if (width_ % heads_ != 0) {
        failFolder(folder, "parameter \"width\" is not a multiple of \"heads\"");
    }
    inputFrames_ = requireInput(folder, "melspectrogram_features", {MultiArrayDataType::float32, MultiArrayDataType::float16},
        {1, melCount_, 1, anySize})
                       .shape[3];
    // Rounded up without adding first: the frame count may be as large as int holds.
    frames_ = inputFrames_ / 2 + inputFrames_ % 2;
    outputType_ = requireOutput(folder, "encoder_output_embeds", {MultiArrayDataType::float32, MultiArrayDataType::float16},
        {1, width_, 1, frames_})
                      .dataType;

    conv1_ = convolution(folder, "conv1", width_, melCount_);
    conv2_ = convolution(folder, "conv2", width_, width_);
    transformerWeights::requireFloatStorage(folder, "positional_embedding", folder.tensor("positional_embedding"));
    positions_ = floatTensor(folder, "positional_embedding", {frames_, width_});
    pool_ = std::make_unique<ThreadPool>(context.threadCount);
    gate_ = context.gate;
    buffers_ = BufferPool::create();
    const bool packs = activeKernelSet() != KernelSet::portable;
    if (packs) {
        for (Convolution* layer : {&conv1_, &conv2_}) {
            keepPacked(layer->weights);
            layer->halfWeights = {};
            layer->floatWeights = {};
            layer->weights.parts.clear();
        }
    }
    // Block by block, each packed as soon as it is read: the file arrives front to back, and a block
    // is packed while the disk reads the next.
    for (int i = 0; i < layers; ++i) {
        Block block = readBlock(folder, i);
        if (packs) {
            for (ProductWeights* weights : {&block.projections, &block.output, &block.expand, &block.contract}) {
                keepPacked(*weights);
            }
            // The panels serve every window; the mapped originals need not stay in memory.
            for (const LinearWeights* layer : {&block.attention.query, &block.attention.key, &block.attention.value,
                     &block.attention.output, &block.mlp.expand, &block.mlp.contract}) {
                folder.releaseTensor(layer->weight);
            }
        }
        blocks_.push_back(std::move(block));
    }
    finalNorm_ = transformerWeights::norm(folder, "final_norm", width_);
    if (!packs) {
        return;
    }
    // Everything else is copied too: what the mapping holds around the small tensors goes.
    folder.releaseWeights();
}

WhisperAudioEncoderProgram::Block WhisperAudioEncoderProgram::readBlock(const ModelFolder& folder, int index) const
{
    const std::string prefix = "layers." + std::to_string(index);
    Block block {transformerWeights::norm(folder, prefix + ".attention_norm", width_),
        transformerWeights::attention(folder, prefix + ".attention", width_),
        transformerWeights::norm(folder, prefix + ".mlp_norm", width_), transformerWeights::mlp(folder, prefix + ".mlp", width_)};
    const int d = width_;
    // Each head's query, key and value side by side, head after head.
    const int hw = d / heads_;
    block.projections.depth = d;
    block.projectionBias.assign(3 * static_cast<std::size_t>(d), 0.0f);
    for (int h = 0; h < heads_; ++h) {
        for (const LinearWeights* part : {&block.attention.query, &block.attention.key, &block.attention.value}) {
            block.projections.parts.push_back(operand(part->weight, h * hw));
            block.projections.columns.push_back(hw);
            if (!part->bias.empty()) {
                std::copy_n(part->bias.begin() + h * hw, hw,
                    block.projectionBias.begin() + static_cast<long>(block.projections.columns.size() - 1) * hw);
            }
        }
    }
    block.output = {{operand(block.attention.output.weight)}, {d}, d, {}};
    block.expand = {{operand(block.mlp.expand.weight)}, {4 * d}, d, {}};
    block.contract = {{operand(block.mlp.contract.weight)}, {d}, 4 * d, {}};
    return block;
}

void WhisperAudioEncoderProgram::keepPacked(ProductWeights& weights) const
{
    weights.packed = PackedOperand::keepingPrecision(activeKernelSet(), weights.parts, weights.columns, weights.depth, pool_.get());
}

const PackedOperand& WhisperAudioEncoderProgram::packed(const ProductWeights& weights, std::optional<PackedOperand>& scratch) const
{
    if (weights.packed) {
        return *weights.packed;
    }
    return scratch.emplace(activeKernelSet(), weights.parts, weights.columns, weights.depth, pool_.get(), buffers_.get());
}

DictionaryFeatureProvider WhisperAudioEncoderProgram::predict(const FeatureProvider& inputs) const
{
    const auto turn = ComputeGate::enter(gate_.get());
    const int d = width_;
    const std::size_t width = static_cast<std::size_t>(d);
    const std::size_t inputFrames = static_cast<std::size_t>(inputFrames_);
    const std::size_t frames = static_cast<std::size_t>(frames_);
    const std::size_t mels = static_cast<std::size_t>(melCount_);

    auto x = buffers_->floats(frames * width);
    auto normed = buffers_->floats(frames * width);
    const NormWeights& firstNorm = blocks_.empty() ? finalNorm_ : blocks_.front().attentionNorm;
    std::shared_ptr<float> hidden;
    {
        // Both convolutions as matrix products over windows of three frames. The inputs are kept
        // frame-major with a zero frame at each end, so a window is three consecutive rows.
        auto channels = buffers_->floats(mels * inputFrames);
        readFloats(*inputs.featureValue("melspectrogram_features"), channels.get());
        auto mel = buffers_->floats((inputFrames + 2) * mels);
        std::fill_n(mel.get(), mels, 0.0f);
        std::fill_n(mel.get() + (inputFrames + 1) * mels, mels, 0.0f);
        pool_->parallelFor(inputFrames, rowsPerTask * 4, [&](std::size_t begin, std::size_t end) {
            for (std::size_t t = begin; t < end; ++t) {
                for (std::size_t c = 0; c < mels; ++c) {
                    mel.get()[(t + 1) * mels + c] = channels.get()[c * inputFrames + t];
                }
            }
        });
        channels.reset();
        hidden = buffers_->floats((inputFrames + 2) * width);
        std::fill_n(hidden.get(), width, 0.0f);
        std::fill_n(hidden.get() + (inputFrames + 1) * width, width, 0.0f);
        convolve(conv1_, mel.get(), 1, inputFrames, hidden.get() + width, nullptr, nullptr, nullptr);
    }

    // The portable set packs each block's weights as it runs it; kept together, those copies would
    // take far more memory than the stored weights. The others run the second convolution with the
    // blocks.
    const bool portable = activeKernelSet() == KernelSet::portable;
    const std::size_t blocksTogether = portable ? 1 : blocks_.size();
    const bool convolveWithBlocks = !portable && !blocks_.empty();
    if (!convolveWithBlocks) {
        convolve(conv2_, hidden.get(), 2, frames, x.get(), positions_.data(), &firstNorm, normed.get());
    }
    MultiArray output = buffers_->array({1, d, 1, frames_}, outputType_);
    for (std::size_t i = 0; i < blocks_.size(); i += blocksTogether) {
        const std::size_t last = std::min(blocks_.size(), i + blocksTogether);
        runBlocks(i, last, x.get(), normed.get(), i == 0 && convolveWithBlocks ? hidden.get() : nullptr,
            last == blocks_.size() ? &output : nullptr);
    }
    x.reset();
    hidden.reset();
    if (blocks_.empty()) {
        pool_->parallelFor(frames, rowsPerTask * 4, [&](std::size_t begin, std::size_t end) {
            writeRows(normed.get(), output, static_cast<int>(begin), static_cast<int>(end));
        });
    }
    DictionaryFeatureProvider result;
    result.set("encoder_output_embeds", output);
    return result;
}

void WhisperAudioEncoderProgram::normRows(const NormWeights& norm, const float* x, float* normed, int begin, int end) const
{
    const std::size_t width = static_cast<std::size_t>(width_);
    for (int t = begin; t < end; ++t) {
        const std::size_t at = static_cast<std::size_t>(t) * width;
        layerNorm(x + at, normed + at, width, norm.gain.data(), norm.bias.data(), transformerWeights::normEpsilon);
    }
}

void WhisperAudioEncoderProgram::writeRows(const float* normed, MultiArray& output, int begin, int end) const
{
    const std::size_t width = static_cast<std::size_t>(width_);
    const std::size_t frames = static_cast<std::size_t>(frames_);
    const bool half = output.dataType() == MultiArrayDataType::float16;
    constexpr int run = 64;
    float channel[run];
    for (int first = begin; first < end; first += run) {
        const std::size_t count = static_cast<std::size_t>(std::min(run, end - first));
        for (std::size_t c = 0; c < width; ++c) {
            for (std::size_t t = 0; t < count; ++t) {
                channel[t] = normed[(static_cast<std::size_t>(first) + t) * width + c];
            }
            const std::size_t at = c * frames + static_cast<std::size_t>(first);
            if (half) {
                floatToHalf(channel, static_cast<std::uint16_t*>(output.dataPointer()) + at, count);
            } else {
                std::copy_n(channel, count, output.data<float>() + at);
            }
        }
    }
}

TileEpilogue WhisperAudioEncoderProgram::addingPositions(float* output, const float* positions) const
{
    if (!positions) {
        return {};
    }
    const std::size_t width = static_cast<std::size_t>(width_);
    return [output, positions, width](const GemmTile& tile) {
        const std::size_t count = static_cast<std::size_t>(tile.columnEnd - tile.columnBegin);
        for (int r = tile.rowBegin; r < tile.rowEnd; ++r) {
            const std::size_t at = static_cast<std::size_t>(r) * width + static_cast<std::size_t>(tile.columnBegin);
            axpy(1.0f, positions + at, output + at, count);
        }
    };
}

void WhisperAudioEncoderProgram::convolve(const Convolution& layer, const float* input, std::size_t stride,
    std::size_t outputFrames, float* output, const float* positions, const NormWeights* norm, float* normed) const
{
    std::optional<PackedOperand> scratch;
    RowsEpilogue finished;
    if (norm) {
        finished = [&](int begin, int end) { normRows(*norm, output, normed, begin, end); };
    }
    gemm(pool_.get(), static_cast<int>(outputFrames), width_, 3 * layer.channels, 1.0f, input, static_cast<int>(stride) * layer.channels,
        packed(layer.weights, scratch), 0.0f, output, width_, addingPositions(output, positions), finished, {layer.bias.data(), true});
}

void WhisperAudioEncoderProgram::runBlocks(std::size_t first, std::size_t last, float* x, float* normed, const float* hidden,
    MultiArray* output) const
{
    const int d = width_;
    const std::size_t width = static_cast<std::size_t>(d);
    const std::size_t frames = static_cast<std::size_t>(frames_);
    const std::size_t stacked = 3 * width;
    const std::size_t inner = 4 * width;
    const std::size_t layers = last - first;
    const int threads = pool_->threadCount();
    const KernelSet set = activeKernelSet();
    // Two of what one block's attention writes and reads: a block starts its projections while the
    // previous one's attention may still be running.
    std::shared_ptr<float> qkv[2] = {buffers_->floats(frames * stacked), layers > 1 ? buffers_->floats(frames * stacked) : nullptr};
    std::optional<FrameAttention> attention[2];
    attention[0].emplace(set, *buffers_, frames_, d, heads_, threads);
    if (layers > 1) {
        attention[1].emplace(set, *buffers_, frames_, d, heads_, threads);
    }
    auto attended = buffers_->floats(frames * width);
    auto expanded = buffers_->floats(frames * inner);

    // The products cut into bands of about a hundred rows, the same bands for all of them, and
    // columns of up to 768 (the portable set: 256); the projections in columns of one head each,
    // where that is whole panels, so that a head's attention can start once its columns are done.
    // Wide tiles copy a band's rows of A fewer times and pass each copied block over more panels:
    // on base and small they ran 5-10% faster than tiles of eight panels.
    const int blockRows = set == KernelSet::portable ? 1 : GemmBlock(set).rows();
    const int panelColumns = set == KernelSet::portable ? 32 : GemmBlock(set).columns();
    const int bandRows = (96 + blockRows - 1) / blockRows * blockRows;
    const int tileColumns = set == KernelSet::portable ? 256 : 768;
    const int headColumns = 3 * (d / heads_);
    const auto columnsFor = [&](int n) {
        const int tiles = (n + tileColumns - 1) / tileColumns;
        return (n + tiles - 1) / tiles;
    };
    const int projectionColumns = headColumns % panelColumns == 0 ? headColumns : columnsFor(3 * d);
    struct Layer {
        const Block& block;
        std::optional<PackedOperand> scratch[4];
        std::optional<GemmTiles> projections, output, expand, contract;
        const NormWeights* nextNorm;
    };
    std::optional<PackedOperand> convolutionScratch;
    std::optional<GemmTiles> convolution;
    TileEpilogue addPositions;
    if (hidden) {
        convolution.emplace(frames_, d, 3 * d, 1.0f, hidden, 2 * d, packed(conv2_.weights, convolutionScratch), 0.0f, x, d, threads,
            bandRows, columnsFor(d), GemmBias {conv2_.bias.data(), true});
        addPositions = addingPositions(x, positions_.data());
    }
    std::vector<std::unique_ptr<Layer>> run;
    for (std::size_t i = first; i < last; ++i) {
        auto layer = std::make_unique<Layer>(Layer {blocks_[i], {}, {}, {}, {}, {},
            i + 1 < blocks_.size() ? &blocks_[i + 1].attentionNorm : &finalNorm_});
        const Block& block = layer->block;
        float* layerQkv = qkv[(i - first) % 2].get();
        layer->projections.emplace(frames_, 3 * d, d, 1.0f, normed, d, packed(block.projections, layer->scratch[0]), 0.0f, layerQkv, 3 * d,
            threads, bandRows, projectionColumns, GemmBias {block.projectionBias.data()});
        layer->output.emplace(frames_, d, d, 1.0f, attended.get(), d, packed(block.output, layer->scratch[1]), 1.0f, x, d, threads, bandRows,
            columnsFor(d), GemmBias {block.attention.output.bias.data()});
        layer->expand.emplace(frames_, 4 * d, d, 1.0f, normed, d, packed(block.expand, layer->scratch[2]), 0.0f, expanded.get(), 4 * d,
            threads, bandRows, columnsFor(4 * d), GemmBias {block.mlp.expand.bias.data(), true});
        layer->contract.emplace(frames_, d, 4 * d, 1.0f, expanded.get(), 4 * d, packed(block.contract, layer->scratch[3]), 1.0f, x, d,
            threads, bandRows, columnsFor(d), GemmBias {block.mlp.contract.bias.data()});
        run.push_back(std::move(layer));
    }

    // One parallel loop over the tasks of every step of every block, in an order in which each
    // task needs only earlier ones: band by band the convolution with the first norm, when given,
    // then per block band by band the projections, attention head by head, then band by band the
    // output projection with the MLP norm, the expansion, and the contraction with the next norm.
    // A task waits for what it reads, so a thread moves on to the next step, or the next block, as
    // soon as the first tasks there can run, instead of every thread waiting at the end of each
    // step for the slowest. The projections go band by band so that the bands the previous block
    // finishes last are needed last.
    const Layer& shape = *run.front();
    const int bands = shape.projections->rowTiles();
    const std::size_t projectionTasks = static_cast<std::size_t>(bands * shape.projections->columnTiles());
    const std::size_t attentionTasks = attention[0]->tasks();
    const std::size_t outputTasks = static_cast<std::size_t>(bands * shape.output->columnTiles());
    const std::size_t expandTasks = static_cast<std::size_t>(bands * shape.expand->columnTiles());
    const std::size_t contractTasks = static_cast<std::size_t>(bands * shape.contract->columnTiles());
    const std::size_t layerTasks = projectionTasks + attentionTasks + outputTasks + expandTasks + contractTasks;
    const std::size_t rowTasks = attention[0]->rowTasks();
    const std::size_t taskRows = static_cast<std::size_t>(attention[0]->taskRows());
    const std::size_t columnTileWidth = static_cast<std::size_t>(shape.projections->tile(0, 0).columnEnd);
    const std::size_t convolutionTasks = hidden ? static_cast<std::size_t>(bands * convolution->columnTiles()) : 0;
    // Counted over the blocks of this loop, so block j waits for totals j + 1 times a block's: per
    // band, the norms that feed a block's projections (from 1 when the first is done before) and
    // the MLP norms; bands done per projection column; heads done per attention row task;
    // convolution, output, expansion and contraction columns done per band.
    using Counters = std::unique_ptr<std::atomic<std::size_t>[]>;
    const auto counters = [](std::size_t count) { return Counters(new std::atomic<std::size_t>[count]()); };
    const std::size_t bandCount = static_cast<std::size_t>(bands);
    const Counters normedInput = counters(bandCount);
    const Counters projected = counters(static_cast<std::size_t>(shape.projections->columnTiles()));
    const Counters attendedHeads = counters(rowTasks);
    const Counters outputDone = counters(bandCount);
    const Counters mlpNormed = counters(bandCount);
    const Counters expandDone = counters(bandCount);
    const Counters contractDone = counters(bandCount);
    const Counters convolved = counters(bandCount);
    for (std::size_t b = 0; b < bandCount; ++b) {
        normedInput[b].store(hidden ? 0 : 1, std::memory_order_relaxed);
    }
    const auto finish = [](std::atomic<std::size_t>& counter) { return counter.fetch_add(1, std::memory_order_acq_rel) + 1; };

    pool_->parallelForWithSlot(convolutionTasks + layers * layerTasks, 1, [&](int slot, std::size_t begin, std::size_t end) {
        for (std::size_t task = begin; task < end; ++task) {
            if (task < convolutionTasks) {
                const int band = static_cast<int>(task) / convolution->columnTiles();
                const GemmTile tile = convolution->tile(band, static_cast<int>(task) % convolution->columnTiles());
                convolution->run(tile);
                if (addPositions) {
                    addPositions(tile);
                }
                if (finish(convolved[static_cast<std::size_t>(band)]) == static_cast<std::size_t>(convolution->columnTiles())) {
                    normRows(blocks_[first].attentionNorm, x, normed, tile.rowBegin, tile.rowEnd);
                    finish(normedInput[static_cast<std::size_t>(band)]);
                }
                continue;
            }
            const std::size_t j = (task - convolutionTasks) / layerTasks;
            const std::size_t times = j + 1;
            const Layer& layer = *run[j];
            FrameAttention& heads = *attention[j % 2];
            std::size_t index = (task - convolutionTasks) % layerTasks;
            if (index < projectionTasks) {
                const int band = static_cast<int>(index) / layer.projections->columnTiles();
                const int column = static_cast<int>(index) % layer.projections->columnTiles();
                ThreadPool::awaitAtLeast(normedInput[static_cast<std::size_t>(band)], times);
                const GemmTile tile = layer.projections->tile(band, column);
                layer.projections->run(tile);
                heads.take(qkv[j % 2].get(), tile);
                finish(projected[static_cast<std::size_t>(column)]);
                continue;
            }
            index -= projectionTasks;
            if (index < attentionTasks) {
                const std::size_t head = index / rowTasks;
                const std::size_t firstColumn = head * static_cast<std::size_t>(headColumns) / columnTileWidth;
                const std::size_t lastColumn = ((head + 1) * static_cast<std::size_t>(headColumns) - 1) / columnTileWidth;
                for (std::size_t column = firstColumn; column <= lastColumn; ++column) {
                    ThreadPool::awaitAtLeast(projected[column], times * bandCount);
                }
                heads.run(index, slot, qkv[j % 2].get(), attended.get());
                finish(attendedHeads[index % rowTasks]);
                continue;
            }
            index -= attentionTasks;
            if (index < outputTasks) {
                const int band = static_cast<int>(index) / layer.output->columnTiles();
                const GemmTile tile = layer.output->tile(band, static_cast<int>(index) % layer.output->columnTiles());
                for (std::size_t r = static_cast<std::size_t>(tile.rowBegin) / taskRows; r <= static_cast<std::size_t>(tile.rowEnd - 1) / taskRows; ++r) {
                    ThreadPool::awaitAtLeast(attendedHeads[r], times * static_cast<std::size_t>(heads_));
                }
                layer.output->run(tile);
                if (finish(outputDone[static_cast<std::size_t>(band)]) == times * static_cast<std::size_t>(layer.output->columnTiles())) {
                    normRows(layer.block.mlpNorm, x, normed, tile.rowBegin, tile.rowEnd);
                    finish(mlpNormed[static_cast<std::size_t>(band)]);
                }
                continue;
            }
            index -= outputTasks;
            if (index < expandTasks) {
                const int band = static_cast<int>(index) / layer.expand->columnTiles();
                const GemmTile tile = layer.expand->tile(band, static_cast<int>(index) % layer.expand->columnTiles());
                ThreadPool::awaitAtLeast(mlpNormed[static_cast<std::size_t>(band)], times);
                layer.expand->run(tile);
                finish(expandDone[static_cast<std::size_t>(band)]);
                continue;
            }
            index -= expandTasks;
            const int band = static_cast<int>(index) / layer.contract->columnTiles();
            const GemmTile tile = layer.contract->tile(band, static_cast<int>(index) % layer.contract->columnTiles());
            ThreadPool::awaitAtLeast(expandDone[static_cast<std::size_t>(band)], times * static_cast<std::size_t>(layer.expand->columnTiles()));
            layer.contract->run(tile);
            if (finish(contractDone[static_cast<std::size_t>(band)]) == times * static_cast<std::size_t>(layer.contract->columnTiles())) {
                normRows(*layer.nextNorm, x, normed, tile.rowBegin, tile.rowEnd);
                if (output && j + 1 == layers) {
                    writeRows(normed, *output, tile.rowBegin, tile.rowEnd);
                }
                finish(normedInput[static_cast<std::size_t>(band)]);
            }
        }
    });
}

} // namespace ml
