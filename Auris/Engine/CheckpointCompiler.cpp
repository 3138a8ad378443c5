/*
 * Compiles a hub checkpoint into a model folder in one pass. It lists the repository, picks the
 * configuration and weight files, locks the repository folder and checks for a finished model
 * again. It then downloads configurations and weights, reporting progress through a two-child
 * tree, converts the weights into a hidden temporary folder, and renames that folder into place
 * only once all three bundles open. Conversion failures caused by the served files delete them
 * from the local hub copy before rethrowing. Stop requests are checked throughout conversion and
 * once more before the rename.
 */
#include "Auris/Engine/CheckpointCompiler.hpp"

#include "Auris/Engine/Auris.hpp"
#include "Auris/Utilities/Logging.hpp"
#include "platform/ml/ModelFolder.hpp"
#include "platform/ml/compiler/CheckpointConverter.hpp"
#include "platform/ml/compiler/SafetensorsCheckpoint.hpp"
#include "platform/net/NetError.hpp"
#include "platform/system/DirectoryLock.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

namespace auris {

namespace fs = std::filesystem;

namespace {

constexpr const char* configFileName = "config.json";
constexpr const char* generationConfigFileName = "generation_config.json";
// Each weight file is 100 units of the downloading child, so the child's total grows with the file
// count: three parts give 300.
constexpr std::int64_t unitsPerFile = 100;
constexpr std::int64_t compileSteps = 1000;

// Truncates a reported fraction to whole units: 0.257 of 100 gives 25. NaN, infinities and
// non-positive fractions give 0, and anything from 1 up gives the full total, so progress stays
// within [0, total].
std::int64_t wholeUnits(double fraction, std::int64_t total)
{
    if (!std::isfinite(fraction) || fraction <= 0) {
        return 0;
    }
    return fraction >= 1 ? total : static_cast<std::int64_t>(fraction * static_cast<double>(total));
}

bool listed(const std::vector<std::string>& listing, const std::string& name)
{
    return std::find(listing.begin(), listing.end(), name) != listing.end();
}

// Removed on scope exit unless kept.
class TemporaryFolder {
public:
    explicit TemporaryFolder(fs::path path)
        : path_(std::move(path))
    {
        std::error_code ignored;
        fs::remove_all(path_, ignored); // a crashed run's leftovers
        fs::create_directories(path_);
    }
    ~TemporaryFolder()
    {
        if (!kept_) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const fs::path& path() const { return path_; }
    // kept_ is set only after the rename succeeds. If the rename throws, the destructor still
    // removes the temporary folder.
    void moveTo(const fs::path& destination)
    {
        std::error_code ignored;
        // Only an unusable folder can be in the way here; the caller checked.
        fs::remove_all(destination, ignored);
        fs::rename(path_, destination);
        kept_ = true;
    }

private:
    fs::path path_;
    bool kept_ = false;
};

} // namespace

CheckpointCompiler::CheckpointCompiler(const hub::HubApi& hubApi, std::string checkpointRepository, fs::path modelFolder)
    : hubApi_(hubApi)
    , repo_(std::move(checkpointRepository), hub::RepoType::models)
    , modelFolder_(std::move(modelFolder))
{
}

bool CheckpointCompiler::isComplete(const fs::path& modelFolder)
{
    // Any exception from opening one of the three bundles counts as incomplete, so this check is
    // as strict as the open itself.
    for (const char* bundle : {Auris::melBundleName, Auris::audioEncoderBundleName, Auris::textDecoderBundleName}) {
        try {
            ml::ModelFolder::open(modelFolder / bundle);
        } catch (const std::exception&) {
            return false;
        }
    }
    return true;
}

// A single-file checkpoint wins when both forms are listed. For a sharded one, the index joins the
// configurations, so it is on disk before its part names are read.
CheckpointCompiler::CheckpointFiles CheckpointCompiler::chooseFiles(const std::vector<std::string>& listing) const
{
    CheckpointFiles files;
    if (!listed(listing, configFileName)) {
        throw std::runtime_error("The checkpoint repository " + repo_.id + " holds no " + configFileName);
    }
    files.configurations.push_back(configFileName);
    if (listed(listing, generationConfigFileName)) {
        files.configurations.push_back(generationConfigFileName);
    }
    if (listed(listing, ml::SafetensorsCheckpoint::singleFileName)) {
        files.weights = ml::SafetensorsCheckpoint::singleFileName;
    } else if (listed(listing, ml::SafetensorsCheckpoint::indexFileName)) {
        files.weights = ml::SafetensorsCheckpoint::indexFileName;
        files.sharded = true;
        files.configurations.push_back(files.weights);
    } else {
        throw std::runtime_error("The checkpoint repository " + repo_.id + " holds no safetensors checkpoint");
    }
    return files;
}

void CheckpointCompiler::fetch(const std::string& file, const std::function<void(double)>& fraction) const
{
    // A downloader is built for each file from the client's settings, so every transfer carries
    // the same token, endpoint, timeout and stop token.
    const hub::HubApi::HubFileDownloader downloader {repo_, hubApi_.localRepoLocation(repo_), file, hubApi_.hfToken,
        hubApi_.endpoint, hubApi_.useBackgroundSession, hubApi_.timeout, hubApi_.stopToken};
    downloader.download(fraction);
}

void CheckpointCompiler::throwIfStopped() const
{
    if (hubApi_.stopToken.stop_requested()) {
        throw platform::NetError(platform::NetError::Code::cancelled);
    }
}

void CheckpointCompiler::removeFiles(const std::vector<std::string>& names) const
{
    // Errors are ignored, so a file that is already gone does not stop the others from being
    // removed.
    const auto local = hubApi_.localRepoLocation(repo_);
    std::error_code ignored;
    for (const auto& name : names) {
        fs::remove(local / name, ignored);
    }
}

fs::path CheckpointCompiler::compile(const ProgressCallback& progressCallback) const
{
    Logging::debug("Looking for the checkpoint of " + modelFolder_.filename().string() + " in " + repo_.id);
    const auto listing = hubApi_.getFilenames(repo_);
    const CheckpointFiles files = chooseFiles(listing);

    const fs::path repositoryFolder = modelFolder_.parent_path();
    fs::create_directories(repositoryFolder);
    // The lock is held until compile returns, covering both download and conversion. The
    // completeness check runs only after the lock is acquired.
    const platform::DirectoryLock lock(repositoryFolder);
    if (isComplete(modelFolder_)) {
        // Another process compiled it while this one waited.
        return modelFolder_;
    }

    // The parent has 100 units: downloading is weighted 90 and compiling 10. Downloading's total
    // is reset once the number of weight files is known.
    const auto parent = std::make_shared<hub::Progress>(downloadUnits + compileUnits);
    const auto downloading = std::make_shared<hub::Progress>(unitsPerFile);
    const auto compiling = std::make_shared<hub::Progress>(compileSteps);
    parent->addChild(downloading, downloadUnits);
    parent->addChild(compiling, compileUnits);
    // Once per unit gained, however often the transfer reports.
    std::pair<std::int64_t, std::int64_t> reported {-1, -1};
    auto report = [&] {
        const std::pair now {downloading->completedUnitCount(), compiling->completedUnitCount()};
        if (now == reported) {
            return;
        }
        reported = now;
        Logging::debug(parent->description());
        if (progressCallback) {
            progressCallback(*parent);
        }
    };

    Logging::debug("Downloading checkpoint " + repo_.id + "...");
    for (const auto& file : files.configurations) {
        // Configurations are fetched without progress reports.
        fetch(file);
    }
    const fs::path local = hubApi_.localRepoLocation(repo_);
    // What the hub served that cannot make a model is fetched again next time, not failed on forever.
    auto fetchedAnewNextTime = [&](const std::vector<std::string>& weightFiles) {
        removeFiles(files.configurations);
        removeFiles(weightFiles);
    };
    std::vector<std::string> weightFiles {files.weights};
    if (files.sharded) {
        try {
            // partNames reads the downloaded index. If the index is malformed, the configurations,
            // index included, are removed so the next attempt fetches them anew.
            weightFiles = ml::SafetensorsCheckpoint::partNames(local / files.weights);
        } catch (const ml::SafetensorsError&) {
            fetchedAnewNextTime({});
            throw;
        }
        for (const auto& part : weightFiles) {
            // Every part the index names must be in the repository's listing. A part the hub lacks
            // fails the run before any weight is downloaded.
            if (!listed(listing, part)) {
                fetchedAnewNextTime({});
                throw ml::SafetensorsError((local / files.weights).string() + ": names the part \"" + part + "\", which "
                    + repo_.id + " does not hold");
            }
        }
    }
    downloading->setTotalUnitCount(unitsPerFile * static_cast<std::int64_t>(weightFiles.size()));
    for (std::size_t index = 0; index < weightFiles.size(); ++index) {
        const std::int64_t done = unitsPerFile * static_cast<std::int64_t>(index);
        fetch(weightFiles[index], [&](double fraction) {
            // The max keeps progress from falling back when a report is lower than the last one.
            // Example: the second of three files at 0.5 gives 100 + 50 = 150 of 300.
            downloading->setCompletedUnitCount(std::max(downloading->completedUnitCount(), done + wholeUnits(fraction, unitsPerFile)));
            report();
        });
        // A finished file counts in full even if its last reported fraction stayed below 1.
        downloading->setCompletedUnitCount(done + unitsPerFile);
    }
    report();

    Logging::debug("Compiling " + repo_.id + " into " + modelFolder_.string());
    // The hidden folder sits beside the model folder and is used only under the lock, so any
    // leftovers from a crashed run are cleared by the constructor.
    TemporaryFolder temporary(repositoryFolder / ("." + modelFolder_.filename().string() + ".compiling"));
    try {
        ml::CheckpointConverter::Options options;
        options.storage = ml::MultiArrayDataType::float16;
        const ml::CheckpointConverter converter(local / files.weights, options);
        converter.write(temporary.path(), [&](double fraction) {
            // A stop request throws NetError out of write, and the temporary folder's destructor
            // removes the partial output. The downloaded files stay, because only the two catches
            // below delete them.
            throwIfStopped();
            compiling->setCompletedUnitCount(std::max(compiling->completedUnitCount(), wholeUnits(fraction, compileSteps)));
            report();
        });
    } catch (const ml::SafetensorsError&) {
        fetchedAnewNextTime(weightFiles);
        throw;
    } catch (const std::invalid_argument&) {
        fetchedAnewNextTime(weightFiles);
        throw;
    }
    // This ModelError does not remove the downloaded files; only the two catches above do.
    if (!isComplete(temporary.path())) {
        throw ml::ModelError(temporary.path().string() + ": the compiled models do not open");
    }
    // A download given up while it compiled leaves no model behind.
    throwIfStopped();
    temporary.moveTo(modelFolder_);
    // The compiled folder replaces them; the configurations stay for the tokenizer.
    removeFiles(weightFiles);
    removeFiles({files.weights});
    // The compiling child is set to its full total, so the last report reads as complete whatever
    // the converter reported last.
    compiling->setCompletedUnitCount(compileSteps);
    report();
    Logging::debug("Compiled model " + modelFolder_.filename().string());
    return modelFolder_;
}

} // namespace auris
