/*
 * Runs a private dbus-daemon for a test. start() makes a socket folder and writes a configuration
 * for the requested bus type that listens there, lets any user connect, own names and eavesdrop,
 * and optionally names where activatable services come from. It then runs the daemon in the
 * foreground and takes its printed address, which is fixed from then on.
 */
#include "support/PrivateBus.hpp"

#include "support/TemporaryDirectory.hpp"
#include "support/ThrowawayUser.hpp"

#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

std::unique_ptr<PrivateBus> PrivateBus::start(const Options& options)
{
    // The socket folder and the configuration are named by bus type, such as system-bus and
    // system-bus.conf, so a system bus and a session bus can share one folder.
    const auto sockets = options.folder / (options.type + "-bus");
    fs::create_directories(sockets);
    ThrowawayUser::letThrough(sockets);
    std::string services;
    // installedServices uses the standard session service folders and servicesInFolder uses only
    // serviceFolder; any other value writes no service folder, so the bus activates nothing.
    if (options.starts == Starts::installedServices) {
        services = "  <standard_session_servicedirs/>\n";
    } else if (options.starts == Starts::servicesInFolder) {
        services = "  <servicedir>" + options.serviceFolder.string() + "</servicedir>\n";
    }
    const auto configuration = options.folder / (options.type + "-bus.conf");
    writeFile(configuration, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig>\n"
                             "  <type>" + options.type + "</type>\n"
                             "  <listen>unix:dir=" + sockets.string() + "</listen>\n"
                             "  <auth>EXTERNAL</auth>\n"
                             + services
                             + "  <policy context=\"default\">\n"
                               "    <allow user=\"*\"/>\n"
                               "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                               "    <allow eavesdrop=\"true\"/>\n"
                               "    <allow own=\"*\"/>\n"
                               "  </policy>\n"
                               "</busconfig>\n");
    std::string whyNot;
    std::unique_ptr<PrivateBus> bus(new PrivateBus());
    // --print-address makes the daemon write its address as a line of output, and --nofork keeps
    // the daemon itself as the child.
    bus->daemon_ = ChildProcess::start({"dbus-daemon", "--config-file=" + configuration.string(), "--nofork", "--print-address"}, whyNot,
                                       {.environment = options.environment, .inheritEnvironment = options.inheritEnvironment});
    if (!bus->daemon_) {
        throw std::runtime_error("cannot run dbus-daemon: " + whyNot);
    }
    // The first output line beginning with unix: is taken as the address; with unix:dir, the
    // daemon chooses the socket name inside sockets.
    const auto address = bus->daemon_->waitForLine([](const std::string& line) { return line.starts_with("unix:"); },
                                                   options.startTimeout);
    if (!address) {
        throw std::runtime_error("the " + options.type + " bus did not come up:\n" + bus->daemon_->output());
    }
    bus->address_ = *address;
    return bus;
}

PrivateBus::~PrivateBus() = default;

} // namespace testsupport
