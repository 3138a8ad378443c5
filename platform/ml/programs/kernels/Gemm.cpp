#include "platform/ml/programs/kernels/Gemm.hpp"

#include "platform/ml/AlignedMemory.hpp"
#include "platform/ml/Float16.hpp"
#include "platform/ml/programs/kernels/BufferPool.hpp"
#include "platform/ml/programs/kernels/ThreadPool.hpp"
#include "platform/ml/programs/kernels/VectorKernels.hpp"
#include "platform/ml/programs/kernels/VectorLanes.hpp"

#include <cblas.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>
#include <vector>

namespace ml {

namespace {

// The micro-kernels (GemmKernels.inc) keep an R x NR block of C in registers over a stretch of k,
// reading the rows of A from a copy the tile makes of them and the panels of B as packed. A
// stretch of k is short enough for a block's rows of A to stay in the first-level cache while
// the tile's panels pass under them.
struct Geometry {
    int rows; // MR
    int columns; // NR, two vectors
    int depth; // KC at most; k is cut into stretches of equal length
};

constexpr Geometry wideGeometry {14, 32, 384};
constexpr Geometry vectorGeometry {6, 16, 384};
// Floats between the rows of a tile's copy of A: a stretch and a little more, so that the rows of
// a block fall into different sets of the first-level cache.
constexpr std::size_t copyStride = GemmBlock::rowStride;
static_assert(copyStride >= static_cast<std::size_t>(wideGeometry.depth) && copyStride >= static_cast<std::size_t>(vectorGeometry.depth));

Geometry geometry(KernelSet set)
{
    return set == KernelSet::avx512 ? wideGeometry : vectorGeometry;
}

// Where the k elements of one column of B lie: element kk at base + kk * step; no base for the
// zero columns past n.
struct ColumnSource {
    const void* base = nullptr;
    bool isHalf = false;
    std::size_t step = 0;

    float at(std::size_t kk) const
    {
        return isHalf ? Float16::toFloat(static_cast<const std::uint16_t*>(base)[kk * step])
                      : static_cast<const float*>(base)[kk * step];
    }
};

void packColumnPlain(const ColumnSource& source, int k, int width, float* out)
{
    for (int kk = 0; kk < k; ++kk) {
        out[static_cast<std::size_t>(kk) * static_cast<std::size_t>(width)] = source.base ? source.at(static_cast<std::size_t>(kk)) : 0.0f;
    }
}

#ifdef ML_HAS_X86

ML_VECTOR_TARGET inline __m256 load8(const float* p) { return _mm256_loadu_ps(p); }
ML_VECTOR_TARGET inline __m256 load8(const std::uint16_t* p)
{
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// Eight rows of eight elements each, transposed into eight columns of a panel.
ML_VECTOR_TARGET inline void transpose8(__m256 r[8], float* out, std::size_t stride)
{
    const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]), t1 = _mm256_unpackhi_ps(r[0], r[1]);
    const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]), t3 = _mm256_unpackhi_ps(r[2], r[3]);
    const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]), t5 = _mm256_unpackhi_ps(r[4], r[5]);
    const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]), t7 = _mm256_unpackhi_ps(r[6], r[7]);
    const __m256 s0 = _mm256_shuffle_ps(t0, t2, 0x44), s1 = _mm256_shuffle_ps(t0, t2, 0xee);
    const __m256 s2 = _mm256_shuffle_ps(t1, t3, 0x44), s3 = _mm256_shuffle_ps(t1, t3, 0xee);
    const __m256 s4 = _mm256_shuffle_ps(t4, t6, 0x44), s5 = _mm256_shuffle_ps(t4, t6, 0xee);
    const __m256 s6 = _mm256_shuffle_ps(t5, t7, 0x44), s7 = _mm256_shuffle_ps(t5, t7, 0xee);
    _mm256_storeu_ps(out + 0 * stride, _mm256_permute2f128_ps(s0, s4, 0x20));
    _mm256_storeu_ps(out + 1 * stride, _mm256_permute2f128_ps(s1, s5, 0x20));
    _mm256_storeu_ps(out + 2 * stride, _mm256_permute2f128_ps(s2, s6, 0x20));
    _mm256_storeu_ps(out + 3 * stride, _mm256_permute2f128_ps(s3, s7, 0x20));
    _mm256_storeu_ps(out + 4 * stride, _mm256_permute2f128_ps(s0, s4, 0x31));
    _mm256_storeu_ps(out + 5 * stride, _mm256_permute2f128_ps(s1, s5, 0x31));
    _mm256_storeu_ps(out + 6 * stride, _mm256_permute2f128_ps(s2, s6, 0x31));
    _mm256_storeu_ps(out + 7 * stride, _mm256_permute2f128_ps(s3, s7, 0x31));
}

