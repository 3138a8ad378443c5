/*
 * Converts a transcription result, its segments, word timings and timing fields to and from JSON.
 * One field list per record type (`fields`) is walked by `Writer` to build an ordered object, and
 * by `Reader` to fill a default-constructed record, so both directions use the same keys in the
 * same order. Non-finite floats are written as the strings "nan", "inf" and "-inf" and are read
 * back from them. Every reading failure throws ResultCodingError naming the key involved.
 * `decodeTranscriptionResult` parses text through BoundedJson and rewraps its error in the same
 * error type.
 */
#include "Auris/Core/TranscriptionCoding.hpp"

#include "Auris/Core/TimingFields.hpp"
#include "platform/system/BoundedJson.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <type_traits>

namespace auris {

namespace {

using ordered_json = nlohmann::ordered_json;
using json = nlohmann::json;

// Floats are written with their shortest decimal text, so 0.1f reads "0.1" and reads back exactly.
ordered_json number(float value)
{
    // NaN and infinities have no JSON number form, so they become the exact strings that
    // readDouble accepts back.
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[32];
    // With no format argument, to_chars gives the shortest text that reads back as the same float,
    // e.g. "0.1" for 0.1f; strtod then stores the double nearest that text rather than the widened
    // float 0.10000000149011612.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    *result.ptr = '\0';
    return std::strtod(buffer, nullptr);
}

// A double is stored as itself, so it needs no shortest-text step; only non-finite values are
// replaced by strings.
ordered_json number(double value)
{
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return value;
}

const json& member(const json& object, const char* key)
{
    // Without this check, `find` on a non-object would just miss, and the error would wrongly
    // report a missing key.
    if (!object.is_object()) {
        throw ResultCodingError(std::string("expected an object holding \"") + key + "\"");
    }
    auto it = object.find(key);
    if (it == object.end()) {
        throw ResultCodingError(std::string("missing key \"") + key + "\"");
    }
    return *it;
}

const json* optionalMember(const json& object, const char* key)
{
    // An explicit null counts as absent. A non-object also yields nullptr here, because its `find`
    // never matches.
    auto it = object.find(key);
    return it == object.end() || it->is_null() ? nullptr : &*it;
}

double readDouble(const json& value, const char* key)
{
    // get<double> also converts JSON integers, so 3 reads as 3.0.
    if (value.is_number()) {
        return value.get<double>();
    }
    // Only the three exact spellings are accepted; any other string, such as "1.5", falls through
    // to the throw.
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        if (text == "inf") return std::numeric_limits<double>::infinity();
        if (text == "-inf") return -std::numeric_limits<double>::infinity();
        if (text == "nan") return std::numeric_limits<double>::quiet_NaN();
    }
    throw ResultCodingError(std::string("\"") + key + "\" is not a number");
}

float readFloat(const json& value, const char* key)
{
    const double number = readDouble(value, key);
    // A finite value beyond float range would turn into infinity on the cast, so 1e39 throws.
    // Written infinities and NaN pass through unchanged.
    if (std::isfinite(number) && std::fabs(number) > std::numeric_limits<float>::max()) {
        throw ResultCodingError(std::string("\"") + key + "\" does not fit in a Float");
    }
    return static_cast<float>(number);
}

int readInt(const json& value, const char* key)
{
    // The JSON library keeps unsigned and signed integers apart, so each is range-checked in its
    // own 64-bit type before narrowing; 3000000000 throws "does not fit".
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto number = value.get<std::uint64_t>();
            if (number <= static_cast<std::uint64_t>(std::numeric_limits<int>::max())) return static_cast<int>(number);
        } else {
            const auto number = value.get<std::int64_t>();
            if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()) {
                return static_cast<int>(number);
            }
        }
        throw ResultCodingError(std::string("\"") + key + "\" does not fit in an Int");
    }
    // A floating value counts as an integer only when whole and in range: 7.0 reads as 7, while
    // 7.5, strings and booleans throw "is not an integer".
    if (value.is_number_float()) {
        const double number = value.get<double>();
        if (std::trunc(number) == number && number >= std::numeric_limits<int>::min()
            && number <= std::numeric_limits<int>::max()) {
            return static_cast<int>(number);
        }
    }
    throw ResultCodingError(std::string("\"") + key + "\" is not an integer");
}

std::string readString(const json& value, const char* key)
{
    if (!value.is_string()) {
        throw ResultCodingError(std::string("\"") + key + "\" is not a string");
    }
    return value.get<std::string>();
}

