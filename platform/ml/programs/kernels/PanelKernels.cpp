/*
 * Packs matrices into row panels and multiplies batches of vectors by them. A panel holds
 * panelRows consecutive rows stored column by column, so one column of a panel is a contiguous run
 * of lanes that a vector register loads at once; rows past the matrix end are zero. packPanels
 * builds the layout from row-major float32 or float16 weights, or from any strided float source,
 * and at and readRow read elements back. panelProducts writes y = W x (+ bias) into rows
 * [rowBegin, rowEnd) of every output vector, choosing the AVX-512, AVX2 or portable loop by kernel
 * set; rows outside the range are left untouched, so disjoint row ranges can be computed
 * separately.
 */
#include "platform/ml/programs/kernels/PanelKernels.hpp"

#include "platform/ml/Float16.hpp"
#include "platform/ml/programs/kernels/CpuFeatures.hpp"
#include "platform/ml/programs/kernels/VectorKernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace ml {

namespace {

// The vector kernels below take a panel column to be sixteen lanes: two halves of eight with AVX2,
// one register with AVX-512.
constexpr int panelRows = PanelMatrix::panelRows;

// Widens a float16 bit pattern; the float overload lets templated loops read either element type.
inline float elementValue(std::uint16_t h) { return Float16::toFloat(h); }
inline float elementValue(float v) { return v; }

// Elements in one panel: panelRows lanes for each of `columns` columns.
std::size_t panelElements(int columns) { return static_cast<std::size_t>(panelRows) * static_cast<std::size_t>(columns); }

// Where element (row, 0) lies; the row's later columns follow a panel column apart.
std::size_t rowStart(int row, int columns)
{
    // Example with sixteen-row panels and 100 columns: row 19 is lane 3 of panel 1, so it starts
    // at 1 * 1600 + 3 = 1603, and its column 5 lies at 1603 + 5 * 16.
    return static_cast<std::size_t>(row / panelRows) * panelElements(columns) + static_cast<std::size_t>(row % panelRows);
}

// Columns [k, end) of a panel's rows, the rows past `filled` zero.
template<typename Element>
void packPanelColumns(const Element* rows, std::size_t width, int filled, std::size_t k, std::size_t end, Element* panel)
{
    // `rows` is row-major with `width` elements per row; lane r of column k lands at k * panelRows
    // + r, so each panel column is contiguous.
    for (; k < end; ++k) {
        for (int r = 0; r < panelRows; ++r) {
            // The kernels always load whole panel columns; zero lanes give sums that are never
            // stored.
            panel[k * panelRows + static_cast<std::size_t>(r)] = r < filled ? rows[static_cast<std::size_t>(r) * width + k] : Element {};
        }
    }
}

#if defined(__SSE2__)
// Eight rows of eight 16-bit elements in, their eight columns out.
inline void transposeEight(__m128i (&v)[8])
{
    // The first stage interleaves row pairs by 16-bit element, the second by 32-bit pairs, the
    // third by 64-bit halves, so v[c] ends holding element c of every row in row order.
    const __m128i a0 = _mm_unpacklo_epi16(v[0], v[1]), a1 = _mm_unpackhi_epi16(v[0], v[1]);
    const __m128i a2 = _mm_unpacklo_epi16(v[2], v[3]), a3 = _mm_unpackhi_epi16(v[2], v[3]);
    const __m128i a4 = _mm_unpacklo_epi16(v[4], v[5]), a5 = _mm_unpackhi_epi16(v[4], v[5]);
    const __m128i a6 = _mm_unpacklo_epi16(v[6], v[7]), a7 = _mm_unpackhi_epi16(v[6], v[7]);
    const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
    const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
    const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
    const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
    v[0] = _mm_unpacklo_epi64(b0, b4);
    v[1] = _mm_unpackhi_epi64(b0, b4);
    v[2] = _mm_unpacklo_epi64(b1, b5);
    v[3] = _mm_unpackhi_epi64(b1, b5);
    v[4] = _mm_unpacklo_epi64(b2, b6);
    v[5] = _mm_unpackhi_epi64(b2, b6);
    v[6] = _mm_unpacklo_epi64(b3, b7);
    v[7] = _mm_unpackhi_epi64(b3, b7);
}
#endif

// Packs `rows` row-major rows of `columns` elements into consecutive panels at `destination`,
// which needs room for every panel in full, padding included.
template<typename Element>
void packRows(const Element* source, int columns, int rows, Element* destination)
{
    const std::size_t width = static_cast<std::size_t>(columns);
    for (int first = 0; first < rows; first += panelRows) {
        // The panel starting at row `first` begins first * width elements in, as that row does in
        // the source, so panel and source offsets match.
        Element* panel = destination + static_cast<std::size_t>(first) * width;
        const Element* panelSource = source + static_cast<std::size_t>(first) * width;
        // Source rows in this panel; only the last panel can hold fewer than panelRows.
        const int filled = std::min(panelRows, rows - first);
        std::size_t k = 0;
#if defined(__SSE2__)
        // Half-precision weights are most of a model's load: a whole panel goes eight by eight.
        if constexpr (sizeof(Element) == 2) {
            // Only full panels take this path, eight columns a turn; a partial panel and the
            // columns past the last multiple of eight fall through to packPanelColumns from `k`.
            for (; filled == panelRows && k + 8 <= width; k += 8) {
                // The panel's two blocks of eight rows, each transposed so that one store writes
                // eight lanes of one column.
                for (int half = 0; half < 2; ++half) {
                    __m128i v[8];
                    for (int r = 0; r < 8; ++r) {
                        v[r] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(panelSource + static_cast<std::size_t>(half * 8 + r) * width + k));
                    }
                    transposeEight(v);
                    for (int c = 0; c < 8; ++c) {
                        // Column k + c of this block goes to lanes half * 8 through half * 8 + 7
                        // of that panel column.
                        _mm_storeu_si128(reinterpret_cast<__m128i*>(panel + (k + static_cast<std::size_t>(c)) * panelRows + half * 8), v[c]);
                    }
                }
            }
        }
#endif
        packPanelColumns(panelSource, width, filled, k, width, panel);
    }
}

