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

// One row's weights over a stretch of its scores (in base two), in place. The row's shift (its
// largest score so far) and sum move with them; when the stretch raises the shift, what the row's
// output has weighed before is scaled down to match.
void weighStretch(float* row, std::size_t count, float& shift, float& sum, float* output, std::size_t width, bool weighedBefore,
    KernelSet set)
{
    const float raised = std::max(shift, maximum(row, count, set));
    if (raised > shift && weighedBefore) {
        // What was weighed so far may count for nothing against the new largest.
        const float factor = shift - raised < negligibleWeightExponent ? 0.0f : std::exp2(shift - raised);
        sum *= factor;
        scale(output, width, factor);
    }
    shift = raised;
    sum += powersOfTwo(row, count, shift, set);
}

} // namespace

FrameAttention::FrameAttention(KernelSet set, BufferPool& buffers, int frames, int width, int heads, int threads)
    : set_(set)
    , frames_(frames)
    , width_(width)
    , heads_(heads)
    , headWidth_(width / heads)
{
    const std::size_t slots = static_cast<std::size_t>(std::max(1, threads));
    if (set_ == KernelSet::portable) {
        taskRows_ = static_cast<int>(attentionRowsMaximum);
        rowTasks_ = (static_cast<std::size_t>(frames_) + attentionRowsMaximum - 1) / attentionRowsMaximum;
        scratchFloats_ = wholeLines(attentionRowsMaximum * static_cast<std::size_t>(frames_));
        scratch_ = buffers.floats(slots * scratchFloats_);
        return;
    }
    const GemmBlock block(set_);
    // A few blocks of rows per task, so that a thread reads one head's keys and values for a while.
    taskRows_ = block.rows() * 4;
    rowTasks_ = (static_cast<std::size_t>(frames_) + static_cast<std::size_t>(taskRows_) - 1) / static_cast<std::size_t>(taskRows_);
    // A block's queries and its scores of one stretch.
    scratchFloats_ = 2 * static_cast<std::size_t>(block.rows()) * GemmBlock::rowStride;
    scratch_ = buffers.floats(slots * scratchFloats_);
    panelWidth_ = block.columns();
    const std::size_t nr = static_cast<std::size_t>(panelWidth_);
    const std::size_t framePanels = (static_cast<std::size_t>(frames_) + nr - 1) / nr;
    const std::size_t channelPanels = (static_cast<std::size_t>(headWidth_) + nr - 1) / nr;
    keyFloats_ = wholeLines(framePanels * static_cast<std::size_t>(headWidth_) * nr);
    valueFloats_ = wholeLines(channelPanels * static_cast<std::size_t>(frames_) * nr);
    panels_ = buffers.floats(static_cast<std::size_t>(heads_) * (keyFloats_ + valueFloats_));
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
    const int hw = headWidth_;
    const std::size_t nr = static_cast<std::size_t>(panelWidth_);
    const std::size_t stride = 3 * static_cast<std::size_t>(width_);
    const std::size_t frames = static_cast<std::size_t>(frames_);
    for (int column = tile.columnBegin; column < tile.columnEnd;) {
        const int h = column / (3 * hw);
        const int part = column / hw % 3;
        const int first = column % hw;
        const int last = std::min(hw, first + tile.columnEnd - column);
        column += last - first;
        if (part == 0) {
            continue; // queries are read where they are
        }
        const std::size_t offset = static_cast<std::size_t>((3 * h + part) * hw);
        for (int t = tile.rowBegin; t < tile.rowEnd; ++t) {
            const float* source = qkv + static_cast<std::size_t>(t) * stride + offset;
            const std::size_t frame = static_cast<std::size_t>(t);
            if (part == 1) {
                // Key e of frame t becomes column t % nr of row e of panel t / nr.
                float* destination = keys(h) + frame / nr * static_cast<std::size_t>(hw) * nr + frame % nr;
                for (int e = first; e < last; ++e) {
                    destination[static_cast<std::size_t>(e) * nr] = source[e];
                }
                continue;
            }
            // Channel j of frame t goes to row t of panel j / nr.
            for (int j = first; j < last;) {
                const std::size_t channel = static_cast<std::size_t>(j);
                const int run = std::min(last, (j / panelWidth_ + 1) * panelWidth_) - j;
                std::copy_n(source + j, run, values(h) + (channel / nr * frames + frame) * nr + channel % nr);
                j += run;
            }
        }
    }
}

void FrameAttention::takeAll(const float* qkv, ThreadPool& pool)
{
    pool.parallelFor(static_cast<std::size_t>(frames_), 64, [&](std::size_t begin, std::size_t end) {
        take(qkv, GemmTile {static_cast<int>(begin), static_cast<int>(end), 0, 3 * width_});
    });
}

void FrameAttention::attend(ThreadPool& pool, const float* qkv, float* output) const
{
    pool.parallelForWithSlot(tasks(), 1, [&](int slot, std::size_t begin, std::size_t end) {
        for (std::size_t task = begin; task < end; ++task) {
            run(task, slot, qkv, output);
        }
    });
}

