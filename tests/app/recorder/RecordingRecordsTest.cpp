/*
 * Tests the recording record, its JSON sidecar coding and the recorder service's published state.
 * The coding tests encode one sample recording to an exact JSON string and decode it back, then
 * feed hand-written JSON to see which inputs decodeRecording accepts and which make it throw
 * RecordingDecodingError. The record test checks equality, the category list and keyword
 * suggestion. The service test builds a recorder over a settings file in a temporary folder and
 * counts its change signals with QSignalSpy.
 */
#include "app/recorder/RecorderFakes.hpp"
#include "app/recorder/RecorderService.hpp"
#include "app/recorder/Recording.hpp"
#include "app/recorder/RecordingCoding.hpp"

#include "support/TemporaryDirectory.hpp"

#include <QSet>
#include <QSignalSpy>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace parlino;

namespace {
// Fills each field with something encoding must handle: a path with a space and a non-ASCII
// letter, a title with quotes and a slash, a transcription with newline, tab and backslash, and a
// date carrying 750 milliseconds.
Recording sampleRecording()
{
    Recording recording;
    recording.id = QUuid::fromString(QStringLiteral("8f14e45f-ceea-467f-a0e6-d1b2c3d4e5f6"));
    recording.audioURL = "/home/eva/Documents/Parlino/2025-01-31_1430_Porada tímu.m4a";
    recording.title = QStringLiteral("Porada tímu: \"Q3\"/Q4");
    recording.transcription = QStringLiteral("Line one\nline two\ttab \\ end");
    recording.duration = 12.5;
    recording.date = QDateTime(QDate(2025, 1, 31), QTime(14, 30, 0, 750), Qt::UTC);
    recording.category = RecordingCategory::meeting;
    return recording;
}
} // namespace

TEST(RecordingCoding, WritesTheSidecarFormAndReadsItBack)
{
    const Recording recording = sampleRecording();
    const QByteArray json = encodeRecording(recording);
    // The expected text fixes key order and escaping. Slashes come out as \/, the id is
    // upper-cased, and the path becomes a file URL with the space as %20 and í as %C3%AD. Unset
    // optional keys are left out entirely.
    EXPECT_EQ(json.toStdString(),
        R"({"id":"8F14E45F-CEEA-467F-A0E6-D1B2C3D4E5F6",)"
        R"("audioURL":"file:\/\/\/home\/eva\/Documents\/Parlino\/2025-01-31_1430_Porada%20t%C3%ADmu.m4a",)"
        R"("title":"Porada tímu: \"Q3\"\/Q4","transcription":"Line one\nline two\ttab \\ end",)"
        R"("duration":12.5,"date":"2025-01-31T14:30:00Z","category":"Meeting"})");

    const Recording read = decodeRecording(json);
    EXPECT_EQ(read.id, recording.id);
    EXPECT_EQ(read.audioURL, recording.audioURL);
    EXPECT_EQ(read.title, recording.title);
    EXPECT_EQ(read.transcription, recording.transcription);
    EXPECT_DOUBLE_EQ(read.duration, 12.5);
    // The fraction of a second does not pass through a sidecar.
    EXPECT_EQ(read.date, QDateTime(QDate(2025, 1, 31), QTime(14, 30, 0), Qt::UTC));
    EXPECT_EQ(read.category, RecordingCategory::meeting);
    // Optional keys absent from the JSON read back as empty optionals.
    EXPECT_FALSE(read.cloudKitRecordID || read.syncedAt || read.deviceID);

    Recording withOptionals = recording;
    withOptionals.cloudKitRecordID = QStringLiteral("rec");
    withOptionals.syncedAt = recording.date;
    withOptionals.deviceID = QStringLiteral("dev");
    const QByteArray full = encodeRecording(withOptionals);
    // Set optionals follow category, in the order cloudKitRecordID, syncedAt, deviceID. syncedAt
    // uses the same second-precision form as date.
    EXPECT_TRUE(full.endsWith(R"("category":"Meeting","cloudKitRecordID":"rec","syncedAt":"2025-01-31T14:30:00Z","deviceID":"dev"})"));
    const Recording readFull = decodeRecording(full);
    EXPECT_EQ(readFull.deviceID, QStringLiteral("dev"));
    // syncedAt loses its milliseconds too, so it equals the truncated date read above, not
    // recording.date.
    EXPECT_EQ(readFull.syncedAt, read.date);

    // Extra leading slashes would turn into a URL host; the file they name reads back instead.
    const std::vector<std::pair<std::string, std::string>> slashed {
        {"//", "/"}, {"///srv/a.m4a", "/srv/a.m4a"}, {"//srv/a.m4a", "/srv/a.m4a"}};
    // Even a bare "//" must come back as the root "/".
    for (const auto& [written, expected] : slashed) {
        Recording withSlashes = recording;
        withSlashes.audioURL = written;
        EXPECT_EQ(decodeRecording(encodeRecording(withSlashes)).audioURL, std::filesystem::path(expected)) << written;
    }
}

