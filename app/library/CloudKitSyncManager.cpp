/*
 * Runs cloud sync for the recordings library. The constructor decides once whether the cloud can
 * be used, and if so builds the immutable record store. After that, every database call runs on
 * the single-thread worker through runThenPost, which runs the first lambda there and hands its
 * result to the second. A full sync is a chain of such round trips kept alive by a shared
 * FullSync, and a second request only adds its completion to it. Progress is published through the
 * setters; the zone flag, change token and device id live in the settings defaults.
 */
#include "app/library/CloudKitSyncManager.hpp"

#include "app/support/SharedInstance.hpp"

#include "app/library/ConsoleLine.hpp"
#include "app/library/RecordingsManager.hpp"
#include "app/support/RunThenPost.hpp"
#include "platform/cloud/CloudError.hpp"
#include "platform/system/Entitlements.hpp"
#include "platform/system/Folders.hpp"
#include "platform/system/SystemLog.hpp"

#include <algorithm>
#include <utility>

namespace parlino {

namespace {

using platform::cloud::AccountStatus;
using platform::cloud::CloudError;
using platform::cloud::ServerChangeToken;

QString key(const char* name)
{
    // Settings keys are plain ASCII constants, so Latin-1 conversion keeps them unchanged.
    return QString::fromLatin1(name);
}

std::string number(qsizetype value)
{
    return std::to_string(value);
}

// Reaches the shared manager only when the library first uploads or syncs.
class SharedCloudSync : public CloudSync {
public:
    bool isAvailable() const override { return CloudKitSyncManager::shared().isAvailable(); }

    void uploadRecording(const Recording& recording, UploadCompletion completion) override
    {
        CloudKitSyncManager::shared().uploadRecording(recording, std::move(completion));
    }