// Through BLAS: the block's scores, softmax and weighted values.
void FrameAttention::runPortable(std::size_t task, int slot, const float* qkv, float* output) const
{
    const int hw = headWidth_;
    const std::size_t width = static_cast<std::size_t>(width_);
    const std::size_t frames = static_cast<std::size_t>(frames_);
    const std::size_t stacked = 3 * width;
    const int h = static_cast<int>(task / rowTasks_);
    const std::size_t head = static_cast<std::size_t>(3 * h * hw);
    const PackedOperand keys(set_, GemmOperand {qkv + head + static_cast<std::size_t>(hw), false, true, static_cast<int>(stacked)}, frames_, hw);
    const PackedOperand values(set_, GemmOperand {qkv + head + 2 * static_cast<std::size_t>(hw), false, false, static_cast<int>(stacked)},
        hw, frames_);
    float* block = scratch_.get() + static_cast<std::size_t>(slot) * scratchFloats_;
    const std::size_t first = task % rowTasks_ * static_cast<std::size_t>(taskRows_);
    const int rows = static_cast<int>(std::min(frames - first, static_cast<std::size_t>(taskRows_)));
    gemm(nullptr, rows, frames_, hw, 1.0f / std::sqrt(static_cast<float>(hw)), qkv + first * stacked + head, static_cast<int>(stacked),
        keys, 0.0f, block, frames_);
    // Softmax without its division: the weighted values of a row are scaled once instead.
    float inverseSums[attentionRowsMaximum];
    for (int r = 0; r < rows; ++r) {
        float* row = block + static_cast<std::size_t>(r) * frames;
        inverseSums[r] = 1.0f / exponentiate(row, frames, 1.0f, maximum(row, frames, set_), set_);
    }
    float* out = output + first * width + static_cast<std::size_t>(h * hw);
    gemm(nullptr, rows, hw, frames_, 1.0f, block, frames_, values, 0.0f, out, width_, [&](const GemmTile& tile) {
        for (int r = tile.rowBegin; r < tile.rowEnd; ++r) {
            float* row = out + static_cast<std::size_t>(r) * width;
            for (int j = tile.columnBegin; j < tile.columnEnd; ++j) {
                row[j] *= inverseSums[r];
            }
        }
    });
}

// Through the micro-kernels, one register block of query rows at a time over stretches of the
// frames as long as a block's depth: a stretch's scores stay in the first-level cache from their
// product through the softmax into the weighted values. The softmax runs over the stretches as
// they come: each row's largest score so far is the shift, and the sum and the values weighed so
// far are scaled down when a later stretch raises it. Scores are taken in base two (the scale
// carries log2 e), which makes their powers cheaper.
void FrameAttention::run(std::size_t task, int slot, const float* qkv, float* output) const
{
    if (set_ == KernelSet::portable) {
        runPortable(task, slot, qkv, output);
        return;
    }
    const GemmBlock block(set_);
    const int hw = headWidth_;
    const int frameCount = frames_;
    const std::size_t width = static_cast<std::size_t>(width_);
    const std::size_t frames = static_cast<std::size_t>(frameCount);
    const std::size_t stacked = 3 * width;
    const std::size_t nr = static_cast<std::size_t>(panelWidth_);
    const int blockRows = block.rows();
    const int stretch = block.depth() / panelWidth_ * panelWidth_;
    const std::size_t stride = GemmBlock::rowStride;
    const bool oneStep = hw <= block.depth();
    const float scoreScale = 1.44269504f / std::sqrt(static_cast<float>(hw));
    float* queries = scratch_.get() + static_cast<std::size_t>(slot) * scratchFloats_;
    float* scores = queries + static_cast<std::size_t>(blockRows) * stride;
    float shifts[attentionRowsMaximum];
    float sums[attentionRowsMaximum];
    const int h = static_cast<int>(task / rowTasks_);
    const std::size_t head = static_cast<std::size_t>(3 * h * hw);
    const float* headKeys = keys(h);
    const float* headValues = values(h);
    const int taskBegin = static_cast<int>(task % rowTasks_) * taskRows_;
    const int taskEnd = std::min(frameCount, taskBegin + taskRows_);
    for (int first = taskBegin; first < taskEnd; first += blockRows) {
        const int rows = std::min(blockRows, taskEnd - first);
        float* out = output + static_cast<std::size_t>(first) * width + static_cast<std::size_t>(h * hw);
        // Scaled as they are copied, so that the score products need not scale what they store.
        const auto copyQueries = [&](int depth, int steps) {
            for (int r = 0; r < rows; ++r) {
                const float* query = qkv + static_cast<std::size_t>(first + r) * stacked + head + static_cast<std::size_t>(depth);
                float* row = queries + static_cast<std::size_t>(r) * stride;
                std::copy_n(query, steps, row);
                scale(row, static_cast<std::size_t>(steps), scoreScale);
            }
        };
        if (oneStep) {
            copyQueries(0, hw);
        }
        // The next block's queries, on their way while this block computes.
        for (int r = first + blockRows; r < std::min(taskEnd, first + 2 * blockRows); ++r) {
            prefetch(qkv + static_cast<std::size_t>(r) * stacked + head, static_cast<std::size_t>(hw) * sizeof(float));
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
                        scores + key, stride, std::min(panelWidth_, count - key), 1.0f, depth == 0 ? 0.0f : 1.0f);
                }
            }
            for (int r = 0; r < rows; ++r) {
                weighStretch(scores + static_cast<std::size_t>(r) * stride, static_cast<std::size_t>(count), shifts[r], sums[r],
                    out + static_cast<std::size_t>(r) * width, static_cast<std::size_t>(hw), frame > 0, set_);
            }
            for (int column = 0; column < hw; column += panelWidth_) {
                const std::size_t panel = static_cast<std::size_t>(column / panelWidth_);
                block(rows, count, scores, headValues + (panel * frames + static_cast<std::size_t>(frame)) * nr, out + column, width,
                    std::min(panelWidth_, hw - column), 1.0f, frame == 0 ? 0.0f : 1.0f);
            }
        }
        for (int r = 0; r < rows; ++r) {
            scale(out + static_cast<std::size_t>(r) * width, static_cast<std::size_t>(hw), 1.0f / sums[r]);
        }
    }
}

} // namespace ml
