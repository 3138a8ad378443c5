/*
 * Keeps the recordings library. `loadRecordings` scans the folder into the list on the calling
 * thread, and `refreshRecordings` scans on a worker using the memory of the last scan. New
 * recordings are saved, entries are edited and deleted, and each change's sidecar goes through
 * `sidecarWriter_`. The constructor counts every `recordingsChanged` in `listGeneration_`, so that
 * a background refresh can tell when its result has gone stale. Transcript edits hand title making
 * to `titleWorkers_` and finish in `finishTitleUpdate` on this object's thread. `generatedTitles_`
 * and `typedTitles_` record which titles this session may replace.
 */
#include "app/library/RecordingsManager.hpp"

#include "app/support/SharedInstance.hpp"

#include "app/library/CloudKitSyncManager.hpp"
#include "app/library/ConsoleLine.hpp"
#include "app/library/FolderScan.hpp"
#include "app/recorder/RecorderText.hpp"
#include "app/recorder/RecordingCoding.hpp"
#include "app/support/RunThenPost.hpp"
#include "platform/audio/AudioFile.hpp"
#include "platform/audio/MP4Duration.hpp"
#include "platform/system/AtomicFileWriter.hpp"
#include "platform/system/FileTimes.hpp"
#include "platform/system/Folders.hpp"

#include <QHash>
#include <QPointer>
#include <QRegularExpression>

#include <algorithm>

