/*
 * Opens a regular file, maps all of it read-only and keeps the open descriptor beside the mapping,
 * both held by shared pointers so that copies and longer-lived views keep them alive. release
 * hands whole pages of a range back to the kernel through the mapping. read copies bytes with
 * pread from the descriptor, without touching the mapping.
 */
#include "platform/ml/MappedFile.hpp"

#include "platform/ml/ModelError.hpp"
#include "platform/system/RegularFile.hpp"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/mman.h>
#include <system_error>
#include <unistd.h>

namespace ml {

MappedFile MappedFile::open(const std::filesystem::path& file)
{
    auto fail = [&](const char* what) { throw ModelError(file.string() + ": " + what); };
    std::optional<platform::RegularFile> opened;
    try {
        opened.emplace(platform::RegularFile::open(file));
    } catch (const std::filesystem::filesystem_error& error) {
        fail(error.code() == std::errc::invalid_argument ? "is not a regular file" : "cannot be opened");
    }
    MappedFile mapped;
    mapped.path_ = file;
    mapped.size_ = opened->size();
    // mmap refuses a zero length, so an empty file keeps no mapping and no descriptor: data() is
    // null and any non-empty read throws.
    if (mapped.size_ == 0) {
        return mapped;
    }
    void* address = ::mmap(nullptr, mapped.size_, PROT_READ, MAP_PRIVATE, opened->descriptor().get(), 0);
    if (address == MAP_FAILED) {
        fail("cannot be mapped");
    }
    const std::size_t length = mapped.size_;
    // munmap needs the length, so the deleter captures it.
    mapped.mapping_ = std::shared_ptr<void>(address, [length](void* p) { ::munmap(p, length); });
    mapped.file_ = std::make_shared<const platform::RegularFile>(std::move(*opened));
    return mapped;
}

void MappedFile::release(std::size_t offset, std::size_t length) const
{
    if (!mapping_ || offset >= size_) {
        return;
    }
    static const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    // Whole pages inside the range only: the pages at its ends may hold a neighbour's bytes.
    const std::size_t end = std::min(size_, offset + std::min(length, size_ - offset));
    const std::size_t first = (offset + page - 1) / page * page;
    // Past the file's end the last partial page holds no other bytes, so it is rounded up: with 4
    // KiB pages and a 10000-byte file, release(0, 10000) advises 0 to 12288, while release(100,
    // 5000) covers no whole page and does nothing.
    const std::size_t last = end == size_ ? (end + page - 1) / page * page : end / page * page;
    if (last > first) {
        ::madvise(static_cast<unsigned char*>(mapping_.get()) + first, last - first, MADV_DONTNEED);
    }
}

void MappedFile::read(std::size_t offset, std::size_t length, void* destination) const
{
    auto* bytes = static_cast<unsigned char*>(destination);
    if (length == 0) {
        return;
    }
    if (!file_ || offset > size_ || length > size_ - offset) {
        throw ModelError(path_.string() + ": a read past the end of the file");
    }
    while (length > 0) {
        // pread may return fewer bytes than asked, so the loop resumes where it stopped; a zero
        // count means the file now ends before the size it had when opened.
        const ssize_t count = ::pread(file_->descriptor().get(), bytes, length, static_cast<off_t>(offset));
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            throw ModelError(path_.string() + ": cannot be read (truncated while in use?)");
        }
        bytes += count;
        offset += static_cast<std::size_t>(count);
        length -= static_cast<std::size_t>(count);
    }
}

} // namespace ml