    void performFullSync(const QList<Recording>& localRecordings, QPointer<RecordingsManager> library,
                         Completion completion) override
    {
        CloudKitSyncManager::shared().performFullSync(localRecordings, std::move(library), std::move(completion));
    }
};

} // namespace

// One full sync under way, with everyone waiting for it.
struct CloudKitSyncManager::FullSync {
    // A copy of the list the sync was started with; requests that join later do not change it.
    QList<Recording> localRecordings;
    // Guarded pointer: if the library goes away mid-sync, mergeBatch merges nothing, but the
    // download still runs to its end.
    QPointer<RecordingsManager> library;
    // Taken from the library at the start and copied into each worker call, so the worker never
    // touches the library itself.
    std::filesystem::path folder;
    // Everyone joined to this sync; finishFullSync answers all of them with the same error, or
    // null.
    std::vector<Completion> completions;
    // Record names in the cloud, filled by continueAfterListing and read by uploadMissing to skip
    // what is already there.
    std::set<std::string> cloudNames;
    // Only for the closing log line: recordings the library actually added, and uploads that
    // reported no error.
    qsizetype downloaded = 0;
    qsizetype uploaded = 0;
};

// The download of a full sync, batch by batch: each batch's recordings go into the library before
// its token is stored and the next batch is asked for.
struct CloudKitSyncManager::Download {
    // Local ids and those downloaded so far; the worker's while a batch is fetched, else ours.
    std::shared_ptr<QSet<QUuid>> taken;
    // The token the next batch starts after; nullopt means from the beginning. It advances with
    // every merged batch but is stored only every few batches.
    std::optional<ServerChangeToken> since;
    // Passed to each worker call and updated from its answer, so every batch starts from what the
    // previous one learned about the zone.
    bool zoneKnown = false;
    // True only for the first download in this manager's life; fetchBatch clears it, so only that
    // download's first batch removes scratch leftovers.
    bool removeLeftovers = false;
    // What the server sent, kept apart from converted (what came back as recordings) because the
    // batch reports the two separately; both feed only the log.
    std::size_t records = 0;
    qsizetype converted = 0;
    // Batches in the library since the token was last stored.
    int unsavedBatches = 0;
};

CloudKitSyncManager::Environment CloudKitSyncManager::Environment::standard(platform::UserDefaults& defaults)
{
    // Every member is filled, and defaults comes from a reference, so it is never null here.
    Environment environment;
    environment.configuration = platform::cloud::CloudConfiguration::fromEnvironment();
    // If the executable's folder is unknown, entitlementsFile stays nullopt and
    // hasICloudEntitlement later refuses the cloud.
    if (const auto folder = platform::Entitlements::executableFolder()) {
        environment.entitlementsFile = *folder / platform::Entitlements::fileName;
    }
    environment.defaults = &defaults;
    environment.temporaryFolder = standardUploadsFolder();
    environment.clock = [] { return QDateTime::currentDateTimeUtc(); };
    // Each line goes to the system log under fixed subsystem and category names, at the default
    // level.
    environment.log = [](const std::string& line) {
        platform::SystemLog::write("Parlino", "CloudKit", platform::SystemLog::Type::defaultType, line);
    };
    return environment;
}

std::filesystem::path CloudKitSyncManager::standardUploadsFolder()
{
    // A fixed subfolder of the platform's caches folder.
    return platform::Folders::caches() / "parlino" / "CloudUploads";
}

CloudKitSyncManager& CloudKitSyncManager::shared()
{
    return SharedInstance<CloudKitSyncManager>::get();
}

std::shared_ptr<CloudSync> CloudKitSyncManager::sharedCloudSync()
{
    return std::make_shared<SharedCloudSync>();
}

CloudKitSyncManager::CloudKitSyncManager(Environment environment, QObject* parent)
    : QObject(parent)
    , environment_(std::move(environment))
{
    // With one thread, worker calls run one at a time in the order they were queued, so the shared
    // id set and the store are never used by two calls at once.
    worker_.setMaxThreadCount(1);
    // Loaded before any check, so the device id exists even when the cloud is refused.
    deviceID_ = loadOrCreateDeviceID();

    log("☁️ CloudKit: Checking entitlements...");
    if (!hasICloudEntitlement()) {
        log("⚠️ CloudKit: Skipped - no iCloud entitlements");
        return;
    }
    // With no identity token the cloud stays off for this manager's whole life, since nothing else
    // ever sets cloudKitAvailable_.
    if (!environment_.configuration.identityToken()) {
        log("⚠️ CloudKit: iCloud not signed in - skipping");
        return;
    }
    log("☁️ CloudKit: Entitlements OK, initializing container...");
    // Container, database and store are made only after both checks pass, and the availability
    // flag is set last, so methods guarded by it see all of them.
    container_.emplace(containerIdentifier, environment_.configuration);
    privateDatabase_.emplace(container_->privateCloudDatabase());
    // Immutable and shared: each worker call captures its own reference, so a call in flight keeps
    // the store alive.
    store_ = std::make_shared<const CloudRecordStore>(CloudRecordStore::Setup {
        .database = *privateDatabase_,
        .zoneID = customZoneID_,
        .recordType = recordType_,
        .deviceID = deviceID_,
        .scratch = CloudScratchFiles(environment_.temporaryFolder, environment_.configuration.resolvedAssetCacheFolder()),
        .clock = environment_.clock,
        .log = environment_.log,
    });
    cloudKitAvailable_ = true;
    log(std::string("📦 CloudKit: Using container ") + containerIdentifier);
}

CloudKitSyncManager::~CloudKitSyncManager()
{
    // clear() drops calls that have not started, and waitForDone blocks until the running one
    // ends, so no worker call is still running when the members go.
    worker_.clear();
    worker_.waitForDone();
}

bool CloudKitSyncManager::hasICloudEntitlement() const
{
    // The entitlements file stands in for the code signature: no file is no signature to check,
    // a file that does not read is a signature that does not.
    std::error_code error;
    if (!environment_.entitlementsFile || !std::filesystem::exists(*environment_.entitlementsFile, error)) {
        log("⚠️ CloudKit: Cannot check code signing");
        return false;
    }
    const auto entitlements = platform::Entitlements::load(*environment_.entitlementsFile);
    if (!entitlements) {
        log("⚠️ CloudKit: Cannot read signing information");
        return false;
    }
    // Accepted only if the container identifiers list holds exactly this manager's identifier; a
    // missing key gives no list and so a refusal.
    const auto identifiers = entitlements->stringArray(platform::Entitlements::iCloudContainerIdentifiersKey);
    if (identifiers && std::find(identifiers->begin(), identifiers->end(), containerIdentifier) != identifiers->end()) {
        log("✅ CloudKit: Found iCloud entitlement");
        return true;
    }
    log("⚠️ CloudKit: iCloud entitlement not found in code signing");
    return false;
}

QString CloudKitSyncManager::loadOrCreateDeviceID()
{
    const QString stored = environment_.defaults->stringValue(key(deviceIDKey));
    // An empty stored value counts as none, so a new id is made and written; from then on every
    // run using these defaults reuses it.
    if (!stored.isEmpty()) {
        return stored;
    }
    // A fresh UUID, written in the store's record-name form.
    const QString made = QString::fromStdString(CloudRecordStore::recordName(QUuid::createUuid()));
    environment_.defaults->setString(key(deviceIDKey), made);
    return made;
}

void CloudKitSyncManager::later(std::function<void()> action)
{
    postTo(this, std::move(action));
}

bool CloudKitSyncManager::zoneKnown() const
{
    return environment_.defaults->boolValue(key(zoneCreatedKey));
}

void CloudKitSyncManager::rememberZone(bool knownBefore, bool knownAfter)
{
    // Only a change from false to true is written; the flag is cleared only by failDownload when
    // the zone is missing. Worker calls get the flag read before they start and report it back, so
    // the defaults are written only on this thread.
    if (!knownBefore && knownAfter) {
        environment_.defaults->setBool(key(zoneCreatedKey), true);
    }
}

void CloudKitSyncManager::begin()
{
    // Every caller sets isSyncing back to false itself when its answer arrives.
    setIsSyncing(true);
    setSyncStatus(SyncStatus {.value = SyncStatus::syncing});
}

void CloudKitSyncManager::setIsSyncing(bool value)
{
    // Only a change emits, whereas setLastSyncDate and setSyncError emit on every call.
    if (isSyncing_ != value) {
        isSyncing_ = value;
        emit isSyncingChanged();
    }
}

void CloudKitSyncManager::setLastSyncDate(std::optional<QDateTime> value)
{
    lastSyncDate_ = std::move(value);
    emit lastSyncDateChanged();
}

void CloudKitSyncManager::setSyncError(std::optional<SyncError> value)
{
    syncError_ = std::move(value);
    emit syncErrorChanged();
}

void CloudKitSyncManager::setSyncStatus(SyncStatus value)
{
    if (!(syncStatus_ == value)) {
        syncStatus_ = std::move(value);
        emit syncStatusChanged();
    }
}

platform::cloud::Record CloudKitSyncManager::makeCKRecord(const Recording& recording) const
{
    // Uses the same zone, record type, device id and clock as the store's setup, so records made
    // here match the ones the store uploads.
    return CloudRecordStore::makeCKRecord(recording, customZoneID_, recordType_, deviceID_, environment_.clock());
}

std::optional<ServerChangeToken> CloudKitSyncManager::loadChangeToken() const
{
    const QByteArray bytes = environment_.defaults->dataValue(key(changeTokenKey));
    // An empty or missing value means no token, which makes the next download a full one.
    if (bytes.isEmpty()) {
        return std::nullopt;
    }
    return ServerChangeToken::fromBytes(
        std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
}

void CloudKitSyncManager::saveChangeToken(const std::optional<ServerChangeToken>& token)
{
    if (!token) {
        environment_.defaults->remove(key(changeTokenKey));
        return;
    }
    // Stored as the token's raw bytes, the inverse of loadChangeToken.
    const std::vector<std::uint8_t> bytes = token->bytes();
    environment_.defaults->setData(key(changeTokenKey),
                                   QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size())));
}

