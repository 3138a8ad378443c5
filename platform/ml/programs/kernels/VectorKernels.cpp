/*
 * Float32 row kernels: each entry point tests hasVectorUnits() at run time and runs either an AVX2
 * body from the anonymous namespace or a scalar loop, and non-x86 builds keep only the loop. The
 * activation, maximum and exponential kernels take a KernelSet instead and go through RUN_AT_WIDTH
 * to a templated row kernel at Avx512Lanes or Avx2Lanes width, falling to the same kind of loop
 * for any other set. softmax chains maximum, exponentiate and a dividing pass, and hands rows
 * whose maximum is not finite to softmaxPlain. Vector and scalar paths add in different orders, so
 * their results can differ in the last bits.
 */
#include "platform/ml/programs/kernels/VectorKernels.hpp"

#include "platform/ml/Float16.hpp"
#include "platform/ml/programs/kernels/CpuFeatures.hpp"
#include "platform/ml/programs/kernels/VectorLanes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace ml {

namespace {

#ifdef ML_HAS_X86

// Unaligned 16-byte load of eight float16 bit patterns, the input that _mm256_cvtph_ps widens to
// one vector of floats.
inline __attribute__((always_inline)) ML_VECTOR_TARGET __m128i loadHalves(const std::uint16_t* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

ML_VECTOR_TARGET void halfToFloatVector(const std::uint16_t* s, float* d, std::size_t n)
{
    std::size_t i = 0;
    // Eight elements per step; the rest, which is all of a row shorter than eight, goes through
    // Float16::toFloat one at a time. For example, n = 19 takes two steps and three scalar
    // conversions.
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(d + i, _mm256_cvtph_ps(loadHalves(s + i)));
    }
    for (; i < n; ++i) {
        d[i] = Float16::toFloat(s[i]);
    }
}

ML_VECTOR_TARGET void floatToHalfVector(const float* s, std::uint16_t* d, std::size_t n)
{
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        // Rounds each value to the nearest float16 with floating-point exceptions suppressed.
        _mm_storeu_si128(reinterpret_cast<__m128i*>(d + i),
            _mm256_cvtps_ph(_mm256_loadu_ps(s + i), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    }
    for (; i < n; ++i) {
        d[i] = Float16::fromFloat(s[i]);
    }
}

ML_VECTOR_TARGET float dotVector(const float* a, const float* b, std::size_t n)
{
    // Two independent accumulators let consecutive FMAs overlap instead of each waiting for the
    // last. For n = 27 the first loop takes one 16-element step, the next loop one 8-element step,
    // and the last three products are added after the reduction.
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    }
    for (; i + 8 <= n; i += 8) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    }
    float sum = Avx2Lanes::reduceAdd(_mm256_add_ps(s0, s1));
    for (; i < n; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

ML_VECTOR_TARGET float dotHalfVector(const std::uint16_t* a, const float* b, std::size_t n)
{
    // Same layout as dotVector, widening eight float16 values of a just before each multiply, so a
    // is never converted as a whole.
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_cvtph_ps(loadHalves(a + i)), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_cvtph_ps(loadHalves(a + i + 8)), _mm256_loadu_ps(b + i + 8), s1);
    }
    for (; i + 8 <= n; i += 8) {
        s0 = _mm256_fmadd_ps(_mm256_cvtph_ps(loadHalves(a + i)), _mm256_loadu_ps(b + i), s0);
    }
    float sum = Avx2Lanes::reduceAdd(_mm256_add_ps(s0, s1));
    for (; i < n; ++i) {
        sum += Float16::toFloat(a[i]) * b[i];
    }
    return sum;
}

ML_VECTOR_TARGET void axpyVector(float alpha, const float* x, float* y, std::size_t n)
{
    const __m256 a = _mm256_set1_ps(alpha);
    std::size_t i = 0;
    // Each block of y is read and written in the same step; the scalar tail covers the last n % 8
    // elements.
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(a, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    }
    for (; i < n; ++i) {
        y[i] += alpha * x[i];
    }
}

ML_VECTOR_TARGET void axpyHalfVector(float alpha, const std::uint16_t* x, float* y, std::size_t n)
{
    const __m256 a = _mm256_set1_ps(alpha);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(a, _mm256_cvtph_ps(loadHalves(x + i)), _mm256_loadu_ps(y + i)));
    }
    for (; i < n; ++i) {
        y[i] += alpha * Float16::toFloat(x[i]);
    }
}

