/*
 * Integration tests of the cloud sync manager and the library against a running cloud-store server
 * backed by PostgreSQL. Clients from the fixture save, upload and sync recordings, and the tests
 * check their log lines, sync status, stored defaults, folder contents and the records on the
 * server. Local helpers build raw records and run superuser SQL to put into the store what a
 * client would never write. Most checks take a mark as log->size() and compare log->since(mark),
 * so only the lines of one step count, in order when ElementsAre is used.
 */
#include "CloudSyncFixture.hpp"

#include "support/ScopedEnvironment.hpp"

#include <QSignalSpy>

#include <gmock/gmock.h>

#include <atomic>
#include <pqxx/pqxx>

using namespace parlino;
using namespace cloudsynctest;
using platform::cloud::Record;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Every test reads and counts records in this zone, so it must be the zone the manager creates.
const platform::cloud::RecordZone::ID zoneID {"RecordingsZone"};

std::string sidecarText(const Recording& recording)
{
    // Sidecars are compared as text, so two recordings match only when they encode to identical
    // bytes.
    return encodeRecording(recording).toStdString();
}

QStringList titles(const LibraryService& library)
{
    // Keeps the library's order, so comparisons of titles check order as well as content.
    QStringList titles;
    for (const Recording& recording : library.recordings()) {
        titles.append(recording.title);
    }
    return titles;
}

// How the other client must have stored what `recording` uploaded: the same sidecar apart from the
// folder it lies in.
std::string sidecarBeside(const std::filesystem::path& folder, Recording recording)
{
    // Only audioURL is rewritten, to the record name plus ".m4a" inside `folder`; every other
    // field stays as the uploader wrote it.
    recording.audioURL = folder / (CloudRecordStore::recordName(recording.id) + ".m4a");
    return sidecarText(recording);
}

Record cloudRecord(const std::string& name, const std::string& title, double duration = 1.0,
                   const std::string& category = "Note")
{
    // Holds every field a valid download needs. The defaults (duration 1.0, category "Note") pass
    // validation, so tests change one field to make a record invalid.
    Record record("Recording", Record::ID {name, zoneID});
    record.set("title", title);
    record.set("transcription", std::string("words"));
    record.set("duration", duration);
    // A fixed timestamp keeps the records alike from run to run.
    record.set("date", Record::Date(std::chrono::seconds(1767258000)));
    record.set("category", category);
    return record;
}

void executeAsSuperuser(const std::string& url, const std::string& sql)
{
    pqxx::connection connection(url);
    // A nontransaction runs the statement outside a transaction block, which PostgreSQL requires
    // for CREATE DATABASE.
    pqxx::nontransaction(connection).exec(sql);
}

} // namespace

TEST_F(CloudSyncTest, TwoClientsShareOneAccountThroughFullAndIncrementalSyncs)
{
    auto a = makeClient("a");
    auto b = makeClient("b");
    EXPECT_TRUE(a->manager->cloudKitAvailable());
    // These lines come from construction alone: the entitlement check and container setup run
    // before any sync.
    EXPECT_THAT(a->log->all(),
                ElementsAre("☁️ CloudKit: Checking entitlements...", "✅ CloudKit: Found iCloud entitlement",
                            "☁️ CloudKit: Entitlements OK, initializing container...",
                            "📦 CloudKit: Using container iCloud.com.OrvandaNote"));
    // Each client gets its own device id, and each upload carries it.
    EXPECT_NE(a->manager->deviceID(), b->manager->deviceID());

    auto mark = a->log->size();
    const Recording first = save(*a, QStringLiteral("Standup"), QStringLiteral("Team meeting about the release"));
    const Recording second = save(*a, QStringLiteral("Groceries"), QStringLiteral("Milk and bread"));
    // The first save creates the zone once, and every save uploads at once.
    EXPECT_THAT(a->log->since(mark),
                ElementsAre("☁️ CloudKit: Creating custom zone 'RecordingsZone'...",
                            "✅ CloudKit: Zone created successfully", "✅ Uploaded: " + recordName(first),
                            "✅ Uploaded: " + recordName(second)));
    EXPECT_EQ(a->manager->syncStatus(), SyncStatus {.value = SyncStatus::success});
    EXPECT_TRUE(a->manager->lastSyncDate());
    // Zone creation is persisted, so later uploads skip it.
    EXPECT_TRUE(a->defaults->boolValue(CloudKitSyncManager::zoneCreatedKey));
    // The audio travels as a copy that is gone once the upload is over.
    EXPECT_THAT(fileNames(a->temporaryFolder()), IsEmpty());
    // The server's copy names the uploading device; its category is "Meeting", not the "Note"
    // default that cloudRecord uses.
    const Record stored = database().fetch(Record::ID {recordName(first), zoneID});
    EXPECT_EQ(*stored.get<std::string>("deviceID"), a->manager->deviceID().toStdString());
    EXPECT_EQ(*stored.get<std::string>("category"), "Meeting");
    EXPECT_TRUE(stored.contains("modifiedAt"));

    // Two requests at once make one sync, which both wait for.
    mark = b->log->size();
    int finished = 0;
    // Two requests at once; both completions must run, so the wait is for 2.
    b->library->syncWithCloud([&] { ++finished; });
    b->library->syncWithCloud([&] { ++finished; });
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return finished == 2; }));
    // A single full sync in the log proves the second request joined the first. A fresh client
    // resets its change token for a full rescan and creates the zone itself, because it has no
    // zone flag yet.
    EXPECT_THAT(b->log->since(mark),
                ElementsAre("🔄 CloudKit: Full sync starting with 0 local recordings",
                            "☁️ CloudKit: Checking account status...", "✅ CloudKit: iCloud account available",
                            "☁️ CloudKit: Downloading new recordings...",
                            "🔄 CloudKit: Resetting change token for v2 full rescan",
                            "☁️ CloudKit: Fetching via zone changes (mode: full)...",
                            "☁️ CloudKit: Creating custom zone 'RecordingsZone'...",
                            "✅ CloudKit: Zone created successfully", "📥 CloudKit: Synced from cloud: Standup",
                            "📥 CloudKit: Synced from cloud: Groceries", "☁️ CloudKit: Zone changes: 2 Recording records",
                            "✅ CloudKit: Downloaded 2 new recordings", "☁️ CloudKit: Getting cloud record IDs...",
                            "☁️ CloudKit: 2 records in cloud, checking for new uploads...",
                            "✅ CloudKit: Full sync complete (downloaded: 2, uploaded: 0)"));
    // Groceries, saved second, is listed first.
    EXPECT_EQ(titles(*b->library), (QStringList {QStringLiteral("Groceries"), QStringLiteral("Standup")}));
    for (const Recording& original : {first, second}) {
        const auto audio = b->folder() / (recordName(original) + ".m4a");
        // Audio must be byte-identical, and the sidecar the same as the uploader's apart from the
        // folder.
        EXPECT_EQ(testsupport::readFile(audio), testsupport::readFile(original.audioURL));
        EXPECT_EQ(testsupport::readFile(LibraryFolder::sidecarURL(audio)),
                  sidecarBeside(b->folder(), readSidecar(LibraryFolder::sidecarURL(original.audioURL))));
    }
    // The rescan flag and change token are stored after a successful full sync, so a later fetch
    // of changes is incremental.
    EXPECT_TRUE(b->defaults->boolValue(CloudKitSyncManager::fullRescanDoneKey));
    EXPECT_TRUE(b->manager->loadChangeToken());
    // A later launch reads the same recordings from the folder (saved within one second, their
    // sidecar dates may tie).
    b->library->loadRecordings();
    QStringList reloaded = titles(*b->library);
    // Sorted, because sidecar dates saved within one second may tie and leave the order undefined.
    reloaded.sort();
    EXPECT_EQ(reloaded, (QStringList {QStringLiteral("Groceries"), QStringLiteral("Standup")}));

    const Recording third = save(*b, QStringLiteral("Idea"), QStringLiteral("Brainstorm for the app"));
    mark = a->log->size();
    // Client a has not yet done a full read, so this fetch is full. All 3 records are seen, but
    // only the third is new to a, so a downloads 1.
    sync(*a);
    const auto aFirstSync = a->log->since(mark);
    EXPECT_THAT(aFirstSync, Contains("☁️ CloudKit: Fetching via zone changes (mode: full)..."));
    EXPECT_THAT(aFirstSync, Contains("☁️ CloudKit: Zone changes: 3 Recording records"));
    EXPECT_THAT(aFirstSync, Contains("✅ CloudKit: Full sync complete (downloaded: 1, uploaded: 0)"));
    const auto audio = a->folder() / (recordName(third) + ".m4a");
    EXPECT_EQ(testsupport::readFile(audio), testsupport::readFile(third.audioURL));
    EXPECT_EQ(testsupport::readFile(LibraryFolder::sidecarURL(audio)), sidecarBeside(a->folder(), readSidecar(LibraryFolder::sidecarURL(third.audioURL))));
    EXPECT_EQ(a->library->recordings().size(), 3);

    // With tokens stored, each client now fetches incrementally, finds nothing and leaves its
    // listing unchanged.
    for (Client* client : {a.get(), b.get()}) {
        mark = client->log->size();
        const auto before = titles(*client->library);
        sync(*client);
        const auto lines = client->log->since(mark);
        EXPECT_THAT(lines, Contains("☁️ CloudKit: Fetching via zone changes (mode: incremental)..."));
        EXPECT_THAT(lines, Contains("✅ CloudKit: Downloaded 0 new recordings"));
        EXPECT_THAT(lines, Contains("☁️ CloudKit: 3 records in cloud, checking for new uploads..."));
        EXPECT_THAT(lines, Contains("✅ CloudKit: Full sync complete (downloaded: 0, uploaded: 0)"));
        EXPECT_EQ(titles(*client->library), before);
    }
    // Three records, so the repeated syncs made no duplicates.
    EXPECT_EQ(database().records(platform::cloud::Query {"Recording"}, zoneID).size(), 3u);
}

