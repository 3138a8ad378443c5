/*
 * Moves recordings between the local library and one zone of a cloud database. An upload turns a
 * recording into a record named by its upper-case UUID, attaches a temporary copy of its audio,
 * and falls back to the fields alone when the failure text reports an exceeded quota. A download
 * reads zone changes one batch at a time and turns each valid record into a Recording, writing its
 * sidecar and then its audio (or an empty placeholder) into the given folder. Callers keep a
 * `zoneKnown` flag and pass it to every call, so zone creation is attempted until it succeeds
 * once. Record names double as file names, so `recordingID` accepts only the plain UUID form.
 */
#include "app/library/CloudRecordStore.hpp"

#include "app/library/ConsoleLine.hpp"
#include "app/library/LibraryFolder.hpp"
#include "app/library/SyncError.hpp"
#include "app/recorder/RecordingCoding.hpp"
#include "platform/cloud/CloudError.hpp"
#include "platform/system/AtomicFileWriter.hpp"

#include <chrono>
#include <cmath>

namespace parlino {

namespace {

using platform::cloud::Asset;
using platform::cloud::CloudError;
using platform::cloud::Database;
using platform::cloud::Record;
using platform::cloud::RecordZone;
using platform::cloud::ServerChangeToken;

// Stores the date at millisecond precision, counted from the epoch.
Record::Date recordDate(const QDateTime& date)
{
    return Record::Date(std::chrono::milliseconds(date.toMSecsSinceEpoch()));
}

QDateTime dateOf(const Record::Date& date)
{
    // Floor, not truncation, so times before the epoch round to the earlier millisecond: -1.5 ms
    // becomes -2 ms, not -1.
    const auto milliseconds = std::chrono::floor<std::chrono::milliseconds>(date.time_since_epoch());
    return QDateTime::fromMSecsSinceEpoch(milliseconds.count(), Qt::UTC);
}

// Failures are sorted by their message text, so this is a plain substring test.
bool contains(const std::string& text, const char* part)
{
    return text.find(part) != std::string::npos;
}

// A private copy of the audio made for one upload, removed when the upload is over.
class TemporaryAudioCopy {
public:
    // A path whose existence cannot be checked counts as missing and fails the upload before any
    // copy is made.
    TemporaryAudioCopy(const std::filesystem::path& audioURL, const CloudScratchFiles& scratch)
    {
        std::error_code error;
        if (!std::filesystem::exists(audioURL, error)) {
            throw SyncError(SyncError::assetUploadFailed);
        }
        path_ = scratch.copyForUpload(audioURL);
    }
    // Removal errors are ignored, so the copy is dropped whether the save returned or threw.
    ~TemporaryAudioCopy()
    {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    // Not copyable, so only one object ever removes the file.
    TemporaryAudioCopy(const TemporaryAudioCopy&) = delete;
    TemporaryAudioCopy& operator=(const TemporaryAudioCopy&) = delete;

    // The asset refers to the copy's path, so the copy must outlive the save that sends it.
    Asset asset() const { return Asset(path_); }

private:
    std::filesystem::path path_;
};

// What lies at a recording's audio path: an empty file stands in for audio still to come.
enum class AudioInPlace { none, placeholder, complete };

// symlink_status judges a link itself rather than its target. Only an empty regular file is a
// placeholder; a non-empty file, a link or a directory all count as complete.
AudioInPlace audioAt(const std::filesystem::path& destination)
{
    std::error_code error;
    const auto status = std::filesystem::symlink_status(destination, error);
    if (error || status.type() == std::filesystem::file_type::not_found) {
        return AudioInPlace::none;
    }
    if (status.type() == std::filesystem::file_type::regular && std::filesystem::file_size(destination, error) == 0
        && !error) {
        return AudioInPlace::placeholder;
    }
    return AudioInPlace::complete;
}

// An asset whose file URL is empty is treated as no asset at all.
const Asset* audioAssetOf(const Record& record)
{
    const Asset* asset = record.get<Asset>("audioAsset");
    return asset && !asset->fileURL().empty() ? asset : nullptr;
}

std::filesystem::path audioDestination(const std::filesystem::path& folder, const QUuid& id)
{
    // The file name is the record name plus ".m4a", so a recording's audio path follows from its
    // id alone.
    return folder / (CloudRecordStore::recordName(id) + ".m4a");
}

// Puts a fetched asset's file at `destination`: renamed there when it can be, else copied.
void placeAsset(const Asset& asset, const std::filesystem::path& destination)
{
    // When the rename fails, the file is copied atomically instead and the asset's own file is
    // left where it was.
    if (!asset.moveFile(destination)) {
        platform::AtomicFileWriter::copyFile(asset.fileURL(), destination);
    }
}

bool isUnreachable(CloudError::Code code)
{
    // These three codes set `serverUnreachable` in a failed upload; any other failure leaves it
    // false.
    return code == CloudError::Code::networkUnavailable || code == CloudError::Code::networkFailure
        || code == CloudError::Code::serviceUnavailable;
}

// Fetches every change since `since`, batch after batch, handing each record to `take`; returns
// where the last batch ended.
template <typename Take>
ServerChangeToken fetchAllChanges(const Database& database, const RecordZone::ID& zoneID,
                                  std::optional<ServerChangeToken> since, const Database::DesiredKeys& desiredKeys,
                                  Take&& take)
{
    // Each batch's token becomes the next request's start, until a batch says nothing more is
    // coming. Errors propagate to the caller.
    while (true) {
        auto changes = database.recordZoneChanges(zoneID, since, desiredKeys);
        for (Record& record : changes.modifications) {
            take(std::move(record));
        }
        if (!changes.moreComing) {
            return changes.changeToken;
        }
        since = changes.changeToken;
    }
}

} // namespace

CloudRecordStore::CloudRecordStore(Setup setup)
    : setup_(std::move(setup))
{
}

std::optional<QUuid> CloudRecordStore::recordingID(const std::string& recordName)
{
    // 36 characters is the hyphenated form without braces, so braced and hyphen-less forms are
    // rejected before parsing.
    constexpr std::size_t uuidLength = 36;
    if (recordName.size() != uuidLength) {
        return std::nullopt;
    }
    const QString text = QString::fromStdString(recordName);
    const QUuid id = QUuid::fromString(text);
    // fromString also takes other forms; only the plain one names a file.
    if (id.isNull() || id.toString(QUuid::WithoutBraces).compare(text, Qt::CaseInsensitive) != 0) {
        return std::nullopt;
    }
    return id;
}

std::string CloudRecordStore::recordName(const QUuid& id)
{
    // Always upper-case, so the same id always gives the same record name and file name.
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

void CloudRecordStore::createZoneIfNeeded(bool& zoneKnown) const
{
    // A zone already known costs no request.
    if (zoneKnown) {
        return;
    }
    setup_.log("☁️ CloudKit: Creating custom zone '" + setup_.zoneID.zoneName + "'...");
    try {
        // On success or "already exists" the flag is set; any other failure is logged and
        // rethrown, leaving the flag false so the next call tries again.
        setup_.database.save(RecordZone(setup_.zoneID));
        zoneKnown = true;
        setup_.log("✅ CloudKit: Zone created successfully");
    } catch (const std::exception& error) {
        const auto* cloudError = dynamic_cast<const CloudError*>(&error);
        // A server-record-changed code, or a message saying the zone already exists, both mean it
        // is there.
        if ((cloudError && cloudError->code() == CloudError::Code::serverRecordChanged)
            || contains(error.what(), "already exists")) {
            zoneKnown = true;
            setup_.log("☁️ CloudKit: Zone already exists (OK)");
            return;
        }
        setup_.log(std::string("❌ CloudKit: Failed to create zone: ") + error.what());
        throw;
    }
}

Record CloudRecordStore::makeCKRecord(const Recording& recording) const
{
    // Stamps the record with this device's ID and the setup clock's current time.
    return makeCKRecord(recording, setup_.zoneID, setup_.recordType, setup_.deviceID, setup_.clock());
}

Record CloudRecordStore::makeCKRecord(const Recording& recording, const RecordZone::ID& zoneID,
                                      const std::string& recordType, const QString& deviceID,
                                      const QDateTime& modifiedAt)
{
    // The record ID is derived from the recording's id, so saving the same recording again targets
    // the same record.
    Record record(recordType, Record::ID {recordName(recording.id), zoneID});
    record.set("title", recording.title.toStdString());
    record.set("transcription", recording.transcription.toStdString());
    record.set("duration", recording.duration);
    record.set("date", recordDate(recording.date));
    record.set("category", recording.category.rawValue().toStdString());
    record.set("deviceID", deviceID.toStdString());
    record.set("modifiedAt", recordDate(modifiedAt));
    return record;
}

CloudRecordStore::Upload CloudRecordStore::uploadRecording(const Recording& recording, bool& zoneKnown) const
{
    // Any exception from zone creation, record building, the audio copy or the save ends up as
    // `description`; what follows sorts the failure by that text alone.
    const std::string title = recording.title.toStdString();
    std::string description;
    bool unreachable = false;
    try {
        createZoneIfNeeded(zoneKnown);
        Record record = makeCKRecord(recording);
        // The copy is made only after the record is built, and is removed when the try block ends,
        // after the save.
        const TemporaryAudioCopy audio(recording.audioURL, setup_.scratch);
        record.set("audioAsset", audio.asset());
        const Record saved = setup_.database.save(record);
        setup_.log("✅ Uploaded: " + saved.recordID().recordName);
        return {.result = UploadResult::saved};
    } catch (const CloudError& error) {
        description = error.what();
        unreachable = isUnreachable(error.code());
    } catch (...) {
        description = describe(std::current_exception()).toStdString();
    }

    // A record that already exists on the server counts as a separate outcome, not as a failure.
    if (contains(description, "already exists") || contains(description, "serverRecordChanged")) {
        setup_.log("☁️ CloudKit: Already in cloud: " + title);
        return {.result = UploadResult::alreadyInCloud};
    }
    // Any failure that is not about the quota is returned as is, with the unreachable flag from
    // its error code.
    if (!contains(description, "Quota exceeded") && !contains(description, "quotaExceeded")) {
        setup_.log("❌ Upload failed for " + title + ": " + description);
        return {.result = UploadResult::failed, .failureDescription = description, .serverUnreachable = unreachable};
    }

    setup_.log("⚠️ CloudKit: Quota exceeded for " + title + ", uploading metadata only...");
    try {
        // A fresh record carries no audio asset, so only the fields are sent.
        const Record saved = setup_.database.save(makeCKRecord(recording));
        setup_.log("✅ Uploaded metadata (no audio): " + saved.recordID().recordName);
        return {.result = UploadResult::savedWithoutAudio};
    } catch (const CloudError& error) {
        setup_.log("❌ Even metadata upload failed for " + title + ": " + error.what());
        // Only a cloud error from the retry can change the unreachable flag; any other retry
        // failure keeps the first attempt's value.
        unreachable = isUnreachable(error.code());
    } catch (...) {
        setup_.log("❌ Even metadata upload failed for " + title + ": " + describe(std::current_exception()).toStdString());
    }
    // The quota is what the user must know about, not the retry's own failure.
    return {.result = UploadResult::failed, .failureDescription = description, .serverUnreachable = unreachable};
}

CloudRecordStore::DownloadBatch CloudRecordStore::downloadBatch(const std::optional<ServerChangeToken>& since,
                                                                QSet<QUuid>& taken, const std::filesystem::path& folder,
                                                                bool& zoneKnown) const
{
    // Fetches one batch. The caller feeds `changeToken` back as `since` while `moreComing` is
    // true, and keeps `taken` across batches.
    createZoneIfNeeded(zoneKnown);
    platform::cloud::RecordZoneChanges changes = setup_.database.recordZoneChanges(setup_.zoneID, since);
    DownloadBatch batch {.changeToken = changes.changeToken, .moreComing = changes.moreComing};
    for (const platform::cloud::SkippedAsset& skipped : changes.skippedAssets) {
        // Sizes use two units: bytes are divided by 1,000,000 with truncation, while the limit is
        // shifted by 20 bits, so 1,500,000 bytes show as "1 MB" next to a limit in MiB.
        setup_.log("⚠️ CloudKit: Skipping audio of " + skipped.recordID.recordName + " - "
                   + std::to_string(skipped.bytes / 1'000'000) + " MB is over the "
                   + std::to_string(setup_.database.maxAssetBytes() >> 20) + " MiB limit");
    }
    // Each record's asset goes into the library (or away) before the next one's, and the answer's
    // cached files are gone when it is.
    for (Record& record : changes.modifications) {
        // Records of other types are skipped without being counted.
        if (record.recordType() != setup_.recordType) {
            continue;
        }
        // Counts duplicates and invalid records too, so `recordCount` can exceed the number of
        // recordings returned.
        ++batch.recordCount;
        const Record current = std::move(record);
        const std::optional<QUuid> id = recordingID(current.recordID().recordName);
        // Ids taken so far, so that two names of one UUID never make two recordings.
        if (id && taken.contains(*id)) {
            // Audio that was missing when the recording came down arrives with a later copy of it.
            const std::filesystem::path destination = audioDestination(folder, *id);
            const Asset* asset = audioAssetOf(current);
            // Only a placeholder is replaced; finished audio stays, and a missing file is not
            // created here.
            if (asset && audioAt(destination) == AudioInPlace::placeholder) {
                placeAsset(*asset, destination);
            }
            continue;
        }
        // An invalid record yields nothing and its id is not taken, so a later valid copy can
        // still be accepted.
        std::optional<DownloadedRecording> recording = recordingFromCKRecord(current, folder);
        if (recording) {
            taken.insert(recording->recording.id);
            batch.recordings.push_back(std::move(*recording));
        }
    }
    return batch;
}

std::set<std::string> CloudRecordStore::cloudRecordIDs(bool& zoneKnown) const
{
    std::set<std::string> names;
    try {
        // Lists the whole zone, starting with no token.
        createZoneIfNeeded(zoneKnown);
        // Names and types are all the listing needs; the assets stay on the server.
        fetchAllChanges(setup_.database, setup_.zoneID, std::nullopt, std::vector<std::string> {}, [&](Record&& record) {
            if (record.recordType() == setup_.recordType) {
                names.insert(record.recordID().recordName);
            }
        });
    } catch (const std::exception& error) {
        // Any failure is logged and yields an empty set, so an empty answer can mean either no
        // records or a failed listing.
        setup_.log(std::string("⚠️ CloudKit: getCloudRecordIDs failed: ") + error.what());
        return {};
    }
    return names;
}

std::optional<CloudRecordStore::DownloadedRecording> CloudRecordStore::recordingFromCKRecord(const Record& record,
                                                                 const std::filesystem::path& folder) const
{
    const std::string& name = record.recordID().recordName;
    const auto* title = record.get<std::string>("title");
    const auto* transcription = record.get<std::string>("transcription");
    const auto* duration = record.get<double>("duration");
    const auto* date = record.get<Record::Date>("date");
    const auto* categoryText = record.get<std::string>("category");
    // An unknown category string fails validation just like a missing one.
    const auto category = categoryText ? RecordingCategory::fromRawValue(QString::fromStdString(*categoryText))
                                       : std::nullopt;
    // The name becomes a file name, so it must be nothing but a UUID.
    const std::optional<QUuid> id = recordingID(name);
    // Every field must be present and the duration finite and non-negative: a NaN or -1 duration
    // rejects the record.
    if (!title || !transcription || !duration || !std::isfinite(*duration) || *duration < 0 || !date || !category
        || !id) {
        setup_.log("❌ Invalid record format: " + name);
        return std::nullopt;
    }

    Recording recording;
    recording.id = *id;
    recording.audioURL = audioDestination(folder, *id);
    recording.title = QString::fromStdString(*title);
    recording.transcription = QString::fromStdString(*transcription);
    recording.duration = *duration;
    recording.date = dateOf(*date);
    recording.category = *category;

    // The sidecar goes first: a library load in between then never takes the audio for a file
    // without sidecar and gives it a new id.
    bool sidecarWritten = true;
    // A failed sidecar write does not stop the download; it is reported through `sidecarWritten`.
    try {
        const QByteArray json = encodeRecording(recording);
        platform::AtomicFileWriter::writeFile(LibraryFolder::sidecarURL(recording.audioURL),
                                              std::string_view(json.constData(), static_cast<std::size_t>(json.size())));
    } catch (const std::exception&) {
        sidecarWritten = false;
    }

    // With an asset, the audio is placed unless finished audio is already there, so a placeholder
    // gets overwritten. Without one, an empty placeholder is written only when nothing is at the
    // path yet.
    const AudioInPlace inPlace = audioAt(recording.audioURL);
    if (const Asset* asset = audioAssetOf(record)) {
        if (inPlace != AudioInPlace::complete) {
            placeAsset(*asset, recording.audioURL);
        }
    } else if (inPlace == AudioInPlace::none) {
        platform::AtomicFileWriter::writeFile(recording.audioURL, {});
        setup_.log("⚠️ CloudKit: No audio for " + *title + " (metadata only)");
    }
    return DownloadedRecording {.recording = std::move(recording), .sidecarWritten = sidecarWritten};
}

} // namespace parlino
