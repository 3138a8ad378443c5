/*
 * Builds the panel-packed weight buffer that the header describes. plan walks every thread slot,
 * loop and range, cuts each range's stacked rows into pieces that each lie within one product,
 * gives each piece an aligned byte offset and sets each range's chunk count. The constructor maps
 * one anonymous buffer of that total size and records each piece as a Slice under its (loop,
 * range). copyPieces then fills the pieces in parallel from the sources. Slices are recorded in
 * plan order, so within one (loop, range) they follow product order, the stacked order that
 * forChunks and chunkMemory count rows in.
 */
#include "platform/ml/programs/ProductStream.hpp"

#include "platform/ml/AlignedMemory.hpp"
#include "platform/ml/ModelError.hpp"

#include <algorithm>
#include <cstring>
#include <sys/mman.h>

namespace ml {

namespace {

// The mapping is rounded up to a multiple of this, and is never smaller than one of it.
constexpr std::size_t hugePage = std::size_t(2) << 20;

constexpr std::size_t panelRows = PanelMatrix::panelRows;

// The most of a source a thread reads at a time.
constexpr std::size_t blockBytes = 256 << 10;

std::size_t elementBytes(const WeightMatrix& matrix)
{
    return matrix.isHalf ? 2 : 4;
}

// Columns [first, first + count) of `rows` rows of a matrix (`columns` elements each) into the
// panels at `destination`, as rows of the transposed matrix; the rows are the panels' columns
// [k, k + rows). Each panel's column is 16 elements of one row, side by side already.
template<typename Element>
void packColumns(const Element* matrix, std::size_t columns, std::size_t rows, std::size_t k, std::size_t depth,
    std::size_t first, std::size_t count, Element* destination)
{
    // Each panel holds panelRows product rows of depth elements, with element k of all its rows
    // side by side at k * panelRows. With count 40 and panelRows 16, panels 0 and 1 are full, and
    // panel 2 gets 8 rows plus 8 zeroed slots in each column.
    for (std::size_t panel = 0; panel * panelRows < count; ++panel) {
        const std::size_t from = first + panel * panelRows;
        const std::size_t filled = std::min(panelRows, first + count - from);
        Element* out = destination + panel * panelRows * depth;
        for (std::size_t r = 0; r < rows; ++r) {
            Element* column = out + (k + r) * panelRows;
            std::copy_n(matrix + r * columns + from, filled, column);
            std::fill(column + filled, column + panelRows, Element {});
        }
    }
}

} // namespace

// One piece of the layout: rows [first, first + rows) of product `product` of loop `loop`, at byte
// `offset` of the buffer and listed under slices_[index], where index is loop * ranges + range.
struct ProductStream::Planned {
    std::size_t index; // into slices_
    std::size_t loop;
    std::size_t product;
    std::size_t first;
    std::size_t rows;
    std::size_t offset;
};

struct ProductStream::Layout {
    std::vector<Planned> pieces;
    std::size_t size = 0; // the bytes they take
};

ProductStream::Layout ProductStream::plan(const std::vector<std::vector<Source>>& loops, std::size_t threads)
{
    const std::size_t ranges = ranges_;
    std::size_t size = 0;
    std::vector<Planned> plan;
    // Slots are outermost, then loops, then the slot's ranges, so offsets come out with each
    // slot's ranges of every loop back to back.
    for (std::size_t slot = 0; slot < threads; ++slot) {
        for (std::size_t loop = 0; loop < loops.size(); ++loop) {
            std::size_t total = 0;
            for (const Source& source : loops[loop]) {
                total += static_cast<std::size_t>(source.rows());
            }
            // Bounds fall on multiples of 16 rows. For total 100 and 3 ranges, lines is 7 and the
            // ranges are [0, 32), [32, 64) and [64, 100), the last bound clamped from 112 to
            // total.
            const std::size_t lines = (total + 15) / 16;
            if (!loops[loop].empty()) {
                const Source& first = loops[loop].front();
                const std::size_t panelBytes = PanelMatrix::bytes(static_cast<int>(panelRows), first.columns(), first.matrix.isHalf);
                // chunkBytes over one panel's bytes, rounded to nearest, at least one panel: an 8
                // KiB panel gives (16 + 4) / 8 = 2 panels a chunk. It is taken from the loop's
                // first product. Loops with no products keep the 16 the constructor sets, and
                // their ranges get 0 chunks.
                chunkRows_[loop] = panelRows * std::max<std::size_t>(1, (chunkBytes + panelBytes / 2) / panelBytes);
            }
            for (std::size_t r = slot; r < ranges; r += threads) {
                const std::size_t begin = std::min(total, lines * r / ranges * 16);
                const std::size_t end = std::min(total, lines * (r + 1) / ranges * 16);
                const std::size_t chunks = (end - begin + chunkRows_[loop] - 1) / chunkRows_[loop];
                if (chunks > ThreadPool::maximumChunks) {
                    throw ModelError("a product too large for its loop");
                }
                chunks_[loop][r] = static_cast<std::uint16_t>(chunks);
                std::size_t stacked = 0;
                for (std::size_t p = 0; p < loops[loop].size(); ++p) {
                    const Source& source = loops[loop][p];
                    const std::size_t rows = static_cast<std::size_t>(source.rows());
                    // The overlap of the range with this product's span in the stacked rows; a
                    // product the range misses gives no piece.
                    const std::size_t from = std::max(begin, stacked);
                    const std::size_t to = std::min(end, stacked + rows);
                    if (from < to) {
                        size = (size + 63) / 64 * 64;
                        plan.push_back({loop * ranges + r, loop, p, from - stacked, to - from, size});
                        size += PanelMatrix::bytes(static_cast<int>(to - from), source.columns(), source.matrix.isHalf);
                    }
                    stacked += rows;
                }
            }
        }
    }
    return {std::move(plan), size};
}

void ProductStream::copyPieces(const std::vector<std::vector<Source>>& loops, const std::vector<Planned>& plan, unsigned char* base,
    ThreadPool& pool, const Read& read)
{
    // Pieces in the order their sources lie in memory: a model's weight file, which arrives front to
    // back, is copied as it arrives.
    std::vector<std::size_t> order(plan.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    const auto place = [&](const Planned& piece) {
        return std::pair(static_cast<const unsigned char*>(loops[piece.loop][piece.product].matrix.data), piece.first);
    };
    // Ordered by source address, then by first row, so pieces of one source follow its rows from
    // the top.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return place(plan[a]) < place(plan[b]); });
    const auto copy = [&read](const void* data, std::size_t bytes, void* destination) {
        if (read) {
            read(data, bytes, destination);
        } else {
            std::memcpy(destination, data, bytes);
        }
    };
    // One block per thread for the whole copy: a block made per piece cost a mapping, its page
    // faults and an unmapping that stops every other thread, hundreds of times a load.
    std::vector<ReusedBlock> blocks(static_cast<std::size_t>(pool.threadCount()));
    pool.parallelForWithSlot(order.size(), 1, [&](int slot, std::size_t begin, std::size_t end) {
        ReusedBlock& block = blocks[static_cast<std::size_t>(slot)];
        for (std::size_t i = begin; i < end; ++i) {
            const Planned& piece = plan[order[i]];
            const Source& source = loops[piece.loop][piece.product];
            const WeightMatrix& matrix = source.matrix;
            const std::size_t columns = static_cast<std::size_t>(matrix.columns);
            const std::size_t rowBytes = columns * elementBytes(matrix);
            unsigned char* destination = base + piece.offset;
            if (source.transposed) {
                // Whole rows of the matrix, the piece's columns of them.
                const std::size_t depth = static_cast<std::size_t>(matrix.rows);
                // A transposed piece reads every row of its source, in blocks of as many whole
                // rows as fit in blockBytes (at least one), and keeps only its own columns of each
                // block; k is the block's first source row.
                const std::size_t rows = std::max<std::size_t>(1, blockBytes / std::max<std::size_t>(rowBytes, 1));
                for (std::size_t k = 0; k < depth; k += rows) {
                    const std::size_t count = std::min(rows, depth - k);
                    auto* bytes = static_cast<unsigned char*>(block.get(count * rowBytes));
                    copy(static_cast<const unsigned char*>(matrix.data) + k * rowBytes, count * rowBytes, bytes);
                    if (matrix.isHalf) {
                        packColumns(reinterpret_cast<const std::uint16_t*>(bytes), columns, count, k, depth, piece.first,
                            piece.rows, reinterpret_cast<std::uint16_t*>(destination));
                    } else {
                        packColumns(reinterpret_cast<const float*>(bytes), columns, count, k, depth, piece.first, piece.rows,
                            reinterpret_cast<float*>(destination));
                    }
                }
                continue;
            }
            // Blocks hold whole panels: 1024 float32 columns make a 4 KiB row, and 256 KiB / 64
            // KiB is 4, so with 16-row panels a block is 64 rows. Because done stays a multiple of
            // panelRows, PanelMatrix::bytes(done) is where the block's panels begin.
            const std::size_t rows = std::max<std::size_t>(1, blockBytes / std::max<std::size_t>(rowBytes * panelRows, 1)) * panelRows;
            for (std::size_t done = 0; done < piece.rows; done += rows) {
                const std::size_t count = std::min(rows, piece.rows - done);
                auto* bytes = static_cast<unsigned char*>(block.get(count * rowBytes));
                copy(static_cast<const unsigned char*>(matrix.data) + (piece.first + done) * rowBytes, count * rowBytes, bytes);
                packPanels(WeightMatrix {bytes, matrix.isHalf, static_cast<int>(count), matrix.columns}, 0,
                    static_cast<int>(count), destination + PanelMatrix::bytes(static_cast<int>(done), matrix.columns, matrix.isHalf));
            }
        }
    });
}

ProductStream::ProductStream(const std::vector<std::vector<Source>>& loops, std::size_t ranges, std::size_t threads,
    ThreadPool& pool, const Read& read)
    : ranges_(ranges)
    , chunkRows_(loops.size(), 16)
    , chunks_(loops.size(), std::vector<std::uint16_t>(ranges))
    , slices_(loops.size() * ranges)
{
    const auto [plan, size] = this->plan(loops, threads);
    // At least one huge page, so a layout of zero bytes still asks for a non-empty mapping.
    const std::size_t mapped = std::max<std::size_t>(hugePage, (size + hugePage - 1) / hugePage * hugePage);
    void* address = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (address == MAP_FAILED) {
        throw ModelError("no memory for a copy of the weights");
    }
    // The deleter unmaps with the length that was mapped, once the last copy of buffer_ is gone.
    buffer_ = std::shared_ptr<void>(address, [mapped](void* p) { ::munmap(p, mapped); });
    // Fewer page walks, and prefetchers that do not stop at every 4 KiB; the system may refuse.
    ::madvise(address, mapped, MADV_HUGEPAGE);
    auto* base = static_cast<unsigned char*>(address);
    for (const Planned& piece : plan) {
        const Source& source = loops[piece.loop][piece.product];
        slices_[piece.index].push_back({piece.product, piece.first,
            PanelMatrix {base + piece.offset, source.matrix.isHalf, static_cast<int>(piece.rows), source.columns()}});
    }
    copyPieces(loops, plan, base, pool, read);
}

bool ProductStream::readRow(std::size_t loop, std::size_t product, std::size_t row, float* values) const
{
    // A linear search over every range of the loop, which returns at the first slice of the
    // product that covers the row; slice rows are counted from slice.first.
    for (std::size_t range = 0; range < ranges_; ++range) {
        for (const Slice& slice : slices(loop, range)) {
            if (slice.product == product && row >= slice.first && row < slice.first + static_cast<std::size_t>(slice.matrix.rows)) {
                slice.matrix.readRow(static_cast<int>(row - slice.first), values);
                return true;
            }
        }
    }
    return false;
}

} // namespace ml
