/*
 * Checks the vector kernels against plain results: maximum, sums of exponentials, exponentiate,
 * powers of two, scaled argmax, GELU with an optional bias, and softmax. Each kernel set the
 * machine supports is compared with the portable loops, or with a double-precision formula, over
 * lengths around the 8- and 16-lane blocks. The inputs include planted edge cases: minus infinity,
 * a largest value in the tail, NaN, ties, signed zeros, and weights small enough to drop. The
 * softmax test checks that weights below negligibleWeight come out as exact zeros while the rest
 * keep their value.
 */
#include "platform/ml/programs/kernels/VectorKernels.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

using namespace ml;

// The portable set is the baseline, and only avx2 and avx512 are compared with it. maximum must
// match exactly, and the sums must match within a relative tolerance.
TEST(VectorKernels, MaximumAndExponentialsOfEverySetMatchThePlainLoops)
{
    std::mt19937 generator(3);
    std::uniform_real_distribution<float> uniform(-30.0f, 30.0f);
    for (KernelSet set : {KernelSet::avx2, KernelSet::avx512}) {
        if (!supportsKernelSet(set)) {
            continue;
        }
        // Lengths around the 8- and 16-lane blocks and their doubled loops.
        for (std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(15), std::size_t(16),
                 std::size_t(17), std::size_t(33), std::size_t(1500)}) {
            std::vector<float> values(count);
            for (float& v : values) {
                v = uniform(generator);
            }
            if (count > 3) {
                values[2] = -std::numeric_limits<float>::infinity(); // a masked score
                // 31 lies above the [-30, 30] range of the other values, so it is the unique
                // maximum. For most lengths it sits past the last whole block.
                values[count - 1] = 31.0f; // the largest sits in the tail
            }
            EXPECT_EQ(maximum(values.data(), count, set), maximum(values.data(), count, KernelSet::portable))
                << kernelSetName(set) << " " << count;

            // For counts above 3, top is the planted 31, the maximum. For counts of 1 to 3 it is
            // just the last value, and for an empty vector it is 0.
            const float top = count ? values[count - 1] : 0.0f;
            const double plainTotal = sumOfExponentials(values.data(), count, top, KernelSet::portable);
            // The tolerance is relative once the total exceeds 1, and absolute at 1e-6 below that.
            EXPECT_NEAR(sumOfExponentials(values.data(), count, top, set), plainTotal, 1e-6 * std::max(1.0, plainTotal))
                << kernelSetName(set) << " " << count;

            // The same count, scale and shift go to both sets, with the shift derived from the
            // portable maximum. Each set works on its own copy of the values.
            const float shift = count ? maximum(values.data(), count, KernelSet::portable) * 0.5f : 0.0f;
            std::vector<float> plain = values, vector = values;
            const float plainSum = exponentiate(plain.data(), count, 0.5f, shift, KernelSet::portable);
            const float vectorSum = exponentiate(vector.data(), count, 0.5f, shift, set);
            EXPECT_NEAR(vectorSum, plainSum, 1e-5f * std::max(1.0f, plainSum)) << kernelSetName(set) << " " << count;
            for (std::size_t i = 0; i < count; ++i) {
                // Every rewritten element must agree as well as the returned sum, so a lane whose
                // own value is wrong fails even if the total hides it.
                ASSERT_NEAR(vector[i], plain[i], 4e-7f * std::max(1.0f, plain[i])) << kernelSetName(set) << " " << count << " at " << i;
            }

            // Softmax terms in base two, every value at most the shift, some far below it.
            plain = values;
            vector = values;
            // Every value is at most top, and some are over 60 below it. That drives some results
            // toward the bottom of the float range.
            const float plainPowers = powersOfTwo(plain.data(), count, top, KernelSet::portable);
            const float vectorPowers = powersOfTwo(vector.data(), count, top, set);
            EXPECT_NEAR(vectorPowers, plainPowers, 1e-5f * std::max(1.0f, plainPowers)) << kernelSetName(set) << " " << count;
            for (std::size_t i = 0; i < count; ++i) {
                // The relative tolerance alone would be zero for results that underflow, so 1e-37
                // adds an absolute floor.
                ASSERT_NEAR(vector[i], plain[i], 4e-7f * plain[i] + 1e-37f) << kernelSetName(set) << " " << count << " at " << i;
            }
        }
    }
}

