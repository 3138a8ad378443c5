#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

// The 1, 5 and 15 minute load averages, printed beside every timing: on a shared machine every
// time grows with the load.
inline std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// The middle of the values, for an even count the upper of the two middle ones; NaN for none.
inline double median(std::vector<double> values)
{
    if (values.empty()) {
        return NAN;
    }
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The peak resident memory (VmHWM) so far of the process `pid` ("self": this one), in MiB; NaN
// when it cannot be read.
inline double peakResidentMiB(const std::string& pid = "self")
{
    std::ifstream status("/proc/" + pid + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stod(line.substr(6)) / 1024;
        }
    }
    return NAN;
}

// How a run in a process of its own ended.
struct ChildRun {
    int exitStatus = 1; // 1 when the process did not exit by itself
    double peakResidentMiB = 0; // the child's own peak resident size (VmHWM at its end)
};

// Runs `work` in a forked process and waits for it: its peak resident size is then its own, free of
// what the parent holds. What `work` throws is printed and makes the status 1.
inline ChildRun runInChild(const std::function<int()>& work)
{
    std::cout.flush();
    std::fflush(stdout);
    const pid_t child = ::fork();
    if (child < 0) {
        throw std::runtime_error("cannot start a process");
    }
    if (child == 0) {
        int status = 1;
        try {
            status = work();
        } catch (const std::exception& error) {
            std::cerr << "  failed: " << error.what() << "\n";
        }
        std::cout.flush();
        std::fflush(stdout);
        ::_exit(status);
    }
    int status = 0;
    struct rusage usage {};
    if (::wait4(child, &status, 0, &usage) != child) {
        throw std::runtime_error("cannot wait for a process");
    }
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 1, static_cast<double>(usage.ru_maxrss) / 1024.0};
}

// The options of the benchmarks that measure each model preset in turn: "--presets tiny,base,small",
// "--runs N" and "--keep" (the temporary folder stays).
struct PresetRuns {
    std::vector<std::string> presets {"tiny", "base", "small"};
    int runs = 5;
    bool keep = false;

    // Nothing for arguments it does not know.
    static std::optional<PresetRuns> parse(int argc, char** argv)
    {
        PresetRuns options;
        for (int i = 1; i < argc; ++i) {
            const std::string argument = argv[i];
            if (argument == "--presets" && i + 1 < argc) {
                options.presets.clear();
                std::istringstream list(argv[++i]);
                for (std::string preset; std::getline(list, preset, ',');) {
                    options.presets.push_back(preset);
                }
            } else if (argument == "--runs" && i + 1 < argc) {
                options.runs = std::max(1, std::atoi(argv[++i]));
            } else if (argument == "--keep") {
                options.keep = true;
            } else {
                return std::nullopt;
            }
        }
        return options;
    }
};

// A new folder of the system's temporary ones, its name starting with `prefix`.
inline std::filesystem::path makeTemporaryFolder(const std::string& prefix)
{
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data())) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    return pattern;
}

} // namespace testsupport
