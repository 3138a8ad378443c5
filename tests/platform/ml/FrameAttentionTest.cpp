#include "platform/ml/programs/kernels/BufferPool.hpp"
#include "platform/ml/programs/kernels/FrameAttention.hpp"
#include "platform/ml/programs/kernels/Gemm.hpp"
#include "platform/ml/programs/kernels/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

using namespace ml;

namespace {

// Softmax(q k^T / sqrt(head width)) v per head, in double; each head's query, key and value side by
// side in `qkv`.
std::vector<double> reference(const std::vector<float>& qkv, int frames, int width, int heads)
{
    const int hw = width / heads;
    const std::size_t stride = 3 * static_cast<std::size_t>(width);
    std::vector<double> output(static_cast<std::size_t>(frames) * width);
    std::vector<double> weights(static_cast<std::size_t>(frames));
    for (int h = 0; h < heads; ++h) {
        for (int t = 0; t < frames; ++t) {
            double top = -1e300;
            for (int s = 0; s < frames; ++s) {
                double score = 0;
                for (int e = 0; e < hw; ++e) {
                    score += static_cast<double>(qkv[t * stride + 3 * h * hw + e]) * qkv[s * stride + (3 * h + 1) * hw + e];
                }
                weights[s] = score / std::sqrt(static_cast<double>(hw));
                top = std::max(top, weights[s]);
            }
            double sum = 0;
            for (double& w : weights) {
                w = std::exp(w - top);
                sum += w;
            }
            for (int e = 0; e < hw; ++e) {
                double value = 0;
                for (int s = 0; s < frames; ++s) {
                    value += weights[s] * qkv[s * stride + (3 * h + 2) * hw + e];
                }
                output[static_cast<std::size_t>(t) * width + h * hw + e] = value / sum;
            }
        }
    }
    return output;
}

} // namespace

// Frame counts over several stretches of the micro-kernels' depth with a partial last panel, head
// widths that fill no whole panel or exceed a stretch, scores sharp enough that a row's largest
// often comes in a later stretch; keys and values taken in tiles that cut across heads.
TEST(FrameAttention, EverySetMatchesThePlainSoftmaxOverStretchesAndTiles)
{
    ThreadPool pool(3);
    auto buffers = BufferPool::create();
    struct Case {
        int frames, width, heads;
        bool spike = false;
    };
    // The spike: a late frame whose weight outgrows every earlier one's by far more than 1 /
    // negligibleWeight, so that what was weighed before it counts for nothing.
    const Case cases[] = {{900, 120, 3}, {45, 800, 2}, {1, 24, 2}, {900, 120, 3, true}};
    unsigned seed = 1;
    for (KernelSet set : {KernelSet::portable, KernelSet::avx2, KernelSet::avx512}) {
        if (!supportsKernelSet(set)) {
            continue;
        }
        for (const Case& c : cases) {
            const std::string what = std::string(kernelSetName(set)) + " frames " + std::to_string(c.frames) + " width "
                + std::to_string(c.width) + (c.spike ? " spike" : "");
            std::mt19937 generator(++seed);
            std::uniform_real_distribution<float> uniform(-2.0f, 2.0f);
            const std::size_t stride = 3 * static_cast<std::size_t>(c.width);
            std::vector<float> qkv(static_cast<std::size_t>(c.frames) * stride);
            for (float& v : qkv) {
                v = uniform(generator);
            }
            const int hw = c.width / c.heads;
            for (int t = 0; c.spike && t < c.frames; ++t) {
                for (int e = 0; e < hw; ++e) {
                    float& query = qkv[static_cast<std::size_t>(t) * stride + static_cast<std::size_t>(e)];
                    query = std::abs(query);
                    qkv[static_cast<std::size_t>(t) * stride + static_cast<std::size_t>(hw + e)] = t == 850 ? 20.0f : 0.0f;
                }
            }
            FrameAttention attention(set, *buffers, c.frames, c.width, c.heads, pool.threadCount());
            for (int row = 0; row < c.frames; row += 7) {
                for (int column = 0; column < 3 * c.width; column += 50) {
                    attention.take(qkv.data(), GemmTile {row, std::min(c.frames, row + 7), column, std::min(3 * c.width, column + 50)});
                }
            }
            std::vector<float> output(static_cast<std::size_t>(c.frames) * c.width, -1.0f);
            attention.attend(pool, qkv.data(), output.data());
            const auto expected = reference(qkv, c.frames, c.width, c.heads);
            for (std::size_t i = 0; i < output.size(); ++i) {
                ASSERT_NEAR(output[i], expected[i], 2e-5) << what << " at " << i;
            }
        }
    }
}