void CloudKitSyncManager::uploadRecording(const Recording& recording, UploadCompletion completion)
{
    if (!cloudKitAvailable_ || !privateDatabase_) {
        log("⏭️ Skipping upload - CloudKit not available");
        // Even when skipped, the completion runs later, never before this call returns.
        later([completion] { completion(nullptr, UploadOutcome::skipped); });
        return;
    }
    begin();
    // The zone flag is read here, on this thread, and handed to the worker. The store may turn it
    // true while uploading, and the new value comes back with the result.
    const bool knownBefore = zoneKnown();
    runThenPost(worker_, this,
        [store = store_, recording, knownBefore] {
            bool known = knownBefore;
            CloudRecordStore::Upload upload = store->uploadRecording(recording, known);
            return std::make_pair(upload, known);
        },
        [this, knownBefore, completion](std::pair<CloudRecordStore::Upload, bool> answer) {
            rememberZone(knownBefore, answer.second);
            const CloudRecordStore::Upload& upload = answer.first;
            // Set on every upload, so it always describes the latest one; uploadMissing reads it
            // inside that upload's completion to decide whether to end the whole sync.
            lastUploadUnreachable_ = upload.result == CloudRecordStore::UploadResult::failed && upload.serverUnreachable;
            switch (upload.result) {
            case CloudRecordStore::UploadResult::saved:
            case CloudRecordStore::UploadResult::savedWithoutAudio:
                // Only an actual save moves the last sync date; alreadyInCloud counts as success
                // without changing it.
                setLastSyncDate(environment_.clock());
                setSyncStatus(SyncStatus {.value = SyncStatus::success});
                setIsSyncing(false);
                completion(nullptr, UploadOutcome::uploaded);
                return;
            case CloudRecordStore::UploadResult::alreadyInCloud:
                setSyncStatus(SyncStatus {.value = SyncStatus::success});
                setIsSyncing(false);
                completion(nullptr, UploadOutcome::uploaded);
                return;
            case CloudRecordStore::UploadResult::failed: break;
            }
            const SyncError error(SyncError::uploadFailed, upload.failureDescription);
            setSyncStatus(SyncStatus::failed(error));
            setIsSyncing(false);
            // The outcome argument reads uploaded here too; the error pointer is what tells the
            // caller the upload failed.
            completion(std::make_exception_ptr(error), UploadOutcome::uploaded);
        });
}