const json& readArray(const json& value, const char* key)
{
    if (!value.is_array()) {
        throw ResultCodingError(std::string("\"") + key + "\" is not a list");
    }
    return value;
}

std::vector<int> readInts(const json& value, const char* key)
{
    std::vector<int> numbers;
    for (const auto& element : readArray(value, key)) {
        // An error reports the list's key, not the index of the bad element.
        numbers.push_back(readInt(element, key));
    }
    return numbers;
}

// Maps with integer keys are objects whose keys are the integers' decimal text.
ordered_json logProbsJSON(const std::vector<std::map<int, float>>& tokenLogProbs)
{
    ordered_json list = ordered_json::array();
    for (const auto& entry : tokenLogProbs) {
        ordered_json object = ordered_json::object();
        for (const auto& [token, logProb] : entry) {
            // std::map iterates in ascending numeric order and ordered_json keeps insertion order,
            // so keys are written like "5", "12", not sorted as text.
            object[std::to_string(token)] = number(logProb);
        }
        list.push_back(std::move(object));
    }
    return list;
}

std::vector<std::map<int, float>> readLogProbs(const json& value, const char* key)
{
    std::vector<std::map<int, float>> list;
    for (const auto& element : readArray(value, key)) {
        if (!element.is_object()) {
            throw ResultCodingError(std::string("\"") + key + "\" holds an entry that is not an object");
        }
        std::map<int, float> entry;
        for (const auto& [tokenText, logProb] : element.items()) {
            int token = 0;
            const auto* end = tokenText.data() + tokenText.size();
            const auto parsed = std::from_chars(tokenText.data(), end, token);
            // from_chars rejects empty text, whitespace, a leading '+' and out-of-range values,
            // and `ptr != end` catches trailing text. So "12a" throws and "-3" reads as -3.
            if (tokenText.empty() || parsed.ec != std::errc() || parsed.ptr != end) {
                throw ResultCodingError(std::string("\"") + key + "\" has a key that is not a token id");
            }
            entry[token] = readFloat(logProb, key);
        }
        list.push_back(std::move(entry));
    }
    return list;
}

// The stored fields of each record in their written order: this one list drives writing and
// reading. An absent optional is left out and read back as absent.
template<typename Record, typename Field>
void fields(Record& record, Field&& field)
{
    using Type = std::remove_const_t<Record>;
    // The branch is chosen at compile time. A new stored field needs only one line in its branch
    // to be both written and read.
    if constexpr (std::is_same_v<Type, WordTiming>) {
        field("word", record.word);
        field("tokens", record.tokens);
        field("start", record.start);
        field("end", record.end);
        field("probability", record.probability);
    } else if constexpr (std::is_same_v<Type, TranscriptionSegment>) {
        field("id", record.id);
        field("seek", record.seek);
        field("start", record.start);
        field("end", record.end);
        field("text", record.text);
        field("tokens", record.tokens);
        field("tokenLogProbs", record.tokenLogProbs);
        field("temperature", record.temperature);
        field("avgLogprob", record.avgLogprob);
        field("compressionRatio", record.compressionRatio);
        field("noSpeechProb", record.noSpeechProb);
        field("words", record.words);
    } else {
        // Any other record type passed to `fields` fails to compile.
        static_assert(std::is_same_v<Type, TranscriptionResult>);
        field("text", record.text);
        field("segments", record.segments);
        field("language", record.language);
        field("timings", record.timings);
        field("seekTime", record.seekTime);
    }
}

// Overloads are picked by the field's type; one must exist for each field type in `fields`, or
// `Writer` fails to compile.
ordered_json encoded(const std::string& text) { return text; }
ordered_json encoded(int value) { return value; }
ordered_json encoded(float value) { return number(value); }
ordered_json encoded(const std::vector<int>& tokens) { return tokens; }
ordered_json encoded(const std::vector<std::map<int, float>>& logProbs) { return logProbsJSON(logProbs); }
// Timings are written from the timingFields table instead of the field list, so their keys follow
// that table.
ordered_json encoded(const TranscriptionTimings& timings) { return toJSON(timings); }

template<typename Record>
ordered_json encoded(const std::vector<Record>& records)
{
    ordered_json list = ordered_json::array();
    for (const auto& record : records) {
        list.push_back(toJSON(record));
    }
    return list;
}

// Holds a reference to the object being built. For std::optional fields the second, more
// specialised overload is chosen, so an empty optional writes no key at all.
struct Writer {
    ordered_json& object;