TEST_F(CloudSyncTest, ConflictsQuotaAndMissingAudioEndAsThePartSays)
{
    auto a = makeClient("a");
    auto b = makeClient("b");
    const Recording saved = save(*a, QStringLiteral("Kept"));
    // A successful upload sets a date that the later steps compare against.
    const auto firstSyncDate = a->manager->lastSyncDate();
    ASSERT_TRUE(firstSyncDate);

    // The same id again: the cloud keeps the first, and the date of the last success stays.
    auto mark = a->log->size();
    Recording edited = saved;
    edited.title = QStringLiteral("Edited");
    // upload returns an exception_ptr; a null one means a recording already in the cloud is not
    // counted as a failure.
    EXPECT_FALSE(upload(*a, edited));
    EXPECT_THAT(a->log->since(mark), ElementsAre("☁️ CloudKit: Already in cloud: Edited"));
    EXPECT_EQ(a->manager->syncStatus(), SyncStatus {.value = SyncStatus::success});
    // Nothing went up, so the date of the last success stays.
    EXPECT_EQ(a->manager->lastSyncDate(), firstSyncDate);
    // The cloud keeps the first title, not the edit.
    EXPECT_EQ(*database().fetch(Record::ID {recordName(saved), zoneID}).get<std::string>("title"), "Kept");

    // Audio that is gone fails the upload without a metadata-only retry.
    Recording missing = saved;
    // A new id keeps it from counting as a duplicate, and the audio path points to a file that
    // does not exist.
    missing.id = QUuid::createUuid();
    missing.audioURL = a->folder() / "gone.m4a";
    mark = a->log->size();
    const std::exception_ptr failure = upload(*a, missing);
    ASSERT_TRUE(failure);
    try {
        // Rethrown to check its type; an exception other than SyncError escapes the catch and
        // fails the test.
        std::rethrow_exception(failure);
    } catch (const SyncError& error) {
        EXPECT_EQ(error.errorCase(), SyncError::uploadFailed);
        EXPECT_STREQ(error.what(), "Upload failed: Failed to upload audio file");
    }
    EXPECT_THAT(a->log->since(mark), ElementsAre("❌ Upload failed for Kept: Failed to upload audio file"));
    EXPECT_EQ(a->manager->syncStatus(),
              SyncStatus::failed(SyncError(SyncError::uploadFailed, "Failed to upload audio file")));
    // The failure ends the sync state as well as setting the failed status.
    EXPECT_FALSE(a->manager->isSyncing());

    // A tiny quota: the record goes up without its audio.
    const platform::cloud::CloudAdministration administration(configuration());
    // A quota this small leaves no room for the audio of the next save.
    administration.setQuota(administration.currentAccount(), 1000);
    mark = a->log->size();
    const Recording big = save(*a, QStringLiteral("Big"));
    // The save falls back to a metadata-only upload and still logs success.
    EXPECT_THAT(a->log->since(mark), ElementsAre("⚠️ CloudKit: Quota exceeded for Big, uploading metadata only...",
                                                 "✅ Uploaded metadata (no audio): " + recordName(big)));
    EXPECT_EQ(a->manager->syncStatus(), SyncStatus {.value = SyncStatus::success});
    // A metadata-only upload counts as success, so the date moves on.
    EXPECT_NE(a->manager->lastSyncDate(), firstSyncDate);
    EXPECT_FALSE(database().fetch(Record::ID {recordName(big), zoneID}).contains("audioAsset"));
    EXPECT_THAT(fileNames(a->temporaryFolder()), IsEmpty());

    // The other client gets an empty stand-in for the missing audio, made once.
    sync(*a);
    sync(*b);
    EXPECT_TRUE(b->log->contains("⚠️ CloudKit: No audio for Big (metadata only)"));
    const auto placeholder = b->folder() / (recordName(big) + ".m4a");
    EXPECT_EQ(std::filesystem::file_size(placeholder), 0u);

    // The store is rebuilt (the zone made anew) and the first client sends everything again, now
    // with the audio; the stand-in fills at the next full read.
    administration.setQuota(administration.currentAccount(), std::nullopt);
    database().deleteRecordZone(zoneID);
    database().save(platform::cloud::RecordZone(zoneID));
    mark = a->log->size();
    sync(*a);
    // Client a's token is rejected and dropped, and a uploads its two recordings again, now with
    // audio.
    EXPECT_THAT(a->log->since(mark), Contains("⚠️ CloudKit: Change token expired - will do full sync next time"));
    EXPECT_THAT(a->log->since(mark), Contains("✅ CloudKit: Full sync complete (downloaded: 0, uploaded: 2)"));
    EXPECT_FALSE(a->manager->loadChangeToken());
    EXPECT_EQ(a->manager->syncStatus(), SyncStatus {.value = SyncStatus::success});

    mark = b->log->size();
    sync(*b);
    // Client b's token is rejected too; this pass downloads nothing and the empty audio file stays
    // empty.
    EXPECT_THAT(b->log->since(mark), Contains("⚠️ CloudKit: Change token expired - will do full sync next time"));
    EXPECT_THAT(b->log->since(mark), Contains("✅ CloudKit: Full sync complete (downloaded: 0, uploaded: 0)"));
    EXPECT_EQ(std::filesystem::file_size(placeholder), 0u);
    mark = b->log->size();
    // Without a token the third pass reads everything and fills the empty audio file. The "No
    // audio" line still appears only once in b's whole log.
    sync(*b);
    EXPECT_THAT(b->log->since(mark), Contains("☁️ CloudKit: Fetching via zone changes (mode: full)..."));
    EXPECT_THAT(b->log->since(mark), Contains("✅ CloudKit: Full sync complete (downloaded: 0, uploaded: 0)"));
    const auto lines = b->log->all();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "⚠️ CloudKit: No audio for Big (metadata only)"), 1);
    EXPECT_EQ(testsupport::readFile(placeholder), testsupport::readFile(big.audioURL));
    // Client b holds Kept and Big.
    EXPECT_EQ(b->library->recordings().size(), 2);

    // A stand-in left without its sidecar (the program ended in between) fills as well.
    auto c = makeClient("c");
    const auto leftOver = c->folder() / (recordName(big) + ".m4a");
    // An empty audio file with no sidecar beside it; the sync fills it and writes the sidecar
    // without logging missing audio.
    testsupport::writeFile(leftOver, "");
    sync(*c);
    EXPECT_EQ(testsupport::readFile(leftOver), testsupport::readFile(big.audioURL));
    EXPECT_EQ(readSidecar(LibraryFolder::sidecarURL(leftOver)).title, QStringLiteral("Big"));
    EXPECT_FALSE(c->log->contains("⚠️ CloudKit: No audio for Big (metadata only)"));
}