void CloudKitSyncManager::checkAccountStatus(std::function<void(bool available)> completion)
{
    if (!cloudKitAvailable_ || !container_) {
        log("⚠️ CloudKit: not available (no container)");
        later([completion] { completion(false); });
        return;
    }
    log("☁️ CloudKit: Checking account status...");
    struct Answer {
        AccountStatus status = AccountStatus::couldNotDetermine;
        std::optional<std::string> failure;
    };
    runThenPost(worker_, this,
        [container = *container_] {
            try {
                return Answer {.status = container.accountStatus()};
            } catch (const std::exception& error) {
                // Any std::exception becomes a failure text, which is answered like a missing
                // account.
                return Answer {.failure = error.what()};
            }
        },
        [this, completion](Answer answer) {
            if (answer.failure) {
                log("❌ CloudKit: Failed to check iCloud status: " + *answer.failure);
                setSyncError(SyncError(SyncError::notSignedIn));
                completion(false);
                return;
            }
            switch (answer.status) {
            case AccountStatus::available:
                log("✅ CloudKit: iCloud account available");
                completion(true);
                return;
            case AccountStatus::noAccount:
                log("⚠️ CloudKit: No iCloud account");
                setSyncError(SyncError(SyncError::notSignedIn));
                completion(false);
                return;
            // Every other status, couldNotDetermine among them, answers false and leaves syncError
            // as it was.
            default:
                log("⚠️ CloudKit: iCloud status: " + std::to_string(static_cast<int>(answer.status)));
                completion(false);
                return;
            }
        });
}