template<typename Element>
ML_VECTOR_TARGET void packRowsVector(const ColumnSource* sources, int k, int width, float* out)
{
    const Element* rows[8];
    for (int i = 0; i < 8; ++i) {
        rows[i] = static_cast<const Element*>(sources[i].base);
    }
    const int vectorDepth = k & ~7;
    for (int kk = 0; kk < vectorDepth; kk += 8) {
        __m256 r[8];
        for (int i = 0; i < 8; ++i) {
            r[i] = load8(rows[i] + kk);
        }
        transpose8(r, out + static_cast<std::size_t>(kk) * static_cast<std::size_t>(width), static_cast<std::size_t>(width));
    }
    for (int kk = vectorDepth; kk < k; ++kk) {
        for (int i = 0; i < 8; ++i) {
            out[static_cast<std::size_t>(kk) * static_cast<std::size_t>(width) + i] = sources[i].at(static_cast<std::size_t>(kk));
        }
    }
}

template<typename Element>
ML_VECTOR_TARGET void packStretchVector(const ColumnSource& first, int k, int width, float* out)
{
    const auto* row = static_cast<const Element*>(first.base);
    for (int kk = 0; kk < k; ++kk) {
        _mm256_storeu_ps(out + static_cast<std::size_t>(kk) * static_cast<std::size_t>(width), load8(row));
        row += first.step;
    }
}

// Eight columns at a time: eight rows of a [n x k] operand transposed together, or eight
// neighbouring columns of a [k x n] one copied row by row; anything else column by column.
ML_VECTOR_TARGET void packPanelVector(const ColumnSource* sources, int k, int width, float* panel)
{
    for (int group = 0; group < width; group += 8) {
        const ColumnSource* s = sources + group;
        bool alike = true, rows = true, stretch = true;
        const std::size_t size = s[0].isHalf ? 2 : 4;
        for (int i = 0; i < 8 && alike; ++i) {
            alike = s[i].base && s[i].isHalf == s[0].isHalf && s[i].step == s[0].step;
            rows = rows && s[i].step == 1;
            stretch = stretch && alike
                && static_cast<const char*>(s[i].base) == static_cast<const char*>(s[0].base) + static_cast<std::size_t>(i) * size;
        }
        float* out = panel + group;
        if (alike && rows) {
            s[0].isHalf ? packRowsVector<std::uint16_t>(s, k, width, out) : packRowsVector<float>(s, k, width, out);
        } else if (alike && stretch) {
            s[0].isHalf ? packStretchVector<std::uint16_t>(s[0], k, width, out) : packStretchVector<float>(s[0], k, width, out);
        } else {
            for (int i = 0; i < 8; ++i) {
                packColumnPlain(s[i], k, width, out + i);
            }
        }
    }
}

#endif

// Rows and columns of a tile. The tiles of a product are shared out in rounds of one per thread,
// so the product takes about rounds x (time of one tile); bigger tiles reuse each panel of B and
// each row of A over more of the other, which the penalty terms stand for. The shape with the
// least estimated time wins.
struct TileSize {
    int rows;
    int columns;
};

// The most blocks of rows, and panels, in a tile gemm cuts.
constexpr int tileBlocksMost = 8;

