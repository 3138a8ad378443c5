/*
 * Checks that ProductStream copies the rows of weight matrices, both plain and transposed, in half
 * and single precision, and that it reaches their bytes only through the reader it is given. The
 * source addresses point into a PROT_NONE mapping, so any direct load by the stream would fault.
 * The reader maps each address back to an offset in a readable copy, copies from there, and counts
 * reads per byte under a mutex. The mutex is needed because the pool's threads call the reader
 * concurrently. The test lays the matrices out back to back, builds the stream, then reads every
 * row and checks values and read counts.
 */
#include "platform/ml/Float16.hpp"
#include "platform/ml/programs/ProductStream.hpp"
#include "platform/ml/programs/kernels/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <cstring>
#include <mutex>
#include <vector>

using namespace ml;

namespace {

// Sources whose addresses lie in memory no one may read: only the stream's reader reaches them.
class UnreadableSources {
public:
    // The fence mapping only reserves addresses. contents_ holds the bytes those addresses stand
    // for.
    explicit UnreadableSources(std::size_t bytes)
        : bytes_(bytes)
        , contents_(bytes)
    {
        // PROT_NONE makes every byte of the range unreadable, so only reader() can turn these
        // addresses into data.
        fence_ = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    }
    ~UnreadableSources() { ::munmap(fence_, bytes_); }

    unsigned char* contents() { return contents_.data(); }
    // Gives the unreadable address of the byte at offset. The stream receives these addresses as
    // its sources.
    const void* fenced(std::size_t offset) const { return static_cast<unsigned char*>(fence_) + offset; }

    ProductStream::Read reader()
    {
        return [this](const void* data, std::size_t bytes, void* destination) {
            // Recovers the offset by subtracting the mapping's base from the address the stream
            // passes in.
            const auto offset = static_cast<std::size_t>(static_cast<const unsigned char*>(data) - static_cast<unsigned char*>(fence_));
            // Fails the test if a read runs past the end of all the sources.
            ASSERT_LE(offset + bytes, bytes_);
            std::memcpy(destination, contents_.data() + offset, bytes);
            // Only the counts are shared between threads. Each call copies into its own
            // destination.
            std::lock_guard lock(mutex_);
            for (std::size_t i = offset; i < offset + bytes; ++i) {
                ++reads_[i];
            }
        };
    }
    // Every byte in the range must have been read between least and most times, inclusive.
    void expectReads(std::size_t offset, std::size_t bytes, int least, int most, const char* what) const
    {
        for (std::size_t i = offset; i < offset + bytes; ++i) {
            ASSERT_GE(reads_[i], least) << what << " byte " << i - offset;
            ASSERT_LE(reads_[i], most) << what << " byte " << i - offset;
        }
    }

private:
    std::size_t bytes_;
    void* fence_ = nullptr;
    std::vector<unsigned char> contents_;
    std::mutex mutex_;
    // This initialiser can use bytes_ because bytes_ is declared earlier and so is constructed
    // first.
    std::vector<int> reads_ = std::vector<int>(bytes_);
};

} // namespace

// Products of odd sizes, rows and transposed, half and single precision, stacked in loops and cut
// into ranges: every row reads back as the source has it, and the stream reads its sources only
// through the reader, each byte of a row-wise source once.
TEST(ProductStream, CopiesRowsAndColumnsThroughItsReaderAlone)
{
    // The pool has four threads, so the stream spreads its work over several concurrent reader
    // calls.
    ThreadPool pool(4);
    struct Matrix {
        int rows, columns;
        bool half;
        bool transposed;
        std::size_t offset = 0;
    };
    std::vector<std::vector<Matrix>> shapes {
        {{37, 21, true, false}, {5, 21, true, false}},
        {{9, 300, true, true}, {9, 300, true, true}, {9, 300, true, true}},
        {{130, 17, false, false}},
        {{3, 40, false, true}},
        {{1000, 33, true, false}},
        {{48, 64, true, false}, {16, 8, true, false}},
        {{19, 600, true, false}, {7, 300, false, false}},
    };
    // Each matrix's offset is the total size of the matrices before it, at 2 bytes per half
    // element and 4 per float. Loops are taken in order, and products in order within a loop.
    std::size_t bytes = 0;
    for (auto& loop : shapes) {
        for (auto& matrix : loop) {
            matrix.offset = bytes;
            bytes += static_cast<std::size_t>(matrix.rows) * static_cast<std::size_t>(matrix.columns) * (matrix.half ? 2 : 4);
        }
    }
    UnreadableSources sources(bytes);
    const auto value = [](std::size_t loop, std::size_t product, int row, int column) {
        // Values are multiples of 1/8 with small numerators, so they are exact in half precision
        // and can be compared with ASSERT_EQ. For example, loop 6, product 1, row 5, column 3
        // gives (600 + 10 + 5 - 3) / 8 = 76.5.
        return static_cast<float>(static_cast<int>(loop * 100 + product * 10) + row % 23 - column % 11) / 8.0f;
    };
    std::vector<std::vector<ProductStream::Source>> loops;
    for (std::size_t l = 0; l < shapes.size(); ++l) {
        loops.emplace_back();
        for (std::size_t p = 0; p < shapes[l].size(); ++p) {
            const Matrix& m = shapes[l][p];
            for (int r = 0; r < m.rows; ++r) {
                for (int c = 0; c < m.columns; ++c) {
                    const std::size_t at = m.offset + (static_cast<std::size_t>(r) * static_cast<std::size_t>(m.columns) + c) * (m.half ? 2 : 4);
                    const float v = value(l, p, r, c);
                    if (m.half) {
                        const std::uint16_t h = Float16::fromFloat(v);
                        std::memcpy(sources.contents() + at, &h, 2);
                    } else {
                        std::memcpy(sources.contents() + at, &v, 4);
                    }
                }
            }
            // Each source pairs the unreadable address with the element type, the shape, and
            // whether the stream should read it transposed.
            loops.back().push_back({WeightMatrix {sources.fenced(m.offset), m.half, m.rows, m.columns}, m.transposed});
        }
    }

    const std::size_t threads = static_cast<std::size_t>(pool.threadCount());
    // The read limit for transposed sources below is tied to the first of these two counts, 2 *
    // threads.
    const ProductStream stream(loops, 2 * threads, threads, pool, sources.reader());
    for (std::size_t l = 0; l < shapes.size(); ++l) {
        for (std::size_t p = 0; p < shapes[l].size(); ++p) {
            const Matrix& m = shapes[l][p];
            // A transposed source is read as columns × rows, so stream row r holds source column
            // r.
            const int rows = m.transposed ? m.columns : m.rows;
            const int columns = m.transposed ? m.rows : m.columns;
            std::vector<float> row(static_cast<std::size_t>(columns));
            for (int r = 0; r < rows; ++r) {
                // readRow reports success with a bool, and every row in the shape must succeed.
                ASSERT_TRUE(stream.readRow(l, p, static_cast<std::size_t>(r), row.data())) << l << " " << p << " " << r;
                for (int c = 0; c < columns; ++c) {
                    ASSERT_EQ(row[static_cast<std::size_t>(c)], m.transposed ? value(l, p, c, r) : value(l, p, r, c))
                        << "loop " << l << " product " << p << " row " << r << " column " << c;
                }
            }
            const std::size_t size = static_cast<std::size_t>(m.rows) * static_cast<std::size_t>(m.columns) * (m.half ? 2 : 4);
            // A transposed source is read whole by each range that takes some of its columns.
            sources.expectReads(m.offset, size, 1, m.transposed ? static_cast<int>(2 * threads) : 1, "source");
        }
    }
}
