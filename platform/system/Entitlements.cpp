/*
 * Reads an entitlements file as a JSON object and keeps every key, with its value as a list of
 * strings when it is one. load gives nothing for a file it cannot read or a document that is not
 * read as an object. contains and stringArray then answer from the stored map.
 */
#include "platform/system/Entitlements.hpp"

#include "platform/system/BoundedJson.hpp"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace platform {

std::optional<std::filesystem::path> Entitlements::executableFolder()
{
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || executable.empty() || !executable.has_parent_path()) {
        return std::nullopt;
    }
    return executable.parent_path();
}

std::optional<Entitlements> Entitlements::load(const std::filesystem::path& file)
{
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        return std::nullopt;
    }
    std::ostringstream text;
    text << stream.rdbuf();
    if (stream.bad()) {
        return std::nullopt;
    }
    const auto json = BoundedJson::parseOrDiscarded(text.str());
    if (!json.is_object()) {
        return std::nullopt;
    }
    Entitlements entitlements;
    for (const auto& [key, value] : json.items()) {
        std::optional<std::vector<std::string>> strings;
        if (value.is_array()) {
            strings.emplace();
            for (const auto& element : value) {
                if (!element.is_string()) {
                    strings.reset();
                    break;
                }
                strings->push_back(element.get<std::string>());
            }
        }
        // Each key is stored even when its value is not an array of strings. With {"a": 1},
        // contains("a") is true and stringArray("a") is empty, while [] gives an empty list rather
        // than none.
        entitlements.values_.emplace(key, std::move(strings));
    }
    return entitlements;
}

bool Entitlements::contains(std::string_view key) const
{
    return values_.find(key) != values_.end();
}

std::optional<std::vector<std::string>> Entitlements::stringArray(std::string_view key) const
{
    const auto found = values_.find(key);
    return found == values_.end() ? std::nullopt : found->second;
}

} // namespace platform