TEST_F(CloudSyncTest, BatchesGoIntoTheLibraryOneByOneAndTheTokenPassesOnlyStoredRecords)
{
    auto a = makeClient("a");
    // One record per batch, so the 12 records come in 12 batches.
    auto b = makeClient("b", {.changesBatchSize = 1});
    for (int index = 1; index <= 12; ++index) {
        save(*a, QStringLiteral("Note %1").arg(index));
    }

    // A batch's token is stored only once the library lists every recording it passes: every ten
    // batches and at the end.
    std::vector<qsizetype> listedAtTokenWrites;
    // changed fires on every write of a key; the contains check ignores the token being removed
    // when the full rescan resets it.
    QObject::connect(b->defaults.get(), &platform::UserDefaults::changed, [&](const QString& key) {
        if (key == QLatin1String(CloudKitSyncManager::changeTokenKey) && b->defaults->contains(key)) {
            // Records how many recordings were listed at each token write; 10 and 12 mean writes
            // after the tenth batch and at the end.
            listedAtTokenWrites.push_back(b->library->recordings().size());
        }
    });
    // A record that comes in after the download has ended is for the next download, even though
    // the listing that follows already sees it.
    const QUuid lateID = QUuid::createUuid();
    bool lateSaved = false;
    // Runs at the first success status of the sync, after the download and before the listing of
    // cloud ids. The listing then counts 13 records while the library holds 12.
    QObject::connect(b->manager.get(), &CloudKitSyncManager::syncStatusChanged, [&] {
        if (!lateSaved && b->manager->syncStatus().value == SyncStatus::success) {
            lateSaved = true;
            database().save(cloudRecord(CloudRecordStore::recordName(lateID), "Late"));
        }
    });
    auto mark = b->log->size();
    sync(*b);
    auto lines = b->log->since(mark);
    EXPECT_THAT(lines, Contains("☁️ CloudKit: Zone changes: 12 Recording records"));
    EXPECT_THAT(lines, Contains("✅ CloudKit: Downloaded 12 new recordings"));
    EXPECT_THAT(lines, Contains("☁️ CloudKit: 13 records in cloud, checking for new uploads..."));
    EXPECT_EQ(b->library->recordings().size(), 12);
    EXPECT_THAT(listedAtTokenWrites, ElementsAre(10, 12));

    mark = b->log->size();
    sync(*b);
    lines = b->log->since(mark);
    // The stored token passed only the 12 stored records, so the incremental fetch finds just
    // Late.
    EXPECT_THAT(lines, Contains("☁️ CloudKit: Fetching via zone changes (mode: incremental)..."));
    EXPECT_THAT(lines, Contains("☁️ CloudKit: Zone changes: 1 Recording records"));
    EXPECT_THAT(lines, Contains("📥 CloudKit: Synced from cloud: Late"));
    ASSERT_TRUE(b->library->recording(lateID));
    EXPECT_EQ(b->library->recordings().size(), 13);

    // Where the zone's changes end now, as a reader from the beginning finds it.
    std::optional<platform::cloud::ServerChangeToken> end;
    // Reads the zone's changes from no token, page by page, until moreComing is false; the last
    // token marks the end of the zone.
    for (bool more = true; more;) {
        const auto changes = database().recordZoneChanges(zoneID, end, std::vector<std::string> {});
        end = changes.changeToken;
        more = changes.moreComing;
    }
    // Equal tokens mean b neither skipped nor left behind any change.
    EXPECT_EQ(b->manager->loadChangeToken(), end);

    // Audio that cannot be written fails the download before its token is stored, so the next
    // sync reads everything again.
    auto c = makeClient("c", {.changesBatchSize = 2});
    bool removed = false;
    // Once the status turns to syncing, the library folder is removed, so writing the first
    // downloaded audio fails.
    QObject::connect(c->manager.get(), &CloudKitSyncManager::syncStatusChanged, [&] {
        if (!removed && c->manager->syncStatus().value == SyncStatus::syncing) {
            removed = true;
            std::filesystem::remove_all(c->folder());
        }
    });
    mark = c->log->size();
    sync(*c);
    lines = c->log->since(mark);
    EXPECT_THAT(lines, Contains(::testing::StartsWith("❌ CloudKit: Download failed: ")));
    // A failed download ends the sync before the listing and uploads.
    EXPECT_THAT(lines, Not(Contains(::testing::StartsWith("☁️ CloudKit: Getting cloud record IDs"))));
    EXPECT_EQ(c->manager->syncStatus().value, SyncStatus::error);
    ASSERT_TRUE(c->manager->syncStatus().failure);
    EXPECT_EQ(c->manager->syncStatus().failure->errorCase(), SyncError::downloadFailed);
    EXPECT_FALSE(c->manager->isSyncing());
    // No batch was stored, so no token is kept and the library stays empty; the next sync reads
    // everything again.
    EXPECT_FALSE(c->manager->loadChangeToken());
    EXPECT_THAT(c->library->recordings(), IsEmpty());

    std::filesystem::create_directories(c->folder());
    mark = c->log->size();
    sync(*c);
    lines = c->log->since(mark);
    EXPECT_THAT(lines, Contains("☁️ CloudKit: Fetching via zone changes (mode: full)..."));
    // With the folder back, the full read downloads all 13 records.
    EXPECT_THAT(lines, Contains("✅ CloudKit: Full sync complete (downloaded: 13, uploaded: 0)"));
}