void CloudKitSyncManager::downloadNewRecordings(const std::shared_ptr<FullSync>& sync, QSet<QUuid> localIDs)
{
    if (!cloudKitAvailable_ || !privateDatabase_) {
        log("⏭️ CloudKit: Skipping download - not available");
        // The chain goes on to listing and uploads as if nothing was downloaded.
        later([this, sync] { continueAfterDownload(sync, nullptr); });
        return;
    }
    // The local ids go into a shared set that the worker reads and fills as batches arrive, so a
    // recording already here or already downloaded in this sync is not taken again.
    auto download = std::make_shared<Download>(Download {
        .taken = std::make_shared<QSet<QUuid>>(std::move(localIDs)),
        .since = loadChangeToken(),
        .zoneKnown = zoneKnown(),
        .removeLeftovers = !leftoversRemoved_,
    });
    // Set when the first download starts, not when it succeeds, so leftovers are removed at most
    // once per manager even if that download fails.
    leftoversRemoved_ = true;
    log(std::string("☁️ CloudKit: Fetching via zone changes (mode: ") + (download->since ? "incremental" : "full")
        + ")...");
    begin();
    fetchBatch(sync, download);
}

void CloudKitSyncManager::fetchBatch(const std::shared_ptr<FullSync>& sync, const std::shared_ptr<Download>& download)
{
    struct Answer {
        std::optional<CloudRecordStore::DownloadBatch> batch;
        std::exception_ptr error;
        bool zoneKnown = false;
    };
    const bool knownBefore = download->zoneKnown;
    // Reads and clears the flag in one step, so only the first batch does the cleanup.
    const bool cleanUp = std::exchange(download->removeLeftovers, false);
    runThenPost(worker_, this,
        [store = store_, since = download->since, taken = download->taken, folder = sync->folder, knownBefore, cleanUp,
         startedAt = startedAt_] {
            Answer answer {.zoneKnown = knownBefore};
            if (cleanUp) {
                store->scratch().removeLeftovers(folder, startedAt);
            }
            try {
                answer.batch = store->downloadBatch(since, *taken, folder, answer.zoneKnown);
            } catch (...) {
                answer.error = std::current_exception();
            }
            return answer;
        },
        [this, sync, download, knownBefore](Answer answer) {
            // The zone flag is saved before the error check, so a zone found by a batch that then
            // failed is still remembered.
            rememberZone(knownBefore, answer.zoneKnown);
            download->zoneKnown = answer.zoneKnown;
            if (answer.error) {
                failDownload(sync, download, answer.error);
                return;
            }
            download->records += answer.batch->recordCount;
            download->converted += static_cast<qsizetype>(answer.batch->recordings.size());
            // Moved into a shared_ptr so that each later slice of the merge, on its own turn of
            // the event loop, can hold the batch.
            mergeBatch(sync, download, std::make_shared<CloudRecordStore::DownloadBatch>(std::move(*answer.batch)), 0);
        });
}