// Portable path: each output is a fused multiply-add dot product of one row, read a panel column
// apart, with one input vector; it writes, not adds, outputs[i][r] for r in [rowBegin, rowEnd).
template<typename Element>
void productsPlain(const Element* base, int columns, const VectorBatch& batch, const float* bias, int rowBegin, int rowEnd)
{
    const std::size_t width = static_cast<std::size_t>(columns);
    for (int r = rowBegin; r < rowEnd; ++r) {
        // The panel holding row r; `lane` is the row's place in each of its columns.
        const Element* panel = base + static_cast<std::size_t>(r / panelRows) * panelRows * width;
        const std::size_t lane = static_cast<std::size_t>(r % panelRows);
        for (std::size_t i = 0; i < batch.count; ++i) {
            float sum = 0.0f;
            for (std::size_t k = 0; k < width; ++k) {
                sum = std::fma(elementValue(panel[k * panelRows + lane]), batch.inputs[i][k], sum);
            }
            batch.outputs[i][r] = bias ? sum + bias[r] : sum;
        }
    }
}

// The vectors of a batch in groups of at most `most`, as even as can be.
template<typename Group>
void inGroups(const VectorBatch& batch, std::size_t most, Group&& group)
{
    // Groups are split evenly rather than filled up to `most`: 14 vectors with most 12 make two
    // groups ending at 7 and 14, not groups of 12 and 2.
    const std::size_t groups = (batch.count + most - 1) / most;
    for (std::size_t g = 0, first = 0; g < groups; ++g) {
        // Example, 13 vectors with most 6: three groups ending at 4, 8 and 13.
        const std::size_t end = batch.count * (g + 1) / groups;
        group(batch.inputs + first, batch.outputs + first, end - first);
        first = end;
    }
}

#ifdef ML_HAS_X86

// Asks for the weights 16 KiB ahead of the column being read, into the second-level cache, once
// per cache line: the hardware prefetchers alone keep too few lines in flight.
constexpr std::size_t aheadBytes = 16 << 10;

