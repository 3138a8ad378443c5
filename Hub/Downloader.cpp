/*
 * Runs one HTTP file transfer on a background thread and publishes its progress through
 * downloadState_. That state moves from downloading(fraction) to either completed(destination) or
 * failed(exception). The constructor starts the transfer at once. download() keeps an unfinished
 * task for the same URL and otherwise replaces the current task. run() writes into the
 * destination's parent folder and commits the file to the destination only after a 2xx status.
 * waitUntilDone() blocks the caller until a final state is published.
 */
#include "Hub/Downloader.hpp"

#include "Hub/Repo.hpp"
#include "platform/net/HttpClient.hpp"

#include <algorithm>
#include <cmath>
#include <semaphore>

namespace hub {

namespace {

// Bytes written as a fraction of the expected total, held to 0...1. An unknown or zero total
// (expected <= 0) reports 0. For example, 30 of 120 gives 0.25, and 150 of 120 is clamped to 1.
double fractionOf(std::int64_t written, std::int64_t expected)
{
    if (expected <= 0) {
        return 0;
    }
    const double fraction = static_cast<double>(written) / static_cast<double>(expected);
    return std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
}

} // namespace

Downloader::Downloader(const std::string& from, std::filesystem::path to, const std::optional<std::string>& authToken,
    bool inBackground, std::chrono::milliseconds timeout)
    : destination_(std::move(to))
    , timeout_(timeout)
{
    download(from, authToken);
}

Downloader::~Downloader()
{
    stateSubscriber_.reset();
    // Destroying the task's jthread requests a stop and joins, so the transfer thread stops using
    // downloadState_ before the remaining members are destroyed.
    task_.reset();
}

void Downloader::download(const std::string& url, const std::optional<std::string>& authToken)
{
    // The state is reset to zero progress even when the running transfer of the same URL is kept.
    downloadState_.send(DownloadState::downloading(0));
    if (task_ && task_->url == url && !task_->finished) {
        return;
    }
    // A transfer of another URL would race for the same destination: it ends first.
    task_.reset();
    task_ = std::make_unique<Task>();
    task_->url = url;
    Task& task = *task_;
    // The thread holds a reference to the Task owned by task_, so that Task must stay alive while
    // run() executes. The token is captured by copy.
    task.thread = std::jthread([this, &task, authToken](std::stop_token stop) { run(task, authToken, stop); });
}

void Downloader::cancel()
{
    if (task_) {
        // This only requests the stop. The running transfer sees it through the stop token that
        // run() hands to HttpClient::download.
        task_->thread.request_stop();
    }
}

void Downloader::run(Task& task, const std::optional<std::string>& authToken, std::stop_token stop)
{
    try {
        platform::HttpRequest request { task.url };
        request.timeout = timeout_;
        if (authToken) {
            request.headers.emplace_back("Authorization", "Bearer " + *authToken);
        }
        auto result = platform::HttpClient::download(request, destination_.parent_path(),
            [this](std::int64_t written, std::int64_t expected) {
                downloadState_.send(DownloadState::downloading(fractionOf(written, expected)));
            },
            stop);
        const int status = result.response.statusCode;
        // A non-2xx status throws here, so commit is skipped and the catch publishes failed.
        HubClientError::requireSuccess(status);
        result.file.commit(destination_);
        task.finished = true;
        downloadState_.send(DownloadState::completed(destination_));
    } catch (...) {
        task.finished = true;
        downloadState_.send(DownloadState::failed(std::current_exception()));
    }
}

std::filesystem::path Downloader::waitUntilDone()
{
    if (task_ && task_->thread.get_id() == std::this_thread::get_id()) {
        // Waiting on the thread that would end the wait can only deadlock.
        throw DownloadError(DownloadError::Kind::unexpectedError);
    }
    // The semaphore is shared with the callback, which stateSubscriber_ keeps alive beyond this
    // frame.
    auto done = std::make_shared<std::counting_semaphore<>>(0);
    stateSubscriber_ = downloadState_.subscribe([done](const DownloadState& state) {
        if (state.isFinal()) {
            done->release();
        }
    });
    done->acquire();
    // After the wake-up, the latest value decides the result.
    const DownloadState state = downloadState_.value();
    if (state.kind == DownloadState::Kind::completed) {
        return state.location;
    }
    if (state.kind == DownloadState::Kind::failed && state.error) {
        std::rethrow_exception(state.error);
    }
    // This covers a final state that is neither completed nor failed, or failed without a stored
    // error.
    throw DownloadError(DownloadError::Kind::unexpectedError);
}

} // namespace hub
