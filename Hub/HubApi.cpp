/*
 * Implements the hub client. It builds request URLs from the endpoint, sends GETs with an optional
 * bearer token, parses repository listings and JSON configuration files, and fetches repository
 * snapshots. getFilenames() lists a repository through the API and filters the names with fnmatch
 * globs. snapshot() passes those names one by one to HubFileDownloader and folds the per-file
 * progress into a parent Progress. Repository ids, caller paths and listed names pass
 * requireSafeRelativePath before they are joined to URLs or local folders. The shared stopToken is
 * checked between files and handed to each request.
 */
#include "Hub/HubApi.hpp"

#include "Hub/RepositoryPath.hpp"
#include "platform/net/HttpClient.hpp"
#include "platform/net/NetError.hpp"
#include "platform/net/Url.hpp"
#include "platform/system/BoundedJson.hpp"
#include "platform/system/Folders.hpp"
#include "platform/system/RegularFile.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <fnmatch.h>
#include <memory>
#include <unordered_set>

namespace hub {

namespace {

// Endpoint and path joined as text, without doubling the slash.
std::string joined(const std::string& endpoint, const std::string& path)
{
    // Trailing slashes of the endpoint are dropped, so "host/" joined with "/api" gives
    // "host/api".
    std::string base = endpoint;
    while (!base.empty() && base.back() == '/') {
        base.pop_back();
    }
    return base + path;
}

std::string validatedUrl(const std::string& text)
{
    // The URL is only checked. The text comes back unchanged.
    if (!platform::Url::parse(text)) {
        throw platform::NetError(platform::NetError::Code::badURL, text);
    }
    return text;
}

Config objectConfig(const nlohmann::json& value)
{
    // Only a JSON object at the top level becomes a Config.
    if (!value.is_object()) {
        throw HubClientError::parse();
    }
    return Config(value);
}

std::int64_t wholePercent(double fraction)
{
    // NaN, negative and zero fractions give 0, and fractions of 1 or more give 100. Values in
    // between are truncated, so 0.257 gives 25.
    if (!std::isfinite(fraction) || fraction <= 0) {
        return 0;
    }
    return fraction >= 1 ? 100 : static_cast<std::int64_t>(fraction * 100);
}

} // namespace

std::string HubApi::defaultEndpoint()
{
    const char* value = std::getenv(endpointVariable);
    // An empty variable counts as unset.
    return value && *value ? std::string(value) : std::string(publicEndpoint);
}

HubApi::HubApi(std::optional<std::filesystem::path> downloadBase, std::optional<std::string> hfToken, std::string endpoint,
    bool useBackgroundSession)
    : downloadBase(downloadBase ? std::move(*downloadBase) : platform::Folders::documents() / "modelhub")
    , hfToken(std::move(hfToken))
    , endpoint(std::move(endpoint))
    , useBackgroundSession(useBackgroundSession)
{
}

const HubApi& HubApi::shared()
{
    // The function-local static is initialised once, on first call, even when several threads call
    // at the same time.
    static const HubApi shared;
    return shared;
}

std::pair<std::string, platform::HttpResponse> HubApi::httpGet(const std::string& url) const
{
    platform::HttpRequest request { url };
    request.timeout = timeout;
    if (hfToken) {
        request.headers.emplace_back("Authorization", "Bearer " + *hfToken);
    }
    auto result = platform::HttpClient::get(request, stopToken);
    const int status = result.response.statusCode;
    // A status of zero or less means no HTTP answer arrived. It is reported as unexpectedError
    // rather than as httpStatusCode(0).
    if (status <= 0) {
        throw HubClientError::unexpectedError();
    }
    HubClientError::requireSuccess(status);
    return { std::move(result.body), std::move(result.response) };
}

std::vector<std::string> HubApi::getFilenames(const Repo& repo, const std::vector<std::string>& globs) const
{
    // The id is checked before it becomes part of the URL path, which is "/api/<type>/<id>".
    requireSafeRelativePath(repo.id);
    const auto url = validatedUrl(joined(endpoint, "/api/" + rawValue(repo.type) + "/" + repo.id));
    const auto [body, response] = httpGet(url);
    std::vector<std::string> names = filenamesInListing(body);
    if (globs.empty()) {
        return names;
    }
    // The set merges matches across globs, so a name matched by both "*.json" and "config.*"
    // counts once.
    std::unordered_set<std::string> matched;
    for (const auto& glob : globs) {
        for (auto& name : matching(names, glob)) {
            matched.insert(std::move(name));
        }
    }
    // Each match once; listing order keeps runs repeatable.
    std::vector<std::string> result;
    for (auto& name : names) {
        // erase returns 0 for a name already taken, so a name listed twice is still returned once.
        if (matched.erase(name) > 0) {
            result.push_back(std::move(name));
        }
    }
    return result;
}

std::vector<std::string> HubApi::filenamesInListing(std::string_view body)
{
    const auto listing = platform::BoundedJson::parse(body);
    // find is only called on an object. Any other shape falls through to the parse error.
    const auto siblings = listing.is_object() ? listing.find("siblings") : listing.end();
    if (!listing.is_object() || siblings == listing.end() || !siblings->is_array()) {
        throw HubClientError::parse();
    }
    std::vector<std::string> names;
    names.reserve(siblings->size());
    for (const auto& sibling : *siblings) {
        const auto name = sibling.is_object() ? sibling.find("rfilename") : sibling.end();
        if (!sibling.is_object() || name == sibling.end() || !name->is_string()) {
            throw HubClientError::parse();
        }
        // One unsafe name fails the whole listing before any name is returned.
        requireSafeRelativePath(name->get_ref<const std::string&>());
        names.push_back(name->get<std::string>());
    }
    return names;
}

std::vector<std::string> HubApi::getFilenames(const std::string& repoId, const std::vector<std::string>& globs) const
{
    return getFilenames(Repo(repoId, RepoType::models), globs);
}

std::vector<std::string> HubApi::getFilenames(const Repo& repo, const std::string& glob) const
{
    return getFilenames(repo, std::vector<std::string> { glob });
}

std::vector<std::string> HubApi::getFilenames(const std::string& repoId, const std::string& glob) const
{
    return getFilenames(Repo(repoId, RepoType::models), std::vector<std::string> { glob });
}

Config HubApi::whoami() const
{
    if (!hfToken) {
        throw HubClientError::authorizationRequired();
    }
    // This runs only with a token, and the token is sent as a bearer header by httpGet().
    const auto [body, response] = httpGet(validatedUrl(joined(endpoint, "/api/whoami-v2")));
    return objectConfig(platform::BoundedJson::parse(body));
}

Config HubApi::configuration(const std::filesystem::path& fileURL) const
{
    // The size limit is passed to the read, so an oversized file fails before parsing.
    return objectConfig(platform::BoundedJson::parse(platform::RegularFile::read(fileURL, maximumConfigurationSize)));
}

Config HubApi::configuration(const std::string& path, const Repo& repo) const
{
    // Both the id and the file path are checked before they are joined under downloadBase.
    requireSafeRelativePath(repo.id);
    requireSafeRelativePath(path);
    return configuration(localRepoLocation(repo) / path);
}

std::filesystem::path HubApi::localRepoLocation(const Repo& repo) const
{
    // For example, repo "owner/name" of type models lands in <downloadBase>/models/owner/name.
    return downloadBase / rawValue(repo.type) / repo.id;
}

std::filesystem::path HubApi::snapshot(const Repo& repo, const std::vector<std::string>& globs,
    const ProgressHandler& progressHandler) const
{
    const auto names = getFilenames(repo, globs);
    // The parent counts one unit per file. Each child counts 100 percent units and adds a weight
    // of 1 to the parent.
    const auto parent = std::make_shared<Progress>(static_cast<std::int64_t>(names.size()));
    const auto repoDestination = localRepoLocation(repo);
    for (const auto& name : names) {
        // A stop is noticed between files here. During a file, it is noticed by the downloader's
        // own stop token.
        if (stopToken.stop_requested()) {
            throw platform::NetError(platform::NetError::Code::cancelled);
        }
        const auto child = std::make_shared<Progress>(100);
        parent->addChild(child, 1);
        // Each file gets its own downloader carrying the client's token, endpoint, timeout and
        // stop token.
        const HubFileDownloader downloader { repo, repoDestination, name, hfToken, endpoint, useBackgroundSession, timeout,
            stopToken };
        downloader.download([&](double fraction) {
            // Never backwards, whatever order the reports come in.
            child->setCompletedUnitCount(std::max(child->completedUnitCount(), wholePercent(fraction)));
            if (progressHandler) {
                progressHandler(*parent);
            }
        });
        // The child is marked complete after download() returns, including when it returned at
        // once because the file was already present.
        child->setCompletedUnitCount(100);
    }
    // The final report also runs when no file matched, with a parent of zero units.
    if (progressHandler) {
        progressHandler(*parent);
    }
    return repoDestination;
}

std::filesystem::path HubApi::snapshot(const std::string& repoId, const std::vector<std::string>& globs,
    const ProgressHandler& progressHandler) const
{
    return snapshot(Repo(repoId, RepoType::models), globs, progressHandler);
}

std::filesystem::path HubApi::snapshot(const Repo& repo, const std::string& glob, const ProgressHandler& progressHandler) const
{
    return snapshot(repo, std::vector<std::string> { glob }, progressHandler);
}

std::filesystem::path HubApi::snapshot(const std::string& repoId, const std::string& glob,
    const ProgressHandler& progressHandler) const
{
    return snapshot(Repo(repoId, RepoType::models), std::vector<std::string> { glob }, progressHandler);
}

std::vector<std::string> matching(const std::vector<std::string>& names, const std::string& glob)
{
    std::vector<std::string> result;
    for (const auto& name : names) {
        // fnmatch is called without flags, so "*" also matches across "/" and a leading dot needs
        // no special pattern.
        if (::fnmatch(glob.c_str(), name.c_str(), 0) == 0) {
            result.push_back(name);
        }
    }
    return result;
}

} // namespace hub