TileSize tileSize(const Geometry& g, int m, int n, int threads)
{
    TileSize best {g.rows * tileBlocksMost, g.columns * tileBlocksMost};
    if (threads <= 1) {
        return best;
    }
    double bestTime = 0;
    for (int rowPanels = 2; rowPanels <= tileBlocksMost; ++rowPanels) {
        for (int columnPanels = 1; columnPanels <= tileBlocksMost; ++columnPanels) {
            const int rows = rowPanels * g.rows;
            const int columns = columnPanels * g.columns;
            const long tiles = static_cast<long>((m + rows - 1) / rows) * static_cast<long>((n + columns - 1) / columns);
            const long rounds = (tiles + threads - 1) / threads;
            const double tileTime = static_cast<double>(std::min(rows, m)) * std::min(columns, n)
                * (1.0 + 0.5 * g.rows / rows + 0.5 * g.columns / columns);
            const double time = static_cast<double>(rounds) * tileTime;
            if (bestTime == 0 || time < bestTime * 0.999) {
                bestTime = time;
                best = {rows, columns};
            }
        }
    }
    return best;
}

#ifdef ML_HAS_X86

// How a kernel reads its panel of B: float32 as it lies (nearby, in the tile's copy or the second-
// level cache), or from the outer caches: float32, or float16 widened as it is read and written to
// `widened` as float32 for the tile's next rows to read from there. From afar, the kernel also asks
// for the lines of the panel the next call reads (`ahead`, laid out like this one) a step of k at a
// time, so that its reads come from near.
enum class PanelRead { near, far, farHalves };

// Rows the next block copies, asked for a line per step of k by a kernel given them: `rows` runs of
// `lines` cache lines from `first` on, `stride` bytes apart.
struct RowsAhead {
    const char* first = nullptr;
    std::size_t stride = 0;
    int lines = 0;
    int rows = 0;
};

#define ML_WIDTH_KERNELS "platform/ml/programs/kernels/GemmKernels.inc"
#include "platform/ml/programs/kernels/EachWidth.inc"
#undef ML_WIDTH_KERNELS

using vectorLanes::BlockKernel;

template<typename Lanes, int Rows, PanelRead read, bool rowsAhead>
constexpr auto kernelsOf()
{
    if constexpr (Lanes::lanes == 16) {
        return wideLanes::blockKernels<Lanes, read, rowsAhead>(std::make_integer_sequence<int, Rows>());
    } else {
        return vectorLanes::blockKernels<Lanes, read, rowsAhead>(std::make_integer_sequence<int, Rows>());
    }
}

// A kernel set's kernels by how they read their panel, and with the next block's rows asked for.
template<typename Lanes, int Rows>
struct KernelTable {
    static constexpr auto near = kernelsOf<Lanes, Rows, PanelRead::near, false>();
    static constexpr auto far = kernelsOf<Lanes, Rows, PanelRead::far, false>();
    static constexpr auto farHalves = kernelsOf<Lanes, Rows, PanelRead::farHalves, false>();
    static constexpr auto nearAhead = kernelsOf<Lanes, Rows, PanelRead::near, true>();
    static constexpr auto farAhead = kernelsOf<Lanes, Rows, PanelRead::far, true>();
    static constexpr auto farHalvesAhead = kernelsOf<Lanes, Rows, PanelRead::farHalves, true>();
};

struct KernelTables {
    const BlockKernel* near;
    const BlockKernel* far;
    const BlockKernel* farHalves;
    const BlockKernel* nearAhead;
    const BlockKernel* farAhead;
    const BlockKernel* farHalvesAhead;
};

template<typename Table>
KernelTables tablesOf()
{
    return {Table::near.data(), Table::far.data(), Table::farHalves.data(), Table::nearAhead.data(), Table::farAhead.data(),
        Table::farHalvesAhead.data()};
}

KernelTables kernelTables(KernelSet set)
{
    if (set == KernelSet::avx512) {
        return tablesOf<KernelTable<Avx512Lanes, wideGeometry.rows>>();
    }
    return tablesOf<KernelTable<Avx2Lanes, vectorGeometry.rows>>();
}

