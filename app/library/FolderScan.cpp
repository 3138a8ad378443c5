#include "app/library/FolderScan.hpp"

#include "app/library/ConsoleLine.hpp"
#include "app/library/LibraryFolder.hpp"
#include "platform/system/Assert.hpp"

#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <memory>
#include <string_view>
#include <sys/stat.h>
#include <system_error>

namespace parlino {

namespace {

struct FolderListing {
    std::vector<std::string> audioNames;
    std::optional<std::string> failure;
};

struct DirectoryCloser {
    void operator()(DIR* directory) const { ::closedir(directory); }
};

// The names of the folder's audio files, sorted: the folder's own order is arbitrary, and by name
// equal dates come out the same at every load. Read as names, not paths: a library holds tens of
// thousands, and a path costs hundreds of bytes and many allocations.
FolderListing listAudioFiles(const std::filesystem::path& folder)
{
    FolderListing listing;
    const std::unique_ptr<DIR, DirectoryCloser> directory(::opendir(folder.c_str()));
    if (!directory) {
        listing.failure = std::generic_category().message(errno);
        return listing;
    }
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (!entry) {
            if (errno != 0) {
                listing.failure = std::generic_category().message(errno);
                listing.audioNames.clear();
                return listing;
            }
            break;
        }
        // Hidden names and other extensions are files still being written, among others.
        const std::string_view name(entry->d_name);
        if (!LibraryFolder::isAudioName(name)) {
            continue;
        }
        // A symbolic link counts as what it leads to.
        bool regular = entry->d_type == DT_REG;
        if (entry->d_type == DT_UNKNOWN || entry->d_type == DT_LNK) {
            struct stat status {};
            regular = ::fstatat(::dirfd(directory.get()), entry->d_name, &status, 0) == 0 && S_ISREG(status.st_mode);
        }
        if (regular) {
            listing.audioNames.emplace_back(name);
        }
    }
    std::sort(listing.audioNames.begin(), listing.audioNames.end());
    return listing;
}

// Puts the staged sidecars in place together and says how each went.
void commit(LibraryScan& scan)
{
    PARLINO_ASSERT(scan.writes.size() == scan.sidecars->size());
    const std::vector<std::exception_ptr> results = scan.sidecars->commit();
    for (std::size_t index = 0; index < results.size(); ++index) {
        const auto& [audioName, doneLine] = scan.writes[index];
        if (results[index]) {
            printLine(QStringLiteral("⚠️ Failed to load ") + QString::fromStdString(audioName) + QStringLiteral(": ")
                + describe(results[index]));
        } else {
            printLine(doneLine);
        }
    }
}

} // namespace

FolderScan::Outcome FolderScan::run(
    const std::filesystem::path& folder, const OrphanRecord& orphanRecord, const std::shared_ptr<const Memory>& earlier)
{
    Outcome outcome;
    const FolderListing listing = listAudioFiles(folder);
    if (listing.failure) {
        outcome.failure = listing.failure;
        return outcome;
    }
    printLine(QStringLiteral("📂 Found %1 audio files").arg(listing.audioNames.size()));

    LibraryScan scan = LibraryScan::of(folder, listing.audioNames, orphanRecord, earlier);
    for (const QString& line : scan.lines) {
        printLine(line);
    }
    commit(scan);

    outcome.recordings = std::move(scan.recordings);
    // Stable: recordings of the same date keep their order.
    std::stable_sort(outcome.recordings.begin(), outcome.recordings.end(),
        [](const Recording& a, const Recording& b) { return a.date > b.date; });
    outcome.changed = scan.changed;
    outcome.memory = std::move(scan.memory);
    return outcome;
}

} // namespace parlino