TEST_F(CloudSyncTest, ADroppedZoneIsReportedAndMadeAgainForTheUploads)
{
    auto a = makeClient("a");
    const Recording first = save(*a, QStringLiteral("First"));
    // This sync sets the zone flag and stores a token; the zone is then deleted behind the
    // client's back.
    sync(*a);
    database().deleteRecordZone(zoneID);

    // The zone is believed to exist, so an upload now fails; nothing local changes.
    auto mark = a->log->size();
    const Recording second = save(*a, QStringLiteral("Second"));
    // The client still believes the zone exists, so the upload fails, yet the recording stays in
    // the library.
    EXPECT_THAT(a->log->since(mark), ElementsAre("❌ Upload failed for Second: Zone not found"));
    EXPECT_EQ(a->library->recordings().size(), 2);

    mark = a->log->size();
    sync(*a);
    // The incremental fetch finds no zone and leaves it for the uploads; the zone is made again
    // before uploading, and both recordings go up, Second first.
    EXPECT_THAT(a->log->since(mark),
                ElementsAre("🔄 CloudKit: Full sync starting with 2 local recordings",
                            "☁️ CloudKit: Checking account status...", "✅ CloudKit: iCloud account available",
                            "☁️ CloudKit: Downloading new recordings...",
                            "☁️ CloudKit: Fetching via zone changes (mode: incremental)...",
                            "☁️ CloudKit: Zone/schema not ready yet - will create on first upload",
                            "☁️ CloudKit: Getting cloud record IDs...",
                            "☁️ CloudKit: Creating custom zone 'RecordingsZone'...",
                            "✅ CloudKit: Zone created successfully",
                            "☁️ CloudKit: 0 records in cloud, checking for new uploads...",
                            "✅ Uploaded: " + recordName(second), "✅ Uploaded: " + recordName(first),
                            "✅ CloudKit: Full sync complete (downloaded: 0, uploaded: 2)"));
    EXPECT_TRUE(a->defaults->boolValue(CloudKitSyncManager::zoneCreatedKey));
    EXPECT_EQ(database().records(platform::cloud::Query {"Recording"}, zoneID).size(), 2u);

    // The old token belongs to the zone that is gone.
    mark = a->log->size();
    // The token from the old zone is now rejected; the sync after it reads the zone fully and
    // finds nothing new.
    sync(*a);
    EXPECT_THAT(a->log->since(mark), Contains("⚠️ CloudKit: Change token expired - will do full sync next time"));
    mark = a->log->size();
    sync(*a);
    EXPECT_THAT(a->log->since(mark), Contains("☁️ CloudKit: Fetching via zone changes (mode: full)..."));
    EXPECT_THAT(a->log->since(mark), Contains("✅ CloudKit: Full sync complete (downloaded: 0, uploaded: 0)"));
}