ML_VECTOR_TARGET void scaleVector(float* x, std::size_t n, float factor)
{
    const __m256 f = _mm256_set1_ps(factor);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), f));
    }
    for (; i < n; ++i) {
        x[i] *= factor;
    }
}

// x *= factor, where x is at least negligibleWeight; else 0.
ML_VECTOR_TARGET void normalizeVector(float* x, std::size_t n, float factor)
{
    const __m256 f = _mm256_set1_ps(factor);
    const __m256 negligible = _mm256_set1_ps(negligibleWeight);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m256 v = _mm256_loadu_ps(x + i);
        // _CMP_LT_OQ is false for NaN, so a NaN lane is multiplied rather than zeroed, as the
        // scalar `<` test below also does.
        const __m256 dropped = _mm256_cmp_ps(v, negligible, _CMP_LT_OQ);
        // blendv takes zero in the lanes the compare set and the scaled value elsewhere: with
        // factor 0.5, 0x1p-70 becomes 0 and 4 becomes 2.
        _mm256_storeu_ps(x + i, _mm256_blendv_ps(_mm256_mul_ps(v, f), _mm256_setzero_ps(), dropped));
    }
    for (; i < n; ++i) {
        x[i] = x[i] < negligibleWeight ? 0.0f : x[i] * factor;
    }
}

// Two passes (mean, then squared deviations) with eight partial sums per pass.
ML_VECTOR_TARGET void layerNormVector(const float* x, float* y, std::size_t n, const float* gain, const float* bias, float epsilon)
{
    // n must be above zero because the mean divides by it; layerNorm returns before calling here
    // when count is 0.
    __m256 sumV = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        sumV = _mm256_add_ps(sumV, _mm256_loadu_ps(x + i));
    }
    float sum = Avx2Lanes::reduceAdd(sumV);
    for (; i < n; ++i) {
        sum += x[i];
    }
    const float mean = sum / static_cast<float>(n);
    const __m256 meanV = _mm256_set1_ps(mean);
    __m256 squaresV = _mm256_setzero_ps();
    i = 0;
    // Subtracting the mean before squaring avoids the cancellation a
    // sum-of-squares-minus-squared-sum form would suffer.
    for (; i + 8 <= n; i += 8) {
        const __m256 d = _mm256_sub_ps(_mm256_loadu_ps(x + i), meanV);
        squaresV = _mm256_fmadd_ps(d, d, squaresV);
    }
    float squares = Avx2Lanes::reduceAdd(squaresV);
    for (; i < n; ++i) {
        squares += (x[i] - mean) * (x[i] - mean);
    }
    // epsilon keeps the inverse finite for a constant row. For x = {1, 2, 3}: mean 2, squares 2,
    // variance 2/3, and the inverse is about 1.2247 with a tiny epsilon.
    const float inverse = 1.0f / std::sqrt(squares / static_cast<float>(n) + epsilon);
    const __m256 inverseV = _mm256_set1_ps(inverse);
    i = 0;
    for (; i + 8 <= n; i += 8) {
        // mean and inverse are fixed before any store, and each block is loaded before it is
        // stored, so y may be the same row as x.
        const __m256 normed = _mm256_mul_ps(_mm256_sub_ps(_mm256_loadu_ps(x + i), meanV), inverseV);
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(normed, _mm256_loadu_ps(gain + i), _mm256_loadu_ps(bias + i)));
    }
    for (; i < n; ++i) {
        y[i] = (x[i] - mean) * inverse * gain[i] + bias[i];
    }
}

// ML_WIDTH_KERNELS names LaneKernels.inc for EachWidth.inc to include, and it is undefined
// straight after so the name reaches no later code.
#define ML_WIDTH_KERNELS "platform/ml/programs/kernels/LaneKernels.inc"
#include "platform/ml/programs/kernels/EachWidth.inc"
#undef ML_WIDTH_KERNELS

#endif

// Fallback for rows whose maximum is not finite. When every scaled value is negative infinity,
// each weight becomes 1 before the division, so the row comes out uniform: four such elements give
// 0.25 each.
void softmaxPlain(float* x, std::size_t n, float scale)
{
    float maximum = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < n; ++i) {
        maximum = std::max(maximum, x[i] * scale);
    }
    float sum = 0;
    for (std::size_t i = 0; i < n; ++i) {
        x[i] = std::isinf(maximum) && maximum < 0 ? 1.0f : std::exp(x[i] * scale - maximum);
        sum += x[i];
    }
    for (std::size_t i = 0; i < n; ++i) {
        x[i] /= sum;
    }
}

} // namespace