TEST(RecordingCoding, AcceptsWhatReadersMayMeetAndRejectsBrokenRecords)
{
    // Any key order, plain slashes, unknown keys, null optionals, a numeric offset, a whole-number
    // duration; no transcription and no category read as empty and Personal.
    const Recording lenient = decodeRecording(QByteArray(
        R"({"category":null,"date":"2025-01-31T15:30:00+01:00","duration":3,"extra":[1,2],)"
        R"("title":"T","audioURL":"file:///tmp/a.m4a","id":"8f14e45f-ceea-467f-a0e6-d1b2c3d4e5f6","deviceID":null})"));
    EXPECT_EQ(lenient.audioURL, std::filesystem::path("/tmp/a.m4a"));
    EXPECT_EQ(lenient.transcription, QString());
    EXPECT_EQ(lenient.category, RecordingCategory::personal);
    // 15:30 at +01:00 is normalised to 14:30 UTC, and the time spec itself must be UTC, not merely
    // an equal instant.
    EXPECT_EQ(lenient.date, QDateTime(QDate(2025, 1, 31), QTime(14, 30, 0), Qt::UTC));
    EXPECT_EQ(lenient.date.timeSpec(), Qt::UTC);
    // A negative offset is added back: 23:30 at -01:45 becomes 01:15 UTC the next day, crossing
    // both a day and a year.
    EXPECT_EQ(dateFromISO8601(QStringLiteral("1999-12-31T23:30:00-01:45")), QDateTime(QDate(2000, 1, 1), QTime(1, 15, 0), Qt::UTC));
    EXPECT_DOUBLE_EQ(lenient.duration, 3.0);
    EXPECT_FALSE(lenient.deviceID);

    // base holds every required key except date. Each case appends a tail, so decodes tells
    // whether that tail alone makes the record valid.
    const std::string base = R"("id":"8F14E45F-CEEA-467F-A0E6-D1B2C3D4E5F6","audioURL":"file:///tmp/a.m4a","title":"T","duration":1)";
    const auto decodes = [&](const std::string& rest) {
        try {
            decodeRecording(QByteArray::fromStdString("{" + base + rest + "}"));
            return true;
        } catch (const RecordingDecodingError&) {
            return false;
        }
    };
    // Category raw values match case-sensitively, so Work decodes and work throws.
    EXPECT_TRUE(decodes(R"(,"date":"2025-01-31T14:30:00Z","category":"Work")"));
    EXPECT_FALSE(decodes(R"(,"date":"2025-01-31T14:30:00Z","category":"work")"));
    // Dates must be ISO 8601 to the second, with a T, a real calendar day, an hour below 24 and
    // offset minutes below 60. A fraction, a space, a non-digit or a bare number all throw.
    EXPECT_FALSE(decodes(R"(,"date":"2025-01-31T14:30:00.750Z")"));
    EXPECT_FALSE(decodes(R"(,"date":"2025-02-30T14:30:00Z")"));
    EXPECT_FALSE(decodes(R"(,"date":"2025-01-31T24:30:00Z")"));
    EXPECT_FALSE(decodes(R"(,"date":"2025-01-31T14:30:00+01:60")"));
    EXPECT_FALSE(decodes(R"(,"date":"2025-01-31 14:30:00Z")"));
    EXPECT_FALSE(decodes(R"(,"date":"2025-01-31T14:30:0xZ")"));
    EXPECT_FALSE(decodes(R"(,"date":1738333800)"));
    // An empty tail leaves date out, which shows date is required.
    EXPECT_FALSE(decodes(""));
    // A title of the wrong JSON type throws as well.
    EXPECT_FALSE(decodes(R"(,"date":"2025-01-31T14:30:00Z","title":5)"));
    // Covers empty input, a non-object, truncated JSON, a malformed id, a duration beyond double
    // range, and an audioURL that is not a file URL.
    for (const char* broken : {"", "[]", "{", R"({"id":"nope"})", R"({"duration":9e22222})", R"({"id":"8F14E45F-CEEA-467F-A0E6-D1B2C3D4E5F6","audioURL":"http://x/a.m4a","title":"T","duration":1,"date":"2025-01-31T14:30:00Z"})"}) {
        EXPECT_THROW(decodeRecording(QByteArray(broken)), RecordingDecodingError) << broken;
    }
}

TEST(RecordingRecords, IdentityCategoriesAndKeywordRule)
{
    Recording a = sampleRecording();
    Recording b = a;
    b.title = QStringLiteral("Other");
    // Two recordings sharing an id but with different titles compare equal and collapse to one
    // QSet element, so qHash has to agree with operator==.
    EXPECT_EQ(a, b);
    EXPECT_EQ(QSet<Recording>({a, b}).size(), 1);

    // The list starts with an All entry, giving seven cases. Every raw value round-trips through
    // fromRawValue, and the lower-case "work" maps to no case.
    ASSERT_EQ(RecordingCategory::allCases().size(), 7u);
    EXPECT_EQ(RecordingCategory::allCases()[0].rawValue(), QStringLiteral("All"));
    EXPECT_EQ(RecordingCategory(RecordingCategory::note).icon(), QStringLiteral("note.text"));
    for (const RecordingCategory category : RecordingCategory::allCases()) {
        EXPECT_EQ(RecordingCategory::fromRawValue(category.rawValue()), category);
    }
    EXPECT_FALSE(RecordingCategory::fromRawValue(QStringLiteral("work")));

    const auto suggest = [](const char* transcript, const char* title) {
        return RecordingCategory::Case(RecordingCategory::suggestedCategory(QString::fromUtf8(transcript), QString::fromUtf8(title)));
    };
    // Matching ignores case, as THE TASK shows, and looks at both transcript and title. A
    // substring is enough, so "ideal" suggests idea and "homework" suggests work.
    EXPECT_EQ(suggest("a call about the project", ""), RecordingCategory::meeting);
    EXPECT_EQ(suggest("", "Voice Memo"), RecordingCategory::personal);
    EXPECT_EQ(suggest("an ideal plan", ""), RecordingCategory::idea);
    EXPECT_EQ(suggest("homework", ""), RecordingCategory::work);
    EXPECT_EQ(suggest("THE TASK", ""), RecordingCategory::task);
    EXPECT_EQ(suggest("nothing here", "Remember milk"), RecordingCategory::note);
}

namespace {
// The smallest recorder: enough to see the shared state and settings of the service.
class StateOnlyRecorder : public testsupport::IdleRecorderService {
public:
    using IdleRecorderService::IdleRecorderService;
    using RecorderService::setIsRecording;
};
} // namespace

TEST(RecorderService, PublishesEveryWriteAndFollowsItsSettingsFromAnyWriter)
{
    // A fresh settings file yields the defaults: the small model and every preprocessing switch
    // on.
    testsupport::TemporaryDirectory folder;
    platform::UserDefaults defaults(folder.path() / "parlino.conf");
    StateOnlyRecorder recorder(defaults);
    EXPECT_EQ(recorder.whisperModel(), QStringLiteral("small"));
    EXPECT_TRUE(recorder.audioPreprocessingEnabled() && recorder.noiseSuppression() && recorder.volumeNormalization()
        && recorder.resample16kHz());

    QSignalSpy recording(&recorder, &RecorderService::isRecordingChanged);
    // Writing the same value twice still emits twice, because the service publishes every write
    // rather than only changes.
    recorder.setIsRecording(true);
    recorder.setIsRecording(true);
    EXPECT_EQ(recording.count(), 2);
    EXPECT_TRUE(recorder.property("isRecording").toBool());

    QSignalSpy model(&recorder, &RecorderService::whisperModelChanged);
    QSignalSpy preprocessing(&recorder, &RecorderService::preprocessingSettingsChanged);
    // Settings written directly to defaults, not through the recorder, still reach it and emit one
    // signal each.
    defaults.setString("whisperModel", "tiny");
    defaults.setBool("noiseSuppression", false);
    EXPECT_EQ(model.count(), 1);
    EXPECT_EQ(preprocessing.count(), 1);
    EXPECT_EQ(recorder.whisperModel(), QStringLiteral("tiny"));
    EXPECT_FALSE(recorder.noiseSuppression());
}