template<typename Element>
inline void askAhead(const Element* at, std::size_t k)
{
    // A float32 panel column of sixteen lanes spans 64 bytes, a float16 one 32, so float16 panels
    // ask on even columns only.
    if (sizeof(Element) == 4 || k % 2 == 0) {
        __builtin_prefetch(reinterpret_cast<const char*>(at) + aheadBytes, 0, 2);
    }
}

ML_VECTOR_TARGET inline __m256 loadEight(const std::uint16_t* p)
{
    // F16C conversion of eight float16 values to float32.
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

ML_VECTOR_TARGET inline __m256 loadEight(const float* p) { return _mm256_loadu_ps(p); }

// One panel as two halves of eight lanes for G vectors.
template<typename Element, int G>
ML_VECTOR_TARGET void tileVector(const Element* panel, int columns, const float* const* x, float* const* y, const float* bias,
    int first, int rowBegin, int rowEnd)
{
    // low holds lanes 0 to 7 and high lanes 8 to 15 of each vector's sums, so G vectors use 2G
    // accumulators.
    __m256 low[G], high[G];
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
        low[g] = high[g] = _mm256_setzero_ps();
    }
    const std::size_t width = static_cast<std::size_t>(columns);
    for (std::size_t k = 0; k < width; ++k) {
        const Element* at = panel + k * panelRows;
        askAhead(at, k);
        // The two weight loads serve every vector; each vector adds one broadcast element x[g][k]
        // per column.
        const __m256 e0 = loadEight(at), e1 = loadEight(at + 8);
        #pragma GCC unroll 16
        for (int g = 0; g < G; ++g) {
            const __m256 xv = _mm256_broadcast_ss(x[g] + k);
            low[g] = _mm256_fmadd_ps(e0, xv, low[g]);
            high[g] = _mm256_fmadd_ps(e1, xv, high[g]);
        }
    }
    // Only rows of this panel inside [rowBegin, rowEnd) are written: a first or last panel that
    // the range cuts keeps its other outputs untouched.
    const int from = std::max(rowBegin, first), to = std::min(rowEnd, first + panelRows);
    #pragma GCC unroll 16
    for (int g = 0; g < G; ++g) {
        alignas(32) float sums[panelRows];
        _mm256_store_ps(sums, low[g]);
        _mm256_store_ps(sums + 8, high[g]);
        for (int r = from; r < to; ++r) {
            y[g][r] = bias ? sums[r - first] + bias[r] : sums[r - first];
        }
    }
}

template<typename Element>
ML_VECTOR_TARGET void productsVector(const Element* base, int columns, const VectorBatch& batch, const float* bias,
    int rowBegin, int rowEnd)
{
    // Two sums of eight lanes per vector: six vectors and the two weight halves fill the sixteen
    // registers.
    inGroups(batch, 6, [&](const float* const* x, float* const* y, std::size_t count) ML_VECTOR_TARGET {
        // Starts at the panel containing rowBegin, rounded down to a panel boundary; the panels
        // are read again for each group of vectors.
        for (int first = rowBegin - rowBegin % panelRows; first < rowEnd; first += panelRows) {
            const Element* panel = base + static_cast<std::size_t>(first) * static_cast<std::size_t>(columns);
            // G must be a compile-time count to keep the sums in registers; inGroups passes at
            // most six, so the default case means six.
            switch (count) {
            case 1: tileVector<Element, 1>(panel, columns, x, y, bias, first, rowBegin, rowEnd); break;
            case 2: tileVector<Element, 2>(panel, columns, x, y, bias, first, rowBegin, rowEnd); break;
            case 3: tileVector<Element, 3>(panel, columns, x, y, bias, first, rowBegin, rowEnd); break;
            case 4: tileVector<Element, 4>(panel, columns, x, y, bias, first, rowBegin, rowEnd); break;
            case 5: tileVector<Element, 5>(panel, columns, x, y, bias, first, rowBegin, rowEnd); break;
            default: tileVector<Element, 6>(panel, columns, x, y, bias, first, rowBegin, rowEnd); break;
            }
        }
    });
}

// GCC 12's AVX-512 headers start many intrinsics from a deliberately undefined register and then
// warn about it.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

