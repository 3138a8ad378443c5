/*
 * Renames files without ever overwriting one. moveItemWithoutReplacing is the primitive.
 * moveToFreeName tries names through it until one is free or a failure other than a taken name
 * occurs. setAside gives it names built from a suffix.
 */
#include "platform/system/FileMoves.hpp"

#include "platform/system/Assert.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <unistd.h>

namespace platform {

std::error_code moveItemWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    // EINVAL or ENOSYS means the flag or the call is not supported. Any other errno, EEXIST among
    // them, is the result.
    if (errno != EINVAL && errno != ENOSYS) {
        return {errno, std::generic_category()};
    }
    // A file system without the no-replace flag: a hard link fails when the name is taken.
    if (::link(from.c_str(), to.c_str()) != 0) {
        return {errno, std::generic_category()};
    }
    if (::unlink(from.c_str()) != 0) {
        const std::error_code error(errno, std::generic_category());
        ::unlink(to.c_str());
        return error;
    }
    return {};
}

std::optional<std::filesystem::path> moveToFreeName(const std::filesystem::path& from,
    const std::function<std::filesystem::path(int attempt)>& nameFor, int attempts, std::error_code& error)
{
    PARLINO_ASSERT(attempts > 0 && nameFor);
    error = std::make_error_code(std::errc::file_exists);
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        std::filesystem::path to = nameFor(attempt);
        error = moveItemWithoutReplacing(from, to);
        if (!error) {
            return to;
        }
        // Only a taken name moves on to the next one, because a missing source or a permission
        // error would fail the same way for every name.
        if (error != std::errc::file_exists) {
            break;
        }
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> setAside(
    const std::filesystem::path& file, std::string_view suffix, std::error_code& error)
{
    constexpr int attempts = 100;
    return moveToFreeName(
        file,
        [&](int attempt) {
            std::filesystem::path aside = file;
            aside += suffix;
            if (attempt > 1) {
                // For example, "a.txt" with ".bak" tries "a.txt.bak", then "a.txt.bak-2", up to
                // "a.txt.bak-100".
                aside += "-" + std::to_string(attempt);
            }
            return aside;
        },
        attempts, error);
}

} // namespace platform
