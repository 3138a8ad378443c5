/*
 * Checks gemm and PackedOperand against a double-precision product for every kernel set this
 * machine can run. Each case builds B as an Operand in one of four layouts, packs it, multiplies
 * it with random A and C0 of padded strides, and compares the result through expectNear with the
 * reference, which reads only B's logical values. The cases cover sizes that straddle the kernels'
 * blocks, k of zero, alpha, beta, bias and GELU, overlapping and widely spaced A rows, B stacked
 * from several parts, the tile and row epilogue callbacks, and kernel set names.
 */
#include "platform/ml/Float16.hpp"
#include "platform/ml/programs/kernels/BufferPool.hpp"
#include "platform/ml/programs/kernels/Gemm.hpp"
#include "platform/ml/programs/kernels/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <random>
#include <string>
#include <vector>

using namespace ml;

namespace {

// Keeps the sets supportsKernelSet accepts, in the order portable, avx2, avx512, so each test
// loops only over kernels this machine can execute.
std::vector<KernelSet> runnableSets()
{
    std::vector<KernelSet> sets;
    for (KernelSet set : {KernelSet::portable, KernelSet::avx2, KernelSet::avx512}) {
        if (supportsKernelSet(set)) {
            sets.push_back(set);
        }
    }
    return sets;
}

// The same seed always gives the same values in [-1, 1), so a failing case reproduces; callers
// bump the seed before each call so that A, B, C0 and the bias all differ.
std::vector<float> randomValues(std::size_t count, unsigned seed)
{
    std::mt19937 generator(seed);
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    std::vector<float> values(count);
    for (float& v : values) {
        v = uniform(generator);
    }
    return values;
}

// B as a test holds it: logically [n x k] (element (j, kk)), stored transposed ([n][ld]) or
// straight ([k][ld]), float32 or float16; `values` are the logical elements after any rounding.
struct Operand {
    // Row-major [n][k], read by the reference as j * k + kk whatever the stored layout, so the
    // reference never depends on how B is stored.
    std::vector<float> values;
    // Only one of the two stored buffers carries data, chosen by `half`; the other stays all NaN.
    std::vector<float> floats;
    std::vector<std::uint16_t> halves;
    GemmOperand operand;

    // Stored rows are `ld` apart: transposed holds n rows of k, straight holds k rows of n, each
    // followed by `padding` extra slots; for n 7, k 9, transposed, padding 2: ld 11 and 77 stored
    // elements.
    Operand(int n, int k, bool transposed, bool half, int padding, unsigned seed)
    {
        values = randomValues(static_cast<std::size_t>(n) * static_cast<std::size_t>(k), seed);
        const int ld = (transposed ? k : n) + padding;
        const std::size_t stored = static_cast<std::size_t>(transposed ? n : k) * static_cast<std::size_t>(ld);
        // Every slot starts as NaN, so any read of padding or of a slot past the logical data
        // turns an output into NaN, and the comparison then fails.
        floats.assign(stored, std::numeric_limits<float>::quiet_NaN());
        halves.assign(stored, Float16::fromFloat(std::numeric_limits<float>::quiet_NaN()));
        for (int j = 0; j < n; ++j) {
            for (int kk = 0; kk < k; ++kk) {
                float& value = values[static_cast<std::size_t>(j) * static_cast<std::size_t>(k) + static_cast<std::size_t>(kk)];
                // Transposed puts element (j, kk) in row j at column kk; straight puts it in row
                // kk at column j.
                const std::size_t at = transposed ? static_cast<std::size_t>(j) * ld + kk : static_cast<std::size_t>(kk) * ld + j;
                if (half) {
                    halves[at] = Float16::fromFloat(value);
                    // The logical value is replaced by its float16 round trip, so the reference
                    // multiplies exactly what the kernels read.
                    value = Float16::toFloat(halves[at]);
                } else {
                    floats[at] = value;
                }
            }
        }
        // The operand points at whichever buffer holds the data, with its type, its layout and its
        // row distance.
        operand = {half ? static_cast<const void*>(halves.data()) : floats.data(), half, transposed, ld};
    }
};

// C = alpha * A * B^T + beta * C0 in double, A rows `lda` apart.
std::vector<double> reference(int m, int n, int k, float alpha, const std::vector<float>& a, int lda,
    const std::vector<float>& b, float beta, const std::vector<float>& c0, int ldc)
{
    // Starts from all of C0, padding columns included, so columns n to ldc - 1 keep C0's values
    // and the comparison checks that gemm leaves them as they were.
    std::vector<double> c(c0.begin(), c0.end());
    for (int i = 0; i < m; ++i) {
        for (int j = 0; j < n; ++j) {
            double sum = 0;
            for (int kk = 0; kk < k; ++kk) {
                sum += static_cast<double>(a[static_cast<std::size_t>(i) * lda + kk]) * b[static_cast<std::size_t>(j) * k + kk];
            }
            double& out = c[static_cast<std::size_t>(i) * ldc + j];
            // With beta zero the old value is dropped, not multiplied, because 0 * NaN would be
            // NaN and the test fills C with NaN in that case.
            out = alpha * sum + (beta == 0.0f ? 0.0 : beta * out);
        }
    }
    return c;
}

// The allowed error grows with the depth and is relative once |expected| exceeds 1: for k 800 it
// is 2e-6 * 801, about 1.6e-3.
void expectNear(const std::vector<float>& actual, const std::vector<double>& expected, int k, const std::string& what)
{
    // ASSERT_EQ returns from this helper only; the caller checks HasFailure.
    ASSERT_EQ(actual.size(), expected.size());
    const double tolerance = 2e-6 * (k + 1);
    for (std::size_t i = 0; i < actual.size(); ++i) {
        // The comparison is written negated so that a NaN in actual fails instead of passing; only
        // the first bad element is reported.
        if (!(std::abs(actual[i] - expected[i]) <= tolerance * std::max(1.0, std::abs(expected[i])))) {
            ADD_FAILURE() << what << ": element " << i << " is " << actual[i] << ", expected " << expected[i];
            return;
        }
    }
}

} // namespace

