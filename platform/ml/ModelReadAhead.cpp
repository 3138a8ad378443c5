#include "platform/ml/ModelReadAhead.hpp"

#include "platform/ml/ModelFolder.hpp"
#include "platform/system/RegularFile.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <optional>
#include <vector>

namespace ml {

namespace {

// Small enough to stay in the caches while every copy passes through it.
constexpr std::size_t blockBytes = std::size_t(256) << 10;
// The stretches checked for being cached already: copying those out would only take a core from
// the loads that read them.
constexpr std::size_t stretchBytes = std::size_t(8) << 20;

// Nothing for what is missing or not a regular file: a FIFO in a file's place would block a plain
// open, and the load would never get past this thread.
std::optional<platform::RegularFile> openRegular(const std::filesystem::path& file)
{
    try {
        return platform::RegularFile::open(file);
    } catch (const std::filesystem::filesystem_error&) {
        return std::nullopt;
    }
}

// Draws a weight file into the page cache front to back by reading it, passing over stretches the
// cache already holds whole. Reading makes the system read ahead in large requests and fill the
// cache in large pieces: asking it for the pages (posix_fadvise) drew a model set's files in about
// a third more slowly. A descriptor of its own keeps these reads out of how the system reads ahead
// for the model's.
void fillPageCache(const std::filesystem::path& file, const std::atomic<bool>& stop)
{
    const std::optional<platform::RegularFile> opened = openRegular(file);
    if (!opened) {
        return;
    }
    const int descriptor = opened->descriptor().get();
    const std::size_t size = opened->size();
    if (size == 0) {
        return;
    }
    // Mapped only to ask which pages are cached; never touched.
    void* mapping = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, descriptor, 0);
    const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> cached((stretchBytes + page - 1) / page);
    std::vector<char> block(blockBytes);
    ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_SEQUENTIAL);
    for (std::size_t offset = 0; offset < size && !stop.load(std::memory_order_relaxed); offset += stretchBytes) {
        const std::size_t length = std::min(stretchBytes, size - offset);
        const auto pages = static_cast<long>((length + page - 1) / page);
        if (mapping != MAP_FAILED && ::mincore(static_cast<char*>(mapping) + offset, length, cached.data()) == 0
            && std::all_of(cached.begin(), cached.begin() + pages, [](unsigned char state) { return (state & 1) != 0; })) {
            continue;
        }
        for (std::size_t at = offset; at < offset + length && !stop.load(std::memory_order_relaxed); at += blockBytes) {
            if (::pread(descriptor, block.data(), std::min(blockBytes, offset + length - at), static_cast<off_t>(at)) <= 0) {
                break;
            }
        }
    }
    if (mapping != MAP_FAILED) {
        ::munmap(mapping, size);
    }
}

} // namespace

ModelReadAhead::ModelReadAhead(std::vector<std::filesystem::path> folders)
{
    thread_ = std::thread([this, folders = std::move(folders)] {
        // Every folder's description first: asked for only as its model's load starts, it would be
        // read behind the weights queued before it.
        for (const auto& folder : folders) {
            if (const auto description = openRegular(folder / ModelFolder::descriptionFileName)) {
                ::posix_fadvise(description->descriptor().get(), 0, 0, POSIX_FADV_WILLNEED);
            }
        }
        for (const auto& folder : folders) {
            fillPageCache(folder / ModelFolder::weightFileName, stop_);
        }
    });
}

ModelReadAhead::~ModelReadAhead()
{
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
}

} // namespace ml