void CloudKitSyncManager::mergeBatch(const std::shared_ptr<FullSync>& sync, const std::shared_ptr<Download>& download,
                                     const std::shared_ptr<CloudRecordStore::DownloadBatch>& batch, std::size_t from)
{
    // A slice at a time, each its own turn of the event loop, so the window keeps answering.
    constexpr std::size_t sliceSize = 200;
    // Example: 450 recordings give slices 0–200, 200–400 and 400–450; the first is merged now and
    // the other two are posted as later calls.
    const std::size_t to = std::min(batch->recordings.size(), from + sliceSize);
    RecordingsManager* library = sync->library.data();
    // With the library gone, no recordings are merged, but the slices still advance to the batch's
    // end.
    if (library && from < to) {
        std::vector<RecordingsManager::DownloadedRecording> slice;
        slice.reserve(to - from);
        for (std::size_t index = from; index < to; ++index) {
            CloudRecordStore::DownloadedRecording& downloaded = batch->recordings[index];
            // Each recording is moved out of the batch, and no index is visited twice. A sidecar
            // the worker already wrote is marked written; otherwise the library is asked to write
            // it.
            slice.push_back({std::move(downloaded.recording), downloaded.sidecarWritten
                                                                  ? RecordingsManager::DownloadedSidecar::written
                                                                  : RecordingsManager::DownloadedSidecar::toWrite});
        }
        // Only recordings the library reports as added are counted and logged.
        for (const Recording& added : library->appendDownloadedRecordings(slice)) {
            ++sync->downloaded;
            log("📥 CloudKit: Synced from cloud: " + added.title.toStdString());
        }
    }
    if (to < batch->recordings.size()) {
        later([this, sync, download, batch, to] { mergeBatch(sync, download, batch, to); });
        return;
    }
    // Only now is every record the token passes safe in the library. Each store of it waits for
    // the disk, so it is stored every few batches and when the download ends, however it ends.
    constexpr int batchesPerTokenStore = 10;
    download->since = batch->changeToken;
    // A batch merged without a library adds nothing to the unsaved count.
    download->unsavedBatches += library ? 1 : 0;
    // Example: with 23 batches, the token is stored after the 10th and 20th, and once more after
    // the 23rd, which is last with three batches unsaved.
    if (download->unsavedBatches >= batchesPerTokenStore || (!batch->moreComing && download->unsavedBatches > 0)) {
        saveChangeToken(download->since);
        download->unsavedBatches = 0;
    }
    // The next batch is asked for only after this one is fully merged and its token taken, so
    // batches never overlap.
    if (batch->moreComing) {
        fetchBatch(sync, download);
        return;
    }
    log("☁️ CloudKit: Zone changes: " + std::to_string(download->records) + " Recording records");
    log("✅ CloudKit: Downloaded " + number(download->converted) + " new recordings");
    // Success here sets isSyncing false, but the full sync goes on to listing and uploads, where
    // each upload sets it true again through begin.
    setLastSyncDate(environment_.clock());
    setSyncStatus(SyncStatus {.value = SyncStatus::success});
    setIsSyncing(false);
    continueAfterDownload(sync, nullptr);
}

void CloudKitSyncManager::failDownload(const std::shared_ptr<FullSync>& sync, const std::shared_ptr<Download>& download,
                                       const std::exception_ptr& failure)
{
    if (download->unsavedBatches > 0) {
        // What came before the failure is in the library: the next download starts after it.
        saveChangeToken(download->since);
        download->unsavedBatches = 0;
    }
    std::string description;
    std::optional<CloudError::Code> code;
    try {
        // Rethrown only to inspect it: a CloudError gives its code, other exceptions give only
        // their text.
        std::rethrow_exception(failure);
    } catch (const CloudError& error) {
        description = error.what();
        code = error.code();
    } catch (const std::exception& error) {
        description = error.what();
    } catch (...) {
        description = "unknown error";
    }
    // An expired token is not a failure. It is removed, after any partial save above, so the next
    // download is full, and this sync goes on to listing and uploads.
    if (code == CloudError::Code::changeTokenExpired) {
        log("⚠️ CloudKit: Change token expired - will do full sync next time");
        saveChangeToken(std::nullopt);
        setSyncStatus(SyncStatus {.value = SyncStatus::success});
        setIsSyncing(false);
        continueAfterDownload(sync, nullptr);
        return;
    }
    // A missing zone or record type is handled the same way: the zone flag is cleared so the next
    // upload starts from an unknown zone, and the sync continues.
    if (code == CloudError::Code::zoneNotFound || code == CloudError::Code::unknownItem) {
        log("☁️ CloudKit: Zone/schema not ready yet - will create on first upload");
        environment_.defaults->setBool(key(zoneCreatedKey), false);
        setSyncStatus(SyncStatus {.value = SyncStatus::success});
        setIsSyncing(false);
        continueAfterDownload(sync, nullptr);
        return;
    }
    log("❌ CloudKit: Download failed: " + description);
    const SyncError error(SyncError::downloadFailed, description);
    setSyncStatus(SyncStatus::failed(error));
    setIsSyncing(false);
    // Any other error ends the whole sync with downloadFailed, and nothing is uploaded.
    continueAfterDownload(sync, std::make_exception_ptr(error));
}

