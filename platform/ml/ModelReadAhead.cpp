#include "platform/ml/ModelReadAhead.hpp"

#include "platform/ml/ModelFolder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ml {

namespace {

// The system reads no more than its readahead window per request, whatever the request says.
constexpr off_t requestBytes = off_t(8) << 20;

} // namespace

ModelReadAhead::ModelReadAhead(std::vector<std::filesystem::path> folders)
{
    thread_ = std::thread([this, folders = std::move(folders)] {
        // Every folder's description first: asked for only as its model's load starts, it would be
        // read behind the weights queued before it.
        for (const auto& folder : folders) {
            const int descriptor = ::open((folder / ModelFolder::descriptionFileName).c_str(), O_RDONLY | O_CLOEXEC);
            if (descriptor >= 0) {
                ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_WILLNEED);
                ::close(descriptor);
            }
        }
        for (const auto& folder : folders) {
            const int descriptor = ::open((folder / ModelFolder::weightFileName).c_str(), O_RDONLY | O_CLOEXEC);
            if (descriptor < 0) {
                continue;
            }
            struct stat status {};
            const off_t size = ::fstat(descriptor, &status) == 0 ? status.st_size : 0;
            for (off_t offset = 0; offset < size && !stop_.load(std::memory_order_relaxed); offset += requestBytes) {
                ::posix_fadvise(descriptor, offset, requestBytes, POSIX_FADV_WILLNEED);
            }
            ::close(descriptor);
        }
    });
}

ModelReadAhead::~ModelReadAhead()
{
    stop_.store(true, std::memory_order_relaxed);
    thread_.join();
}

} // namespace ml
