#pragma once

#include "app/recorder/WhisperRecorder.hpp"

#include <QCoreApplication>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace testsupport {

// For benchmarks that drive the recorder on this thread: runs the event loop until the condition holds.
// The thread sleeps until an event comes or the next tick, when it looks again: processing events
// with a time limit never waits, and a thread polling so would take a core from the engine's pools.
template <typename Condition>
void waitUntil(Condition condition)
{
    QTimer tick;
    tick.start(1);
    while (!condition()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
}

// Starts a recording and waits until it runs; a start that fails ends the benchmark (status 2).
inline void startRecordingOrExit(parlino::WhisperRecorder& recorder)
{
    bool started = false;
    recorder.startRecording([&](std::exception_ptr error) {
        if (error) {
            std::fprintf(stderr, "the recording did not start\n");
            std::exit(2);
        }
        started = true;
    });
    waitUntil([&] { return started; });
}

// The recorder's console lines with the moment each was written.
class TimedLog {
public:
    using Clock = std::chrono::steady_clock;

    parlino::ConsoleLog sink()
    {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(Clock::now(), line);
        };
    }
    // Milliseconds from `from` to the first line starting with `prefix`; NaN when there is none.
    double since(Clock::time_point from, const std::string& prefix) const
    {
        std::lock_guard lock(mutex_);
        for (const auto& [at, line] : lines_) {
            if (line.starts_with(prefix)) {
                return milliseconds(at - from);
            }
        }
        return NAN;
    }
    bool has(const std::string& prefix) const { return !std::isnan(since(Clock::now(), prefix)); }
    void clear()
    {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }
    void print(Clock::time_point from) const
    {
        std::lock_guard lock(mutex_);
        for (const auto& [at, line] : lines_) {
            std::printf("%9.2f ms  %s\n", milliseconds(at - from), line.c_str());
        }
    }

private:
    static double milliseconds(Clock::duration duration) { return std::chrono::duration<double, std::milli>(duration).count(); }

    mutable std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> lines_;
};

} // namespace testsupport
