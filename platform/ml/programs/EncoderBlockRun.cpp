#include "platform/ml/programs/WhisperAudioEncoderProgram.hpp"

#include "platform/ml/programs/kernels/FrameAttention.hpp"

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>

namespace ml {

// Blocks [first, last) as one parallel loop over the tasks of every step of every block, in an
// order in which each task needs only earlier ones: band by band the second convolution with the
// first norm, when given, then per block band by band the projections, attention head by head,
// then band by band the output projection with the MLP norm, the expansion, and the contraction
// with the next norm. A task waits for what it reads, so a thread moves on to the next step, or
// the next block, as soon as the first tasks there can run, instead of every thread waiting at the
// end of each step for the slowest. The projections go band by band so that the bands the
// previous block finishes last are needed last.
class WhisperAudioEncoderProgram::BlockRun {
public:
    BlockRun(const WhisperAudioEncoderProgram& program, std::size_t first, std::size_t last, float* x, float* normed,
        const float* hidden, MultiArray* output);
    void run();

private:
    struct Layer {
        const Block& block;
        std::optional<PackedOperand> scratch[4];
        std::optional<GemmTiles> projections, output, expand, contract;
        const NormWeights* nextNorm;
    };
    using Counters = std::unique_ptr<std::atomic<std::size_t>[]>;
    static Counters counters(std::size_t count) { return Counters(new std::atomic<std::size_t>[count]()); }
    static std::size_t finish(std::atomic<std::size_t>& counter) { return counter.fetch_add(1, std::memory_order_acq_rel) + 1; }
    // Task `index` of a product's tiles, band by band.
    struct BandTile {
        std::size_t band;
        std::size_t column;
        GemmTile tile;
    };
    static BandTile bandTile(const GemmTiles& tiles, std::size_t index)
    {
        const int band = static_cast<int>(index) / tiles.columnTiles();
        const int column = static_cast<int>(index) % tiles.columnTiles();
        return {static_cast<std::size_t>(band), static_cast<std::size_t>(column), tiles.tile(band, column)};
    }

    void planProducts();
    void runTask(int slot, std::size_t task);
    void convolutionTask(std::size_t task);
    // Block j's tasks: `index` counts within the step; `times` = j + 1, the totals a counter has
    // reached once block j's inputs are done.
    void projectionTask(std::size_t j, std::size_t index);
    void attentionTask(std::size_t j, std::size_t index, int slot);
    void outputTask(std::size_t j, std::size_t index);
    void expandTask(std::size_t j, std::size_t index);
    void contractTask(std::size_t j, std::size_t index);
    // Counts a product's tile done in its band; the band's last tile (`times` blocks' worth) norms
    // the band's rows of x with `norm`, writes them out when `writes`, and counts them in `normed`.
    void finishBandTile(std::atomic<std::size_t>& done, std::size_t times, const GemmTiles& tiles, const GemmTile& tile,
        const NormWeights& norm, std::atomic<std::size_t>& normed, bool writes = false);

    const WhisperAudioEncoderProgram& program_;
    const std::size_t first_;
    const std::size_t layers_;
    float* const x_;
    float* const normed_;
    const float* const hidden_;
    MultiArray* const output_;
    const int d_;
    const std::size_t frames_;

    // Two of what one block's attention writes and reads: a block starts its projections while the
    // previous one's attention may still be running.
    std::shared_ptr<float> qkv_[2];
    std::optional<FrameAttention> attention_[2];
    std::shared_ptr<float> attended_;
    std::shared_ptr<float> expanded_;

    int headColumns_ = 0;
    std::optional<PackedOperand> convolutionScratch_;
    std::optional<GemmTiles> convolution_;
    TileEpilogue addPositions_;
    std::vector<std::unique_ptr<Layer>> run_;