// One tile through the micro-kernels, stretch of k by stretch of k: each block of rows of A is
// copied for the stretch (any stride, rows that overlap) and passes over every panel of the tile.
// The first block reads the panels from the outer caches, asking for each next one as it goes;
// float16 panels it widens into float32 for the other blocks.
void runTile(KernelSet set, const GemmTile& tile, int k, float alpha, const float* a, int lda, const PackedOperand& b, float beta,
    float* c, int ldc, const GemmBias& bias)
{
    const Geometry g = geometry(set);
    const KernelTables kernels = kernelTables(set);
    const bool halves = b.halfPanels();
    const std::size_t strideC = static_cast<std::size_t>(ldc);
    const int stretches = std::max(1, (k + g.depth - 1) / g.depth);
    const int stretch = (k + stretches - 1) / stretches;
    const int firstPanel = tile.columnBegin / g.columns;
    const int panels = (tile.columnEnd - tile.columnBegin + g.columns - 1) / g.columns;
    const std::size_t panelFloats = static_cast<std::size_t>(stretch) * static_cast<std::size_t>(g.columns);
    // Each thread's, kept from tile to tile.
    thread_local ReusedBlock rowStorage;
    thread_local ReusedBlock panelStorage;
    auto* rows = static_cast<float*>(rowStorage.get(static_cast<std::size_t>(g.rows) * copyStride * sizeof(float)));
    // Sized at once for the widest tiles gemm cuts, so that the products after the first grow nothing.
    const std::size_t widest = static_cast<std::size_t>(tileBlocksMost) * static_cast<std::size_t>(g.columns)
        * static_cast<std::size_t>(g.depth) * sizeof(float);
    float* widened = halves ? static_cast<float*>(panelStorage.get(static_cast<std::size_t>(panels) * panelFloats * sizeof(float), widest))
                            : nullptr;
    for (int depth = 0; depth < k || depth == 0; depth += stretch) {
        const int kc = std::min(stretch, k - depth);
        const float blockBeta = depth == 0 ? beta : 1.0f;
        const bool lastStretch = depth + stretch >= k;
        for (int row = tile.rowBegin; row < tile.rowEnd; row += g.rows) {
            const int count = std::min(g.rows, tile.rowEnd - row);
            for (int r = 0; r < count; ++r) {
                std::copy_n(a + static_cast<std::size_t>(row + r) * static_cast<std::size_t>(lda) + static_cast<std::size_t>(depth), kc,
                    rows + static_cast<std::size_t>(r) * copyStride);
            }
            const bool first = row == tile.rowBegin;
            // The rows the next block copies: the next rows of this stretch, or the first of the next.
            RowsAhead next;
            const int nextRow = row + g.rows < tile.rowEnd ? row + g.rows : tile.rowBegin;
            const int nextDepth = row + g.rows < tile.rowEnd ? depth : depth + stretch;
            if (nextDepth < k) {
                const auto start = reinterpret_cast<std::uintptr_t>(a + static_cast<std::size_t>(nextRow) * static_cast<std::size_t>(lda) + nextDepth);
                next.first = reinterpret_cast<const char*>(start & ~std::uintptr_t(63));
                next.stride = static_cast<std::size_t>(lda) * sizeof(float);
                next.lines = static_cast<int>((start % 64 + static_cast<std::size_t>(std::min(stretch, k - nextDepth)) * sizeof(float) + 63) / 64);
                next.rows = std::min(g.rows, tile.rowEnd - nextRow);
            }
            for (int p = 0; p < panels; ++p) {
                const int column = tile.columnBegin + p * g.columns;
                float* floats = halves ? widened + static_cast<std::size_t>(p) * panelFloats : nullptr;
                const void* panel = halves && !first ? floats : b.panel(firstPanel + p, depth);
                const void* ahead = first ? b.panel(firstPanel + std::min(p + 1, panels - 1), depth) : nullptr;
                // The last panel's call asks for the next block's rows.
                const bool last = p == panels - 1 && next.rows > 0;
                const BlockKernel* table = first ? halves ? (last ? kernels.farHalvesAhead : kernels.farHalves) : (last ? kernels.farAhead : kernels.far)
                                                 : (last ? kernels.nearAhead : kernels.near);
                table[count](kc, rows, panel, floats, c + static_cast<std::size_t>(row) * strideC + static_cast<std::size_t>(column), strideC,
                    std::min(g.columns, tile.columnEnd - column), alpha, blockBeta, static_cast<const char*>(ahead), &next,
                    lastStretch && bias.values ? bias.values + column : nullptr, bias.gelu);
            }
        }
        if (k == 0) {
            break;
        }
    }
}