void CloudKitSyncManager::getCloudRecordIDs(std::function<void(std::set<std::string>)> completion)
{
    if (!privateDatabase_) {
        // With no database the answer is an empty set, delivered later.
        later([completion] { completion({}); });
        return;
    }
    const bool knownBefore = zoneKnown();
    runThenPost(worker_, this,
        [store = store_, knownBefore] {
            bool known = knownBefore;
            std::set<std::string> names = store->cloudRecordIDs(known);
            return std::make_pair(std::move(names), known);
        },
        [this, knownBefore, completion](std::pair<std::set<std::string>, bool> answer) {
            rememberZone(knownBefore, answer.second);
            completion(std::move(answer.first));
        });
}

// A full sync is a chain of continuations, each stage starting the next when its answer is back:
//   1. the account:            checkAccountStatus, then continueAfterAccountCheck (not signed in: finish)
//   2. the download:           downloadNewRecordings, then fetchBatch and mergeBatch per batch until no
//                              more come (failDownload on an error), then continueAfterDownload (failed: finish)
//   3. the cloud's record ids: getCloudRecordIDs, then continueAfterListing
//   4. the uploads:            uploadMissing, one local recording the cloud lacks at a time (an unreachable
//                              server: finish)
//   5. the end:                finishFullSync, which answers everyone waiting for this sync
void CloudKitSyncManager::performFullSync(const QList<Recording>& localRecordings, QPointer<RecordingsManager> library,
                                          Completion completion)
{
    // Checked before joining, so without the cloud every caller is answered at once, and an empty
    // error means a skip as well as success.
    if (!cloudKitAvailable_) {
        log("⏭️ CloudKit: Skipping sync - not available");
        later([completion] { completion(nullptr); });
        return;
    }
    // A request made while a sync runs only adds its completion; its own recordings and library
    // are ignored, and it gets the running sync's result.
    if (fullSync_) {
        fullSync_->completions.push_back(std::move(completion));
        return;
    }
    if (!library) {
        later([completion] { completion(nullptr); });
        return;
    }
    log("🔄 CloudKit: Full sync starting with " + number(localRecordings.size()) + " local recordings");
    // Each stage's lambda holds its own copy of this pointer, so the sync stays alive until its
    // chain ends, whatever happens to fullSync_.
    fullSync_ = std::make_shared<FullSync>(FullSync {
        .localRecordings = localRecordings,
        .library = library,
        .folder = library->documentsURL(),
        .completions = {std::move(completion)},
    });
    checkAccountStatus([this, sync = fullSync_](bool available) { continueAfterAccountCheck(sync, available); });
}

void CloudKitSyncManager::continueAfterAccountCheck(const std::shared_ptr<FullSync>& sync, bool available)
{
    // An account that cannot be used finishes the sync with no error.
    if (!available) {
        log("⏭️ CloudKit: Skipping sync - not signed in");
        finishFullSync(sync, nullptr);
        return;
    }
    QSet<QUuid> localIDs;
    for (const Recording& recording : sync->localRecordings) {
        localIDs.insert(recording.id);
    }
    log("☁️ CloudKit: Downloading new recordings...");
    // Once per settings store, the stored token is dropped before this download, so it fetches
    // every record from the start; the flag stops it from happening again.
    if (!environment_.defaults->boolValue(key(fullRescanDoneKey))) {
        log("🔄 CloudKit: Resetting change token for v2 full rescan");
        environment_.defaults->remove(key(changeTokenKey));
        environment_.defaults->setBool(key(fullRescanDoneKey), true);
    }
    downloadNewRecordings(sync, std::move(localIDs));
}

