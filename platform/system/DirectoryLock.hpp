#pragma once

#include "platform/system/FileDescriptor.hpp"

#include <filesystem>
#include <optional>

namespace platform {

// An exclusive advisory lock on a folder: flock(2) on an open descriptor of the folder itself, held
// until the object goes. Being on the folder and not on a file in it, nothing done to the folder's
// files (one renamed over another, deleted, replaced by a link or a folder, handed to another user)
// takes it away or lets a second holder in; other users who can read the folder meet it too. The
// kernel lets it go when the holder ends in any way, so a crash never leaves it taken.
class DirectoryLock {
public:
    // Waits for the lock; throws std::filesystem::filesystem_error when the folder cannot be opened
    // or locked.
    explicit DirectoryLock(const std::filesystem::path& folder);
    // The lock, or nothing while another holds it (a second open of the folder in this process is
    // another holder too); tried, never waited for. Throws as the constructor does.
    static std::optional<DirectoryLock> tryLock(const std::filesystem::path& folder);

    DirectoryLock(DirectoryLock&&) noexcept = default;
    DirectoryLock& operator=(DirectoryLock&&) noexcept = default;

private:
    explicit DirectoryLock(FileDescriptor folder);

    FileDescriptor folder_;
};

} // namespace platform