TEST_F(CloudSyncTest, AServerThatStopsMidSyncLosesNothingAndTheNextSyncCatchesUp)
{
    // Saves made before the manager is attached are not uploaded, so the sync has three pending
    // uploads.
    auto a = makeClient("a", {.attachToLibrary = false});
    for (const auto* title : {"One", "Two", "Three"}) {
        save(*a, QString::fromLatin1(title));
    }
    a->library->setCloudSync(a->manager);
    // Kept to show that no local file is lost while the server is down.
    const auto filesBefore = fileNames(a->folder());

    bool stopped = false;
    // The server stops at the first success status, which comes after the download, so the listing
    // of cloud ids is the first request to fail.
    QObject::connect(a->manager.get(), &CloudKitSyncManager::syncStatusChanged, [&] {
        if (!stopped && a->manager->syncStatus().value == SyncStatus::success) {
            stopped = true;
            server->stop();
        }
    });
    std::vector<QString> failures;
    QObject::connect(a->library.get(), &RecordingsManager::syncFailed, [&](const QString& reason) { failures.push_back(reason); });
    auto mark = a->log->size();
    sync(*a);
    const std::string lost = "Cannot connect to the cloud server";
    // A failed listing is only a warning and counts as 0 records. Three is tried first and fails,
    // and the other 2 are skipped instead of each failing in turn, so the sync ends early.
    EXPECT_THAT(a->log->since(mark),
                ElementsAre("🔄 CloudKit: Full sync starting with 3 local recordings",
                            "☁️ CloudKit: Checking account status...", "✅ CloudKit: iCloud account available",
                            "☁️ CloudKit: Downloading new recordings...",
                            "🔄 CloudKit: Resetting change token for v2 full rescan",
                            "☁️ CloudKit: Fetching via zone changes (mode: full)...",
                            "☁️ CloudKit: Creating custom zone 'RecordingsZone'...",
                            "✅ CloudKit: Zone created successfully", "☁️ CloudKit: Zone changes: 0 Recording records",
                            "✅ CloudKit: Downloaded 0 new recordings", "☁️ CloudKit: Getting cloud record IDs...",
                            "⚠️ CloudKit: getCloudRecordIDs failed: " + lost,
                            "☁️ CloudKit: 0 records in cloud, checking for new uploads...",
                            "❌ Upload failed for Three: " + lost,
                            "⚠️ CloudKit: Upload failed for Three: Upload failed: " + lost,
                            "⏭️ CloudKit: Skipping 2 remaining uploads - cloud server not reachable",
                            "❌ CloudKit: Full sync ended early (downloaded: 0, uploaded: 0)"));
    // The status carries the first upload error with the connection message.
    EXPECT_EQ(a->manager->syncStatus(), SyncStatus::failed(SyncError(SyncError::uploadFailed, lost)));
    // The sync that skipped uploads ends as failed for its caller too.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(failures.front().toStdString(), HasSubstr(lost));

    // Saving still works locally, and the next sync cannot even ask for the account.
    save(*a, QStringLiteral("Four"));
    EXPECT_EQ(a->library->recordings().size(), 4);
    mark = a->log->size();
    sync(*a);
    // The account check fails while the server is down, so the sync is skipped as not signed in.
    EXPECT_THAT(a->log->since(mark),
                ElementsAre("🔄 CloudKit: Full sync starting with 4 local recordings",
                            "☁️ CloudKit: Checking account status...",
                            "❌ CloudKit: Failed to check iCloud status: " + lost,
                            "⏭️ CloudKit: Skipping sync - not signed in"));
    EXPECT_EQ(a->manager->syncError(), SyncError(SyncError::notSignedIn));
    // Reloading from disk still finds all 4 recordings, and every earlier file is still there.
    a->library->loadRecordings();
    EXPECT_EQ(a->library->recordings().size(), 4);
    for (const auto& name : filesBefore) {
        EXPECT_THAT(fileNames(a->folder()), Contains(name));
    }

    server->restart();
    mark = a->log->size();
    sync(*a);
    // After the restart, all 4 recordings go up.
    EXPECT_THAT(a->log->since(mark), Contains("✅ CloudKit: Full sync complete (downloaded: 0, uploaded: 4)"));
    EXPECT_EQ(database().records(platform::cloud::Query {"Recording"}, zoneID).size(), 4u);
    // An account problem once found stays reported.
    EXPECT_EQ(a->manager->syncError(), SyncError(SyncError::notSignedIn));
    EXPECT_EQ(a->manager->syncStatus(), SyncStatus {.value = SyncStatus::success});
}

// The server goes away after the first of three uploads: the other two are skipped, and the sync
// ends as the failure it is, for the manager and for the library that asked for it.
TEST_F(CloudSyncTest, AServerGoneMidUploadEndsTheSyncAsFailed)
{
    auto a = makeClient("a", {.attachToLibrary = false});
    for (const auto* title : {"One", "Two", "Three"}) {
        save(*a, QString::fromLatin1(title));
    }
    a->library->setCloudSync(a->manager);
    std::atomic<bool> stopped = false;
    // Stops the server at the first "✅ Uploaded: " line; exchange makes the stop happen at most
    // once.
    a->log->onLine([&](const std::string& line) {
        if (line.starts_with("✅ Uploaded: ") && !stopped.exchange(true)) {
            server->stop();
        }
    });
    std::vector<QString> failures;
    QObject::connect(a->library.get(), &RecordingsManager::syncFailed, [&](const QString& reason) { failures.push_back(reason); });
    // Captures stdout to check what the library prints about the sync.
    testing::internal::CaptureStdout();
    const auto mark = a->log->size();
    sync(*a);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Clears the callback, so logging later in the test cannot stop the server again.
    a->log->onLine({});
    const auto lines = a->log->since(mark);
    // Of three uploads, the first succeeds, the second fails and the third is skipped, hence "1
    // remaining".
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& line) { return line.starts_with("✅ Uploaded: "); }), 1);
    EXPECT_THAT(lines, Contains("⏭️ CloudKit: Skipping 1 remaining uploads - cloud server not reachable"));
    EXPECT_THAT(lines, Contains("❌ CloudKit: Full sync ended early (downloaded: 0, uploaded: 1)"));
    EXPECT_THAT(lines, Not(Contains(HasSubstr("Full sync complete"))));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_THAT(printed, HasSubstr("⚠️ CloudKit sync failed: "));
    EXPECT_THAT(printed, Not(HasSubstr("✅ CloudKit sync complete")));
    // Only the status value is compared, since the failure message is not fixed here.
    EXPECT_EQ(a->manager->syncStatus().value, SyncStatus::failed(SyncError(SyncError::uploadFailed, "")).value);
    // Restarted, so the shared server is running again for what follows.
    server->restart();
}

TEST_F(CloudSyncTest, ARestrictedAccountSkipsTheSyncWithItsStatusNumber)
{
    // A login role with no rights of its own, and a database it connects to; the account check
    // then reports status 2 and the sync is skipped.
    executeAsSuperuser(server->url(), "CREATE ROLE visitor LOGIN");
    executeAsSuperuser(server->url(), "CREATE DATABASE guarded");
    auto visitor = makeClient("visitor", {.url = server->url("guarded", "visitor")});
    save(*visitor, QStringLiteral("Mine"));
    const auto mark = visitor->log->size();
    sync(*visitor);
    EXPECT_THAT(visitor->log->since(mark),
                ElementsAre("🔄 CloudKit: Full sync starting with 1 local recordings",
                            "☁️ CloudKit: Checking account status...", "⚠️ CloudKit: iCloud status: 2",
                            "⏭️ CloudKit: Skipping sync - not signed in"));
    // Unlike an unreachable server, this account status does not set syncError.
    EXPECT_FALSE(visitor->manager->syncError());
}

