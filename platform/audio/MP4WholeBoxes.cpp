#include "platform/audio/MP4WholeBoxes.hpp"

#include <cerrno>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::uint32_t fourCC(const char (&code)[5])
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(code[0])) << 24)
        | (static_cast<std::uint32_t>(static_cast<unsigned char>(code[1])) << 16)
        | (static_cast<std::uint32_t>(static_cast<unsigned char>(code[2])) << 8)
        | static_cast<std::uint32_t>(static_cast<unsigned char>(code[3]));
}

std::uint64_t bigEndian(const unsigned char* bytes, int count)
{
    std::uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        value = (value << 8) | bytes[i];
    }
    return value;
}

// Up to `size` bytes at `offset`; fewer only at the end of the file, -1 on a read error.
long readAt(int descriptor, std::uint64_t offset, unsigned char* buffer, std::size_t size)
{
    std::size_t filled = 0;
    while (filled < size) {
        const auto count = ::pread(descriptor, buffer + filled, size - filled, static_cast<off_t>(offset + filled));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count < 0) {
            return -1;
        }
        if (count == 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    return static_cast<long>(filled);
}

} // namespace

std::uint64_t MP4WholeBoxes::readableSize(int descriptor, std::uint64_t size)
{
    std::uint64_t offset = 0;
    for (bool first = true; offset < size; first = false) {
        unsigned char header[16];
        const long got = readAt(descriptor, offset, header, sizeof header);
        if (got < 0) {
            return size;
        }
        if (got < 8) {
            // Not even a box's header: nothing of it is there.
            return offset;
        }
        std::uint64_t length = bigEndian(header, 4);
        const auto type = static_cast<std::uint32_t>(bigEndian(header + 4, 4));
        if (first && type != fourCC("ftyp")) {
            return size;
        }
        std::uint64_t headerLength = 8;
        if (length == 1) {
            if (got < 16) {
                return offset;
            }
            length = bigEndian(header + 8, 8);
            headerLength = 16;
        } else if (length == 0) {
            // The last box, reaching to the end of the file whatever its length.
            return size;
        }
        if (length < headerLength) {
            // Not a box at all: damage the reader reports as it finds it.
            return size;
        }
        if (length > size - offset) {
            return type == fourCC("mdat") ? size : offset;
        }
        offset += length;
    }
    return size;
}

} // namespace platform