#else

void runTile(KernelSet, const GemmTile&, int, float, const float*, int, const PackedOperand&, float, float*, int, const GemmBias&) {}

#endif

// The portable set's product of a tile, through BLAS.
void portableProduct(const GemmTile& tile, int k, float alpha, const float* a, int lda, const PackedOperand& b, float beta,
    float* c, int ldc)
{
    static const bool singleThreaded = [] {
        // BLAS's own threads would compete with the pools for the cores.
        openblas_set_num_threads(1);
        return true;
    }();
    (void)singleThreaded;
    const int rows = tile.rowEnd - tile.rowBegin;
    const int columns = tile.columnEnd - tile.columnBegin;
    const float* tileA = a + static_cast<std::size_t>(tile.rowBegin) * static_cast<std::size_t>(lda);
    // BLAS takes no overlapping rows (the windows of a convolution): those are copied apart.
    std::vector<float> windows;
    if (lda < k) {
        windows.resize(static_cast<std::size_t>(rows) * static_cast<std::size_t>(k));
        for (int r = 0; r < rows; ++r) {
            std::copy_n(tileA + static_cast<std::size_t>(r) * static_cast<std::size_t>(lda), k,
                windows.data() + static_cast<std::size_t>(r) * static_cast<std::size_t>(k));
        }
        tileA = windows.data();
        lda = k;
    }
    float* tileC = c + static_cast<std::size_t>(tile.rowBegin) * static_cast<std::size_t>(ldc) + tile.columnBegin;
    const std::size_t ldb = static_cast<std::size_t>(b.ld());
    if (k == 0) {
        for (int r = 0; r < rows; ++r) {
            for (int j = 0; j < columns; ++j) {
                float& value = tileC[static_cast<std::size_t>(r) * static_cast<std::size_t>(ldc) + j];
                value = beta == 0.0f ? 0.0f : beta * value;
            }
        }
        return;
    }
    if (b.transposed()) {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, columns, k, alpha, tileA, lda,
            b.matrix() + static_cast<std::size_t>(tile.columnBegin) * ldb, b.ld(), beta, tileC, ldc);
    } else {
        cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, columns, k, alpha, tileA, lda, b.matrix() + tile.columnBegin,
            b.ld(), beta, tileC, ldc);
    }
}

void runPortableTile(const GemmTile& tile, int k, float alpha, const float* a, int lda, const PackedOperand& b, float beta,
    float* c, int ldc, const GemmBias& bias)
{
    portableProduct(tile, k, alpha, a, lda, b, beta, c, ldc);
    if (!bias.values) {
        return;
    }
    const std::size_t count = static_cast<std::size_t>(tile.columnEnd - tile.columnBegin);
    for (int r = tile.rowBegin; r < tile.rowEnd; ++r) {
        float* row = c + static_cast<std::size_t>(r) * static_cast<std::size_t>(ldc) + static_cast<std::size_t>(tile.columnBegin);
        if (bias.gelu) {
            biasGelu(row, bias.values + tile.columnBegin, count);
        } else {
            axpy(1.0f, bias.values + tile.columnBegin, row, count);
        }
    }
}

template<typename Element>
std::shared_ptr<Element> allocate(std::size_t count, BufferPool* buffers)
{
    const std::size_t bytes = std::max<std::size_t>(count, 1) * sizeof(Element);
    if (buffers) {
        if constexpr (std::is_same_v<Element, float>) {
            return buffers->floats(count);
        } else {
            return buffers->halves(count);
        }
    }
    void* memory = AlignedMemory::allocate(bytes, 64);
    return std::shared_ptr<Element>(static_cast<Element*>(memory), [bytes](Element* p) { AlignedMemory::release(p, bytes); });
}

