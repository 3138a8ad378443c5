#pragma once

#include <QTimer>

#include <algorithm>
#include <chrono>

namespace testsupport {

// The longest time the main thread could not turn its event loop while this lives: the longest gap
// between the beats of a 1 ms timer, and since the last beat.
class MainThreadHeartbeat {
public:
    using Clock = std::chrono::steady_clock;

    MainThreadHeartbeat()
    {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] { beat(); });
        timer_.start();
    }

    // Forgets the time since the last beat: what ran meanwhile was not the program's.
    void skip() { last_ = Clock::now(); }

    double longestBlock() const
    {
        return std::max(longest_, std::chrono::duration<double>(Clock::now() - last_).count());
    }

private:
    void beat()
    {
        const auto now = Clock::now();
        longest_ = std::max(longest_, std::chrono::duration<double>(now - last_).count());
        last_ = now;
    }

    QTimer timer_;
    Clock::time_point last_ = Clock::now();
    double longest_ = 0;
};

} // namespace testsupport
