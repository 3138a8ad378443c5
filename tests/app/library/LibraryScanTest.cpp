/*
 * Checks LibraryScan::of over a folder listing: each audio file becomes a Recording, either from
 * its sidecar or from the orphanRecord callback, and every problem becomes a report line. Sidecar
 * writes are staged and only land on disk at commit. A second scan given the first scan's memory
 * reads only the sidecars written since. A third scan with nothing new gives no lines and no
 * change, yet dropping a file from the listing still counts as a change.
 */
#include "app/library/LibraryScan.hpp"

#include "app/recorder/RecordingCoding.hpp"

#include "support/AudioFixtures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <QDateTime>

#include <stdexcept>

using parlino::LibraryScan;
using parlino::Recording;

namespace {

// One id for A's sidecar and for its copy beside B, so the scan meets the same id twice.
const QUuid shared = QUuid::fromString(QStringLiteral("11111111-2222-4333-8444-555555555555"));

void writeSidecar(const Recording& recording, const std::filesystem::path& path)
{
    const QByteArray json = parlino::encodeRecording(recording);
    testsupport::writeFile(path, json.toStdString());
}

Recording readSidecar(const std::filesystem::path& path)
{
    const std::string json = testsupport::readFile(path);
    return parlino::decodeRecording(QByteArray(json.data(), static_cast<qsizetype>(json.size())));
}

// Builds the expected report lines from UTF-8 literals so the emoji compare as text.
QStringList strings(std::initializer_list<const char*> lines)
{
    QStringList list;
    for (const char* line : lines) {
        list << QString::fromUtf8(line);
    }
    return list;
}

} // namespace

