// model-load-bench: how long loading a model set takes from a cold disk against reading its files,
// and how much memory the load holds at its peak against what the models keep. See README.md.
//
//   model-load-bench [--presets tiny,base,small] [--runs N] [--keep]

#include "platform/ml/Model.hpp"
#include "platform/ml/ModelReadAhead.hpp"
#include "support/BenchFigures.hpp"
#include "tools/make-model/RandomWhisperWeights.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The folders in the order the engine loads them.
const std::vector<const char*> modelFolders {ml::WhisperModelSet::melFolderName, ml::WhisperModelSet::encoderFolderName,
    ml::WhisperModelSet::decoderFolderName};

// Only regular files count, at any depth, in whatever order the directory iterator gives them.
std::vector<fs::path> filesOf(const fs::path& set)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::recursive_directory_iterator(set)) {
        if (entry.is_regular_file()) {
            files.push_back(entry.path());
        }
    }
    return files;
}

// Writes back and drops the files' pages from the page cache, so that the next read comes from
// the disk.
void dropCachedPages(const std::vector<fs::path>& files)
{
    // fdatasync writes dirty pages back first, because POSIX_FADV_DONTNEED drops only clean pages;
    // offset and length 0 cover the whole file. A file that cannot be opened throws, which ends
    // the whole bench through main's catch.
    for (const auto& file : files) {
        const int descriptor = ::open(file.c_str(), O_RDONLY);
        if (descriptor < 0) {
            throw std::runtime_error("cannot open " + file.string());
        }
        ::fdatasync(descriptor);
        ::posix_fadvise(descriptor, 0, 0, POSIX_FADV_DONTNEED);
        ::close(descriptor);
    }
}

// Seconds to read every file through once, in large blocks from the front.
double readTime(const std::vector<fs::path>& files)
{
    // Files are read in 8 MiB blocks (8 << 20 bytes), each until read returns 0 at its end or a
    // negative error. A file that fails to open gives descriptor -1, whose read fails at once, so
    // that file adds almost nothing to the time.
    std::vector<char> block(8 << 20);
    const auto start = Clock::now();
    for (const auto& file : files) {
        const int descriptor = ::open(file.c_str(), O_RDONLY);
        while (::read(descriptor, block.data(), block.size()) > 0) {
        }
        ::close(descriptor);
    }
    return secondsSince(start);
}

// Finds the line that starts with the field name and a colon. For "VmRSS:    215552 kB", stol
// skips the spaces, stops at " kB" and gives 215552. Returns -1 when no line matches.
long statusKiB(const char* field)
{
    std::ifstream status("/proc/self/status");
    const std::string key = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(key, 0) == 0) {
            return std::stol(line.substr(key.size()));
        }
    }
    return -1;
}

// One load's figures in seconds and mebibytes, parsed from the line a child process answers.
struct Load {
    double seconds = 0;
    double steadyMiB = 0; // resident once loaded
    double peakMiB = 0; // the most resident at any time
};

// Runs `work` in a fresh process and returns the line it answers; throws when it fails.
std::string answerOfChild(const std::function<std::string()>& work)
{
    int pipe[2];
    if (::pipe(pipe) != 0) {
        throw std::runtime_error("cannot make a pipe");
    }
    // stdout is flushed before the fork, so text still buffered is not printed a second time by
    // the child.
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // The status starts at 1, so an exception or a short write makes the child exit with 1.
        // _exit leaves without running destructors or flushing the child's stdio buffers.
        int status = 1;
        try {
            const std::string line = work() + "\n";
            status = ::write(pipe[1], line.data(), line.size()) == static_cast<ssize_t>(line.size()) ? 0 : 1;
        } catch (const std::exception& error) {
            std::fprintf(stderr, "model-load-bench: %s\n", error.what());
        }
        ::_exit(status);
    }
    ::close(pipe[1]);
    // The parent closes its write end first, because read reaches end of file only once every
    // write end is closed. It then gathers the child's whole answer, newline included.
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(pipe[0], buffer, sizeof buffer)) > 0;) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal, or one exiting with a nonzero status, throws here.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        throw std::runtime_error("a measuring process failed");
    }
    return text;
}

// Loads the set in a fresh process, so that the peak is the load's own.
Load loadInChild(const fs::path& set)
{
    // The timed span covers setting up the read-ahead over the three folders and loading each
    // model in turn. VmRSS and VmHWM are read afterwards and divided by 1024 into MiB, so the peak
    // is this forked child's highest resident size.
    std::istringstream fields(answerOfChild([&] {
        std::vector<std::shared_ptr<ml::Model>> models;
        const auto start = Clock::now();
        std::vector<fs::path> folders;
        for (const char* folder : modelFolders) {
            folders.push_back(set / folder);
        }
        const ml::ModelReadAhead readAhead(folders);
        for (const char* folder : modelFolders) {
            models.push_back(ml::Model::load(set / folder));
        }
        const double seconds = secondsSince(start);
        return std::to_string(seconds) + " " + std::to_string(statusKiB("VmRSS") / 1024.0) + " "
            + std::to_string(statusKiB("VmHWM") / 1024.0);
    }));
    Load load;
    // Expects three numbers separated by spaces. std::to_string prints six decimals, for example
    // "0.412345 210.500000 230.250000".
    if (!(fields >> load.seconds >> load.steadyMiB >> load.peakMiB)) {
        throw std::runtime_error("the loading process answered nothing");
    }
    return load;
}

