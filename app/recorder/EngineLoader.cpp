/*
 * Creates the speech engine for the chosen model on worker threads, one creation running at a
 * time, and publishes progress and results through `Recorder`. `initialGeneration_` numbers each
 * request. A run whose generation is no longer current is stopped, and its result is dropped.
 * `runningInit_` holds the run in flight with its stop source and waiters, while `pendingInit_`
 * holds the one queued behind it. `finishInitialization`, posted back through the poster, either
 * starts the queued run or stores the engine, then calls the waiters.
 */
#include "app/recorder/EngineLoader.hpp"

#include "app/support/RunThenPost.hpp"
#include "platform/system/ExceptionText.hpp"

#include <stdexcept>

namespace parlino {

namespace {

constexpr const char* debugPrefix = "🐛 WHISPER DEBUG: ";

} // namespace

EngineLoader::EngineLoader(Recorder& recorder, const RecorderService& settings, Environment environment)
    : recorder_(recorder)
    , settings_(settings)
    , environment_(std::move(environment))
{
}

// Rejects a malformed id at once, joins a run already loading the same current model, or else sets
// the published flags and starts a new generation. If a run is in flight, it asks that run to stop
// and queues the new one, merging the waiters of any earlier queued request.
void EngineLoader::initialize(Completion completion)
{
    recorder_.systemLog(std::string(debugPrefix) + "🚀 initializeAuris() called");
    recorder_.print("🚀 Initializing Auris...");
    const QString modelId = settings_.whisperModel();
    const std::string model = modelId.toStdString();
    recorder_.setModelDownloadCancelled(false);
    recorder_.setModelFailure(std::nullopt);
    if (!ModelStore::isValidModelId(modelId)) {
        recorder_.print("❌ Auris initialization failed: the model id '" + model + "' is not a model name");
        failInitialization(model, nullptr);
        // Posted rather than called, so the caller never sees its completion run inside this call.
        if (completion) {
            environment_.poster->post(std::move(completion));
        }
        return;
    }

    // One engine creation at a time: the same model joins the running one, whose download the
    // published state already shows; another model stops it and goes next, and the stopped one's
    // result is dropped.
    if (runningInit_ && runningInit_->generation == initGeneration_ && runningInit_->model == model) {
        recorder_.print("⏳ Model '" + model + "' is already on its way - waiting for it...");
        if (completion) {
            runningInit_->waiters.push_back(std::move(completion));
        }
        return;
    }

    // A folder still being written, or left unfinished, is no model to load quickly: its download
    // is shown like any other.
    const bool stillWritten = runningInit_ && runningInit_->model == model;
    const bool cached
        = environment_.modelStore.isModelCached(model) && !stillWritten && environment_.modelStore.isModelWhole(model);
    if (cached) {
        recorder_.print("✅ Model '" + model + "' already cached, loading quickly...");
        recorder_.setIsInitializingAuris(false);
        recorder_.setAurisInitProgress(1.0);
    } else {
        recorder_.print("📥 Model '" + model + "' not cached, will download...");
        recorder_.setIsInitializingAuris(true);
        recorder_.setAurisInitProgress(0);
    }
    // A model that is loaded keeps serving until this one is.
    recorder_.setAurisReady(engine_ != nullptr);
    if (!cached) {
        recorder_.print("   This may take 2-10 minutes (model size varies)");
        recorder_.print("   Progress will show 10% until download completes");
        recorder_.setAurisInitProgress(0.1);
    }
    startSimulatedProgress(cached);

    std::vector<Completion> waiters;
    if (completion) {
        waiters.push_back(std::move(completion));
    }
    // For example, with model A running as generation 1, asking for B makes generation 2, stops A
    // and queues B. When A finishes, 1 ≠ 2, so B is launched with A's waiters as well.
    const std::uint64_t generation = ++initGeneration_;
    if (runningInit_) {
        runningInit_->stop.request_stop();
        PendingInit next {generation, model, std::move(waiters)};
        if (pendingInit_) {
            for (auto& waiter : pendingInit_->waiters) {
                next.waiters.push_back(std::move(waiter));
            }
        }
        pendingInit_ = std::move(next);
        return;
    }
    launchInitialization(generation, model, std::move(waiters));
}

void EngineLoader::loadVerifiedModel(const std::string& model)
{
    // Ready already, so the flags stay as they are; a recording made meanwhile waits for the engine.
    if (engine_ || engineBeingCreated()) {
        return;
    }
    recorder_.print("🔄 Loading model '" + model + "' in the background...");
    launchInitialization(++initGeneration_, model, {});
}

// A run that has been superseded without a queued successor does not count as a creation.
bool EngineLoader::engineBeingCreated() const
{
    return (runningInit_ && runningInit_->generation == initGeneration_) || pendingInit_;
}

// With nothing in flight, the completion is posted at once. Otherwise it goes to the queued run
// first, since that one is what a caller will get.
void EngineLoader::awaitEngine(Completion completion)
{
    if (pendingInit_) {
        pendingInit_->waiters.push_back(std::move(completion));
    } else if (runningInit_) {
        runningInit_->waiters.push_back(std::move(completion));
    } else {
        environment_.poster->post(std::move(completion));
    }
}

// The factory runs on `workers` with the stop token. A null engine is turned into an error, and
// every exception is caught into the outcome. The outcome is then posted back to
// `finishInitialization`, which reads `runningInit_` as set here.
void EngineLoader::launchInitialization(std::uint64_t generation, const std::string& model, std::vector<Completion> waiters)
{
    runningInit_ = InitRun {generation, model, {}, std::move(waiters)};
    TranscriberRequest request {model, environment_.downloadBase, {}};
    // Progress arrives on a worker and is posted back so that it is handled on the same thread as
    // the rest of this class, tagged with its generation.
    request.downloadProgress = [poster = environment_.poster, this, generation](double fraction) {
        poster->post([this, generation, fraction] { takeDownloadProgress(generation, fraction); });
    };
    auto factory = environment_.makeTranscriber;
    const std::stop_token stop = runningInit_->stop.get_token();
    struct Outcome {
        std::shared_ptr<SpeechTranscriber> engine;
        std::exception_ptr error;
    };
    runThenPost(
        environment_.workers, environment_.poster,
        [factory, request, stop]() -> Outcome {
            try {
                auto engine = factory(request, stop);
                if (!engine) {
                    throw std::runtime_error("no engine was made");
                }
                return {std::move(engine), nullptr};
            } catch (...) {
                return {nullptr, std::current_exception()};
            }
        },
        [this, generation](Outcome outcome) { finishInitialization(generation, std::move(outcome.engine), outcome.error); });
}

void EngineLoader::finishInitialization(std::uint64_t generation, std::shared_ptr<SpeechTranscriber> engine,
    std::exception_ptr error)
{
    // The run is taken out first, so that launching the queued run below can set `runningInit_`
    // again.
    InitRun run = std::move(*runningInit_);
    runningInit_.reset();
    if (!engine) {
        // Its transfer has ended: what it left unfinished goes, so the next try starts afresh.
        environment_.modelStore.removeUnfinishedModel(run.model);
    }
    // A stale run's engine, if any, is discarded here and never stored.
    if (generation != initGeneration_) {
        // Superseded or cancelled: its waiters wait for the next one, if any.
        if (pendingInit_) {
            PendingInit next = std::move(*pendingInit_);
            pendingInit_.reset();
            for (auto& waiter : run.waiters) {
                next.waiters.push_back(std::move(waiter));
            }
            launchInitialization(next.generation, next.model, std::move(next.waiters));
        } else {
            for (auto& waiter : run.waiters) {
                waiter();
            }
        }
        return;
    }

    stopSimulatedProgress();
    if (engine) {
        engine_ = std::move(engine);
        engineModel_ = run.model;
        recorder_.engineLoaded(run.model);
    } else {
        const std::string message = platform::exceptionText(error);
        recorder_.print("❌ Auris initialization failed: " + message);
        recorder_.print("   Error details: " + message);
        // Another model still loaded keeps serving, so the failure is reported through
        // `engineFailed` with `true` instead of the plain failure path.
        if (engine_ && engineModel_ != run.model) {
            stopSimulatedProgress();
            recorder_.engineFailed(run.model, error, true);
        } else {
            failInitialization(run.model, error);
        }
    }
    for (auto& waiter : run.waiters) {
        waiter();
    }
}

void EngineLoader::failInitialization(const std::string& model, std::exception_ptr error)
{
    stopSimulatedProgress();
    recorder_.engineFailed(model, error, false);
}

void EngineLoader::startSimulatedProgress(bool cached)
{
    stopSimulatedProgress();
    if (cached) {
        return;
    }
    simulatedSeconds_ = 0;
    simulatedProgress_ = environment_.clock->schedule(simulatedProgressStep, true, [this] { simulatedProgressTick(); });
}

// Keeps a log line going while downloading. Once the shown progress reaches 0.9, stopping is
// posted rather than done inside the tick, and it is checked again when it runs.
void EngineLoader::simulatedProgressTick()
{
    if (settings_.aurisInitProgress() >= 0.9) {
        // Not from inside its own tick; a simulation started meanwhile is left alone.
        environment_.poster->post([this] {
            if (settings_.aurisInitProgress() >= 0.9) {
                stopSimulatedProgress();
            }
        });
        return;
    }
    // The shown progress is the download's own; the ticks only keep the log going.
    simulatedSeconds_ += std::chrono::duration<double>(simulatedProgressStep).count();
    const auto seconds = static_cast<long long>(simulatedSeconds_);
    // Prints when the whole seconds counted are a multiple of ten.
    if (seconds % 10 == 0) {
        recorder_.print("⏳ Still downloading... " + std::to_string(static_cast<int>(settings_.aurisInitProgress() * 100))
            + "% (simulated)");
    }
}

void EngineLoader::takeDownloadProgress(std::uint64_t generation, double fraction)
{
    // Ignores progress from superseded runs and progress arriving once initialisation is no longer
    // shown.
    if (generation != initGeneration_ || !settings_.isInitializingAuris()) {
        return;
    }
    // Only ever forward, and whole only once the engine is ready.
    const double shown = std::min(fraction, maximumDownloadProgress);
    if (shown > settings_.aurisInitProgress()) {
        recorder_.setAurisInitProgress(shown);
    }
}

void EngineLoader::stopSimulatedProgress()
{
    simulatedProgress_.reset();
}

// Bumping the generation makes the running run's result stale, and its stop is requested.
void EngineLoader::supersedeRunningInitialization()
{
    ++initGeneration_;
    if (runningInit_) {
        runningInit_->stop.request_stop();
    }
}

// Hands every waiter of the running and queued runs to the caller and drops the queued run. The
// running one, now stale, will find no waiters when it finishes.
std::vector<EngineLoader::Completion> EngineLoader::abandonInitializations()
{
    supersedeRunningInitialization();
    std::vector<Completion> waiters;
    if (runningInit_) {
        waiters = std::exchange(runningInit_->waiters, {});
    }
    if (pendingInit_) {
        for (auto& waiter : pendingInit_->waiters) {
            waiters.push_back(std::move(waiter));
        }
        pendingInit_.reset();
    }
    return waiters;
}

// Only requests the stop; the generation is unchanged, so a result that still arrives is handled
// as current.
void EngineLoader::shutDown()
{
    if (runningInit_) {
        runningInit_->stop.request_stop();
    }
}

void EngineLoader::dropEngine()
{
    engine_.reset();
    engineModel_.clear();
}

} // namespace parlino
