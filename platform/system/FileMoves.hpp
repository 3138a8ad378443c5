#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <system_error>

namespace platform {

// Gives a file a new name on the same file system without ever replacing a file that already has
// that name: the error is std::errc::file_exists then, and both files stay as they were. Where the
// file system cannot rename that way, the file is linked under the new name and the old name removed.
std::error_code moveItemWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the file to the first of `nameFor(1)`, `nameFor(2)`, ... `nameFor(attempts)` that is free,
// never replacing a file. The name it took; none when it stays, `error` then saying why (file_exists
// when every name was taken).
std::optional<std::filesystem::path> moveToFreeName(const std::filesystem::path& from,
    const std::function<std::filesystem::path(int attempt)>& nameFor, int attempts, std::error_code& error);

// Moves a file out of the way beside itself: "<name><suffix>", else "<name><suffix>-2" up to "-100".
std::optional<std::filesystem::path> setAside(
    const std::filesystem::path& file, std::string_view suffix, std::error_code& error);

} // namespace platform