void forEach(ThreadPool* pool, std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& body)
{
    if (pool) {
        pool->parallelFor(count, grain, body);
    } else if (count > 0) {
        body(0, count);
    }
}

// Several operands side by side along n, one layout, as columns of one matrix.
struct StackedColumns {
    StackedColumns(const std::vector<GemmOperand>& parts, const std::vector<int>& columns)
        : parts(parts)
        , transposed(parts.empty() || parts.front().transposed)
    {
        if (parts.size() != columns.size()) {
            throw std::invalid_argument("PackedOperand: one column count per part");
        }
        for (std::size_t p = 0; p < parts.size(); ++p) {
            if (parts[p].transposed != transposed) {
                throw std::invalid_argument("PackedOperand: the parts must share one layout");
            }
            firstColumns.push_back(n);
            n += columns[p];
        }
    }

    // Column j (none past n).
    ColumnSource source(int j) const
    {
        ColumnSource s;
        if (j >= n) {
            return s;
        }
        const std::size_t p = static_cast<std::size_t>(std::upper_bound(firstColumns.begin(), firstColumns.end(), j) - firstColumns.begin() - 1);
        const GemmOperand& part = parts[p];
        const std::size_t local = static_cast<std::size_t>(j - firstColumns[p]);
        const std::size_t size = part.isHalf ? 2 : 4;
        s.isHalf = part.isHalf;
        s.step = transposed ? 1 : static_cast<std::size_t>(part.ld);
        s.base = static_cast<const char*>(part.data) + (transposed ? local * static_cast<std::size_t>(part.ld) : local) * size;
        return s;
    }

    const std::vector<GemmOperand>& parts;
    const bool transposed;
    std::vector<int> firstColumns;
    int n = 0;
};

// The portable set's one float32 matrix in the stored layout: [n][k] or [k][n], rows packed.
std::shared_ptr<void> packMatrix(const StackedColumns& stacked, int k, ThreadPool* pool, BufferPool* buffers)
{
    const int n = stacked.n;
    const bool transposed = stacked.transposed;
    auto floats = allocate<float>(static_cast<std::size_t>(n) * static_cast<std::size_t>(k), buffers);
    float* destination = floats.get();
    forEach(pool, static_cast<std::size_t>(n), 64, [&](std::size_t begin, std::size_t end) {
        for (std::size_t j = begin; j < end; ++j) {
            const ColumnSource s = stacked.source(static_cast<int>(j));
            for (int kk = 0; kk < k; ++kk) {
                destination[transposed ? j * static_cast<std::size_t>(k) + static_cast<std::size_t>(kk)
                                       : static_cast<std::size_t>(kk) * static_cast<std::size_t>(n) + j]
                    = s.at(static_cast<std::size_t>(kk));
            }
        }
    });
    return floats;
}

std::size_t panelCount(const StackedColumns& stacked, int width)
{
    return static_cast<std::size_t>((stacked.n + width - 1) / width);
}

// Panels of the stored float16 bits as they are, zero past n.
std::shared_ptr<void> packHalfPanels(const StackedColumns& stacked, int k, int width, ThreadPool* pool)
{
    const std::size_t panelSize = static_cast<std::size_t>(width) * static_cast<std::size_t>(k);
    auto halves = allocate<std::uint16_t>(panelCount(stacked, width) * panelSize, nullptr);
    std::uint16_t* destination = halves.get();
    forEach(pool, panelCount(stacked, width), 1, [&](std::size_t begin, std::size_t end) {
        for (std::size_t p = begin; p < end; ++p) {
            std::uint16_t* out = destination + p * panelSize;
            for (int c = 0; c < width; ++c) {
                const ColumnSource s = stacked.source(static_cast<int>(p) * width + c);
                const auto* column = static_cast<const std::uint16_t*>(s.base);
                for (int kk = 0; kk < k; ++kk) {
                    out[static_cast<std::size_t>(kk) * static_cast<std::size_t>(width) + static_cast<std::size_t>(c)]
                        = column ? column[static_cast<std::size_t>(kk) * s.step] : std::uint16_t(0);
                }
            }
        }
    });
    return halves;
}