void halfToFloat(const std::uint16_t* source, float* destination, std::size_t count)
{
#ifdef ML_HAS_X86
    // Chosen on each call from what the processor supports, so one build runs with and without the
    // vector units.
    if (hasVectorUnits()) {
        return halfToFloatVector(source, destination, count);
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        destination[i] = Float16::toFloat(source[i]);
    }
}

void floatToHalf(const float* source, std::uint16_t* destination, std::size_t count)
{
#ifdef ML_HAS_X86
    if (hasVectorUnits()) {
        return floatToHalfVector(source, destination, count);
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        destination[i] = Float16::fromFloat(source[i]);
    }
}

float dot(const float* a, const float* b, std::size_t count)
{
#ifdef ML_HAS_X86
    if (hasVectorUnits()) {
        return dotVector(a, b, count);
    }
#endif
    // Adds in index order, unlike the vector path's lane-wise partial sums.
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += a[i] * b[i];
    }
    return sum;
}

float dotHalf(const std::uint16_t* a, const float* b, std::size_t count)
{
#ifdef ML_HAS_X86
    if (hasVectorUnits()) {
        return dotHalfVector(a, b, count);
    }
#endif
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += Float16::toFloat(a[i]) * b[i];
    }
    return sum;
}

void axpy(float alpha, const float* x, float* y, std::size_t count)
{
#ifdef ML_HAS_X86
    if (hasVectorUnits()) {
        return axpyVector(alpha, x, y, count);
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        y[i] += alpha * x[i];
    }
}

void axpyHalf(float alpha, const std::uint16_t* x, float* y, std::size_t count)
{
#ifdef ML_HAS_X86
    if (hasVectorUnits()) {
        return axpyHalfVector(alpha, x, y, count);
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        y[i] += alpha * Float16::toFloat(x[i]);
    }
}

void scale(float* x, std::size_t count, float factor)
{
#ifdef ML_HAS_X86
    if (hasVectorUnits()) {
        return scaleVector(x, count, factor);
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        x[i] *= factor;
    }
}

void layerNorm(const float* x, float* y, std::size_t count, const float* gain, const float* bias, float epsilon)
{
    // An empty row returns before either path divides by the count.
    if (count == 0) {
        return;
    }
#ifdef ML_HAS_X86
    if (hasVectorUnits()) {
        return layerNormVector(x, y, count, gain, bias, epsilon);
    }
#endif
    // This path accumulates the sum and the squares in double, while the vector path keeps float
    // partial sums.
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        sum += x[i];
    }
    const float mean = static_cast<float>(sum / static_cast<double>(count));
    double squares = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float d = x[i] - mean;
        squares += static_cast<double>(d) * d;
    }
    const float inverse = 1.0f / std::sqrt(static_cast<float>(squares / static_cast<double>(count)) + epsilon);
    for (std::size_t i = 0; i < count; ++i) {
        y[i] = (x[i] - mean) * inverse * gain[i] + bias[i];
    }
}

// The one place a row kernel's width follows the kernel set; the plain loop after it serves the
// rest.
#ifdef ML_HAS_X86
#define RUN_AT_WIDTH(set, kernel, ...) \
    do { \
        if ((set) == KernelSet::avx512) { \
            return wideLanes::kernel<Avx512Lanes>(__VA_ARGS__); \
        } \
        if ((set) == KernelSet::avx2) { \
            return vectorLanes::kernel<Avx2Lanes>(__VA_ARGS__); \
        } \
    } while (false)
#else
// Without x86 the macro only uses `set`, so every call below runs its plain loop.
#define RUN_AT_WIDTH(set, kernel, ...) static_cast<void>(set)
#endif

void gelu(float* x, std::size_t count)
{
    // A null bias makes biasGelu apply GELU to x alone.
    biasGelu(x, nullptr, count);
}

void biasGelu(float* x, const float* bias, std::size_t count)
{
    biasGelu(x, bias, count, activeKernelSet());
}