ML_WIDE_TARGET inline __m512 loadSixteen(const std::uint16_t* p)
{
    // Sixteen float16 values widened into one 512-bit register: one whole panel column.
    return _mm512_cvtph_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}

ML_WIDE_TARGET inline __m512 loadSixteen(const float* p) { return _mm512_loadu_ps(p); }

// P panels side by side for G vectors: P x G sums, each weight load serving G of them and each
// vector load P.
template<typename Element, int P, int G>
ML_WIDE_TARGET void tileWide(const Element* panels, int columns, const float* const* x, float* const* y, const float* bias,
    int row, int rowBegin, int rowEnd)
{
    const std::size_t width = static_cast<std::size_t>(columns);
    // Elements from one panel to the next.
    const std::size_t stride = panelRows * width;
    // One accumulator of sixteen lanes per panel and vector.
    __m512 sum[P][G];
    #pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
        #pragma GCC unroll 16
        for (int g = 0; g < G; ++g) {
            sum[p][g] = _mm512_setzero_ps();
        }
    }
    // Each panel asks for the same column of its place in the next tile: a fixed distance as long
    // as a panel (16 KiB at 512 columns) would ask for lines this tile is reading already.
    const std::size_t ahead = P * stride;
    // Two columns a turn, one request ahead per cache line of half panels.
    const auto column = [&](std::size_t k, bool ask) ML_WIDE_TARGET {
        // Loads column k of each of the P panels once, then adds it times x[g][k] into every
        // vector's sums.
        __m512 e[P];
        #pragma GCC unroll 16
        for (int p = 0; p < P; ++p) {
            const Element* at = panels + static_cast<std::size_t>(p) * stride + k * panelRows;
            if (ask) {
                // `ahead` counts elements, so this asks for the same column P panels further on.
                __builtin_prefetch(at + ahead, 0, 2);
            }
            e[p] = loadSixteen(at);
        }
        #pragma GCC unroll 16
        for (int g = 0; g < G; ++g) {
            const __m512 xv = _mm512_set1_ps(x[g][k]);
            #pragma GCC unroll 16
            for (int p = 0; p < P; ++p) {
                sum[p][g] = _mm512_fmadd_ps(e[p], xv, sum[p][g]);
            }
        }
    };
    std::size_t k = 0;
    // Columns go in pairs: the second of a pair asks again only for float32, whose column fills a
    // line alone, while two float16 columns share one.
    for (; k + 2 <= width; k += 2) {
        column(k, true);
        column(k + 1, sizeof(Element) == 4);
    }
    // An odd column count leaves one last column.
    if (k < width) {
        column(k, true);
    }
    #pragma GCC unroll 16
    for (int p = 0; p < P; ++p) {
        // The lanes of rows [rowBegin, rowEnd).
        const int first = row + p * panelRows;
        // Example: first 32, rowBegin 35, rowEnd 40 give below 3 and upTo 8, so the mask is 0xF8,
        // lanes 3 to 7, rows 35 to 39; a panel wholly past rowEnd gets upTo 0 and an empty mask.
        const unsigned below = static_cast<unsigned>(std::clamp(rowBegin - first, 0, panelRows));
        const unsigned upTo = static_cast<unsigned>(std::clamp(rowEnd - first, 0, panelRows));
        const __mmask16 mask = static_cast<__mmask16>(((1u << upTo) - 1u) & ~((1u << below) - 1u));
        // The masked load reads bias only in the lanes to be stored, so nothing past rowEnd of
        // bias is read.
        const __m512 shift = bias ? _mm512_maskz_loadu_ps(mask, bias + first) : _mm512_setzero_ps();
        #pragma GCC unroll 16
        for (int g = 0; g < G; ++g) {
            // Stores overwrite y, only in the lanes in range.
            _mm512_mask_storeu_ps(y[g] + first, mask, bias ? _mm512_add_ps(sum[p][g], shift) : sum[p][g]);
        }
    }
}