void CloudKitSyncManager::continueAfterDownload(const std::shared_ptr<FullSync>& sync, const std::exception_ptr& error)
{
    if (error) {
        finishFullSync(sync, error);
        return;
    }
    log("☁️ CloudKit: Getting cloud record IDs...");
    getCloudRecordIDs([this, sync](std::set<std::string> names) { continueAfterListing(sync, std::move(names)); });
}

void CloudKitSyncManager::continueAfterListing(const std::shared_ptr<FullSync>& sync, std::set<std::string> cloudNames)
{
    log("☁️ CloudKit: " + number(static_cast<qsizetype>(cloudNames.size()))
        + " records in cloud, checking for new uploads...");
    sync->cloudNames = std::move(cloudNames);
    uploadMissing(sync, 0);
}

void CloudKitSyncManager::uploadMissing(const std::shared_ptr<FullSync>& sync, qsizetype next)
{
    const QList<Recording>& local = sync->localRecordings;
    // Example: local A, B, C with only B in the cloud. Starting at 0, A is uploaded; its
    // completion calls back with 1, the loop skips B, C is uploaded, and 3 ends the sync.
    while (next < local.size() && sync->cloudNames.contains(CloudRecordStore::recordName(local[next].id))) {
        ++next;
    }
    if (next == local.size()) {
        log("✅ CloudKit: Full sync complete (downloaded: " + number(sync->downloaded)
            + ", uploaded: " + number(sync->uploaded) + ")");
        finishFullSync(sync, nullptr);
        return;
    }
    const Recording& recording = local[next];
    // The title is copied now for the log; the captured sync keeps localRecordings alive across
    // the upload.
    uploadRecording(recording, [this, sync, next, title = recording.title.toStdString()](
                                   std::exception_ptr error, UploadOutcome) {
        // A failed upload to a reachable server is logged and passed over; if all the others
        // succeed, the sync still ends with no error.
        if (error) {
            log("⚠️ CloudKit: Upload failed for " + title + ": " + describe(error).toStdString());
        } else {
            ++sync->uploaded;
        }
        if (error && lastUploadUnreachable_) {
            // Every further try would wait for the same unreachable server.
            qsizetype remaining = 0;
            // Counts only the later recordings the cloud lacks, that is, the uploads this early
            // end leaves undone.
            for (qsizetype index = next + 1; index < sync->localRecordings.size(); ++index) {
                remaining += sync->cloudNames.contains(CloudRecordStore::recordName(sync->localRecordings[index].id)) ? 0 : 1;
            }
            if (remaining > 0) {
                log("⏭️ CloudKit: Skipping " + number(remaining) + " remaining uploads - cloud server not reachable");
            }
            // What was not uploaded is tried again by the next sync; this one did not do its work.
            log("❌ CloudKit: Full sync ended early (downloaded: " + number(sync->downloaded)
                + ", uploaded: " + number(sync->uploaded) + ")");
            finishFullSync(sync, error);
            return;
        }
        uploadMissing(sync, next + 1);
    });
}

void CloudKitSyncManager::finishFullSync(const std::shared_ptr<FullSync>& sync, const std::exception_ptr& error)
{
    // Only the sync being finished is cleared, and before the completions run, so a completion
    // that asks for a new sync starts a fresh one instead of joining this one.
    if (fullSync_ == sync) {
        fullSync_.reset();
    }
    // Every waiting completion gets the same error, where null means success.
    for (const Completion& completion : sync->completions) {
        if (completion) {
            completion(error);
        }
    }
}

} // namespace parlino