// Panels widened to float32, zero past n.
std::shared_ptr<void> packFloatPanels(const StackedColumns& stacked, int k, int width, ThreadPool* pool, BufferPool* buffers)
{
    const std::size_t panelSize = static_cast<std::size_t>(width) * static_cast<std::size_t>(k);
    auto floats = allocate<float>(panelCount(stacked, width) * panelSize, buffers);
    float* destination = floats.get();
    forEach(pool, panelCount(stacked, width), 1, [&](std::size_t begin, std::size_t end) {
        std::vector<ColumnSource> sources(static_cast<std::size_t>(width));
        for (std::size_t p = begin; p < end; ++p) {
            for (int c = 0; c < width; ++c) {
                sources[static_cast<std::size_t>(c)] = stacked.source(static_cast<int>(p) * width + c);
            }
#ifdef ML_HAS_X86
            packPanelVector(sources.data(), k, width, destination + p * panelSize);
#else
            for (int c = 0; c < width; ++c) {
                packColumnPlain(sources[static_cast<std::size_t>(c)], k, width, destination + p * panelSize + c);
            }
#endif
        }
    });
    return floats;
}

} // namespace

PackedOperand::PackedOperand(KernelSet set, const GemmOperand& operand, int n, int k, ThreadPool* pool, BufferPool* buffers)
    : PackedOperand(set, std::vector<GemmOperand> {operand}, std::vector<int> {n}, k, pool, buffers)
{
}

PackedOperand::PackedOperand(KernelSet set, const std::vector<GemmOperand>& parts, const std::vector<int>& columns, int k,
    ThreadPool* pool, BufferPool* buffers)
    : PackedOperand(set, parts, columns, k, pool, buffers, false)
{
}

PackedOperand PackedOperand::keepingPrecision(KernelSet set, const std::vector<GemmOperand>& parts, const std::vector<int>& columns,
    int k, ThreadPool* pool)
{
    return PackedOperand(set, parts, columns, k, pool, nullptr, true);
}

PackedOperand::PackedOperand(KernelSet set, const std::vector<GemmOperand>& parts, const std::vector<int>& columns, int k,
    ThreadPool* pool, BufferPool* buffers, bool keepHalves)
    : set_(supportsKernelSet(set) ? set : KernelSet::portable)
    , k_(k)
{
    const StackedColumns stacked(parts, columns);
    n_ = stacked.n;
    transposed_ = stacked.transposed;
    if (set_ == KernelSet::portable) {
        if (parts.size() == 1 && !parts.front().isHalf) {
            data_ = parts.front().data;
            ld_ = parts.front().ld;
            return;
        }
        ld_ = transposed_ ? k : n_;
        storage_ = packMatrix(stacked, k, pool, buffers);
    } else {
        panelWidth_ = geometry(set_).columns;
        halfPanels_ = keepHalves && !parts.empty()
            && std::all_of(parts.begin(), parts.end(), [](const GemmOperand& part) { return part.isHalf; });
        storage_ = halfPanels_ ? packHalfPanels(stacked, k, panelWidth_, pool) : packFloatPanels(stacked, k, panelWidth_, pool, buffers);
    }
    data_ = storage_.get();
}

const void* PackedOperand::panel(int index, int depth) const
{
    const std::size_t at = (static_cast<std::size_t>(index) * static_cast<std::size_t>(k_) + static_cast<std::size_t>(depth))
        * static_cast<std::size_t>(panelWidth_);
    return static_cast<const char*>(data_) + at * (halfPanels_ ? sizeof(std::uint16_t) : sizeof(float));
}

GemmBlock::GemmBlock(KernelSet set)
    : set_(set)
{
    if (set == KernelSet::portable) {
        throw std::invalid_argument("GemmBlock: the portable set has no micro-kernels");
    }
    const Geometry g = geometry(set);
    rows_ = g.rows;
    columns_ = g.columns;
    depth_ = g.depth;
}