// Rows [rowBegin, rowEnd) in tiles of P panels, then of as many as are left.
template<typename Element, int P, int G>
ML_WIDE_TARGET void rowsWide(const Element* base, int columns, const float* const* x, float* const* y, const float* bias,
    int rowBegin, int rowEnd)
{
    const std::size_t stride = panelRows * static_cast<std::size_t>(columns);
    int row = rowBegin - rowBegin % panelRows;
    // A tile runs while its last panel still starts below rowEnd. Example, P 3 and rows [0, 100):
    // tiles start at rows 0 and 48, then 96 + 32 is not below 100.
    for (; row + (P - 1) * panelRows < rowEnd; row += P * panelRows) {
        tileWide<Element, P, G>(base + static_cast<std::size_t>(row / panelRows) * stride, columns, x, y, bias, row, rowBegin, rowEnd);
    }
    // At most P - 1 panels remain here. Two or more go to the two-panel loop, which leaves at most
    // one for the single-panel tile; max keeps rowBegin as the lower bound when no tile has run
    // yet.
    if constexpr (P > 2) {
        if (row + panelRows < rowEnd) {
            rowsWide<Element, 2, G>(base, columns, x, y, bias, std::max(row, rowBegin), rowEnd);
            return;
        }
    }
    // One panel left, masked to the range.
    if (row < rowEnd) {
        tileWide<Element, 1, G>(base + static_cast<std::size_t>(row / panelRows) * stride, columns, x, y, bias, row, rowBegin, rowEnd);
    }
}

template<typename Element>
ML_WIDE_TARGET void productsWide(const Element* base, int columns, const VectorBatch& batch, const float* bias, int rowBegin,
    int rowEnd)
{
    // At most 28 of the 32 registers in sums and loads: four panels for one vector (sums that do not
    // wait on each other), three for up to eight, two for up to twelve.
    inGroups(batch, 12, [&](const float* const* x, float* const* y, std::size_t count) ML_WIDE_TARGET {
        // Count picks P and G at compile time; inGroups passes at most twelve, so the default case
        // means twelve.
        switch (count) {
        case 1: rowsWide<Element, 4, 1>(base, columns, x, y, bias, rowBegin, rowEnd); break;
        case 2: rowsWide<Element, 3, 2>(base, columns, x, y, bias, rowBegin, rowEnd); break;
        case 3: rowsWide<Element, 3, 3>(base, columns, x, y, bias, rowBegin, rowEnd); break;
        case 4: rowsWide<Element, 3, 4>(base, columns, x, y, bias, rowBegin, rowEnd); break;
        case 5: rowsWide<Element, 3, 5>(base, columns, x, y, bias, rowBegin, rowEnd); break;
        case 6: rowsWide<Element, 3, 6>(base, columns, x, y, bias, rowBegin, rowEnd); break;
        case 7: rowsWide<Element, 3, 7>(base, columns, x, y, bias, rowBegin, rowEnd); break;
        case 8: rowsWide<Element, 3, 8>(base, columns, x, y, bias, rowBegin, rowEnd); break;
        case 9: rowsWide<Element, 2, 9>(base, columns, x, y, bias, rowBegin, rowEnd); break;
        case 10: rowsWide<Element, 2, 10>(base, columns, x, y, bias, rowBegin, rowEnd); break;
        case 11: rowsWide<Element, 2, 11>(base, columns, x, y, bias, rowBegin, rowEnd); break;
        default: rowsWide<Element, 2, 12>(base, columns, x, y, bias, rowBegin, rowEnd); break;
        }
    });
}

#pragma GCC diagnostic pop

#endif

} // namespace

float PanelMatrix::at(int row, int column) const
{
    // The row's start plus one panel column of elements per column index; see rowStart.
    const std::size_t offset = rowStart(row, columns) + static_cast<std::size_t>(column) * panelRows;
    return isHalf ? elementValue(static_cast<const std::uint16_t*>(data)[offset]) : elementValue(static_cast<const float*>(data)[offset]);
}

