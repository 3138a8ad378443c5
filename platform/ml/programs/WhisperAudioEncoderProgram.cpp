/*
 * Loads an audio encoder from a model folder and runs it. The constructor bounds the parameters,
 * checks the input and output shapes, reorders both convolutions' weights into window order and
 * reads the blocks one by one. On kernel sets other than portable, it packs every product's
 * weights once and releases the mapped tensors. predict transposes the mel input to frame-major
 * rows with zero padding and runs conv1 as a matrix product. It then runs conv2 either on its own
 * or inside runBlocks, and writes the final normed rows channel-major into the output array. All
 * parallel work goes through pool_, and scratch memory comes from buffers_.
 */
#include "platform/ml/programs/WhisperAudioEncoderProgram.hpp"

#include "platform/ml/ModelFolder.hpp"
#include "platform/ml/programs/ProgramSupport.hpp"
#include "platform/ml/programs/kernels/MatrixKernels.hpp"
#include "platform/ml/programs/kernels/VectorKernels.hpp"

#include <algorithm>
#include <cmath>
#include <memory>

namespace ml {

using namespace programSupport;

namespace {

// predict's parallel loops use four times this value as their grain.
constexpr std::size_t rowsPerTask = 16;

// Builds an operand that starts at row `firstRow`, offset in bytes by the element size. For
// example, row 64 of a float16 weight with 512 columns starts at 64 * 512 * 2 = 65536 bytes.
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
    // The reordered copy is kept in the vector that matches the storage type, and `parts` points
    // into it, so that vector must live as long as `parts` is used.
    if (half) {
        reorder(static_cast<const std::uint16_t*>(weight.dataPointer()), layer.halfWeights);
        layer.weights.parts = {{layer.halfWeights.data(), true, true, static_cast<int>(columns)}};
    } else {
        reorder(weight.data<float>(), layer.floatWeights);
        layer.weights.parts = {{layer.floatWeights.data(), false, true, static_cast<int>(columns)}};
    }
    layer.weights.columns = {outputs};
    layer.weights.depth = static_cast<int>(columns);
    // The reordered copy now holds every value, so the folder's tensor can go.
    folder.releaseTensor(weight);
    return layer;
}

WhisperAudioEncoderProgram::WhisperAudioEncoderProgram(const ProgramContext& context)
{
    const ModelFolder& folder = context.folder;
    melCount_ = boundedParameter(folder, "melCount", 1, 512);
    width_ = boundedParameter(folder, "width", 1, 16384);
    // Heads can be at most the width, so each head is at least one channel wide.
    heads_ = boundedParameter(folder, "heads", 1, width_);
    const int layers = boundedParameter(folder, "layers", 0, 256);
    // readBlock splits the width into heads of width / heads channels each.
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
    // The position table must have exactly one row per output frame.
    positions_ = floatTensor(folder, "positional_embedding", {frames_, width_});
    pool_ = std::make_unique<ThreadPool>(context.threadCount);
    gate_ = context.gate;
    buffers_ = BufferPool::create();
    const bool packs = activeKernelSet() != KernelSet::portable;
    // Once a convolution's panels are packed, packed() returns them and never reads `parts`, so
    // the reordered copies and the parts can be dropped.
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
                // Released only after packing, because the block's operands point into these
                // tensors. On the portable set they stay, since each run packs from them again.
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
    const std::string prefix = transformerWeights::layerPrefix(static_cast<std::size_t>(index));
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
            // The key has no bias, so its slots keep the zeros from assign.
            if (!part->bias.empty()) {
                std::copy_n(part->bias.begin() + h * hw, hw,
                    block.projectionBias.begin() + static_cast<long>(block.projections.columns.size() - 1) * hw);
            }
        }
    }
    // Each of these products is a single operand with no panels packed yet.
    block.output = {{operand(block.attention.output.weight)}, {d}, d, {}};
    block.expand = {{operand(block.mlp.expand.weight)}, {4 * d}, d, {}};
    block.contract = {{operand(block.mlp.contract.weight)}, {d}, 4 * d, {}};
    return block;
}

void WhisperAudioEncoderProgram::keepPacked(ProductWeights& weights) const
{
    // Packs once, using the thread pool, and keeps the panels in the weights.
    weights.packed = PackedOperand::keepingPrecision(activeKernelSet(), weights.parts, weights.columns, weights.depth, pool_.get());
}

const PackedOperand& WhisperAudioEncoderProgram::packed(const ProductWeights& weights, std::optional<PackedOperand>& scratch) const
{
    if (weights.packed) {
        return *weights.packed;
    }
    // The result lives in the caller's `scratch`, so the returned reference is valid only while
    // `scratch` is.
    return scratch.emplace(activeKernelSet(), weights.parts, weights.columns, weights.depth, pool_.get(), buffers_.get());
}

