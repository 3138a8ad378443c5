/*
 * Resolves the recordings folder once, when constructed, and compares other paths with that
 * resolved form to decide which files belong to it and which folders overlap it; the name rules
 * for audio files and sidecars are kept here too.
 */
#include "app/library/LibraryFolder.hpp"

#include <algorithm>

namespace parlino {

namespace {

// Resolves symbolic links through the part of the path that exists; if that fails, it falls back
// to removing "." and ".." by hand. A trailing separator, as in "/a/b/", leaves an empty last
// part, so it is cut back to "/a/b" and the two spellings compare equal; the root itself is kept.
std::filesystem::path resolve(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path), error);
    if (error) {
        resolved = std::filesystem::absolute(path).lexically_normal();
    }
    if (!resolved.has_filename() && resolved.has_parent_path() && resolved != resolved.root_path()) {
        resolved = resolved.parent_path();
    }
    return resolved;
}

// Compares whole path parts, so "/rec" is not a prefix of "/recordings". A path equal to the
// prefix counts as starting with it.
bool startsWith(const std::filesystem::path& path, const std::filesystem::path& prefix)
{
    const auto mismatch = std::mismatch(prefix.begin(), prefix.end(), path.begin(), path.end());
    return mismatch.first == prefix.end();
}

} // namespace

LibraryFolder::LibraryFolder(std::filesystem::path folder)
    : path_(std::move(folder))
    , resolved_(resolve(path_))
{
}

bool LibraryFolder::holdsAudio(const std::filesystem::path& file) const
{
    if (!file.is_absolute() || !isAudioName(file.filename().native())) {
        return false;
    }
    return resolve(file.parent_path()) == resolved_;
}

bool LibraryFolder::overlaps(const std::filesystem::path& other) const
{
    const std::filesystem::path resolved = resolve(other);
    if (startsWith(resolved, resolved_) || startsWith(resolved_, resolved)) {
        return true;
    }
    // Finds the same folder reached under two different resolved paths. On any error this overload
    // returns false.
    std::error_code error;
    return std::filesystem::equivalent(resolved, resolved_, error);
}

bool LibraryFolder::isAudioName(std::string_view fileName)
{
    return !fileName.empty() && fileName.front() != '.' && fileName.ends_with(".m4a");
}

std::filesystem::path LibraryFolder::sidecarURL(const std::filesystem::path& audioURL)
{
    return std::filesystem::path(audioURL).replace_extension(".json");
}

} // namespace parlino