TEST_F(CloudSyncTest, RecordsThatAreNoRecordingsWriteNothing)
{
    const auto store = database();
    // The zone and records are written straight to the store, with no client involved.
    store.save(platform::cloud::RecordZone(zoneID));
    const QUuid id = QUuid::createUuid();
    const std::string upper = CloudRecordStore::recordName(id);
    // The same UUID under a lower-case and an upper-case name maps to one recording; only "Fine"
    // lands, with files named in upper case.
    const std::string lower = QString::fromStdString(upper).toLower().toStdString();
    store.save(cloudRecord(lower, "Fine"));
    // The same UUID once more, in capitals: one recording.
    store.save(cloudRecord(upper, "Twin"));
    // Names that are not a canonical UUID: path parts, braces, a short form and the nil UUID. Each
    // must be rejected with an invalid-record line.
    const std::vector<std::string> hostile = {
        "../../escape", "not-a-uuid", "{" + upper + "}", "00000000-0000-0000-0000-000000000000",
        "../" + upper.substr(3),
    };
    for (const auto& name : hostile) {
        store.save(cloudRecord(name, "Hostile"));
    }
    std::vector<std::string> invalid;
    const auto addInvalid = [&](Record record) {
        invalid.push_back(record.recordID().recordName);
        store.save(record);
    };
    // Valid names with bad fields: a duration that is NaN, negative, infinite or text, a category
    // in the wrong spelling, and a missing title.
    addInvalid(cloudRecord(CloudRecordStore::recordName(QUuid::createUuid()), "Not a number", std::nan("")));
    addInvalid(cloudRecord(CloudRecordStore::recordName(QUuid::createUuid()), "Negative", -1));
    addInvalid(cloudRecord(CloudRecordStore::recordName(QUuid::createUuid()), "Endless", INFINITY));
    addInvalid(cloudRecord(CloudRecordStore::recordName(QUuid::createUuid()), "Lower case", 1, "work"));
    Record untitled = cloudRecord(CloudRecordStore::recordName(QUuid::createUuid()), "");
    untitled.remove("title");
    addInvalid(untitled);
    Record textDuration = cloudRecord(CloudRecordStore::recordName(QUuid::createUuid()), "Text duration");
    textDuration.set("duration", std::string("1.0"));
    addInvalid(textDuration);
    // A record of another type is not among the Recording records: 2 twins, 5 names and 6 bad
    // fields give the 13 counted.
    Record note("Note", Record::ID {CloudRecordStore::recordName(QUuid::createUuid()), zoneID});
    note.set("title", std::string("Other type"));
    store.save(note);

    auto b = makeClient("b");
    sync(*b);
    const auto lines = b->log->all();
    EXPECT_THAT(lines, Contains("☁️ CloudKit: Zone changes: 13 Recording records"));
    for (const auto& name : hostile) {
        EXPECT_THAT(lines, Contains("❌ Invalid record format: " + name));
    }
    for (const auto& name : invalid) {
        EXPECT_THAT(lines, Contains("❌ Invalid record format: " + name));
    }
    EXPECT_THAT(lines, Contains("✅ CloudKit: Full sync complete (downloaded: 1, uploaded: 0)"));
    EXPECT_EQ(titles(*b->library), QStringList {QStringLiteral("Fine")});
    EXPECT_EQ(b->library->recordings()[0].id, id);
    // Only the one recording's two files are written, the client root keeps its layout, and no
    // "escape" file appears at the root or in its parent.
    EXPECT_THAT(fileNames(b->folder()), ElementsAre(upper + ".json", upper + ".m4a"));
    EXPECT_THAT(fileNames(b->root / "Documents"), ElementsAre("Parlino"));
    EXPECT_THAT(fileNames(b->root), ElementsAre("Documents", "parlino.conf", "parlino.entitlements.json", "tmp"));
    EXPECT_FALSE(std::filesystem::exists(root() / "escape"));
    EXPECT_FALSE(std::filesystem::exists(root().parent_path() / "escape"));
}