TEST(Gemm, EverySetMatchesThePlainProductOverOddSizesLayoutsTailsAndBiases)
{
    // Four threads, though variants 2, 3 and 5 multiply without the pool and so run serially.
    ThreadPool pool(4);
    // Sizes around the micro-kernels' blocks (14 and 6 rows, 32 and 16 columns, stretches of k at
    // most 384 deep: 800 takes three, each block's float16 panels widened anew).
    const int ms[] = {1, 5, 14, 15, 29};
    const int ns[] = {1, 7, 16, 33, 70};
    // k 0 makes the product empty, so C becomes beta * C0 plus any bias, and nothing may be read
    // from A or B.
    const int ks[] = {0, 1, 9, 300, 800};
    unsigned seed = 1;
    for (KernelSet set : runnableSets()) {
        for (int m : ms) {
            for (int n : ns) {
                for (int k : ks) {
                    // Variants 4 and 5 keep float16 panels; odd variants add a bias row as the
                    // kernels store the last stretch, 3 and 5 then GELU.
                    for (int variant = 0; variant < 6; ++variant) {
                        // Variants: 0 transposed float32 with beta 0; 1 straight float32 with
                        // alpha 0.5 and a bias; 2 transposed float16; 3 straight float16 with beta
                        // 0.25, bias and GELU; 4 transposed float16 kept; 5 straight float16 kept,
                        // with bias and GELU.
                        const bool transposed = variant % 2 == 0;
                        const bool half = variant >= 2;
                        const bool kept = variant >= 4;
                        // The padding equals the variant number, so only variant 0 has rows of
                        // exactly k or n.
                        const Operand b(n, k, transposed, half, variant, ++seed);
                        // A and C rows are padded by 3 and 2, so a kernel that assumes a row
                        // stride equal to the width reads or writes the wrong elements.
                        const int lda = k + 3;
                        const int ldc = n + 2;
                        const auto a = randomValues(static_cast<std::size_t>(m) * lda, ++seed);
                        const auto c0 = randomValues(static_cast<std::size_t>(m) * ldc, ++seed);
                        const float alpha = variant == 1 ? 0.5f : 1.0f;
                        const float beta = variant == 0 ? 0.0f : variant == 3 ? 0.25f : 1.0f;
                        const std::string what = std::string(kernelSetName(set)) + " m " + std::to_string(m) + " n "
                            + std::to_string(n) + " k " + std::to_string(k) + " variant " + std::to_string(variant);
                        // Kept variants pack through keepingPrecision as a single part of width n;
                        // the rest pack plainly, with the pool only for variants 0 and 3.
                        const PackedOperand packed = kept
                            ? PackedOperand::keepingPrecision(set, {b.operand}, {n}, k, variant == 4 ? &pool : nullptr)
                            : PackedOperand(set, b.operand, n, k, variant % 3 == 0 ? &pool : nullptr);
                        EXPECT_EQ(packed.kernelSet(), set);
                        // Float16 panels are expected only for kept operands on a vector set; the
                        // portable set reports false even then.
                        EXPECT_EQ(packed.halfPanels(), kept && set != KernelSet::portable);
                        std::vector<float> c = c0;
                        if (beta == 0.0f) {
                            // Never read: garbage there must not show through.
                            for (int i = 0; i < m; ++i) {
                                std::fill_n(c.begin() + static_cast<long>(i) * ldc, n, std::numeric_limits<float>::quiet_NaN());
                            }
                        }
                        const auto bias = randomValues(static_cast<std::size_t>(n), ++seed);
                        // The bias is applied for variants 1, 3 and 5, and GELU is applied only
                        // for 3 and 5.
                        const GemmBias added = variant % 2 == 1 ? GemmBias {bias.data(), variant >= 3} : GemmBias {};
                        // The pool is passed for variants 0, 1 and 4; the two empty arguments
                        // leave both epilogues unset.
                        gemm(variant < 2 || variant == 4 ? &pool : nullptr, m, n, k, alpha, a.data(), lda, packed, beta, c.data(), ldc,
                            {}, {}, added);
                        auto expected = reference(m, n, k, alpha, a, lda, b.values, beta, c0, ldc);
                        if (added.values) {
                            for (int i = 0; i < m; ++i) {
                                for (int j = 0; j < n; ++j) {
                                    double& value = expected[static_cast<std::size_t>(i) * ldc + j];
                                    value += bias[static_cast<std::size_t>(j)];
                                    // The exact GELU, 0.5 x (1 + erf(x / sqrt 2)), applied after
                                    // the bias has been added.
                                    value = added.gelu ? 0.5 * value * (1.0 + std::erf(value / std::sqrt(2.0))) : value;
                                }
                            }
                        }
                        expectNear(c, expected, k, what);
                        // Stops at the first failing combination, so a single mismatch is not
                        // repeated across the thousands of combinations that follow.
                        if (testing::Test::HasFailure()) {
                            return;
                        }
                    }
                }
            }
        }
    }
}