TEST(LibraryScan, AListingBecomesRecordingsWithStagedSidecarsAndItsLinesInOrder)
{
    testsupport::TemporaryDirectory folder;
    const auto a = folder / "2025-01-01_1000_A.m4a";
    const auto b = folder / "2025-01-02_1000_B.m4a";
    const auto c = folder / "2025-01-03_1000_C.m4a";
    const auto d = folder / "2025-01-04_1000_D.m4a";
    for (const auto& audio : {a, b, c, d}) {
        testsupport::writeFile(audio, "audio");
    }
    Recording original;
    original.id = shared;
    original.audioURL = a;
    original.title = QStringLiteral("A");
    original.date = QDateTime(QDate(2025, 1, 1), QTime(10, 0), Qt::UTC);
    writeSidecar(original, folder / "2025-01-01_1000_A.json");
    // B's sidecar is a copy of A's, naming A's audio.
    writeSidecar(original, folder / "2025-01-02_1000_B.json");
    // A directory where C's sidecar belongs is unusable, so the scan sets it aside and C falls
    // back to orphanRecord.
    std::filesystem::create_directory(folder / "2025-01-03_1000_C.json");
    // Stands in for reading the audio itself. D throws, so its failure line carries "unreadable".
    // Each other file gets a v5 id from its file name and a title from the third
    // underscore-separated part, so "2025-01-03_1000_C" gives "C".
    const LibraryScan::OrphanRecord orphanRecord = [&d](const std::filesystem::path& audioURL) {
        if (audioURL == d) {
            throw std::runtime_error("unreadable");
        }
        Recording recording;
        recording.id = QUuid::createUuidV5(shared, QByteArray::fromStdString(audioURL.filename().string()));
        recording.audioURL = audioURL;
        recording.title = QString::fromStdString(audioURL.stem().string()).section(QLatin1Char('_'), 2);
        recording.date = QDateTime(QDate(2025, 1, 3), QTime(10, 0), Qt::UTC);
        return recording;
    };

    // The listing holds bare file names, not full paths.
    const auto names = [](std::initializer_list<std::filesystem::path> files) {
        std::vector<std::string> list;
        for (const auto& file : files) {
            list.push_back(file.filename().string());
        }
        return list;
    };
    LibraryScan scan = LibraryScan::of(folder.path(), names({a, b, c, d}), orphanRecord);

    // Three, since D failed and yields no recording.
    ASSERT_EQ(scan.recordings.size(), 3);
    EXPECT_EQ(scan.recordings[0].id, shared);
    EXPECT_EQ(scan.recordings[1].audioURL, b);
    const QUuid renewed = scan.recordings[1].id;
    EXPECT_NE(renewed, shared);
    EXPECT_EQ(scan.recordings[2].title, QStringLiteral("C"));
    EXPECT_EQ(scan.lines,
        strings({"✅ Loaded: A", "✅ Loaded: A"})
            << QStringLiteral("⚠️ Duplicate id in 2025-01-02_1000_B.json, given a new one: ")
                    + renewed.toString(QUuid::WithoutBraces).toUpper()
            << strings({"⚠️ Unusable sidecar 2025-01-03_1000_C.json (not a regular file), set aside as "
                        "2025-01-03_1000_C.json.damaged",
                   "⚠️ Failed to load 2025-01-04_1000_D.m4a: unreadable"}));
    EXPECT_EQ(scan.setAside, std::vector {folder / "2025-01-03_1000_C.json.damaged"});
    // B is rewritten because of its renewed id, and C gets a new sidecar; A needs no write.
    ASSERT_EQ(scan.writes.size(), 2u);
    EXPECT_EQ(scan.writes[0].audioName, b.filename().string());
    EXPECT_EQ(scan.writes[0].doneLine, QStringLiteral("📝 Updated metadata: A"));
    EXPECT_EQ(scan.writes[1].audioName, c.filename().string());
    EXPECT_EQ(scan.writes[1].doneLine, QStringLiteral("📝 Created metadata: C"));
    EXPECT_TRUE(scan.changed);

    // Staged, not yet in place.
    EXPECT_EQ(readSidecar(folder / "2025-01-02_1000_B.json").id, shared);
    EXPECT_FALSE(std::filesystem::exists(folder / "2025-01-03_1000_C.json"));
    // commit gives one exception_ptr per staged write, and each must be null here.
    for (const std::exception_ptr& failure : scan.sidecars->commit()) {
        EXPECT_FALSE(failure);
    }
    EXPECT_EQ(readSidecar(folder / "2025-01-02_1000_B.json").id, renewed);
    EXPECT_EQ(readSidecar(folder / "2025-01-03_1000_C.json").id, scan.recordings[2].id);

    // Only the sidecars written since are read again; then nothing has changed.
    std::filesystem::remove(d);
    // D is deleted and left out of the listing. With scan.memory, only B and C, rewritten by the
    // commit, are loaded again.
    const LibraryScan next = LibraryScan::of(folder.path(), names({a, b, c}), orphanRecord, scan.memory);
    EXPECT_EQ(next.lines, strings({"✅ Loaded: A", "✅ Loaded: C"}));
    EXPECT_TRUE(next.writes.empty());
    EXPECT_TRUE(next.changed);
    ASSERT_EQ(next.recordings.size(), 3);
    EXPECT_EQ(next.recordings[1].id, renewed);
    // Given next.memory, which already holds the committed sidecars, nothing is read or reported.
    const LibraryScan unchanged = LibraryScan::of(folder.path(), names({a, b, c}), orphanRecord, next.memory);
    EXPECT_TRUE(unchanged.lines.isEmpty());
    EXPECT_FALSE(unchanged.changed);
    ASSERT_EQ(unchanged.recordings.size(), 3);
    // What is remembered is listed with the path of the audio beside its sidecar.
    EXPECT_EQ(unchanged.recordings[0].audioURL, a);
    EXPECT_EQ(unchanged.recordings[1].audioURL, b);
    // A file gone is a change although nothing is read.
    EXPECT_TRUE(LibraryScan::of(folder.path(), names({a, b}), orphanRecord, next.memory).changed);
}
