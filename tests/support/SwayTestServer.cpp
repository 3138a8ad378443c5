#include "support/SwayTestServer.hpp"

#include "support/ThrowawayUser.hpp"

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

constexpr char readyLine[] = "sway-ready ";

} // namespace

bool SwayTestServer::available(std::string& whyNot)
{
    if (ChildProcess::findProgram("sway").empty()) {
        whyNot = "sway is not installed";
        return false;
    }
    return ThrowawayUser::available("sway", whyNot);
}

std::unique_ptr<SwayTestServer> SwayTestServer::start(Options options)
{
    std::string whyNot;
    if (!available(whyNot)) {
        throw std::runtime_error(whyNot);
    }
    std::unique_ptr<SwayTestServer> server(new SwayTestServer());
    const auto& root = server->directory_.path();
    const auto runtime = root / "sway-runtime";
    fs::create_directory(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    fs::create_directory(root / "client-runtime");
    fs::permissions(root / "client-runtime", fs::perms::owner_all);
    // The exec'd line runs once the outputs are up, and names the socket.
    writeFile(root / "config", "xwayland disable\n"
                               "output * resolution 1024x768\n"
                               "default_border none\n"
                               "exec echo \"sway-ready $WAYLAND_DISPLAY $SWAYSOCK\"\n");

    // The compositor's user passes through the test's folder into its own runtime folder.
    ThrowawayUser::letThrough(root);
    ThrowawayUser::handOver(runtime);
    const auto command = ThrowawayUser::command({ChildProcess::findProgram("sway"), "-c", (root / "config").string()});
    ChildProcess::Options launch;
    launch.inheritEnvironment = false;
    launch.environment = {{"HOME", root.string()},
                          {"XDG_RUNTIME_DIR", runtime.string()},
                          {"WLR_BACKENDS", "headless"},
                          {"WLR_RENDERER", "pixman"},
                          {"WLR_LIBINPUT_NO_DEVICES", "1"},
                          {"LANG", "C.UTF-8"}};
    server->sway_ = ChildProcess::start(command, whyNot, launch);
    if (!server->sway_) {
        throw std::runtime_error("cannot run sway: " + whyNot);
    }
    const auto ready = server->sway_->waitForLine([](const std::string& line) { return line.starts_with(readyLine); },
                                                  options.startTimeout);
    const auto names = ready ? ready->substr(std::string_view(readyLine).size()) : std::string();
    const auto space = names.find(' ');
    if (space == std::string::npos || space == 0 || space + 1 == names.size()) {
        throw std::runtime_error("sway did not come up:\n" + server->sway_->output());
    }
    server->displayName_ = (runtime / names.substr(0, space)).string();
    server->ipcSocket_ = names.substr(space + 1);
    return server;
}

SwayTestServer::~SwayTestServer() = default;

std::vector<std::pair<std::string, std::string>> SwayTestServer::clientEnvironment() const
{
    return {{"WAYLAND_DISPLAY", displayName_},
            {"SWAYSOCK", ipcSocket_},
            {"XDG_RUNTIME_DIR", (directory_.path() / "client-runtime").string()},
            {"QT_QPA_PLATFORM", "wayland"}};
}

void SwayTestServer::command(const std::string& commands) const
{
    std::string whyNot;
    auto swaymsg = ChildProcess::start({ChildProcess::findProgram("swaymsg"), "-s", ipcSocket_, commands}, whyNot);
    if (!swaymsg) {
        throw std::runtime_error("cannot run swaymsg: " + whyNot);
    }
    if (!swaymsg->waitForExit(std::chrono::seconds(10)) || swaymsg->exitCode() != 0) {
        throw std::runtime_error("sway refused \"" + commands + "\": " + swaymsg->output());
    }
}

std::string SwayTestServer::log() const
{
    return sway_ ? sway_->output() : std::string();
}

} // namespace testsupport