// Here the portable set is tested as well, because the expected index and values come from a plain
// loop written in the test.
TEST(VectorKernels, ScaledArgMaximumFindsTheFirstLargestWithNaNAsMinusInfinityInEverySet)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float lowest = -std::numeric_limits<float>::infinity();
    std::mt19937 generator(11);
    // Coarse values so that ties are common; the scale rounds some neighbours onto one value.
    std::uniform_int_distribution<int> coarse(-40, 40);
    for (KernelSet set : {KernelSet::portable, KernelSet::avx2, KernelSet::avx512}) {
        if (!supportsKernelSet(set)) {
            continue;
        }
        for (std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(7), std::size_t(8), std::size_t(17),
                 std::size_t(33), std::size_t(51865)}) {
            for (int trial = 0; trial < 6; ++trial) {
                std::vector<float> x(count);
                for (float& v : x) {
                    // Quarter steps from -10 to 10, which gives many exact ties.
                    v = static_cast<float>(coarse(generator)) * 0.25f;
                }
                // Trial 1 fills everything with NaN. Every y becomes minus infinity, and the
                // expected index stays 0.
                if (count > 0 && trial == 1) {
                    std::fill(x.begin(), x.end(), nan); // nothing to choose: the first index
                }
                // Trial 2 plants a unique 99 in the tail and a NaN in the middle, which must not
                // win.
                if (count > 2 && trial == 2) {
                    x[count - 1] = 99.0f; // the largest in the tail
                    x[count / 2] = nan;
                }
                // Trial 3 leaves only two zeros of opposite sign above minus infinity. They
                // compare equal, so the earlier index, count - 2, is the answer.
                if (count > 2 && trial == 3) {
                    std::fill(x.begin(), x.end(), lowest);
                    x[count - 2] = 0.0f;
                    x[count - 1] = -0.0f; // equal to zero: the first zero wins
                }
                // Odd trials use scale 1 and even trials use 1/0.7. For example, trials 1 and 3
                // run unscaled, and trials 0, 2 and 4 run scaled.
                const float scale = trial % 2 ? 1.0f : 1.0f / 0.7f;
                std::vector<float> y(count, 1.0f);
                const std::size_t found = scaledArgMaximum(x.data(), y.data(), count, scale, set);
                std::size_t expected = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    const float v = x[i] * scale;
                    // Each y must hold x times scale, with NaN replaced by minus infinity.
                    ASSERT_EQ(y[i], std::isnan(v) ? lowest : v) << kernelSetName(set) << " " << count << " at " << i;
                    // The strict comparison keeps the first index among equal values, which is the
                    // rule the kernel must follow.
                    if (y[i] > y[expected]) {
                        expected = i;
                    }
                }
                EXPECT_EQ(found, expected) << kernelSetName(set) << " " << count << " trial " << trial;
            }
        }
    }
}

// Compared with the exact GELU, 0.5·v·(1 + erf(v/√2)), computed in double, with the bias added
// before the function.
TEST(VectorKernels, GeluWithAndWithoutBiasMatchesTheErrorFunctionInEverySet)
{
    std::mt19937 generator(5);
    std::uniform_real_distribution<float> uniform(-9.0f, 9.0f);
    for (KernelSet set : {KernelSet::portable, KernelSet::avx2, KernelSet::avx512}) {
        if (!supportsKernelSet(set)) {
            continue;
        }
        for (std::size_t count : {std::size_t(0), std::size_t(1), std::size_t(9), std::size_t(16), std::size_t(37)}) {
            std::vector<float> values(count), bias(count);
            for (std::size_t i = 0; i < count; ++i) {
                values[i] = uniform(generator);
                bias[i] = uniform(generator) * 0.25f;
            }
            for (bool biased : {false, true}) {
                std::vector<float> x = values;
                // A null bias pointer means GELU alone, with no bias added.
                biasGelu(x.data(), biased ? bias.data() : nullptr, count, set);
                for (std::size_t i = 0; i < count; ++i) {
                    const double v = static_cast<double>(values[i]) + (biased ? bias[i] : 0.0f);
                    const double expected = 0.5 * v * (1.0 + std::erf(v / std::sqrt(2.0)));
                    // The tolerance grows with |v| beyond 1, since the result there is close to v
                    // itself.
                    ASSERT_NEAR(x[i], expected, 1e-6 * std::max(1.0, std::abs(v)))
                        << kernelSetName(set) << " " << count << " at " << i << (biased ? " with bias" : "");
                }
            }
        }
    }
}

TEST(VectorKernels, SoftmaxDropsNegligibleWeights)
{
    // A thousand frames share the top; the rest fall from e^-30 to e^-60 below it, past
    // negligibleWeight (about e^-44). Summed from zero, products of such weights would land among
    // the subnormals.
    std::vector<float> scores(1500, 0.0f);
    for (std::size_t i = 1000; i < scores.size(); ++i) {
        // Indices 1000 to 1499 fall linearly from -30 to -59.94. For example, index 1250 scores
        // -45.
        scores[i] = -30.0f - 30.0f * static_cast<float>(i - 1000) / 500.0f;
    }
    std::vector<float> probabilities = scores;
    softmax(probabilities.data(), probabilities.size(), 1.0f);
    double total = 0;
    std::size_t dropped = 0;
    for (std::size_t i = 0; i < scores.size(); ++i) {
        const double weight = std::exp(static_cast<double>(scores[i]));
        // Weights under the threshold must come out exactly zero, not as tiny or subnormal values.
        if (weight < negligibleWeight) {
            ASSERT_EQ(probabilities[i], 0.0f) << i;
            ++dropped;
        } else {
            // The thousand top scores have weight 1 each, and the tail adds under e^-30 × 500 to
            // the denominator. Each kept probability is therefore its weight divided by 1000, well
            // within 1e-6 relative.
            ASSERT_NEAR(probabilities[i], weight / 1000.0, 1e-6 * weight / 1000.0) << i;
        }
        total += probabilities[i];
    }
    EXPECT_NEAR(total, 1.0, 1e-6);
    // With the threshold near e^-44, scores fall below it after about 233 steps past index 1000.
    // That leaves indices 1234 to 1499, 266 weights, between the bounds checked here.
    EXPECT_GT(dropped, 200u);
    EXPECT_LT(dropped, 300u);
}