void GemmBlock::operator()(int rows, int depth, const float* a, const void* panel, float* c, std::size_t ldc, int columns, float alpha,
    float beta) const
{
#ifdef ML_HAS_X86
    kernelTables(set_).near[rows](depth, a, panel, nullptr, c, ldc, columns, alpha, beta, nullptr, nullptr, nullptr, false);
#else
    (void)rows, (void)depth, (void)a, (void)panel, (void)c, (void)ldc, (void)columns, (void)alpha, (void)beta;
#endif
}

GemmTiles::GemmTiles(int m, int n, int k, float alpha, const float* a, int lda, const PackedOperand& b, float beta, float* c, int ldc,
    int threads, int rows, int columns, const GemmBias& bias)
    : m_(m)
    , n_(n)
    , k_(k)
    , alpha_(alpha)
    , a_(a)
    , lda_(lda)
    , b_(b)
    , beta_(beta)
    , c_(c)
    , ldc_(ldc)
    , bias_(bias)
{
    if (m <= 0 || n <= 0) {
        return;
    }
    const KernelSet set = b.kernelSet();
    TileSize size = set == KernelSet::portable ? TileSize {192, n <= 384 ? n : 256} : tileSize(geometry(set), m, n, threads);
    if (rows > 0 && columns > 0) {
        const Geometry g = set == KernelSet::portable ? Geometry {1, 1, 0} : geometry(set);
        size = {(rows + g.rows - 1) / g.rows * g.rows, (columns + g.columns - 1) / g.columns * g.columns};
    }
    rows_ = size.rows;
    columns_ = size.columns;
    rowTiles_ = (m + rows_ - 1) / rows_;
    columnTiles_ = (n + columns_ - 1) / columns_;
}

GemmTile GemmTiles::tile(int rowTile, int columnTile) const
{
    GemmTile tile;
    tile.rowBegin = rowTile * rows_;
    tile.rowEnd = std::min(m_, tile.rowBegin + rows_);
    tile.columnBegin = columnTile * columns_;
    tile.columnEnd = std::min(n_, tile.columnBegin + columns_);
    return tile;
}

void GemmTiles::run(const GemmTile& tile) const
{
    if (b_.kernelSet() == KernelSet::portable) {
        runPortableTile(tile, k_, alpha_, a_, lda_, b_, beta_, c_, ldc_, bias_);
    } else {
        runTile(b_.kernelSet(), tile, k_, alpha_, a_, lda_, b_, beta_, c_, ldc_, bias_);
    }
}

void gemm(ThreadPool* pool, int m, int n, int k, float alpha, const float* a, int lda, const PackedOperand& b, float beta,
    float* c, int ldc, const TileEpilogue& epilogue, const RowsEpilogue& rowsDone, const GemmBias& bias)
{
    const GemmTiles tiles(m, n, k, alpha, a, lda, b, beta, c, ldc, pool ? pool->threadCount() : 1, 0, 0, bias);
    const int rowTiles = tiles.rowTiles();
    const int columnTiles = tiles.columnTiles();
    std::unique_ptr<std::atomic<int>[]> finishedColumns;
    if (rowsDone) {
        finishedColumns = std::make_unique<std::atomic<int>[]>(static_cast<std::size_t>(rowTiles));
    }
    forEach(pool, static_cast<std::size_t>(rowTiles) * static_cast<std::size_t>(columnTiles), 1,
        [&](std::size_t begin, std::size_t end) {
            for (std::size_t index = begin; index < end; ++index) {
                const int rowTile = static_cast<int>(index / static_cast<std::size_t>(columnTiles));
                const GemmTile tile = tiles.tile(rowTile, static_cast<int>(index % static_cast<std::size_t>(columnTiles)));
                tiles.run(tile);
                if (epilogue) {
                    epilogue(tile);
                }
                if (rowsDone && finishedColumns[static_cast<std::size_t>(rowTile)].fetch_add(1, std::memory_order_acq_rel) + 1 == columnTiles) {
                    rowsDone(tile.rowBegin, tile.rowEnd);
                }
            }
        });
}

} // namespace ml
