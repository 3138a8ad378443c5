/*
 * Takes an exclusive flock on a descriptor opened on the folder itself. The public constructor
 * waits for it, and tryLock tries once without waiting. Both use openFolder and lock, and any open
 * or lock failure other than contention becomes a filesystem_error through fail.
 */
#include "platform/system/DirectoryLock.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>

namespace platform {

namespace {

[[noreturn]] void fail(const std::filesystem::path& folder, int error)
{
    throw std::filesystem::filesystem_error("cannot lock the folder", folder, std::error_code(error, std::generic_category()));
}

// Close-on-exec: a program the holder starts must not keep the lock after the holder is gone.
FileDescriptor openFolder(const std::filesystem::path& folder)
{
    FileDescriptor descriptor(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (descriptor.get() < 0) {
        fail(folder, errno);
    }
    return descriptor;
}

// 0, or the errno of a lock that was not taken.
int lock(const FileDescriptor& descriptor, int operation)
{
    // A signal can interrupt flock while it waits. EINTR simply retries, and any other errno goes
    // back to the caller.
    while (::flock(descriptor.get(), operation) != 0) {
        if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

} // namespace

DirectoryLock::DirectoryLock(FileDescriptor folder)
    : folder_(std::move(folder))
{
}

DirectoryLock::DirectoryLock(const std::filesystem::path& folder)
    : folder_(openFolder(folder))
{
    if (const int error = lock(folder_, LOCK_EX)) {
        fail(folder, error);
    }
}

std::optional<DirectoryLock> DirectoryLock::tryLock(const std::filesystem::path& folder)
{
    FileDescriptor descriptor = openFolder(folder);
    if (const int error = lock(descriptor, LOCK_EX | LOCK_NB)) {
        // With LOCK_NB, EWOULDBLOCK only means another holder has it, so it is an answer and not
        // an error.
        if (error == EWOULDBLOCK) {
            return std::nullopt;
        }
        fail(folder, error);
    }
    return DirectoryLock(std::move(descriptor));
}

} // namespace platform