namespace parlino {

namespace {

// Names the ids of recordings found without sidecar.
const QUuid orphanNamespace = QUuid::fromString(QStringLiteral("6d1f0a52-3c1e-4f9b-9b0e-2a7c5e8d4b10"));

QString text(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

QString fileName(const std::filesystem::path& path)
{
    return text(path.filename());
}

// The file name's bytes as the path holds them natively, not passed through `QString`, so the id
// made from them does not depend on a text encoding.
QByteArray bytesOf(const std::filesystem::path& path)
{
    const std::string& native = path.native();
    return QByteArray(native.data(), static_cast<qsizetype>(native.size()));
}

// From the container's header where it is an MP4, as the library's files are; decoding only for
// audio in another container under the same extension.
double audioDuration(const std::filesystem::path& audioURL)
{
    if (const std::optional<double> seconds = platform::MP4Duration::read(audioURL)) {
        return *seconds;
    }
    const platform::AudioFile audio(audioURL);
    // For example, a length of 441000 at a sample rate of 44100 gives 10 seconds.
    return static_cast<double>(audio.length()) / audio.processingFormat().sampleRate;
}

const QString voiceMemo = QStringLiteral("Voice Memo");

// What a file named "date_time_Some-title.m4a" is called: the words after the date and time.
QString titleFromFileName(const std::filesystem::path& audioURL)
{
    // For a stem such as "d_t_Team-call_notes" the parts from the third on, joined by spaces with
    // dashes turned to spaces, give "Team call notes". Fewer than three parts leave no title
    // words, so the result is "Voice Memo".
    const QStringList parts = text(audioURL.stem()).split(QLatin1Char('_'));
    if (parts.size() < 3) {
        return voiceMemo;
    }
    return parts.mid(2).join(QLatin1Char(' ')).replace(QLatin1Char('-'), QLatin1Char(' '));
}

bool newerThan(const Recording& a, const Recording& b)
{
    return a.date > b.date;
}

// Stable: recordings of the same date keep their order.
void sortNewestFirst(QList<Recording>& list)
{
    // `newerThan` orders by greater date first.
    std::stable_sort(list.begin(), list.end(), &newerThan);
}

} // namespace

RecordingsManager& RecordingsManager::shared()
{
    return SharedInstance<RecordingsManager>::get();
}

std::filesystem::path RecordingsManager::defaultDocumentsURL()
{
    return platform::Folders::documents() / "Parlino";
}

RecordingsManager::RecordingsManager(const std::filesystem::path& documentsURL, QObject* parent)
    : LibraryService(parent)
    , documentsURL_([&] {
        // Made first, so that its path resolves as it will stay.
        std::error_code error;
        // A folder that cannot be made is not reported here.
        std::filesystem::create_directories(documentsURL, error);
        // For example, "./docs/../Parlino" becomes an absolute path without the dot segments;
        // `folder_` is built from this resolved path.
        return std::filesystem::absolute(documentsURL).lexically_normal();
    }())
    , folder_(documentsURL_)
    , sidecarWriter_(&platform::AtomicFileWriter::writeFile)
{
    // One thread each: title jobs run one after another, and two scans never overlap.
    titleWorkers_.setMaxThreadCount(1);
    loadWorkers_.setMaxThreadCount(1);
    // Raised on every list change, whatever its source, including those from `publish`.
    connect(this, &LibraryService::recordingsChanged, this, [this] { ++listGeneration_; });
    printLine(QStringLiteral("📁 Recordings directory: ") + text(documentsURL_));
}

RecordingsManager::~RecordingsManager()
{
    loadWorkers_.waitForDone();
    titleWorkers_.waitForDone();
}

void RecordingsManager::setTitleGenerator(TitleGenerator generator)
{
    titleGenerator_ = std::move(generator);
}

void RecordingsManager::setSidecarWriter(SidecarWriter writer)
{
    sidecarWriter_ = std::move(writer);
}

void RecordingsManager::setCloudSync(std::shared_ptr<CloudSync> cloudSync)
{
    cloudSync_ = std::move(cloudSync);
}

std::filesystem::path RecordingsManager::documentsURL() const
{
    return documentsURL_;
}

void RecordingsManager::setIsLoading(bool value)
{
    isLoading_ = value;
    // Notifies on every call, even when the value is unchanged.
    emit isLoadingChanged();
}

void RecordingsManager::setError(std::optional<RecordingsError> value)
{
    error_ = std::move(value);
    emit errorChanged();
}

void RecordingsManager::writeSidecar(const Recording& recording) const
{
    // The refusal comes before any bytes are written.
    if (!folder_.holdsAudio(recording.audioURL)) {
        throw RecordingsError(RecordingsError::saveFailed);
    }
    const QByteArray json = encodeRecording(recording);
    // The sidecar's path comes from the audio path, so the sidecar always sits beside its audio.
    sidecarWriter_(LibraryFolder::sidecarURL(recording.audioURL),
                   std::string_view(json.constData(), static_cast<std::size_t>(json.size())));
}

void RecordingsManager::loadRecordings()
{
    setIsLoading(true);
    setError(std::nullopt);
    // Scans without an earlier scan's memory, unlike `refreshRecordings`, and blocks until the
    // scan is done.
    publish(FolderScan::run(documentsURL_, &RecordingsManager::createMetadataForOrphanAudio));
}

void RecordingsManager::refreshRecordings()
{
    // Requests made while a scan runs fold into a single rerun; three calls during one scan cause
    // one more scan, not three.
    if (refreshing_) {
        refreshAgain_ = true;
        return;
    }
    refreshing_ = true;
    refreshAgain_ = false;
    setIsLoading(true);
    // Changes made to the list meanwhile would be lost under the scan's older view of the folder.
    const std::uint64_t generation = listGeneration_;
    runThenPost(
        loadWorkers_, this,
        [folder = documentsURL_, memory = scanMemory_] {
            FolderScan::Outcome outcome = FolderScan::run(folder, &RecordingsManager::createMetadataForOrphanAudio, memory);
            if (!outcome.changed) {
                // Nothing to publish: a large list is let go here rather than on the main thread.
                outcome.recordings = {};
            }
            return outcome;
        },
        [self = QPointer(this), generation](FolderScan::Outcome outcome) {
            if (!self) {
                return;
            }
            self->refreshing_ = false;
            // A stale or superseded result is dropped whole: neither the list nor `scanMemory_`
            // takes anything from it.
            if (self->listGeneration_ != generation || self->refreshAgain_) {
                self->refreshRecordings();
                return;
            }
            // A failure goes to `publish` to set the error; a changed folder publishes both the
            // list and the new memory.
            if (outcome.failure || outcome.changed) {
                self->setError(std::nullopt);
                self->publish(std::move(outcome));
            } else {
                // The memory it replaces goes on the worker too.
                self->loadWorkers_.start([earlier = std::exchange(self->scanMemory_, outcome.memory)] {});
                printLine(QStringLiteral("✅ Loaded %1 recordings").arg(self->recordings().size()));
                // When nothing changed, an earlier error is left as it was.
                self->setIsLoading(false);
            }
        });
}

void RecordingsManager::publish(FolderScan::Outcome outcome)
{
    // On failure the list and `scanMemory_` keep what they held.
    if (outcome.failure) {
        printLine(QStringLiteral("❌ Failed to load recordings: ") + QString::fromStdString(*outcome.failure));
        setError(RecordingsError(RecordingsError::loadFailed));
        setIsLoading(false);
        return;
    }
    // Stored before `setRecordings`, so a refresh started from a `recordingsChanged` handler
    // compares against this scan.
    scanMemory_ = std::move(outcome.memory);
    const QList<Recording>& loaded = outcome.recordings;
    setRecordings(loaded);
    setIsLoading(false);

    printLine(QStringLiteral("✅ Loaded %1 recordings").arg(loaded.size()));
    printLine(QStringLiteral("📋 Recordings:"));
    // Logs at most the first five entries.
    for (qsizetype index = 0; index < std::min<qsizetype>(5, loaded.size()); ++index) {
        printLine(QStringLiteral("  - ") + loaded[index].title + QStringLiteral(" (") + fileName(loaded[index].audioURL)
                  + QStringLiteral(")"));
    }
}

Recording RecordingsManager::createMetadataForOrphanAudio(const std::filesystem::path& audioURL)
{
    // The first two underscore-separated parts are taken as the date and time, as
    // `parseRecordingDate` expects them.
    const QStringList parts = text(audioURL.stem()).split(QLatin1Char('_'));

    // The birth time names the file together with its name, and is its date when the name has none.
    const auto created = platform::FileTimes::creationDate(audioURL);
    const auto createdMilliseconds
        = std::chrono::duration_cast<std::chrono::milliseconds>(created.time_since_epoch()).count();
    std::optional<QDateTime> date;
    // A name with fewer than two parts, or whose parts do not match the form, falls back to the
    // birth time.
    if (parts.size() >= 2) {
        date = parseRecordingDate(parts[0] + QLatin1Char('_') + parts[1]);
    }
    if (!date) {
        date = QDateTime::fromMSecsSinceEpoch(createdMilliseconds);
    }

    const QString title = titleFromFileName(audioURL);

    Recording recording;
    const auto birthNanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(created.time_since_epoch()).count();
    // The id is made from the name's bytes, a newline, and the birth time in nanoseconds. The same
    // file keeps its id across loads, while a renamed or recreated file gets a new one.
    recording.id = QUuid::createUuidV5(orphanNamespace, bytesOf(audioURL.filename()) + '\n' + QByteArray::number(birthNanoseconds));
    recording.audioURL = audioURL;
    recording.title = title;
    // This may throw from the audio layer, and then no record is made.
    recording.duration = audioDuration(audioURL);
    recording.date = *date;
    // Suggested from the title alone, since an orphan has no transcript.
    recording.category = RecordingCategory::suggestedCategory(QString(), title);
    return recording;
}

std::optional<QDateTime> RecordingsManager::parseRecordingDate(const QString& text)
{
    // The pattern fixes the exact layout of digits. `fromString` then rejects values that fit the
    // layout but not the calendar or clock, such as month 13 or hour 25.
    static const QRegularExpression form(QStringLiteral(R"(^\d{4}-\d{2}-\d{2}_\d{4}$)"));
    if (!form.match(text).hasMatch()) {
        return std::nullopt;
    }
    const QDateTime date = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd_HHmm"));
    if (!date.isValid()) {
        return std::nullopt;
    }
    return date;
}

Recording RecordingsManager::saveRecording(const RecordingResult& result)
{
    // Both checks come before anything is made or written.
    if (!result.audioURL || !folder_.holdsAudio(*result.audioURL)) {
        throw RecordingsError(RecordingsError::invalidAudioFile);
    }
    Recording recording;
    recording.id = QUuid::createUuid();
    recording.audioURL = *result.audioURL;
    // A duration of zero or less in the result means it is read from the file instead.
    recording.duration = result.duration > 0 ? result.duration : audioDuration(*result.audioURL);
    recording.title = result.generatedTitle.value_or(voiceMemo);
    recording.transcription = result.transcription;
    // The date is the save time, not the file's time.
    recording.date = QDateTime::currentDateTime();
    recording.category = RecordingCategory::suggestedCategory(recording.transcription, recording.title);

    // Written before the list changes, so a failed write throws and leaves the list untouched.
    writeSidecar(recording);
    // Even the "Voice Memo" fallback counts as generated, so a later transcript edit may replace
    // it.
    generatedTitles_.insert(recording.id);

    QList<Recording> list = recordings();
    // Prepended rather than sorted in, since its date is the current time.
    list.prepend(recording);
    setRecordings(std::move(list));
    setLatestSavedRecordingID(recording.id);
    printLine(QStringLiteral("✅ Saved recording: ") + recording.title);

    if (cloudSync_) {
        const QString title = recording.title;
        // The upload's result is only logged, and the callback keeps a copy of the title, not the
        // recording.
        cloudSync_->uploadRecording(recording, [title](std::exception_ptr error, CloudSync::UploadOutcome outcome) {
            if (error) {
                printLine(QStringLiteral("⚠️ CloudKit upload failed: ") + describe(error));
            } else if (outcome == CloudSync::UploadOutcome::uploaded) {
                printLine(QStringLiteral("☁️ Uploaded to iCloud: ") + title);
            }
        });
    }
    return recording;
}

void RecordingsManager::deleteRecording(const Recording& given)
{
    // A copy: the caller's may be the list's own entry, which goes below.
    const Recording recording = given;
    // Checked before any file is removed.
    if (!folder_.holdsAudio(recording.audioURL)) {
        throw RecordingsError(RecordingsError::deleteFailed);
    }
    // Audio that is already gone leaves only the sidecar and the entry to remove.
    for (const std::filesystem::path& file : {recording.audioURL, LibraryFolder::sidecarURL(recording.audioURL)}) {
        std::error_code error;
        std::filesystem::remove(file, error);
        if (error) {
            // A failure throws before the list changes, so the entry stays listed even if its
            // audio was removed first.
            throw std::filesystem::filesystem_error("Cannot delete the file", file, error);
        }
    }
    QList<Recording> list = recordings();
    // Every entry with the id goes, not only the first.
    list.removeIf([&](const Recording& entry) { return entry.id == recording.id; });
    generatedTitles_.remove(recording.id);
    typedTitles_.remove(recording.id);
    setRecordings(std::move(list));
    printLine(QStringLiteral("🗑️ Deleted: ") + recording.title);
}

void RecordingsManager::updateCategory(const Recording& given, RecordingCategory category)
{
    const Recording recording = given;
    // `editEntry` throws when the sidecar cannot be written, so this log line appears only after a
    // saved edit. An unknown id logs nothing.
    if (editEntry(recording.id, [&](Recording& entry) { entry.category = category; })) {
        printLine(QStringLiteral("📝 Updated category: ") + recording.title + QStringLiteral(" → ") + category.rawValue());
    }
}

void RecordingsManager::updateTitle(const Recording& recording, const QString& givenTitle)
{
    // Copies: the caller's may be the list's own entry, which the edit replaces.
    const QUuid id = recording.id;
    const QString title = givenTitle;
    if (editEntry(id, [&](Recording& entry) { entry.title = title; })) {
        generatedTitles_.remove(id);
        // A typed title then wins over any title made later from a transcript (see
        // `titleIsGenerated`).
        typedTitles_.insert(id);
        printLine(QStringLiteral("📝 Updated title: ") + title);
    }
}

bool RecordingsManager::editEntry(QUuid id, const std::function<void(Recording&)>& edit)
{
    // The entry is found by id, since a caller's row can be out of date.
    const std::optional<qsizetype> index = indexOf(id);
    if (!index) {
        return false;
    }
    QList<Recording> list = recordings();
    const Recording original = list[*index];
    edit(list[*index]);
    const Recording changed = list[*index];
    // Published before the write, so the screens show the edit at once.
    setRecordings(list);
    try {
        writeSidecar(changed);
    } catch (...) {
        // What the screens show must be what the next launch finds.
        if (const std::optional<qsizetype> at = indexOf(id)) {
            QList<Recording> current = recordings();
            // Only this entry is put back; any other changes are kept.
            current[*at] = original;
            setRecordings(std::move(current));
        }
        throw;
    }
    return true;
}

void RecordingsManager::updateTranscription(const Recording& given, const QString& givenTranscription)
{
    const Recording recording = given;
    const QString transcription = givenTranscription;
    const std::optional<qsizetype> index = indexOf(recording.id);
    // For an unknown id nothing is started, and `titleUpdateFinished` is not emitted.
    if (!index) {
        printLine(QStringLiteral("⚠️ Recording not found in list: ")
                  + recording.id.toString(QUuid::WithoutBraces).toUpper());
        return;
    }
    QList<Recording> list = recordings();
    // The old transcript is kept so `titleIsGenerated` can tell whether the current title was made
    // from it.
    const QString previous = list[*index].transcription;
    printLine(QStringLiteral("📝 Updating transcription at index %1").arg(*index));
    printLine(QStringLiteral("   Old: ") + characterPrefix(previous, 50) + QStringLiteral("..."));
    printLine(QStringLiteral("   New: ") + characterPrefix(transcription, 50) + QStringLiteral("..."));
    list[*index].transcription = transcription;
    // The sidecar is not written here; `finishTitleUpdate` writes it once the title work returns.
    setRecordings(std::move(list));

    // The pool is waited for before this object goes, so the posted result never outlives it
    // unnoticed: Qt drops events for an object that is gone.
    runThenPost(
        titleWorkers_, this,
        [transcription, previous, generator = titleGenerator_] {
            const auto titleOf = [&](const QString& transcript) {
                try {
                    // With no generator, or one that throws, the result is an empty title, which
                    // keeps the old one.
                    return generator ? generator(transcript) : QString();
                } catch (...) {
                    return QString();
                }
            };
            QString title = titleOf(transcription);
            // What an earlier re-titling would have made of the old transcript.
            QString previousTitle = previous.isEmpty() ? QString() : titleOf(previous);
            return std::make_pair(std::move(title), std::move(previousTitle));
        },
        [this, id = recording.id, transcription](std::pair<QString, QString> titles) {
            finishTitleUpdate(id, transcription, titles.first, titles.second);
        });
}

bool RecordingsManager::titleIsGenerated(const Recording& entry, const QString& titleOfPreviousTranscript) const
{
    // A typed title is never replaced. A title made in this session always may be. Otherwise the
    // title must match what the program would have made: "Voice Memo", the title from the file's
    // name, or the title of the old transcript.
    if (typedTitles_.contains(entry.id)) {
        return false;
    }
    if (generatedTitles_.contains(entry.id)) {
        return true;
    }
    return entry.title == voiceMemo || entry.title == titleFromFileName(entry.audioURL)
        || (!titleOfPreviousTranscript.isEmpty() && entry.title == titleOfPreviousTranscript);
}

void RecordingsManager::finishTitleUpdate(
    const QUuid& id, const QString& transcription, const QString& title, const QString& titleOfPreviousTranscript)
{
    printLine(QStringLiteral("🏷️ Generated new title: ") + title);
    const std::optional<qsizetype> index = indexOf(id);
    if (!index) {
        printLine(QStringLiteral("⚠️ Recording was deleted before title update completed"));
        emit titleUpdateFinished(id);
        return;
    }
    QList<Recording> list = recordings();
    // An empty title changes neither the title nor the marks, but the sidecar below is still
    // written with the new transcript.
    if (!title.isEmpty()) {
        if (titleIsGenerated(list[*index], titleOfPreviousTranscript)) {
            list[*index].title = title;
            generatedTitles_.insert(id);
            printLine(QStringLiteral("✅ Title updated to: ") + title);
        } else {
            printLine(QStringLiteral("   Title kept (typed by the user): ") + list[*index].title);
        }
    }
    const Recording changed = list[*index];
    setRecordings(std::move(list));
    try {
        // Unlike `editEntry`, a failed write is only logged; the list keeps the new transcript and
        // title.
        writeSidecar(changed);
        printLine(QStringLiteral("💾 Metadata saved successfully"));
    } catch (const std::exception& failure) {
        printLine(QStringLiteral("❌ Failed to save metadata: ") + describe(failure));
    }
    printLine(QStringLiteral("📝 Update complete! Transcription: %1 chars, Title: ").arg(characterCount(transcription)) + title);
    // Emitted on every path that reaches a known or deleted recording, so waiters are always
    // released.
    emit titleUpdateFinished(id);
}

void RecordingsManager::syncWithCloud(Completion completion)
{
    printLine(QStringLiteral("🔄 Starting CloudKit sync..."));
    // The completion runs whether or not the sync failed; the signal is sent only while the
    // manager still exists.
    const auto finish = [self = QPointer(this), completion](std::exception_ptr error) {
        if (error) {
            const QString reason = describe(error);
            printLine(QStringLiteral("⚠️ CloudKit sync failed: ") + reason);
            if (self) {
                emit self->syncFailed(reason);
            }
        } else {
            printLine(QStringLiteral("✅ CloudKit sync complete"));
        }
        if (completion) {
            completion();
        }
    };
    if (!cloudSync_) {
        // Without a cloud sync it finishes with no error, through `postTo` rather than within this
        // call.
        postTo(this, [finish] { finish(nullptr); });
        return;
    }
    cloudSync_->performFullSync(recordings(), QPointer<RecordingsManager>(this), finish);
}

bool RecordingsManager::canSyncWithCloud() const
{
    return cloudSync_ && cloudSync_->isAvailable();
}

bool RecordingsManager::appendDownloadedRecording(const Recording& given, DownloadedSidecar sidecar)
{
    const Recording recording = given;
    // Both refusals come before anything changes.
    if (!folder_.holdsAudio(recording.audioURL) || indexOf(recording.id)) {
        return false;
    }
    QList<Recording> list = recordings();
    list.append(recording);
    // Appended at the end, not in date order. `sortRecordingsNewestFirst` restores the order when
    // needed.
    setRecordings(std::move(list));
    if (sidecar == DownloadedSidecar::toWrite) {
        try {
            writeSidecar(recording);
        } catch (const std::exception&) {
        }
    }
    return true;
}

QList<Recording> RecordingsManager::appendDownloadedRecordings(const std::vector<DownloadedRecording>& downloaded)
{
    QList<Recording> added;
    QSet<QUuid> addedIDs;
    for (const DownloadedRecording& entry : downloaded) {
        const Recording& recording = entry.recording;
        // Skips audio outside the folder, ids already listed, and repeats within this batch; of
        // several with one id, the first wins.
        if (!folder_.holdsAudio(recording.audioURL) || indexOf(recording.id) || addedIDs.contains(recording.id)) {
            continue;
        }
        addedIDs.insert(recording.id);
        added.append(recording);
        // Sidecars are written before the list changes.
        if (entry.sidecar == DownloadedSidecar::toWrite) {
            try {
                writeSidecar(recording);
            } catch (const std::exception&) {
            }
        }
    }
    if (added.isEmpty()) {
        return added;
    }
    // `added` keeps the given order for the return value; only `incoming` is sorted.
    QList<Recording> incoming = added;
    sortNewestFirst(incoming);
    // Moved, not copied, and compared only where each newcomer goes: a slice costs little more
    // than moving the list once, however long it is.
    QList<Recording> listed = takeRecordings();
    QList<Recording> list;
    list.reserve(listed.size() + incoming.size());
    auto from = listed.begin();
    for (Recording& recording : incoming) {
        // After the listed recordings of its date, where a stable sort after appending puts it.
        const auto to = std::upper_bound(from, listed.end(), recording, &newerThan);
        std::move(from, to, std::back_inserter(list));
        list.append(std::move(recording));
        from = to;
    }
    // The listed entries older than the last newcomer follow it.
    std::move(from, listed.end(), std::back_inserter(list));
    setRecordings(std::move(list));
    return added;
}

void RecordingsManager::sortRecordingsNewestFirst()
{
    // Equal dates side by side count as sorted, since `newerThan` is strict.
    if (std::is_sorted(recordings().begin(), recordings().end(), &newerThan)) {
        return;
    }
    QList<Recording> list = recordings();
    sortNewestFirst(list);
    setRecordings(std::move(list));
}

} // namespace parlino
