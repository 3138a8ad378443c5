#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>

namespace platform {
class RegularFile;
}

namespace ml {

// A read-only private mapping of a whole regular file, unmapped with the last holder of `owner()`.
class MappedFile {
public:
    // Throws ModelError naming the file when it cannot be opened, is not a regular file or cannot
    // be mapped. An empty file maps to no data.
    static MappedFile open(const std::filesystem::path& file);

    const unsigned char* data() const { return static_cast<const unsigned char*>(mapping_.get()); }
    std::size_t size() const { return size_; }
    // Shares the mapping with views that outlive this object.
    const std::shared_ptr<void>& owner() const { return mapping_; }

    // Lets the kernel drop the resident pages of a range that was read once, so that reading a
    // large file through keeps little of it in memory; a later read fetches the pages again.
    void release(std::size_t offset, std::size_t length) const;
    // Copies `length` bytes from `offset` out of the file itself, past the mapping: what is read
    // this way never becomes part of the process's memory. Throws ModelError when the file ends
    // early or cannot be read.
    void read(std::size_t offset, std::size_t length, void* destination) const;

private:
    std::shared_ptr<void> mapping_;
    std::size_t size_ = 0;
    // The open file that `read` copies from.
    std::shared_ptr<const platform::RegularFile> file_;
    std::filesystem::path path_;
};

} // namespace ml
