/*
 * Parses JSON through nlohmann's SAX interface, with Builder putting the document together itself
 * so that it can refuse nesting past maximumDepth and, when asked, a repeated key. A refusal
 * returns false, which stops sax_parse, and parse then throws BoundedJsonError with the builder's
 * message. parseOrDiscarded turns that exception into a discarded value, and intOf narrows a whole
 * number to int only when it fits.
 */
#include "platform/system/BoundedJson.hpp"

#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace platform {

namespace {

using nlohmann::json;

// Builds the document as the library's own builder does, checking the limits as it goes; returning
// false stops the parser at once.
class Builder {
public:
    Builder(json& root, const BoundedJson::Limits& limits)
        : root_(root)
        , limits_(limits)
    {
    }

    const std::string& error() const { return error_; }

    bool null() { return add(nullptr); }
    bool boolean(bool value) { return add(value); }
    bool number_integer(json::number_integer_t value) { return add(value); }
    bool number_unsigned(json::number_unsigned_t value) { return add(value); }
    bool number_float(json::number_float_t value, const json::string_t&) { return add(value); }
    bool string(json::string_t& value) { return add(std::move(value)); }
    bool binary(json::binary_t& value) { return add(json::binary(std::move(value))); }

    // The size hint is ignored; only the kind of container matters.
    bool start_object(std::size_t) { return open(json::value_t::object); }
    bool start_array(std::size_t) { return open(json::value_t::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(json::string_t& name)
    {
        json& object = *open_.back();
        // The innermost open container is the object; with lastWins, object[name] on a repeated
        // name gives back the existing slot, so the later value overwrites it.
        if (limits_.duplicateKeys == BoundedJson::DuplicateKeys::refused && object.contains(name)) {
            error_ = "holds the key \"" + name + "\" twice in one object";
            return false;
        }
        member_ = &object[name];
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& failure)
    {
        error_ = std::string("is not valid JSON (") + failure.what() + ")";
        return false;
    }

private:
    template<typename Value>
    bool add(Value&& value)
    {
        // Scalars break no limit, so adding one never stops the parser.
        place(json(std::forward<Value>(value)));
        return true;
    }

    // Puts the value at the root while no container is open, at the end of an open array, or else
    // in the slot the last key made; returns where it now lives so that open can track it.
    json* place(json value)
    {
        if (open_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        json& container = *open_.back();
        if (container.is_array()) {
            container.push_back(std::move(value));
            return &container.back();
        }
        *member_ = std::move(value);
        return member_;
    }

    bool open(json::value_t type)
    {
        // open_.size() counts the containers already open: with maximumDepth 512, the 513th nested
        // one is refused.
        if (open_.size() >= limits_.maximumDepth) {
            error_ = "is nested more than " + std::to_string(limits_.maximumDepth) + " levels deep";
            return false;
        }
        // Only the innermost open container grows, so pointers to the outer ones stay valid.
        open_.push_back(place(json(type)));
        return true;
    }

    bool close()
    {
        open_.pop_back();
        return true;
    }

    json& root_;
    const BoundedJson::Limits& limits_;
    // Pointers to the containers still open, outermost first.
    std::vector<json*> open_;
    // The slot in the innermost object made by the last key, filled by the next value.
    json* member_ = nullptr;
    std::string error_;
};

} // namespace

nlohmann::json BoundedJson::parse(std::string_view text, const Limits& limits)
{
    json root;
    Builder builder(root, limits);
    if (!json::sax_parse(text.begin(), text.end(), &builder)) {
        // The fallback message covers a false result that left no message behind.
        throw BoundedJsonError(builder.error().empty() ? "is not valid JSON" : builder.error());
    }
    return root;
}

nlohmann::json BoundedJson::parseOrDiscarded(std::string_view text)
{
    try {
        return parse(text);
    } catch (const BoundedJsonError&) {
        return json(json::value_t::discarded);
    }
}

std::optional<int> BoundedJson::intOf(const nlohmann::json& value)
{
    // Unsigned is checked first because is_number_integer also holds for unsigned values. For
    // example, 2^32 + 384 = 4294967680 exceeds 2147483647, so it gives none, while -5 reads as -5;
    // floats such as 3.0 match neither branch.
    if (value.is_number_unsigned()) {
        const auto number = value.get<json::number_unsigned_t>();
        if (number <= static_cast<json::number_unsigned_t>(std::numeric_limits<int>::max())) {
            return static_cast<int>(number);
        }
    } else if (value.is_number_integer()) {
        const auto number = value.get<json::number_integer_t>();
        if (number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max()) {
            return static_cast<int>(number);
        }
    }
    return std::nullopt;
}

} // namespace platform