DictionaryFeatureProvider WhisperAudioEncoderProgram::predict(const FeatureProvider& inputs) const
{
    // The value from ComputeGate::enter is held for the whole call.
    const auto turn = ComputeGate::enter(gate_.get());
    const int d = width_;
    const std::size_t width = static_cast<std::size_t>(d);
    const std::size_t inputFrames = static_cast<std::size_t>(inputFrames_);
    const std::size_t frames = static_cast<std::size_t>(frames_);
    const std::size_t mels = static_cast<std::size_t>(melCount_);

    auto x = buffers_->floats(frames * width);
    auto normed = buffers_->floats(frames * width);
    // With no blocks, the final norm takes the place of the first block's attention norm, so conv2
    // produces the final rows directly.
    const NormWeights& firstNorm = blocks_.empty() ? finalNorm_ : blocks_.front().attentionNorm;
    std::shared_ptr<float> hidden;
    {
        // Both convolutions as matrix products over windows of three frames. The inputs are kept
        // frame-major with a zero frame at each end, so a window is three consecutive rows.
        auto channels = buffers_->floats(mels * inputFrames);
        // The input arrives channel-major, [mel][frame].
        readFloats(*inputs.featureValue("melspectrogram_features"), channels.get());
        // Frame t goes to row t + 1, and rows 0 and inputFrames + 1 stay zero. For example, 3000
        // frames take 3002 rows.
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
        // Released as soon as the transpose is done, before the larger hidden buffer is taken.
        channels.reset();
        hidden = buffers_->floats((inputFrames + 2) * width);
        std::fill_n(hidden.get(), width, 0.0f);
        std::fill_n(hidden.get() + (inputFrames + 1) * width, width, 0.0f);
        // Output frame t is written to row t + 1 of hidden and reads mel rows t to t + 2, that is,
        // input frames t - 1 to t + 1.
        convolve(conv1_, mel.get(), 1, inputFrames, hidden.get() + width, nullptr, nullptr, nullptr);
    }

    // The portable set packs each block's weights as it runs it; kept together, those copies would
    // take far more memory than the stored weights. The others run the second convolution with the
    // blocks.
    const bool portable = activeKernelSet() == KernelSet::portable;
    // The portable set runs one block per runBlocks call. The other sets run every block in a
    // single call, with conv2 fused into it whenever there are blocks.
    const std::size_t blocksTogether = portable ? 1 : blocks_.size();
    const bool convolveWithBlocks = !portable && !blocks_.empty();
    if (!convolveWithBlocks) {
        // With stride 2, output t reads hidden rows 2t to 2t + 2. For 3001 frames the last output,
        // 1500, reads rows 3000 to 3002, and row 3002 is the trailing zero frame.
        convolve(conv2_, hidden.get(), 2, frames, x.get(), positions_.data(), &firstNorm, normed.get());
    }
    MultiArray output = buffers_->array({1, d, 1, frames_}, outputType_);
    for (std::size_t i = 0; i < blocks_.size(); i += blocksTogether) {
        const std::size_t last = std::min(blocks_.size(), i + blocksTogether);
        // `hidden` goes only to the first call, and only when conv2 is fused. `output` goes only
        // to the call that ends with the last block.
        runBlocks(i, last, x.get(), normed.get(), i == 0 && convolveWithBlocks ? hidden.get() : nullptr,
            last == blocks_.size() ? &output : nullptr);
    }
    x.reset();
    hidden.reset();
    // runBlocks never ran, so conv2's epilogue left the final norm in `normed`, and it is written
    // out here.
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
        // Each row is normalised on its own, over its width values.
        layerNorm(x + at, normed + at, width, norm.gain.data(), norm.bias.data(), transformerWeights::normEpsilon);
    }
}

void WhisperAudioEncoderProgram::writeRows(const float* normed, MultiArray& output, int begin, int end) const
{
    const std::size_t width = static_cast<std::size_t>(width_);
    const std::size_t frames = static_cast<std::size_t>(frames_);
    const MultiArrayDataType type = output.dataType();
    void* destination = floatElements(output);
    constexpr int run = 64;
    float channel[run];
    // Frames are taken in runs of at most 64 and gathered per channel into a contiguous buffer,
    // then written at c * frames + first. For example, [100, 200) gives runs of 64 and 36.
    for (int first = begin; first < end; first += run) {
        const std::size_t count = static_cast<std::size_t>(std::min(run, end - first));
        for (std::size_t c = 0; c < width; ++c) {
            for (std::size_t t = 0; t < count; ++t) {
                channel[t] = normed[(static_cast<std::size_t>(first) + t) * width + c];
            }
            writeFloats(destination, type, c * frames + static_cast<std::size_t>(first), channel, count);
        }
    }
}

TileEpilogue WhisperAudioEncoderProgram::addingPositions(float* output, const float* positions) const
{
    // Without positions no tile epilogue is set.
    if (!positions) {
        return {};
    }
    const std::size_t width = static_cast<std::size_t>(width_);
    return [output, positions, width](const GemmTile& tile) {
        const std::size_t count = static_cast<std::size_t>(tile.columnEnd - tile.columnBegin);
        for (int r = tile.rowBegin; r < tile.rowEnd; ++r) {
            // Positions and output share the [frames][width] layout, so one offset serves both.
            const std::size_t at = static_cast<std::size_t>(r) * width + static_cast<std::size_t>(tile.columnBegin);
            axpy(1.0f, positions + at, output + at, count);
        }
    };
}

void WhisperAudioEncoderProgram::convolve(const Convolution& layer, const float* input, std::size_t stride,
    std::size_t outputFrames, float* output, const float* positions, const NormWeights* norm, float* normed) const
{
    // Declared here so that any panels packed for this call live until gemm returns.
    std::optional<PackedOperand> scratch;
    RowsEpilogue finished;
    if (norm) {
        finished = [&](int begin, int end) { normRows(*norm, output, normed, begin, end); };
    }
    // Rows are output frames and the depth is 3 * channels. The row stride of stride * channels
    // moves each output frame on by `stride` input frames, and it reads three consecutive frames.
    gemm(pool_.get(), static_cast<int>(outputFrames), width_, 3 * layer.channels, 1.0f, input, static_cast<int>(stride) * layer.channels,
        packed(layer.weights, scratch), 0.0f, output, width_, addingPositions(output, positions), finished, {layer.bias.data(), true});
}

} // namespace ml