TEST_F(CloudClientTest, WithoutAccountOrEntitlementTheLibraryStaysLocal)
{
    // The entitlement is found but there is no account, so the cloud stays off after construction.
    auto a = makeClient("a", {.withoutAccount = true});
    EXPECT_THAT(a->log->all(), ElementsAre("☁️ CloudKit: Checking entitlements...", "✅ CloudKit: Found iCloud entitlement",
                                           "⚠️ CloudKit: iCloud not signed in - skipping"));
    EXPECT_FALSE(a->manager->cloudKitAvailable());
    const QString deviceID = a->manager->deviceID();
    // A device id is still made: 36 characters in upper case, persisted in the defaults.
    EXPECT_EQ(deviceID.size(), 36);
    EXPECT_EQ(deviceID, deviceID.toUpper());
    EXPECT_EQ(a->defaults->stringValue(CloudKitSyncManager::deviceIDKey), deviceID);

    auto mark = a->log->size();
    {
        // A skipped upload is no upload: the library says nothing of one.
        librarytest::CapturedConsole console;
        // The library prints the save but no upload line, since the upload was skipped.
        save(*a, QStringLiteral("Local"));
        sync(*a);
        const auto printed = console.lines();
        EXPECT_THAT(printed, Contains("✅ Saved recording: Local"));
        EXPECT_THAT(printed, Not(Contains(::testing::StartsWith("☁️ Uploaded to iCloud"))));
    }
    bool accountAnswered = false;
    // The answer comes only through the event loop, so it is still missing right after the call.
    a->manager->checkAccountStatus([&](bool available) {
        EXPECT_FALSE(available);
        accountAnswered = true;
    });
    EXPECT_FALSE(accountAnswered);
    ASSERT_TRUE(testsupport::processEventsUntil([&] { return accountAnswered; }));
    // One skip line each for the upload, the sync and the account check.
    EXPECT_THAT(a->log->since(mark), ElementsAre("⏭️ Skipping upload - CloudKit not available",
                                                 "⏭️ CloudKit: Skipping sync - not available",
                                                 "⚠️ CloudKit: not available (no container)"));
    EXPECT_FALSE(a->manager->isSyncing());
    // The status stays at its default, with no date, no error and no sync keys written.
    EXPECT_EQ(a->manager->syncStatus(), SyncStatus {});
    EXPECT_FALSE(a->manager->lastSyncDate());
    EXPECT_FALSE(a->manager->syncError());
    EXPECT_FALSE(a->defaults->contains(CloudKitSyncManager::zoneCreatedKey));
    EXPECT_FALSE(a->defaults->contains(CloudKitSyncManager::changeTokenKey));
    EXPECT_FALSE(a->defaults->contains(CloudKitSyncManager::fullRescanDoneKey));
    EXPECT_EQ(a->library->recordings().size(), 1);

    // Whatever keeps the cloud off, the check says why and the identifier stays.
    struct Case {
        std::optional<std::string> entitlements;
        const char* line;
    };
    // Each case builds a new manager with other entitlements and a URL that cannot connect. The
    // entitlement check fails first, so no connection is tried and the device id is taken from the
    // defaults.
    for (const auto& [entitlements, line] : {
             // The cases are no signing data, text that is not JSON, another container identifier,
             // and the identifier as a string instead of an array.
             Case {std::nullopt, "⚠️ CloudKit: Cannot check code signing"},
             Case {std::string("{ not json"), "⚠️ CloudKit: Cannot read signing information"},
             Case {std::string(R"({"com.apple.developer.icloud-container-identifiers": ["iCloud.com.Other"]})"),
                   "⚠️ CloudKit: iCloud entitlement not found in code signing"},
             Case {std::string(R"({"com.apple.developer.icloud-container-identifiers": "iCloud.com.OrvandaNote"})"),
                   "⚠️ CloudKit: iCloud entitlement not found in code signing"},
         }) {
        mark = a->log->size();
        const auto later = makeManager(*a, {.url = std::string("postgresql://nobody@/nowhere?host=/nonexistent"),
                                            .entitlements = entitlements});
        EXPECT_THAT(a->log->since(mark),
                    ElementsAre("☁️ CloudKit: Checking entitlements...", line, "⚠️ CloudKit: Skipped - no iCloud entitlements"));
        EXPECT_FALSE(later->cloudKitAvailable());
        EXPECT_EQ(later->deviceID(), deviceID);
        bool done = false;
        // A full sync on an unavailable manager ends without error and leaves the status
        // untouched.
        later->performFullSync(a->library->recordings(), a->library.get(), [&](std::exception_ptr error) {
            EXPECT_FALSE(error);
            done = true;
        });
        ASSERT_TRUE(testsupport::processEventsUntil([&] { return done; }));
        EXPECT_EQ(later->syncStatus(), SyncStatus {});
    }
}

TEST(CloudKitSyncManagerRecordTest, RecordsCarryTheRecordingAndNamesOnlyUUIDs)
{
    Recording recording;
    recording.id = QUuid::fromString(QStringLiteral("{3f2b8c1e-6a4d-4e8f-9b0a-1c2d3e4f5a6b}"));
    recording.title = QStringLiteral("Everything");
    recording.transcription = QStringLiteral("words");
    recording.duration = 12.25;
    recording.date = QDateTime(QDate(2025, 1, 31), QTime(14, 30, 0, 750), Qt::UTC);
    recording.category = RecordingCategory::all;
    const QDateTime now(QDate(2026, 2, 1), QTime(8, 0), Qt::UTC);
    // A fixed `now` keeps modifiedAt from depending on the clock.
    const Record record = CloudRecordStore::makeCKRecord(recording, zoneID, "Recording", QStringLiteral("DEVICE"), now);
    // The record name is the UUID in upper case, without braces.
    EXPECT_EQ(record.recordID().recordName, "3F2B8C1E-6A4D-4E8F-9B0A-1C2D3E4F5A6B");
    EXPECT_EQ(record.recordType(), "Recording");
    // Keys come back sorted; with no audio file set there is no audioAsset key.
    EXPECT_EQ(record.allKeys(), (std::vector<std::string> {"category", "date", "deviceID", "duration", "modifiedAt",
                                                           "title", "transcription"}));
    EXPECT_EQ(*record.get<std::string>("category"), "All");
    EXPECT_EQ(*record.get<double>("duration"), 12.25);
    // The date keeps its milliseconds, here the 750 ms.
    EXPECT_EQ(record.get<Record::Date>("date")->time_since_epoch(),
              std::chrono::milliseconds(recording.date.toMSecsSinceEpoch()));
    EXPECT_EQ(*record.get<std::string>("deviceID"), "DEVICE");

    // Lower case is accepted. Empty, dashless, braced, short, non-hex, path-like and nil names
    // each give an empty optional.
    EXPECT_EQ(CloudRecordStore::recordingID("3f2b8c1e-6a4d-4e8f-9b0a-1c2d3e4f5a6b"), recording.id);
    for (const std::string name : {"", "3f2b8c1e6a4d4e8f9b0a1c2d3e4f5a6b", "{3f2b8c1e-6a4d-4e8f-9b0a-1c2d3e4f5a6}",
                                   "3f2b8c1e-6a4d-4e8f-9b0a-1c2d3e4f5a6g", "../2b8c1e-6a4d-4e8f-9b0a-1c2d3e4f5a6b",
                                   "00000000-0000-0000-0000-000000000000"}) {
        EXPECT_FALSE(CloudRecordStore::recordingID(name)) << name;
    }
}

