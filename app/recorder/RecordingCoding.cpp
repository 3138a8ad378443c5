/*
 * Writes a recording's metadata as a compact JSON sidecar and reads it back with strict checks.
 * Encoding builds the text by hand, key by key, with fixed escaping, shortest round-trip numbers,
 * UTC dates to the second and file URLs, and it leaves out optional fields that hold no value.
 * Decoding parses through a bounded JSON reader and then checks each field in turn. Any problem
 * becomes a RecordingDecodingError that names the key. Dates are read by a fixed-position ISO 8601
 * reader.
 */
#include "app/recorder/RecordingCoding.hpp"

#include "platform/system/BoundedJson.hpp"

#include <QUrl>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace parlino {

namespace {

void appendEscaped(std::string& out, const QString& text)
{
    // Escaping works on UTF-8 bytes: bytes of multibyte characters are 0x80 or above and pass
    // through unchanged, and only ASCII controls, the quote, the backslash and the slash are
    // escaped.
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    for (const char c : utf8) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

void appendNumber(std::string& out, double value)
{
    // A length that is no number still leaves a readable sidecar.
    if (!std::isfinite(value)) {
        value = 0;
    }
    char text[32];
    // to_chars without a format gives the shortest text that reads back to the same double, e.g.
    // 2.5 gives "2.5".
    const auto [end, error] = std::to_chars(text, text + sizeof text, value);
    out.append(text, end);
}

void appendKey(std::string& out, const char* key)
{
    // Anything after the opening brace means a member came before, so a comma separates them; the
    // first key gets none.
    if (out.size() > 1) {
        out += ',';
    }
    out += '"';
    out += key;
    out += "\":";
}

QString fileURLText(const std::filesystem::path& path)
{
    // Leading slashes past the first would make the URL name a network host ("//" gave "file://",
    // which names no file); on Linux they name the same file as one slash does.
    std::string text = path.string();
    // An empty or all-slash path has no non-slash character, so npos is clamped to the length.
    // Example: "///tmp/a.wav" has 3 slashes, two are erased, and "/tmp/a.wav" is left.
    const std::size_t slashes = std::min(text.find_first_not_of('/'), text.size());
    if (slashes > 1) {
        text.erase(0, slashes - 1);
    }
    const QByteArray bytes(text.data(), static_cast<qsizetype>(text.size()));
    const QString unicode = QString::fromUtf8(bytes);
    // The name is valid UTF-8 only when decoding and re-encoding give back the same bytes; only
    // then is it handed to QUrl.
    if (unicode.toUtf8() == bytes) {
        return QUrl::fromLocalFile(unicode).toString(QUrl::FullyEncoded);
    }
    // A name that is no UTF-8 keeps its bytes percent-encoded; Unicode text would replace them.
    return QStringLiteral("file://") + QString::fromLatin1(bytes.toPercentEncoding("/"));
}

// The path's bytes as they are on disk, also where they are no UTF-8.
std::filesystem::path localFileOf(const QUrl& url)
{
    // Percent-decoding the fully encoded path recovers the raw bytes, including those written by
    // the non-UTF-8 branch of fileURLText.
    const QByteArray bytes = QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1());
    return std::filesystem::path(std::string(bytes.constData(), static_cast<std::size_t>(bytes.size())));
}

[[noreturn]] void fail(const std::string& why)
{
    throw RecordingDecodingError(why);
}

const nlohmann::json* member(const nlohmann::json& object, const char* key)
{
    const auto found = object.find(key);
    // A null value counts as absent, which matches the encoder: it leaves optional fields out and
    // never writes null.
    if (found == object.end() || found->is_null()) {
        return nullptr;
    }
    return &*found;
}

QString requiredString(const nlohmann::json& object, const char* key)
{
    const nlohmann::json* value = member(object, key);
    if (!value) {
        fail(std::string("missing key \"") + key + "\"");
    }
    if (!value->is_string()) {
        fail(std::string("\"") + key + "\" is not a string");
    }
    return QString::fromStdString(value->get<std::string>());
}

std::optional<QString> optionalString(const nlohmann::json& object, const char* key)
{
    if (!member(object, key)) {
        return std::nullopt;
    }
    // A value that is present but is no string still fails; only absence or null gives no value.
    return requiredString(object, key);
}

QDateTime requiredDate(const nlohmann::json& object, const char* key)
{
    const std::optional<QDateTime> date = dateFromISO8601(requiredString(object, key));
    if (!date) {
        fail(std::string("\"") + key + "\" is not an ISO 8601 date");
    }
    return *date;
}

} // namespace

QString iso8601Text(const QDateTime& date)
{
    return date.toUTC().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss'Z'"));
}