// Seconds for every core to touch `mebibytes` of memory the process has not used yet, in huge pages
// as the programs ask for them, in a fresh process: what a load spends only on memory it fills.
double fillInChild(double mebibytes)
{
    return std::stod(answerOfChild([&] {
        // For example, 210.5 MiB gives 220725248 bytes. The madvise result is not checked.
        const auto bytes = static_cast<std::size_t>(mebibytes * (1 << 20));
        auto* memory = static_cast<unsigned char*>(::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
        if (memory == MAP_FAILED) {
            throw std::runtime_error("no memory to fill");
        }
        ::madvise(memory, bytes, MADV_HUGEPAGE);
        const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
        const auto start = Clock::now();
        std::vector<std::thread> touching;
        for (unsigned t = 0; t < threads; ++t) {
            touching.emplace_back([&, t] {
                // Each thread writes one byte per 4096-byte page in its own slice, from
                // bytes*t/threads up to bytes*(t+1)/threads. With 4 threads over 8 MiB, each slice
                // is 2 MiB. The first write to a page faults it in, so the time is spent on page
                // faults.
                for (std::size_t at = bytes * t / threads; at < bytes * (t + 1) / threads; at += 4096) {
                    memory[at] = 1;
                }
            });
        }
        for (auto& thread : touching) {
            thread.join();
        }
        return std::to_string(secondsSince(start));
    }));
}

constexpr double timeGoal = 1.3;
constexpr double memoryGoal = 1.1;

} // namespace

int main(int argc, char** argv)
{
    const auto options = testsupport::PresetRuns::parse(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: model-load-bench [--presets tiny,base,small] [--runs N] [--keep]\n");
        return 2;
    }
    const int runs = options->runs;
    try {
        const fs::path folder = testsupport::makeTemporaryFolder("model-load-bench");
        int status = 0;
        std::printf("model-load-bench: float16 model sets (mel, encoder, decoder) loaded as the engine loads them, best of %d, "
                    "load average %s\n",
            runs, testsupport::loadAverage().c_str());
        std::printf("%-6s %8s %10s %10s %8s %10s %10s %10s %10s %8s\n", "preset", "MiB", "read ms", "cold ms", "cold/read", "warm ms",
            "fill ms", "steady MiB", "peak MiB", "peak/steady");
        for (const std::string& preset : options->presets) {
            const fs::path set = folder / preset;
            ml::WhisperModelSet::write(set, ml::WhisperShape::preset(preset), ml::MultiArrayDataType::float16,
                ml::randomWhisperWeights(1));
            const std::vector<fs::path> files = filesOf(set);
            double bytes = 0;
            for (const auto& file : files) {
                bytes += static_cast<double>(fs::file_size(file));
            }
            // Every time starts at 1e9 seconds, so the first run's value wins each min and the
            // printed figure is the best of the runs.
            double read = 1e9, cold = 1e9, warm = 1e9, filled = 1e9;
            Load worst;
            for (int run = 0; run < runs; ++run) {
                // Pages are dropped again after readTime, because that plain read has just pulled
                // the files into the page cache.
                dropCachedPages(files);
                read = std::min(read, readTime(files));
                dropCachedPages(files);
                const Load load = loadInChild(set);
                cold = std::min(cold, load.seconds);
                // Keeps the run with the highest peak/steady ratio. Run 0 is always taken, because
                // worst starts at zeros. The 1e-9 floor avoids dividing by zero.
                if (load.peakMiB / load.steadyMiB > worst.peakMiB / std::max(worst.steadyMiB, 1e-9) || run == 0) {
                    worst = load;
                }
                // The files are in the page cache now.
                warm = std::min(warm, loadInChild(set).seconds);
                // The fill is sized by the current run's steady MiB, so it matches the memory the
                // load holds.
                filled = std::min(filled, fillInChild(load.steadyMiB));
            }
            // For example, a read of 100 ms and a cold load of 120 ms give 1.20, which meets the
            // goal. A cold load of 140 ms gives 1.40, which prints "!" and sets status 1.
            const double timeRatio = cold / read;
            const double memoryRatio = worst.peakMiB / worst.steadyMiB;
            std::printf("%-6s %8.1f %10.1f %10.1f %8.2f%s %10.1f %10.1f %10.1f %10.1f %8.2f%s\n", preset.c_str(), bytes / (1 << 20),
                read * 1e3, cold * 1e3, timeRatio, timeRatio <= timeGoal ? "" : "!", warm * 1e3, filled * 1e3, worst.steadyMiB,
                worst.peakMiB, memoryRatio, memoryRatio <= memoryGoal ? "" : "!");
            std::fflush(stdout);
            // A miss on either goal makes the exit status 1, but the remaining presets still run
            // and print.
            if (timeRatio > timeGoal || memoryRatio > memoryGoal) {
                status = 1;
            }
            if (!options->keep) {
                fs::remove_all(set);
            }
        }
        std::printf("goals: cold/read at most %.1f, peak/steady at most %.1f (\"!\" marks a miss); load average now %s\n", timeGoal,
            memoryGoal, testsupport::loadAverage().c_str());
        if (options->keep) {
            std::printf("kept %s\n", folder.c_str());
        } else {
            fs::remove_all(folder);
        }
        return status;
    } catch (const std::exception& error) {
        // This is reached by a failing child, an unopenable file, a missing pipe, or any other
        // exception from the loop. In that case the temporary folder is not removed.
        std::fprintf(stderr, "model-load-bench: %s\n", error.what());
        return 1;
    }
}