TEST_F(CloudSyncTest, ABadRecordSkipsOnlyItselfAndAFrozenServerEndsTheSyncWithinItsLimit)
{
    const auto store = database();
    store.save(platform::cloud::RecordZone(zoneID));
    const QUuid before = QUuid::createUuid();
    const QUuid broken = QUuid::createUuid();
    const QUuid after = QUuid::createUuid();
    const QUuid mismatched = QUuid::createUuid();
    const QUuid large = QUuid::createUuid();
    store.save(cloudRecord(CloudRecordStore::recordName(before), "Before"));
    store.save(cloudRecord(CloudRecordStore::recordName(broken), "Broken"));
    // The title holds a terminal control sequence, which must come through as plain text.
    store.save(cloudRecord(CloudRecordStore::recordName(after), "After \x1b[2J"));
    store.save(cloudRecord(CloudRecordStore::recordName(mismatched), "Mismatched"));
    // Over the downloading client's cap: the recording comes without its audio.
    Record largeRecord = cloudRecord(CloudRecordStore::recordName(large), "Large");
    // 1,500,000 bytes of audio, over the downloading client's cap.
    writeRandomAudio(root() / "large.m4a", 1'500'000);
    largeRecord.set("audioAsset", platform::cloud::Asset(root() / "large.m4a"));
    store.save(largeRecord);
    // What another program may leave in the store: a NULL value, a value in the wrong column.
    const auto recordRow = [](const QUuid& id) {
        // A subquery for the record's row id, used to change its fields straight in the table.
        return "(SELECT id FROM parlino_cloud.records WHERE record_name = '" + CloudRecordStore::recordName(id) + "')";
    };
    // The title value becomes NULL, so the record is invalid.
    executeAsSuperuser(server->url(), "UPDATE parlino_cloud.fields SET string_value = NULL WHERE name = 'title' AND "
                                      "record_id = " + recordRow(broken));
    // The duration is marked as a string with no value, so its type no longer matches.
    executeAsSuperuser(server->url(), "UPDATE parlino_cloud.fields SET kind = 's', string_value = NULL WHERE name = "
                                      "'duration' AND record_id = " + recordRow(mismatched));
    // The cap 1 << 20 is 1,048,576 bytes; the 1,500,000-byte asset is over it, and the log shows
    // it as "1 MB".
    auto b = makeClient("b", {.maxAssetBytes = 1 << 20, .attachToLibrary = false});
    // Saved before the manager is attached, so it goes up during this sync.
    const Recording local = save(*b, QStringLiteral("Local"));
    b->library->setCloudSync(b->manager);
    sync(*b);
    auto lines = b->log->all();
    EXPECT_THAT(lines, Contains("❌ Invalid record format: " + CloudRecordStore::recordName(broken)));
    EXPECT_THAT(lines, Contains("❌ Invalid record format: " + CloudRecordStore::recordName(mismatched)));
    EXPECT_THAT(lines, Contains("📥 CloudKit: Synced from cloud: Before"));
    EXPECT_THAT(lines, Contains("📥 CloudKit: Synced from cloud: After \x1b[2J"));
    EXPECT_THAT(lines, Contains("⚠️ CloudKit: Skipping audio of " + CloudRecordStore::recordName(large)
                                + " - 1 MB is over the 1 MiB limit"));
    EXPECT_THAT(lines, Contains("⚠️ CloudKit: No audio for Large (metadata only)"));
    EXPECT_THAT(lines, Contains("✅ Uploaded: " + recordName(local)));
    // Before, After and Large are downloaded; Broken and Mismatched are skipped without ending the
    // sync.
    EXPECT_THAT(lines, Contains("✅ CloudKit: Full sync complete (downloaded: 3, uploaded: 1)"));
    EXPECT_TRUE(b->library->recording(before));
    EXPECT_TRUE(b->library->recording(after));
    // Large gets a zero-byte audio file in place of the capped asset.
    EXPECT_EQ(std::filesystem::file_size(b->folder() / (CloudRecordStore::recordName(large) + ".m4a")), 0u);
    // Six records: the five stored here plus the local upload.
    EXPECT_EQ(database().records(platform::cloud::Query {"Recording"}, zoneID).size(), 6u);

    // Leftovers of a killed run are removed by the next one, newer files stay.
    const auto stale = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    // An hour-old partial download named after a record, a copy in the upload folder and a cached
    // asset: the next sync removes all three.
    const auto leftover = b->folder() / ("." + CloudRecordStore::recordName(after) + ".m4a.0123456789abcdef.tmp");
    const auto upload = b->temporaryFolder() / "copy.m4a";
    const auto cached = b->root / "cache" / "asset-Ab12Cd";
    for (const auto& file : {leftover, upload, cached}) {
        testsupport::writeFile(file, "partial");
        std::filesystem::last_write_time(file, stale);
    }
    // Not a name the sync writes: another part of the program's.
    const auto other = b->folder() / ".other.json.0123456789abcdef.tmp";
    testsupport::writeFile(other, "mine");
    std::filesystem::last_write_time(other, stale);

    // A server that stops answering mid-download ends the sync with its failure line once the
    // request limit has passed; the batch that came before it stays, with its token.
    for (const char* title : {"New 1", "New 2", "New 3"}) {
        store.save(cloudRecord(CloudRecordStore::recordName(QUuid::createUuid()), title));
    }
    // A later launch: a new manager.
    b->manager = makeManager(*b, {.changesBatchSize = 1});
    b->library->setCloudSync(b->manager);
    std::optional<std::chrono::steady_clock::time_point> frozenAt;
    QObject::connect(b->library.get(), &LibraryService::recordingsChanged, [&] {
        // Past the batch of its own upload and the first new one.
        if (!frozenAt && b->library->recordings().size() == 5) {
            frozenAt = std::chrono::steady_clock::now();
            server->freeze();
        }
    });
    auto mark = b->log->size();
    sync(*b);
    // If the freeze never happened, waited is about zero.
    const auto waited = std::chrono::steady_clock::now() - frozenAt.value_or(std::chrono::steady_clock::now());
    lines = b->log->since(mark);
    // Thawed right after the sync, so the next sync can reach the server.
    server->thaw();
    EXPECT_FALSE(std::filesystem::exists(leftover));
    EXPECT_FALSE(std::filesystem::exists(upload));
    EXPECT_FALSE(std::filesystem::exists(cached));
    EXPECT_TRUE(std::filesystem::exists(other));
    EXPECT_THAT(lines, Contains("📥 CloudKit: Synced from cloud: New 1"));
    EXPECT_THAT(lines, Contains("❌ CloudKit: Download failed: The cloud service is unavailable right now"));
    EXPECT_EQ(b->manager->syncStatus().value, SyncStatus::error);
    EXPECT_FALSE(b->manager->isSyncing());
    // The limit is the client's request limit (3 s here); the rest is slack for a loaded machine.
    EXPECT_LT(waited, std::chrono::seconds(10));
    // New 1 stays, and its token with it.
    EXPECT_EQ(b->library->recordings().size(), 5);

    // The next sync starts afresh after the last batch that went in.
    mark = b->log->size();
    sync(*b);
    lines = b->log->since(mark);
    EXPECT_THAT(lines, Contains("☁️ CloudKit: Fetching via zone changes (mode: incremental)..."));
    // The incremental fetch starts after New 1 and finds only New 2 and New 3.
    EXPECT_THAT(lines, Contains("☁️ CloudKit: Zone changes: 2 Recording records"));
    EXPECT_THAT(lines, Contains("✅ CloudKit: Full sync complete (downloaded: 2, uploaded: 0)"));
    EXPECT_EQ(b->library->recordings().size(), 7);
}