TEST(Gemm, OverlappingAndCacheCrowdingRowsAndStackedParts)
{
    ThreadPool pool(3);
    unsigned seed = 100;
    for (KernelSet set : runnableSets()) {
        const std::string name = kernelSetName(set);
        // Convolution windows: rows two frames of 5 channels apart, 15 deep, so rows overlap.
        {
            // Rows are 10 floats apart but 15 deep, so row i reads floats 10i to 10i + 14, and its
            // last five floats are the next row's first five.
            const int m = 23, n = 40, k = 15, lda = 10;
            // The last row ends at (m - 1) * lda + k = 22 * 10 + 15 = 235 floats, and A is made
            // exactly that long, so nothing past it is available to read.
            const auto a = randomValues(static_cast<std::size_t>(m - 1) * lda + k, ++seed);
            const Operand b(n, k, true, true, 0, ++seed);
            std::vector<float> c(static_cast<std::size_t>(m) * n, 0.0f);
            gemm(&pool, m, n, k, 1.0f, a.data(), lda, PackedOperand(set, b.operand, n, k, &pool), 0.0f, c.data(), n);
            // C is both the result and the reference's C0, which is harmless because beta is 0.
            expectNear(c, reference(m, n, k, 1.0f, a, lda, b.values, 0.0f, c, n), k, name + " overlapping rows");
        }
        // Rows 1024 floats apart fall into one set of the first-level cache and are copied apart.
        {
            // 1024 floats is 4096 bytes, so every A row starts at the same offset within a page.
            const int m = 31, n = 35, k = 270, lda = 1024;
            const auto a = randomValues(static_cast<std::size_t>(m) * lda, ++seed);
            const Operand b(n, k, false, false, 1, ++seed);
            std::vector<float> c(static_cast<std::size_t>(m) * n, 0.0f);
            // This case packs without the pool and uses a straight float32 B with padding 1.
            gemm(&pool, m, n, k, 1.0f, a.data(), lda, PackedOperand(set, b.operand, n, k), 0.0f, c.data(), n);
            expectNear(c, reference(m, n, k, 1.0f, a, lda, b.values, 0.0f, c, n), k, name + " crowding stride");
        }
        // Three parts side by side, none a whole number of panels wide.
        for (bool transposed : {true, false}) {
            const int k = 19;
            const int widths[] = {5, 21, 12};
            std::vector<Operand> parts;
            std::vector<GemmOperand> operands;
            std::vector<float> stacked;
            for (int width : widths) {
                // Transposed parts are float32 and straight parts are float16, each part with 2
                // slots of padding.
                parts.emplace_back(width, k, transposed, !transposed, 2, ++seed);
            }
            for (const auto& part : parts) {
                operands.push_back(part.operand);
                // The parts' logical [width][k] values are concatenated, giving one [38][k] matrix
                // in the same j * k + kk order that the reference reads.
                stacked.insert(stacked.end(), part.values.begin(), part.values.end());
            }
            const int m = 17, n = 38;
            const auto a = randomValues(static_cast<std::size_t>(m) * k, ++seed);
            std::vector<float> c(static_cast<std::size_t>(m) * n, 0.0f);
            auto buffers = BufferPool::create();
            // The widths 5 + 21 + 12 add up to n, which is 38.
            const PackedOperand packed(set, operands, {5, 21, 12}, k, &pool, buffers.get());
            EXPECT_EQ(packed.n(), n);
            gemm(&pool, m, n, k, 1.0f, a.data(), k, packed, 0.0f, c.data(), n);
            expectNear(c, reference(m, n, k, 1.0f, a, k, stacked, 0.0f, c, n), k,
                name + (transposed ? " stacked rows" : " stacked columns"));
        }
    }
}