void biasGelu(float* x, const float* bias, std::size_t count, KernelSet set)
{
    // Returns from the function for avx512 and avx2; any other set falls through to the scalar
    // loop.
    RUN_AT_WIDTH(set, biasGeluRow, x, bias, count);
    for (std::size_t i = 0; i < count; ++i) {
        const float v = bias ? x[i] + bias[i] : x[i];
        // 0.70710678 is 1/sqrt(2), so 0.5 * (1 + erf(v / sqrt 2)) is the normal distribution
        // function at v; v = 0 gives 0.
        x[i] = 0.5f * v * (1.0f + std::erf(v * 0.70710678f));
    }
}

float maximum(const float* x, std::size_t count)
{
    return maximum(x, count, activeKernelSet());
}

float maximum(const float* x, std::size_t count, KernelSet set)
{
    RUN_AT_WIDTH(set, maximumRow, x, count);
    // Negative infinity is also the result for count 0. std::max keeps the current result when
    // x[i] is NaN, so this loop passes NaN elements over.
    float result = -std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < count; ++i) {
        result = std::max(result, x[i]);
    }
    return result;
}

std::size_t scaledArgMaximum(const float* x, float* y, std::size_t count, float scale)
{
    return scaledArgMaximum(x, y, count, scale, activeKernelSet());
}

std::size_t scaledArgMaximum(const float* x, float* y, std::size_t count, float scale, KernelSet set)
{
    RUN_AT_WIDTH(set, scaledArgMaximumRow, x, y, count, scale);
    float top = -std::numeric_limits<float>::infinity();
    std::size_t first = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const float v = x[i] * scale;
        // NaN becomes negative infinity so that it can never be picked.
        y[i] = std::isnan(v) ? -std::numeric_limits<float>::infinity() : v;
        // Strict > keeps the first of equal maxima: y = {1, 3, 3} returns 1. If nothing exceeds
        // negative infinity, index 0 stays.
        if (y[i] > top) {
            top = y[i];
            first = i;
        }
    }
    return first;
}

float exponentiate(float* x, std::size_t count, float scale, float shift)
{
    return exponentiate(x, count, scale, shift, activeKernelSet());
}

float exponentiate(float* x, std::size_t count, float scale, float shift, KernelSet set)
{
    RUN_AT_WIDTH(set, exponentiateRow, x, count, scale, shift);
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // With shift at the row's largest x * scale, as softmax passes it, every exponent is at
        // most zero and exp cannot overflow.
        x[i] = std::exp(x[i] * scale - shift);
        sum += x[i];
    }
    return sum;
}

float powersOfTwo(float* x, std::size_t count, float shift, KernelSet set)
{
    RUN_AT_WIDTH(set, powersOfTwoRow, x, count, shift);
    float sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Terms with an exponent below -64 are set to 0 rather than computed as tiny or subnormal
        // values: x - shift = -70 gives 0, and -3 gives 0.125.
        x[i] = x[i] - shift < negligibleWeightExponent ? 0.0f : std::exp2(x[i] - shift);
        sum += x[i];
    }
    return sum;
}

double sumOfExponentials(const float* x, std::size_t count, float shift)
{
    return sumOfExponentials(x, count, shift, activeKernelSet());
}

double sumOfExponentials(const float* x, std::size_t count, float shift, KernelSet set)
{
    RUN_AT_WIDTH(set, sumOfExponentialsRow, x, count, shift);
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Double accumulation keeps many small terms from vanishing against a large running sum.
        sum += std::exp(x[i] - shift);
    }
    return sum;
}

void softmax(float* x, std::size_t count, float scale)
{
    // Nothing to do for an empty row, which would otherwise divide by a zero sum.
    if (count == 0) {
        return;
    }
    // The maximum of unscaled x serves because scale > 0 keeps the order, so top * scale is the
    // largest x * scale.
    const float top = maximum(x, count);
    // An infinite top would make shifting by top * scale produce inf - inf = NaN, so those rows go
    // to softmaxPlain.
    if (!std::isfinite(top)) {
        softmaxPlain(x, count, scale);
        return;
    }
    // The largest element contributes exp(0) = 1, so sum is at least about 1.
    const float sum = exponentiate(x, count, scale, top * scale);
#ifdef ML_HAS_X86
    if (hasVectorUnits()) {
        // One reciprocal, then a multiply per element instead of a divide per element.
        return normalizeVector(x, count, 1.0f / sum);
    }
#endif
    for (std::size_t i = 0; i < count; ++i) {
        // x[i] still holds exp(x * scale - top * scale), the weight as a fraction of the largest,
        // so the threshold is tested before dividing.
        x[i] = x[i] < negligibleWeight ? 0.0f : x[i] / sum;
    }
}

} // namespace ml
