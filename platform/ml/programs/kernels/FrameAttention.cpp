#include "platform/ml/programs/kernels/FrameAttention.hpp"

#include "platform/ml/programs/kernels/BufferPool.hpp"
#include "platform/ml/programs/kernels/Gemm.hpp"
#include "platform/ml/programs/kernels/ThreadPool.hpp"
#include "platform/ml/programs/kernels/VectorKernels.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace ml {

namespace {

constexpr std::size_t attentionRowsMaximum = 64;

// Floats rounded up to whole cache lines.
std::size_t wholeLines(std::size_t floats)
{
    return (floats + 15) / 16 * 16;
}

} // namespace

FrameAttention::FrameAttention(KernelSet set, BufferPool& buffers, int frames, int width, int heads)
    : set_(set)
    , buffers_(buffers)
    , frames_(frames)
    , width_(width)
    , heads_(heads)
    , headWidth_(width / heads)
{
    if (set_ == KernelSet::portable) {
        return;
    }
    panelWidth_ = GemmBlock(set_).columns();
    const std::size_t nr = static_cast<std::size_t>(panelWidth_);
    const std::size_t framePanels = (static_cast<std::size_t>(frames_) + nr - 1) / nr;
    const std::size_t channelPanels = (static_cast<std::size_t>(headWidth_) + nr - 1) / nr;
    keyFloats_ = wholeLines(framePanels * static_cast<std::size_t>(headWidth_) * nr);
    valueFloats_ = wholeLines(channelPanels * static_cast<std::size_t>(frames_) * nr);
    panels_ = buffers_.floats(static_cast<std::size_t>(heads_) * (keyFloats_ + valueFloats_));
    // The columns of the last panels past the frames and channels are computed with but never
    // stored; zeros keep stray values (and their slow paths) out of the arithmetic.
    const std::size_t lastFrames = static_cast<std::size_t>(frames_) - (framePanels - 1) * nr;
    const std::size_t lastChannels = static_cast<std::size_t>(headWidth_) - (channelPanels - 1) * nr;
    for (int h = 0; h < heads_; ++h) {
        float* lastKeys = keys(h) + (framePanels - 1) * static_cast<std::size_t>(headWidth_) * nr;
        for (int e = 0; e < headWidth_; ++e) {
            std::fill(lastKeys + static_cast<std::size_t>(e) * nr + lastFrames, lastKeys + static_cast<std::size_t>(e + 1) * nr, 0.0f);
        }
        if (lastChannels < nr) {
            float* lastValues = values(h) + (channelPanels - 1) * static_cast<std::size_t>(frames_) * nr;
            for (int t = 0; t < frames_; ++t) {
                std::fill(lastValues + static_cast<std::size_t>(t) * nr + lastChannels, lastValues + static_cast<std::size_t>(t + 1) * nr, 0.0f);
            }
        }
    }
}

float* FrameAttention::keys(int head) const
{
    return panels_.get() + static_cast<std::size_t>(head) * (keyFloats_ + valueFloats_);
}

float* FrameAttention::values(int head) const
{
    return keys(head) + keyFloats_;
}

void FrameAttention::take(const float* qkv, const GemmTile& tile)
{
    if (set_ == KernelSet::portable) {
        return;
    }
    const int d = width_;
    const int hw = headWidth_;
    const std::size_t nr = static_cast<std::size_t>(panelWidth_);
    const std::size_t stride = 3 * static_cast<std::size_t>(d);
    const std::size_t frames = static_cast<std::size_t>(frames_);
    // Keys: row t of head h becomes column t % nr of panel t / nr.
    for (int column = std::max(tile.columnBegin, d), end = std::min(tile.columnEnd, 2 * d); column < end;) {
        const int h = (column - d) / hw;
        const int first = (column - d) % hw;
        const int last = std::min(hw, first + end - column);
        float* panels = keys(h);
        for (int t = tile.rowBegin; t < tile.rowEnd; ++t) {
            const float* source = qkv + static_cast<std::size_t>(t) * stride + static_cast<std::size_t>(d + h * hw);
            const std::size_t frame = static_cast<std::size_t>(t);
            float* destination = panels + frame / nr * static_cast<std::size_t>(hw) * nr + frame % nr;
            for (int e = first; e < last; ++e) {
                destination[static_cast<std::size_t>(e) * nr] = source[e];
            }
        }
        column += last - first;
    }
    // Values: channel j of row t goes to row t of panel j / nr.
    for (int column = std::max(tile.columnBegin, 2 * d), end = std::min(tile.columnEnd, 3 * d); column < end;) {
        const int h = (column - 2 * d) / hw;
        const int first = (column - 2 * d) % hw;
        const int last = std::min(hw, first + end - column);
        float* panels = values(h);
        for (int t = tile.rowBegin; t < tile.rowEnd; ++t) {
            const float* source = qkv + static_cast<std::size_t>(t) * stride + static_cast<std::size_t>(2 * d + h * hw);
            for (int j = first; j < last;) {
                const std::size_t channel = static_cast<std::size_t>(j);
                const int run = std::min(last, (j / panelWidth_ + 1) * panelWidth_) - j;
                std::copy_n(source + j, run, panels + (channel / nr * frames + static_cast<std::size_t>(t)) * nr + channel % nr);
                j += run;
            }
        }
        column += last - first;
    }
}