TEST(Gemm, EpiloguesSeeEveryTileOnceAndRowsWhenTheirLastTileIsDone)
{
    ThreadPool pool(4);
    for (KernelSet set : runnableSets()) {
        const int m = 300, n = 700, k = 40;
        const auto a = randomValues(static_cast<std::size_t>(m) * k, 7);
        const Operand b(n, k, true, false, 0, 8);
        const PackedOperand packed(set, b.operand, n, k, &pool);
        std::vector<float> c(static_cast<std::size_t>(m) * n, 0.0f);
        // Counts how many times the tile epilogue covered each element of C.
        std::vector<int> tileVisits(c.size(), 0);
        std::vector<int> rowVisits(static_cast<std::size_t>(m), 0);
        std::mutex mutex;
        // Cleared if a row callback ever arrives before every element of its rows has been covered
        // exactly once.
        bool rowsComplete = true;
        gemm(
            &pool, m, n, k, 1.0f, a.data(), k, packed, 0.0f, c.data(), n,
            [&](const GemmTile& tile) {
                std::lock_guard lock(mutex);
                for (int i = tile.rowBegin; i < tile.rowEnd; ++i) {
                    for (int j = tile.columnBegin; j < tile.columnEnd; ++j) {
                        ++tileVisits[static_cast<std::size_t>(i) * n + j];
                        // The reference adds 1 everywhere afterwards, so the final C shows that
                        // gemm stores each tile before its epilogue runs and never overwrites it
                        // later.
                        c[static_cast<std::size_t>(i) * n + j] += 1.0f; // an epilogue's change, visible to the rows
                    }
                }
            },
            [&](int begin, int end) {
                std::lock_guard lock(mutex);
                for (int i = begin; i < end; ++i) {
                    ++rowVisits[static_cast<std::size_t>(i)];
                    for (int j = 0; j < n; ++j) {
                        // Checks every column of each reported row, so a row reported before its
                        // last tile is done clears rowsComplete.
                        rowsComplete = rowsComplete && tileVisits[static_cast<std::size_t>(i) * n + j] == 1;
                    }
                }
            });
        EXPECT_TRUE(std::all_of(tileVisits.begin(), tileVisits.end(), [](int v) { return v == 1; })) << kernelSetName(set);
        EXPECT_TRUE(std::all_of(rowVisits.begin(), rowVisits.end(), [](int v) { return v == 1; })) << kernelSetName(set);
        EXPECT_TRUE(rowsComplete) << kernelSetName(set);
        // Passing C as C0 does not matter with beta 0; the 1.0 added below is the epilogue's
        // share.
        auto expected = reference(m, n, k, 1.0f, a, k, b.values, 0.0f, c, n);
        for (double& value : expected) {
            value += 1.0;
        }
        expectNear(c, expected, k, kernelSetName(set));
    }
}

TEST(Gemm, KernelSetsByName)
{
    for (KernelSet set : {KernelSet::portable, KernelSet::avx2, KernelSet::avx512}) {
        // Each set's name maps back to that set.
        EXPECT_EQ(kernelSetNamed(kernelSetName(set)), set);
    }
    // A name that no set carries gives nullopt rather than a default set.
    EXPECT_EQ(kernelSetNamed("sse"), std::nullopt);
    EXPECT_TRUE(supportsKernelSet(KernelSet::portable));
    EXPECT_TRUE(supportsKernelSet(activeKernelSet()));
    // Vector units are reported exactly when the avx2 set is supported.
    EXPECT_EQ(hasVectorUnits(), supportsKernelSet(KernelSet::avx2));
}