void PanelMatrix::readRow(int row, float* values) const
{
    const std::size_t first = rowStart(row, columns);
    const std::size_t width = static_cast<std::size_t>(columns);
    // float32: a strided gather, each element one panel column after the last.
    if (!isHalf) {
        const float* at = static_cast<const float*>(data) + first;
        for (std::size_t k = 0; k < width; ++k) {
            values[k] = at[k * panelRows];
        }
        return;
    }
    // The row's elements lie a panel column apart: gathered a block at a time, then widened
    // together.
    const std::uint16_t* at = static_cast<const std::uint16_t*>(data) + first;
    std::uint16_t block[256];
    // Blocks of 256 elements: 600 columns give 256, 256 and 88; `values` needs room for `columns`
    // floats.
    for (std::size_t k = 0; k < width; k += std::size(block)) {
        const std::size_t count = std::min(std::size(block), width - k);
        for (std::size_t i = 0; i < count; ++i) {
            block[i] = at[(k + i) * panelRows];
        }
        halfToFloat(block, values + k, count);
    }
}

// Packs rows [firstRow, firstRow + rows) of source, read `columns` elements apart from that row
// on; the result's row 0 is source row firstRow and keeps source's element type.
PanelMatrix packPanels(const WeightMatrix& source, int firstRow, int rows, void* destination)
{
    if (source.isHalf) {
        packRows(source.halfRow(firstRow), source.columns, rows, static_cast<std::uint16_t*>(destination));
    } else {
        packRows(source.floatRow(firstRow), source.columns, rows, static_cast<float*>(destination));
    }
    return {destination, source.isHalf, rows, source.columns};
}

// Packs panels [firstPanel, endPanel) of a rows x columns float matrix whose element (r, k) lies
// at r * rowStride + k * columnStride, so a transposed source needs only swapped strides. Disjoint
// panel ranges write disjoint parts of destination, and the returned view covers every panel,
// packed or not.
PanelMatrix packPanels(const float* source, std::size_t rowStride, std::size_t columnStride, int rows, int columns, bool asHalf,
    void* destination, int firstPanel, int endPanel)
{
    const std::size_t width = static_cast<std::size_t>(columns);
    // One panel column, gathered and zero-padded before it is copied or narrowed to float16.
    std::vector<float> column(panelRows);
    for (int panel = firstPanel; panel < endPanel; ++panel) {
        const int first = panel * panelRows;
        const int filled = std::min(panelRows, rows - first);
        const std::size_t at = static_cast<std::size_t>(panel) * panelElements(columns);
        for (std::size_t k = 0; k < width; ++k) {
            for (int r = 0; r < panelRows; ++r) {
                column[static_cast<std::size_t>(r)]
                    = r < filled ? source[static_cast<std::size_t>(first + r) * rowStride + k * columnStride] : 0.0f;
            }
            if (asHalf) {
                floatToHalf(column.data(), static_cast<std::uint16_t*>(destination) + at + k * panelRows, panelRows);
            } else {
                std::copy(column.begin(), column.end(), static_cast<float*>(destination) + at + k * panelRows);
            }
        }
    }
    return {destination, asHalf, rows, columns};
}

// AVX-512 and AVX2 loops exist only where ML_HAS_X86 is defined; any other kernel set, or any
// other build, takes the portable loop.
void panelProducts(const PanelMatrix& w, const VectorBatch& batch, const float* bias, int rowBegin, int rowEnd, KernelSet set)
{
    // An empty batch or row range writes nothing.
    if (batch.count == 0 || rowBegin >= rowEnd) {
        return;
    }
#ifdef ML_HAS_X86
    if (set == KernelSet::avx512) {
        if (w.isHalf) {
            productsWide(static_cast<const std::uint16_t*>(w.data), w.columns, batch, bias, rowBegin, rowEnd);
        } else {
            productsWide(static_cast<const float*>(w.data), w.columns, batch, bias, rowBegin, rowEnd);
        }
        return;
    }
    if (set == KernelSet::avx2) {
        if (w.isHalf) {
            productsVector(static_cast<const std::uint16_t*>(w.data), w.columns, batch, bias, rowBegin, rowEnd);
        } else {
            productsVector(static_cast<const float*>(w.data), w.columns, batch, bias, rowBegin, rowEnd);
        }
        return;
    }
#endif
    if (w.isHalf) {
        productsPlain(static_cast<const std::uint16_t*>(w.data), w.columns, batch, bias, rowBegin, rowEnd);
    } else {
        productsPlain(static_cast<const float*>(w.data), w.columns, batch, bias, rowBegin, rowEnd);
    }
}

} // namespace ml
