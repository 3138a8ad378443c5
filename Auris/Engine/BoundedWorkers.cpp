/*
 * Shares a fixed budget of helper threads among parallel loops. run claims helpers one at a time
 * from available_. Each helper and the calling thread then take indices from one shared atomic
 * counter until all are done, and each helper gives its slot back when it ends. raiseLimit only
 * ever grows the budget, adding the difference to what is available, so slots already taken stay
 * counted.
 */
#include "Auris/Engine/BoundedWorkers.hpp"

#include "platform/system/Assert.hpp"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>
#include <vector>

namespace auris {

// A negative limit is clamped to zero, so takeHelper always fails and run does every index on the
// calling thread.
BoundedWorkers::BoundedWorkers(int helperLimit)
    : helperLimit_(std::max(0, helperLimit))
    , available_(helperLimit_)
{
}

int BoundedWorkers::helperLimit() const
{
    std::lock_guard lock(mutex_);
    return helperLimit_;
}

void BoundedWorkers::raiseLimit(int helperLimit)
{
    std::lock_guard lock(mutex_);
    if (helperLimit > helperLimit_) {
        available_ += helperLimit - helperLimit_;
        helperLimit_ = helperLimit;
    }
}

int BoundedWorkers::machineHelperLimit()
{
    // hardware_concurrency may report 0. The max turns that into 1, so the result is never
    // negative, and one thread is kept for the caller: 8 reported gives 7 helpers.
    return std::max(1, static_cast<int>(std::thread::hardware_concurrency())) - 1;
}

bool BoundedWorkers::takeHelper()
{
    std::lock_guard lock(mutex_);
    if (available_ == 0) {
        return false;
    }
    --available_;
    return true;
}

void BoundedWorkers::returnHelper()
{
    std::lock_guard lock(mutex_);
    // Only a helper taken comes back: more would let runs exceed the budget.
    PARLINO_ASSERT(available_ < helperLimit_);
    ++available_;
}

void BoundedWorkers::run(std::size_t count, const std::function<void(std::size_t index)>& body, std::size_t threadLimit)
{
    std::atomic<std::size_t> next {0};
    auto work = [&] {
        for (std::size_t index = next++; index < count; index = next++) {
            body(index);
        }
    };
    const std::size_t threads = std::min(count, threadLimit);
    {
        std::vector<std::jthread> helpers;
        // The caller is one of the threads, so at most threads - 1 helpers are asked for. When the
        // budget runs out first, fewer helpers start but every index is still done.
        for (std::size_t wanted = threads > 0 ? threads - 1 : 0; wanted > 0 && takeHelper(); --wanted) {
            try {
                helpers.emplace_back([&] {
                    work();
                    returnHelper();
                });
            } catch (const std::system_error&) {
                // The system has no thread to spare: the threads already running do the rest.
                returnHelper();
                break;
            }
        }
        // The jthreads join as the block ends, so run returns only after every index has been
        // handled.
        work();
    }
}

} // namespace auris