void FrameAttention::takeAll(const float* qkv, ThreadPool& pool)
{
    pool.parallelFor(static_cast<std::size_t>(frames_), 64, [&](std::size_t begin, std::size_t end) {
        take(qkv, GemmTile {static_cast<int>(begin), static_cast<int>(end), width_, 3 * width_});
    });
}

void FrameAttention::attend(ThreadPool& pool, const float* qkv, float* output) const
{
    const int d = width_;
    const int hw = headWidth_;
    const int frameCount = frames_;
    const std::size_t width = static_cast<std::size_t>(d);
    const std::size_t frames = static_cast<std::size_t>(frameCount);
    const std::size_t stacked = 3 * width;
    const float scale = 1.0f / std::sqrt(static_cast<float>(hw));

    if (set_ == KernelSet::portable) {
        // Through BLAS, per head and block of query rows: the block's scores, softmax and weighted
        // values.
        std::vector<PackedOperand> keys;
        std::vector<PackedOperand> values;
        for (int h = 0; h < heads_; ++h) {
            const std::size_t column = static_cast<std::size_t>(h * hw);
            keys.emplace_back(set_, GemmOperand {qkv + width + column, false, true, static_cast<int>(stacked)}, frameCount, hw);
            values.emplace_back(set_, GemmOperand {qkv + 2 * width + column, false, false, static_cast<int>(stacked)}, hw, frameCount);
        }
        const std::size_t rowBlocks = (frames + attentionRowsMaximum - 1) / attentionRowsMaximum;
        const std::size_t scoreBlock = attentionRowsMaximum * frames;
        auto scores = buffers_.floats(static_cast<std::size_t>(pool.threadCount()) * scoreBlock);
        pool.parallelForWithSlot(static_cast<std::size_t>(heads_) * rowBlocks, 1, [&](int slot, std::size_t begin, std::size_t end) {
            float* block = scores.get() + static_cast<std::size_t>(slot) * scoreBlock;
            for (std::size_t task = begin; task < end; ++task) {
                const std::size_t h = task / rowBlocks;
                const std::size_t first = (task % rowBlocks) * attentionRowsMaximum;
                const int rows = static_cast<int>(std::min(attentionRowsMaximum, frames - first));
                gemm(nullptr, rows, frameCount, hw, scale, qkv + first * stacked + h * static_cast<std::size_t>(hw), static_cast<int>(stacked),
                    keys[h], 0.0f, block, frameCount);
                // Softmax without its division: the weighted values of a row are scaled once instead.
                float inverseSums[attentionRowsMaximum];
                for (int r = 0; r < rows; ++r) {
                    float* row = block + static_cast<std::size_t>(r) * frames;
                    inverseSums[r] = 1.0f / exponentiate(row, frames, 1.0f, maximum(row, frames, set_), set_);
                }
                float* out = output + first * width + h * static_cast<std::size_t>(hw);
                gemm(nullptr, rows, hw, frameCount, 1.0f, block, frameCount, values[h], 0.0f, out, d, [&](const GemmTile& tile) {
                    for (int r = tile.rowBegin; r < tile.rowEnd; ++r) {
                        float* row = out + static_cast<std::size_t>(r) * width;
                        for (int j = tile.columnBegin; j < tile.columnEnd; ++j) {
                            row[j] *= inverseSums[r];
                        }
                    }
                });
            }
        });
        return;
    }

    // Through the micro-kernels, one register block of query rows at a time over stretches of the
    // frames as long as a block's depth: a stretch's scores stay in the first-level cache from their
    // product through the softmax into the weighted values. The softmax runs over the stretches as
    // they come: each row's largest score so far is the shift, and the sum and the values weighed
    // so far are scaled down when a later stretch raises it. Scores are taken in base two (the
    // scale carries log2 e), which makes their powers cheaper.
    const GemmBlock block(set_);
    const std::size_t nr = static_cast<std::size_t>(panelWidth_);
    const int blockRows = block.rows();
    const int stretch = block.depth() / panelWidth_ * panelWidth_;
    const std::size_t stride = GemmBlock::rowStride;
    const bool oneStep = hw <= block.depth();
    const float scoreScale = scale * 1.44269504f;
    // A few blocks of rows per task, so that a thread reads one head's keys and values for a while.
    const int taskRows = blockRows * 4;
    const std::size_t rowTasks = (frames + static_cast<std::size_t>(taskRows) - 1) / static_cast<std::size_t>(taskRows);
    const std::size_t scratchFloats = 2 * static_cast<std::size_t>(blockRows) * stride;
    auto scratch = buffers_.floats(static_cast<std::size_t>(pool.threadCount()) * scratchFloats);
    pool.parallelForWithSlot(static_cast<std::size_t>(heads_) * rowTasks, 1, [&](int slot, std::size_t begin, std::size_t end) {
        float* queries = scratch.get() + static_cast<std::size_t>(slot) * scratchFloats;
        float* scores = queries + static_cast<std::size_t>(blockRows) * stride;
        float shifts[attentionRowsMaximum];
        float sums[attentionRowsMaximum];
        for (std::size_t task = begin; task < end; ++task) {
            const int h = static_cast<int>(task / rowTasks);
            const float* headKeys = keys(h);
            const float* headValues = values(h);
            const int taskBegin = static_cast<int>(task % rowTasks) * taskRows;
            const int taskEnd = std::min(frameCount, taskBegin + taskRows);
            for (int first = taskBegin; first < taskEnd; first += blockRows) {
                const int rows = std::min(blockRows, taskEnd - first);
                float* out = output + static_cast<std::size_t>(first) * width + static_cast<std::size_t>(h * hw);
                const auto copyQueries = [&](int depth, int steps) {
                    for (int r = 0; r < rows; ++r) {
                        std::copy_n(qkv + static_cast<std::size_t>(first + r) * stacked + static_cast<std::size_t>(h * hw + depth), steps,
                            queries + static_cast<std::size_t>(r) * stride);
                    }
                };
                if (oneStep) {
                    copyQueries(0, hw);
                }
                // The next block's queries, on their way while this block computes.
                for (int r = first + blockRows; r < std::min(taskEnd, first + 2 * blockRows); ++r) {
                    prefetch(qkv + static_cast<std::size_t>(r) * stacked + static_cast<std::size_t>(h * hw),
                        static_cast<std::size_t>(hw) * sizeof(float));
                }
                std::fill_n(shifts, rows, -std::numeric_limits<float>::infinity());
                std::fill_n(sums, rows, 0.0f);
                for (int frame = 0; frame < frameCount; frame += stretch) {
                    const int count = std::min(stretch, frameCount - frame);
                    // The stretch's scores, over the head's width in as many steps as a block takes.
                    for (int depth = 0; depth < hw; depth += block.depth()) {
                        const int steps = std::min(block.depth(), hw - depth);
                        if (!oneStep) {
                            copyQueries(depth, steps);
                        }
                        for (int key = 0; key < count; key += panelWidth_) {
                            const std::size_t panel = static_cast<std::size_t>((frame + key) / panelWidth_);
                            block(rows, steps, queries, headKeys + (panel * static_cast<std::size_t>(hw) + static_cast<std::size_t>(depth)) * nr,
                                scores + key, stride, std::min(panelWidth_, count - key), scoreScale, depth == 0 ? 0.0f : 1.0f);
                        }
                    }
                    for (int r = 0; r < rows; ++r) {
                        float* row = scores + static_cast<std::size_t>(r) * stride;
                        const float shift = std::max(shifts[r], maximum(row, static_cast<std::size_t>(count), set_));
                        if (shift > shifts[r] && frame > 0) {
                            const float factor = std::exp2(shifts[r] - shift);
                            sums[r] *= factor;
                            ml::scale(out + static_cast<std::size_t>(r) * width, static_cast<std::size_t>(hw), factor);
                        }
                        shifts[r] = shift;
                        sums[r] += powersOfTwo(row, static_cast<std::size_t>(count), shift, set_);
                    }
                    for (int column = 0; column < hw; column += panelWidth_) {
                        const std::size_t panel = static_cast<std::size_t>(column / panelWidth_);
                        block(rows, count, scores, headValues + (panel * frames + static_cast<std::size_t>(frame)) * nr, out + column, width,
                            std::min(panelWidth_, hw - column), 1.0f, frame == 0 ? 0.0f : 1.0f);
                    }
                }
                for (int r = 0; r < rows; ++r) {
                    ml::scale(out + static_cast<std::size_t>(r) * width, static_cast<std::size_t>(hw), 1.0f / sums[r]);
                }
            }
        }
    });
}

} // namespace ml
