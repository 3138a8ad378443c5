#include "platform/ml/programs/kernels/FrameAttention.hpp"

#include "platform/ml/programs/kernels/BufferPool.hpp"
#include "platform/ml/programs/kernels/Gemm.hpp"
#include "platform/ml/programs/kernels/ThreadPool.hpp"
#include "platform/ml/programs/kernels/VectorKernels.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace ml {

namespace {

constexpr std::size_t attentionRowsMaximum = 64;

} // namespace

void attendFrames(ThreadPool& pool, BufferPool& buffers, KernelSet kernels, const float* qkv, int frameCount, int d, int heads,
    float* output)
{
    const std::size_t width = static_cast<std::size_t>(d);
    const std::size_t frames = static_cast<std::size_t>(frameCount);
    const std::size_t stacked = 3 * width;
    const std::size_t headWidth = width / static_cast<std::size_t>(heads);
    const int hw = static_cast<int>(headWidth);
    const float scale = 1.0f / std::sqrt(static_cast<float>(headWidth));

    // Per head and block of query rows: the block's scores, softmax and weighted values stay in
    // one thread's cache. Each head's keys and values are packed once for all its blocks.
    std::vector<std::unique_ptr<PackedOperand>> keys(static_cast<std::size_t>(heads));
    std::vector<std::unique_ptr<PackedOperand>> values(static_cast<std::size_t>(heads));
    pool.parallelFor(2 * static_cast<std::size_t>(heads), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t h = task / 2;
            if (task % 2 == 0) {
                keys[h] = std::make_unique<PackedOperand>(kernels,
                    GemmOperand {qkv + width + h * headWidth, false, true, static_cast<int>(stacked)}, frameCount, hw, nullptr,
                    &buffers);
            } else {
                values[h] = std::make_unique<PackedOperand>(kernels,
                    GemmOperand {qkv + 2 * width + h * headWidth, false, false, static_cast<int>(stacked)}, hw, frameCount, nullptr,
                    &buffers);
            }
        }
    });
    const std::size_t attentionRows = kernels == KernelSet::avx512 ? 56 : kernels == KernelSet::avx2 ? 48 : 64;
    const std::size_t rowBlocks = (frames + attentionRows - 1) / attentionRows;
    const std::size_t scoreBlock = attentionRows * frames;
    auto scores = buffers.floats(static_cast<std::size_t>(pool.threadCount()) * scoreBlock);
    pool.parallelForWithSlot(static_cast<std::size_t>(heads) * rowBlocks, 1, [&](int slot, std::size_t begin, std::size_t end) {
        float* block = scores.get() + static_cast<std::size_t>(slot) * scoreBlock;
        for (std::size_t task = begin; task < end; ++task) {
            const std::size_t h = task / rowBlocks;
            const std::size_t first = (task % rowBlocks) * attentionRows;
            const int rows = static_cast<int>(std::min(attentionRows, frames - first));
            gemm(nullptr, rows, frameCount, hw, scale, qkv + first * stacked + h * headWidth, static_cast<int>(stacked), *keys[h], 0.0f,
                block, frameCount);
            // Softmax without its division: the weighted values of a row are scaled once instead.
            float inverseSums[attentionRowsMaximum];
            for (int r = 0; r < rows; ++r) {
                float* row = block + static_cast<std::size_t>(r) * frames;
                inverseSums[r] = 1.0f / exponentiate(row, frames, 1.0f, maximum(row, frames, kernels), kernels);
            }
            float* out = output + first * width + h * headWidth;
            gemm(nullptr, rows, hw, frameCount, 1.0f, block, frameCount, *values[h], 0.0f, out, d, [&](const GemmTile& tile) {
                for (int r = tile.rowBegin; r < tile.rowEnd; ++r) {
                    float* row = out + static_cast<std::size_t>(r) * width;
                    for (int j = tile.columnBegin; j < tile.columnEnd; ++j) {
                        row[j] *= inverseSums[r];
                    }
                }
            });
        }
    });
}

} // namespace ml