    std::size_t bands_ = 0;
    std::size_t projectionTasks_ = 0, attentionTasks_ = 0, outputTasks_ = 0, expandTasks_ = 0, contractTasks_ = 0;
    std::size_t layerTasks_ = 0, convolutionTasks_ = 0;
    std::size_t rowTasks_ = 0, taskRows_ = 0, columnTileWidth_ = 0;
    // Counted over the blocks of this loop, so block j waits for totals j + 1 times a block's: per
    // band, the norms that feed a block's projections (from 1 when the first is done before) and
    // the MLP norms; bands done per projection column; heads done per attention row task;
    // convolution, output, expansion and contraction columns done per band.
    Counters normedInput_, projected_, attendedHeads_, outputDone_, mlpNormed_, expandDone_, contractDone_, convolved_;
};

void WhisperAudioEncoderProgram::BlockRun::run()
{
    program_.pool_->parallelForWithSlot(convolutionTasks_ + layers_ * layerTasks_, 1, [&](int slot, std::size_t begin, std::size_t end) {
        for (std::size_t task = begin; task < end; ++task) {
            runTask(slot, task);
        }
    });
}

WhisperAudioEncoderProgram::BlockRun::BlockRun(const WhisperAudioEncoderProgram& program, std::size_t first, std::size_t last,
    float* x, float* normed, const float* hidden, MultiArray* output)
    : program_(program)
    , first_(first)
    , layers_(last - first)
    , x_(x)
    , normed_(normed)
    , hidden_(hidden)
    , output_(output)
    , d_(program.width_)
    , frames_(static_cast<std::size_t>(program.frames_))
{
    BufferPool& buffers = *program.buffers_;
    const std::size_t width = static_cast<std::size_t>(d_);
    const int threads = program.pool_->threadCount();
    qkv_[0] = buffers.floats(frames_ * 3 * width);
    attention_[0].emplace(activeKernelSet(), buffers, program.frames_, d_, program.heads_, threads);
    if (layers_ > 1) {
        qkv_[1] = buffers.floats(frames_ * 3 * width);
        attention_[1].emplace(activeKernelSet(), buffers, program.frames_, d_, program.heads_, threads);
    }
    attended_ = buffers.floats(frames_ * width);
    expanded_ = buffers.floats(frames_ * 4 * width);
    planProducts();

    const Layer& shape = *run_.front();
    const int bands = shape.projections->rowTiles();
    bands_ = static_cast<std::size_t>(bands);
    projectionTasks_ = static_cast<std::size_t>(bands * shape.projections->columnTiles());
    attentionTasks_ = attention_[0]->tasks();
    outputTasks_ = static_cast<std::size_t>(bands * shape.output->columnTiles());
    expandTasks_ = static_cast<std::size_t>(bands * shape.expand->columnTiles());
    contractTasks_ = static_cast<std::size_t>(bands * shape.contract->columnTiles());
    layerTasks_ = projectionTasks_ + attentionTasks_ + outputTasks_ + expandTasks_ + contractTasks_;
    rowTasks_ = attention_[0]->rowTasks();
    taskRows_ = static_cast<std::size_t>(attention_[0]->taskRows());
    columnTileWidth_ = static_cast<std::size_t>(shape.projections->tile(0, 0).columnEnd);
    convolutionTasks_ = hidden_ ? static_cast<std::size_t>(bands * convolution_->columnTiles()) : 0;

    normedInput_ = counters(bands_);
    projected_ = counters(static_cast<std::size_t>(shape.projections->columnTiles()));
    attendedHeads_ = counters(rowTasks_);
    outputDone_ = counters(bands_);
    mlpNormed_ = counters(bands_);
    expandDone_ = counters(bands_);
    contractDone_ = counters(bands_);
    convolved_ = counters(bands_);
    for (std::size_t b = 0; b < bands_; ++b) {
        normedInput_[b].store(hidden_ ? 0 : 1, std::memory_order_relaxed);
    }
}

// The products cut into bands of about a hundred rows, the same bands for all of them, and columns
// of up to 768 (the portable set: 256); the projections in columns of two heads each, where that is
// whole panels, so that a head's attention can start once its columns are done. Wide tiles copy a
// band's rows of A fewer times and pass each copied block over more panels: on base and small they
// ran 5-10% faster than tiles of eight panels, and with projection tiles of two heads instead of
// one the whole encoder ran about 2% faster (AVX-512; the same with AVX2).
void WhisperAudioEncoderProgram::BlockRun::planProducts()
{
    const KernelSet set = activeKernelSet();
    const int d = d_;
    const int frames = program_.frames_;
    const int threads = program_.pool_->threadCount();
    const int blockRows = set == KernelSet::portable ? 1 : GemmBlock(set).rows();
    const int panelColumns = set == KernelSet::portable ? 32 : GemmBlock(set).columns();
    const int bandRows = (96 + blockRows - 1) / blockRows * blockRows;
    const int tileColumns = set == KernelSet::portable ? 256 : 768;
    headColumns_ = 3 * (d / program_.heads_);
    const auto columnsFor = [&](int n) {
        const int tiles = (n + tileColumns - 1) / tileColumns;
        return (n + tiles - 1) / tiles;
    };
    const int projectionColumns = headColumns_ % panelColumns == 0 ? 2 * headColumns_ : columnsFor(3 * d);
    if (hidden_) {
        const Convolution& conv2 = program_.conv2_;
        convolution_.emplace(frames, d, 3 * d, 1.0f, hidden_, 2 * d, program_.packed(conv2.weights, convolutionScratch_), 0.0f, x_, d,
            threads, bandRows, columnsFor(d), GemmBias {conv2.bias.data(), true});
        addPositions_ = program_.addingPositions(x_, program_.positions_.data());
    }
    const auto& blocks = program_.blocks_;
    for (std::size_t i = first_; i < first_ + layers_; ++i) {
        auto layer = std::make_unique<Layer>(
            Layer {blocks[i], {}, {}, {}, {}, {}, i + 1 < blocks.size() ? &blocks[i + 1].attentionNorm : &program_.finalNorm_});
        const Block& block = layer->block;
        float* layerQkv = qkv_[(i - first_) % 2].get();
        layer->projections.emplace(frames, 3 * d, d, 1.0f, normed_, d, program_.packed(block.projections, layer->scratch[0]), 0.0f,
            layerQkv, 3 * d, threads, bandRows, projectionColumns, GemmBias {block.projectionBias.data()});
        layer->output.emplace(frames, d, d, 1.0f, attended_.get(), d, program_.packed(block.output, layer->scratch[1]), 1.0f, x_, d,
            threads, bandRows, columnsFor(d), GemmBias {block.attention.output.bias.data()});
        layer->expand.emplace(frames, 4 * d, d, 1.0f, normed_, d, program_.packed(block.expand, layer->scratch[2]), 0.0f,
            expanded_.get(), 4 * d, threads, bandRows, columnsFor(4 * d), GemmBias {block.mlp.expand.bias.data(), true});
        layer->contract.emplace(frames, d, 4 * d, 1.0f, expanded_.get(), 4 * d, program_.packed(block.contract, layer->scratch[3]), 1.0f,
            x_, d, threads, bandRows, columnsFor(d), GemmBias {block.mlp.contract.bias.data()});
        run_.push_back(std::move(layer));
    }
}

void WhisperAudioEncoderProgram::BlockRun::runTask(int slot, std::size_t task)
{
    if (task < convolutionTasks_) {
        convolutionTask(task);
        return;
    }
    const std::size_t j = (task - convolutionTasks_) / layerTasks_;
    std::size_t index = (task - convolutionTasks_) % layerTasks_;
    if (index < projectionTasks_) {
        projectionTask(j, index);
        return;
    }
    index -= projectionTasks_;
    if (index < attentionTasks_) {
        attentionTask(j, index, slot);
        return;
    }
    index -= attentionTasks_;
    if (index < outputTasks_) {
        outputTask(j, index);
        return;
    }
    index -= outputTasks_;
    if (index < expandTasks_) {
        expandTask(j, index);
        return;
    }
    contractTask(j, index - expandTasks_);
}

void WhisperAudioEncoderProgram::BlockRun::convolutionTask(std::size_t task)
{
    const auto [band, column, tile] = bandTile(*convolution_, task);
    convolution_->run(tile);
    if (addPositions_) {
        addPositions_(tile);
    }
    finishBandTile(convolved_[band], 1, *convolution_, tile, program_.blocks_[first_].attentionNorm, normedInput_[band]);
}

void WhisperAudioEncoderProgram::BlockRun::projectionTask(std::size_t j, std::size_t index)
{
    const Layer& layer = *run_[j];
    const auto [band, column, tile] = bandTile(*layer.projections, index);
    ThreadPool::awaitAtLeast(normedInput_[band], j + 1);
    layer.projections->run(tile);
    attention_[j % 2]->take(qkv_[j % 2].get(), tile);
    finish(projected_[column]);
}

void WhisperAudioEncoderProgram::BlockRun::attentionTask(std::size_t j, std::size_t index, int slot)
{
    const std::size_t head = index / rowTasks_;
    const std::size_t headColumns = static_cast<std::size_t>(headColumns_);
    const std::size_t firstColumn = head * headColumns / columnTileWidth_;
    const std::size_t lastColumn = ((head + 1) * headColumns - 1) / columnTileWidth_;
    for (std::size_t column = firstColumn; column <= lastColumn; ++column) {
        ThreadPool::awaitAtLeast(projected_[column], (j + 1) * bands_);
    }
    attention_[j % 2]->run(index, slot, qkv_[j % 2].get(), attended_.get());
    finish(attendedHeads_[index % rowTasks_]);
}

void WhisperAudioEncoderProgram::BlockRun::outputTask(std::size_t j, std::size_t index)
{
    const Layer& layer = *run_[j];
    const auto [band, column, tile] = bandTile(*layer.output, index);
    const std::size_t heads = static_cast<std::size_t>(program_.heads_);
    for (std::size_t r = static_cast<std::size_t>(tile.rowBegin) / taskRows_; r <= static_cast<std::size_t>(tile.rowEnd - 1) / taskRows_; ++r) {
        ThreadPool::awaitAtLeast(attendedHeads_[r], (j + 1) * heads);
    }
    layer.output->run(tile);
    finishBandTile(outputDone_[band], j + 1, *layer.output, tile, layer.block.mlpNorm, mlpNormed_[band]);
}

void WhisperAudioEncoderProgram::BlockRun::expandTask(std::size_t j, std::size_t index)
{
    const Layer& layer = *run_[j];
    const auto [band, column, tile] = bandTile(*layer.expand, index);
    ThreadPool::awaitAtLeast(mlpNormed_[band], j + 1);
    layer.expand->run(tile);
    finish(expandDone_[band]);
}

void WhisperAudioEncoderProgram::BlockRun::contractTask(std::size_t j, std::size_t index)
{
    const Layer& layer = *run_[j];
    const auto [band, column, tile] = bandTile(*layer.contract, index);
    ThreadPool::awaitAtLeast(expandDone_[band], (j + 1) * static_cast<std::size_t>(layer.expand->columnTiles()));
    layer.contract->run(tile);
    finishBandTile(contractDone_[band], j + 1, *layer.contract, tile, *layer.nextNorm, normedInput_[band], j + 1 == layers_);
}

void WhisperAudioEncoderProgram::BlockRun::finishBandTile(std::atomic<std::size_t>& done, std::size_t times, const GemmTiles& tiles,
    const GemmTile& tile, const NormWeights& norm, std::atomic<std::size_t>& normed, bool writes)
{
    if (finish(done) != times * static_cast<std::size_t>(tiles.columnTiles())) {
        return;
    }
    program_.normRows(norm, x_, normed_, tile.rowBegin, tile.rowEnd);
    if (writes && output_) {
        program_.writeRows(normed_, *output_, tile.rowBegin, tile.rowEnd);
    }
    finish(normed);
}

void WhisperAudioEncoderProgram::runBlocks(std::size_t first, std::size_t last, float* x, float* normed, const float* hidden,
    MultiArray* output) const
{
    BlockRun(*this, first, last, x, normed, hidden, output).run();
}

} // namespace ml