    template<typename Value>
    void operator()(const char* key, const Value& value) const
    {
        object[key] = encoded(value);
    }

    template<typename Value>
    void operator()(const char* key, const std::optional<Value>& value) const
    {
        if (value) {
            object[key] = encoded(*value);
        }
    }
};

template<typename Record>
ordered_json written(const Record& record)
{
    ordered_json object = ordered_json::object();
    fields(record, Writer {object});
    return object;
}

// Each overload assigns a whole new value, replacing the default-constructed one in the record.
void decode(const json& value, const char* key, std::string& text) { text = readString(value, key); }
void decode(const json& value, const char* key, int& number) { number = readInt(value, key); }
void decode(const json& value, const char* key, float& number) { number = readFloat(value, key); }
void decode(const json& value, const char* key, std::vector<int>& tokens) { tokens = readInts(value, key); }
void decode(const json& value, const char* key, std::vector<std::map<int, float>>& logProbs)
{
    logProbs = readLogProbs(value, key);
}
// The key is not used here, because the timings reader names each of its own keys in its errors.
void decode(const json& value, const char*, TranscriptionTimings& timings) { timings = transcriptionTimingsFromJSON(value); }

// Declared ahead because decoding a record list calls read, while read reaches decode through
// Reader.
template<typename Record>
Record read(const json& object);

template<typename Record>
void decode(const json& value, const char* key, std::vector<Record>& records)
{
    // Appends to the list; the list starts empty because the record was just default-constructed.
    for (const auto& element : readArray(value, key)) {
        records.push_back(read<Record>(element));
    }
}

struct Reader {
    const json& object;

    template<typename Value>
    void operator()(const char* key, Value& value) const
    {
        // A missing required key throws in member. A present null reaches decode and fails its
        // type check, e.g. "is not a string".
        decode(member(object, key), key, value);
    }

    template<typename Value>
    void operator()(const char* key, std::optional<Value>& value) const
    {
        if (const auto* found = optionalMember(object, key)) {
            // emplace creates a default value for decode to fill; if decode throws, the whole read
            // fails with it.
            decode(*found, key, value.emplace());
        }
    }
};

template<typename Record>
Record read(const json& object)
{
    // Record must be default-constructible; absent optional fields keep their empty default.
    Record record;
    fields(record, Reader {object});
    return record;
}

} // namespace

ordered_json toJSON(const WordTiming& word)
{
    return written(word);
}

ordered_json toJSON(const TranscriptionSegment& segment)
{
    return written(segment);
}

ordered_json toJSON(const TranscriptionTimings& timings)
{
    ordered_json json = ordered_json::object();
    for (const auto& field : timingFields) {
        // Each table entry pairs a key with a member pointer, and every value goes through
        // number(), so non-finite timings become strings.
        json[field.name] = number(timings.*field.member);
    }
    return json;
}

ordered_json toJSON(const TranscriptionResult& result)
{
    return written(result);
}

WordTiming wordTimingFromJSON(const json& json)
{
    return read<WordTiming>(json);
}

TranscriptionSegment transcriptionSegmentFromJSON(const json& json)
{
    return read<TranscriptionSegment>(json);
}

TranscriptionTimings transcriptionTimingsFromJSON(const json& json)
{
    TranscriptionTimings timings;
    for (const auto& field : timingFields) {
        // Every timing key is required, and the "inf"/"nan" strings are accepted as values.
        timings.*field.member = readDouble(member(json, field.name), field.name);
    }
    return timings;
}

TranscriptionResult transcriptionResultFromJSON(const json& json)
{
    return read<TranscriptionResult>(json);
}

std::string encodeTranscriptionResult(const TranscriptionResult& result, bool prettyPrinted)
{
    // Indent 2 when pretty, compact otherwise. ensure_ascii false keeps UTF-8 text as it is, and
    // `replace` substitutes U+FFFD for invalid UTF-8 instead of throwing.
    return toJSON(result).dump(prettyPrinted ? 2 : -1, ' ', false, ordered_json::error_handler_t::replace);
}

TranscriptionResult decodeTranscriptionResult(std::string_view text)
{
    json parsed;
    try {
        parsed = platform::BoundedJson::parse(text);
    } catch (const platform::BoundedJsonError& error) {
        // The parser's message follows "the text ", so every parse failure surfaces as
        // ResultCodingError, like the structural errors raised later by the readers.
        throw ResultCodingError(std::string("the text ") + error.what());
    }
    return transcriptionResultFromJSON(parsed);
}

} // namespace auris