std::optional<QDateTime> dateFromISO8601(const QString& whole)
{
    // "yyyy-MM-ddTHH:mm:ss" and "Z" or "+HH:mm"/"-HH:mm", read by position: a library load reads
    // one for each of tens of thousands of recordings. One line feed may follow, as it always could.
    QStringView text(whole);
    if (text.endsWith(u'\n')) {
        text.chop(1);
    }
    // "yyyy-MM-ddTHH:mm:ssZ" has 20 characters and "yyyy-MM-ddTHH:mm:ss+HH:mm" has 25; any other
    // length is rejected before an index is read.
    const bool zulu = text.size() == 20;
    if (!zulu && text.size() != 25) {
        return std::nullopt;
    }
    const auto number = [&text](qsizetype at, qsizetype digits) {
        int value = 0;
        for (qsizetype index = at; index < at + digits; ++index) {
            const char16_t c = text[index].unicode();
            if (c < u'0' || c > u'9') {
                return -1;
            }
            value = value * 10 + (c - u'0');
        }
        return value;
    };
    const auto is = [&text](qsizetype at, char16_t c) { return text[at].unicode() == c; };
    if (!is(4, u'-') || !is(7, u'-') || !is(10, u'T') || !is(13, u':') || !is(16, u':')) {
        return std::nullopt;
    }
    const int year = number(0, 4);
    const int month = number(5, 2);
    const int dayOfMonth = number(8, 2);
    const int hour = number(11, 2);
    const int minute = number(14, 2);
    const int second = number(17, 2);
    // -1 from number marks a non-digit in that field.
    if (year < 0 || month < 0 || dayOfMonth < 0 || hour < 0 || minute < 0 || second < 0) {
        return std::nullopt;
    }
    // QDate and QTime reject fields such as month 13 or hour 24, which the digit check alone lets
    // through.
    const QDate day(year, month, dayOfMonth);
    const QTime time(hour, minute, second);
    if (!day.isValid() || !time.isValid()) {
        return std::nullopt;
    }
    int offsetSeconds = 0;
    if (zulu) {
        if (!is(19, u'Z')) {
            return std::nullopt;
        }
    } else {
        const int hours = number(20, 2);
        const int minutes = number(23, 2);
        if ((!is(19, u'+') && !is(19, u'-')) || !is(22, u':') || hours < 0 || minutes < 0 || hours > 23 || minutes > 59) {
            return std::nullopt;
        }
        // E.g. "+02:00" gives 7200 s; subtracting it from the local time gives the UTC instant, so
        // both forms name the same moment.
        offsetSeconds = (hours * 3600 + minutes * 60) * (is(19, u'-') ? -1 : 1);
    }
    return QDateTime(day, time, Qt::UTC).addSecs(-offsetSeconds);
}

QByteArray encodeRecording(const Recording& recording)
{
    std::string out = "{";
    appendKey(out, "id");
    // The uppercase form without braces has 36 characters, which is the only form decodeRecording
    // accepts.
    appendEscaped(out, recording.id.toString(QUuid::WithoutBraces).toUpper());
    appendKey(out, "audioURL");
    appendEscaped(out, fileURLText(recording.audioURL));
    appendKey(out, "title");
    appendEscaped(out, recording.title);
    appendKey(out, "transcription");
    appendEscaped(out, recording.transcription);
    appendKey(out, "duration");
    appendNumber(out, recording.duration);
    appendKey(out, "date");
    // Dates are written in UTC to whole seconds, so any milliseconds are lost on a round trip.
    appendEscaped(out, iso8601Text(recording.date));
    appendKey(out, "category");
    appendEscaped(out, recording.category.rawValue());
    // Optional fields are written only when they hold a value, never as null.
    if (recording.cloudKitRecordID) {
        appendKey(out, "cloudKitRecordID");
        appendEscaped(out, *recording.cloudKitRecordID);
    }
    if (recording.syncedAt) {
        appendKey(out, "syncedAt");
        appendEscaped(out, iso8601Text(*recording.syncedAt));
    }
    if (recording.deviceID) {
        appendKey(out, "deviceID");
        appendEscaped(out, *recording.deviceID);
    }
    out += '}';
    return QByteArray(out.data(), static_cast<qsizetype>(out.size()));
}

Recording decodeRecording(const QByteArray& json)
{
    nlohmann::json object;
    try {
        // Parse errors from the bounded reader become the same decoding error type as field
        // errors.
        object = platform::BoundedJson::parse(std::string_view(json.data(), static_cast<std::size_t>(json.size())));
    } catch (const platform::BoundedJsonError& error) {
        fail(std::string("the text ") + error.what());
    }
    if (!object.is_object()) {
        fail("not a JSON object");
    }

    Recording recording;
    const QString idText = requiredString(object, "id");
    recording.id = QUuid::fromString(idText);
    // The length check keeps only the plain hyphenated form; a braced id also parses but has 38
    // characters.
    if (idText.size() != 36 || recording.id.isNull()) {
        fail("\"id\" is not a UUID");
    }

    // StrictMode makes malformed percent-encoding invalid; the URL must also be a local file with
    // a non-empty path.
    const QUrl url(requiredString(object, "audioURL"), QUrl::StrictMode);
    if (!url.isValid() || !url.isLocalFile() || url.toLocalFile().isEmpty()) {
        fail("\"audioURL\" is not a file URL");
    }
    recording.audioURL = localFileOf(url);

    recording.title = requiredString(object, "title");
    // A missing transcription decodes as empty text.
    recording.transcription = optionalString(object, "transcription").value_or(QString {});

    const nlohmann::json* duration = member(object, "duration");
    if (!duration || !duration->is_number()) {
        fail("\"duration\" is missing or not a number");
    }
    recording.duration = duration->get<double>();
    // NaN, infinity and negative values are rejected; integer JSON numbers are accepted and
    // converted.
    if (!std::isfinite(recording.duration) || recording.duration < 0) {
        fail("\"duration\" is not a length");
    }

    recording.date = requiredDate(object, "date");
    // Without the key the category keeps the Recording default; a name that fromRawValue does not
    // know fails.
    if (const std::optional<QString> category = optionalString(object, "category")) {
        const std::optional<RecordingCategory> known = RecordingCategory::fromRawValue(*category);
        if (!known) {
            fail("\"category\" is not a category");
        }
        recording.category = *known;
    }
    recording.cloudKitRecordID = optionalString(object, "cloudKitRecordID");
    // A syncedAt that is present and not null must be a valid date.
    if (member(object, "syncedAt")) {
        recording.syncedAt = requiredDate(object, "syncedAt");
    }
    recording.deviceID = optionalString(object, "deviceID");
    return recording;
}

} // namespace parlino
