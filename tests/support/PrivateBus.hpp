#pragma once

#include "support/ChildProcess.hpp"

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A dbus-daemon of the test's own, listening in a folder: any client of any user may connect, own
// any name and see every message. It ends when the object goes, and with it what it started.
class PrivateBus {
public:
    // Which services the bus starts when they are first asked for.
    enum class Starts {
        nothing,
        // The session services installed on the machine (the portals among them).
        installedServices,
        // Those whose service files are in `Options::serviceFolder`.
        servicesInFolder,
    };

    struct Options {
        // Where it listens and keeps its configuration.
        std::filesystem::path folder;
        // "session" or "system".
        std::string type = "session";
        Starts starts = Starts::nothing;
        std::filesystem::path serviceFolder;
        // What the services it starts are given, apart from the bus's address; with
        // `inheritEnvironment` false, only that and PATH.
        std::vector<std::pair<std::string, std::string>> environment;
        bool inheritEnvironment = true;
        std::chrono::milliseconds startTimeout {10000};
    };

    // Throws std::runtime_error with the daemon's output when it does not come up.
    static std::unique_ptr<PrivateBus> start(const Options& options);

    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // For DBUS_SESSION_BUS_ADDRESS or QDBusConnection::connectToBus.
    const std::string& address() const { return address_; }
    // What the daemon and the services it started printed.
    std::string output() const { return daemon_->output(); }

private:
    PrivateBus() = default;

    std::unique_ptr<ChildProcess> daemon_;
    std::string address_;
};

} // namespace testsupport
