/*
 * Finds and manages cached models under `downloadBase/models/<defaultModelRepo>`. Model ids are
 * checked for safe characters, and each query resolves its folder through `modelCacheFolder` by
 * name suffix. It checks presence, completeness or wholeness by opening the bundles, or removes
 * the folder. All messages go through the optional log.
 */
#include "app/recorder/ModelStore.hpp"

#include "Auris/Engine/Auris.hpp"
#include "platform/ml/ModelFolder.hpp"

#include <vector>

namespace parlino {

namespace fs = std::filesystem;

namespace {

// False when `end` is longer than `text`; an empty `end` always matches.
bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

ModelStore::ModelStore(fs::path downloadBase, ConsoleLog log)
    : downloadBase_(std::move(downloadBase))
    , log_(std::move(log))
{
}

// Non-empty, with no "..", and only ASCII letters, digits, '.', '_' and '-'. With no slash
// allowed, an id cannot name a path outside the repository folder: "base_1.0" passes, "../x" does
// not.
bool ModelStore::isValidModelId(const QString& modelId)
{
    if (modelId.isEmpty() || modelId.contains(QLatin1String(".."))) {
        return false;
    }
    for (const QChar c : modelId) {
        const char16_t unit = c.unicode();
        const bool allowed = (unit >= u'a' && unit <= u'z') || (unit >= u'A' && unit <= u'Z') || (unit >= u'0' && unit <= u'9')
            || unit == u'.' || unit == u'_' || unit == u'-';
        if (!allowed) {
            return false;
        }
    }
    return true;
}

fs::path ModelStore::repositoryFolder() const
{
    return downloadBase_ / "models" / auris::Auris::defaultModelRepo;
}

// Among subfolders not starting with '.', it keeps those whose name ends with the id. One match is
// returned. With several, the single one holding the substring searched for below wins, and none
// or two of those give nullopt. A failure to list the folder ends the scan quietly, so an
// unreadable folder gives nullopt.
std::optional<fs::path> ModelStore::modelCacheFolder(const std::string& modelId) const
{
    if (!isValidModelId(QString::fromStdString(modelId))) {
        return std::nullopt;
    }
    std::vector<fs::path> endingWithId;
    std::error_code error;
    for (fs::directory_iterator it(repositoryFolder(), error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        std::error_code statusError;
        if (!name.starts_with('.') && it->is_directory(statusError) && endsWith(name, modelId)) {
            endingWithId.push_back(it->path());
        }
    }
    if (endingWithId.size() == 1) {
        return endingWithId.front();
    }
    std::optional<fs::path> fromOpenAI;
    for (const fs::path& folder : endingWithId) {
        if (folder.filename().string().find("openai") != std::string::npos) {
            if (fromOpenAI) {
                return std::nullopt;
            }
            fromOpenAI = folder;
        }
    }
    return fromOpenAI;
}

// Returns the path of the weight file inside the encoder bundle, and only when that path is a
// regular file.
std::optional<fs::path> ModelStore::findModelFolder(const std::string& modelId) const
{
    const auto folder = modelCacheFolder(modelId);
    if (!folder) {
        return std::nullopt;
    }
    const fs::path weights = *folder / encoderBundleName / ml::ModelFolder::weightFileName;
    std::error_code error;
    if (!fs::is_regular_file(weights, error)) {
        return std::nullopt;
    }
    return weights;
}

bool ModelStore::isModelCached(const std::string& modelId) const
{
    const auto folder = modelCacheFolder(modelId);
    std::error_code error;
    // Both checks share `error`, and the final `!error` rejects a folder whose emptiness could not
    // be read.
    const bool cached = folder && fs::is_directory(*folder, error) && !fs::is_empty(*folder, error) && !error;
    // When no folder resolves, the log shows where a model of that id would be expected.
    const fs::path shown = folder.value_or(repositoryFolder() / modelId);
    print(cached ? "📦 Model cache found: " + shown.string() : "💾 Model cache not found: " + shown.string());
    return cached;
}

bool ModelStore::isModelComplete(const std::string& modelId) const
{
    const auto folder = modelCacheFolder(modelId);
    std::error_code error;
    // Either form of the encoder counts, and the other bundles are not looked at.
    return folder && (fs::exists(*folder / encoderPackageName, error) || fs::exists(*folder / encoderBundleName, error));
}

// Size of the file at `url`, or nullopt on any filesystem error.
std::optional<std::uint64_t> ModelStore::modelFolderSize(const fs::path& url)
{
    std::error_code error;
    const auto size = fs::file_size(url, error);
    if (error) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(size);
}

// Reads the byte count the encoder bundle declares; any exception while reading it yields nullopt.
std::optional<std::uint64_t> ModelStore::expectedWeightBytes(const std::string& modelId) const
{
    const auto folder = modelCacheFolder(modelId);
    if (!folder) {
        return std::nullopt;
    }
    try {
        return ml::ModelFolder::declaredWeightBytes(*folder / encoderBundleName);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

// Whole only when all three bundles open; the first that throws makes it false.
bool ModelStore::isModelWhole(const std::string& modelId) const
{
    const auto folder = modelCacheFolder(modelId);
    if (!folder) {
        return false;
    }
    for (const char* bundle :
        {auris::Auris::melBundleName, auris::Auris::audioEncoderBundleName, auris::Auris::textDecoderBundleName}) {
        try {
            ml::ModelFolder::open(*folder / bundle);
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

// Never removes a whole model, and returns false when nothing was removed for that reason or
// because no folder resolved.
bool ModelStore::removeUnfinishedModel(const std::string& modelId) const
{
    const auto folder = modelCacheFolder(modelId);
    if (!folder || isModelWhole(modelId)) {
        return false;
    }
    return removeFolder(*folder, "🗑️ Removed unfinished download: ");
}

bool ModelStore::deleteModelCache(const std::string& modelId) const
{
    const auto folder = modelCacheFolder(modelId);
    return folder && removeFolder(*folder, "✅ Deleted model cache: ");
}

// On failure only the error message is logged. On success the folder's name is logged after the
// given prefix.
bool ModelStore::removeFolder(const fs::path& folder, const std::string& removedLine) const
{
    std::error_code error;
    fs::remove_all(folder, error);
    if (error) {
        print("❌ Failed to delete: " + error.message());
        return false;
    }
    print(removedLine + folder.filename().string());
    return true;
}

// The log is optional, so a store built without one stays silent.
void ModelStore::print(const std::string& line) const
{
    if (log_) {
        log_(line);
    }
}

} // namespace parlino
