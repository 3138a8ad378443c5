#include "support/GnomeTestSession.hpp"

#include <filesystem>
#include <fstream>
#include <optional>
#include <pwd.h>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

constexpr char shellUser[] = "nobody";
constexpr char displaySocket[] = "wayland-0";
// The shell's message once its start-up is complete and the desktop shows.
constexpr char startedLine[] = "GNOME Shell started at";
const fs::path serviceFiles = "/usr/share/dbus-1/services";
const fs::path portalFiles = "/usr/share/xdg-desktop-portal/portals";

struct Account {
    uid_t uid;
    gid_t gid;
};

std::optional<Account> shellAccount()
{
    const passwd* found = ::getpwnam(shellUser);
    if (!found) {
        return std::nullopt;
    }
    return Account {found->pw_uid, found->pw_gid};
}

// The value of `key=` in an INI-style file (a D-Bus service file, a portal file); empty when absent.
std::string iniValue(const fs::path& file, const std::string& key)
{
    std::ifstream input(file);
    for (std::string line; std::getline(input, line);) {
        if (line.starts_with(key + "=")) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

void handToShell(const fs::path& path)
{
    if (::geteuid() != 0) {
        return;
    }
    const auto account = *shellAccount();
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        ::lchown(entry.path().c_str(), account.uid, account.gid);
    }
    if (::chown(path.c_str(), account.uid, account.gid) != 0) {
        throw std::runtime_error("cannot hand " + path.string() + " to the " + shellUser + " user");
    }
}

} // namespace

bool GnomeTestSession::available(std::string& whyNot)
{
    for (const char* program : {"gnome-shell", "dbus-daemon"}) {
        if (ChildProcess::findProgram(program).empty()) {
            whyNot = std::string(program) + " is not installed";
            return false;
        }
    }
    for (const char* service : {"org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.gnome"}) {
        if (!fs::exists(serviceFiles / (std::string(service) + ".service"))) {
            whyNot = std::string("no D-Bus service ") + service + " (xdg-desktop-portal, xdg-desktop-portal-gnome)";
            return false;
        }
    }
    if (::geteuid() == 0 && (!shellAccount() || ChildProcess::findProgram("setpriv").empty())) {
        whyNot = "running as root with no nobody user (or no setpriv) to run GNOME Shell as";
        return false;
    }
    return true;
}

std::unique_ptr<GnomeTestSession> GnomeTestSession::start(Options options)
{
    std::string whyNot;
    if (!available(whyNot)) {
        throw std::runtime_error(whyNot);
    }
    std::unique_ptr<GnomeTestSession> session(new GnomeTestSession());
    const auto& root = session->directory_.path();
    for (const char* folder : {"runtime", "home", "config/glib-2.0/settings", "client-runtime", "services", "portals", "logs"}) {
        fs::create_directories(root / folder);
    }
    fs::permissions(root / "runtime", fs::perms::owner_all);
    fs::permissions(root / "client-runtime", fs::perms::owner_all);
    // The shell's user passes through the test's folder into its own ones.
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    session->writeSettings(options.inputSources);
    for (const char* folder : {"runtime", "home", "config"}) {
        handToShell(root / folder);
    }

    // GNOME's portal backends, each activated with its output going to a log of its own.
    for (const auto& entry : fs::directory_iterator(portalFiles)) {
        if (iniValue(entry.path(), "UseIn").find("gnome") == std::string::npos) {
            continue;
        }
        fs::copy_file(entry.path(), root / "portals" / entry.path().filename());
    }
    std::vector<std::string> services {"org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.PermissionStore"};
    for (const auto& entry : fs::directory_iterator(root / "portals")) {
        services.push_back(iniValue(entry.path(), "DBusName"));
    }
    for (const auto& service : services) {
        const std::string program = iniValue(serviceFiles / (service + ".service"), "Exec");
        if (program.empty()) {
            continue;
        }
        writeFile(root / "services" / (service + ".service"),
                  "[D-BUS Service]\nName=" + service + "\nExec=/bin/sh -c \"exec " + program + " >>"
                      + (root / "logs" / (service + ".log")).string() + " 2>&1\"\n");
    }

    session->systemBusDaemon_ = session->startBus("system", {}, options.startTimeout, session->systemBus_);
    session->sessionBusDaemon_ = session->startBus("session", (root / "services").string(), options.startTimeout, session->sessionBus_);

    std::vector<std::string> command {ChildProcess::findProgram("gnome-shell"), "--headless", "--wayland", "--no-x11",
                                      std::string("--wayland-display=") + displaySocket, "--virtual-monitor", "1024x768",
                                      "--unsafe-mode"};
    if (::geteuid() == 0) {
        const auto user = *shellAccount();
        command.insert(command.begin(), {ChildProcess::findProgram("setpriv"), "--reuid=" + std::to_string(user.uid),
                                         "--regid=" + std::to_string(user.gid), "--clear-groups", "--pdeathsig=TERM"});
    }
    ChildProcess::Options launch;
    launch.inheritEnvironment = false;
    launch.environment = session->sessionEnvironment();
    launch.environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", session->sessionBus_);
    session->shell_ = ChildProcess::start(command, whyNot, launch);
    if (!session->shell_) {
        throw std::runtime_error("cannot run gnome-shell: " + whyNot);
    }
    const auto started = session->shell_->waitForLine(
        [](const std::string& line) { return line.find(startedLine) != std::string::npos; }, options.startTimeout);
    if (!started) {
        throw std::runtime_error("GNOME Shell did not come up:\n" + session->log());
    }
    session->displayName_ = (root / "runtime" / displaySocket).string();
    return session;
}

GnomeTestSession::~GnomeTestSession()
{
    // The shell first, then the buses: what they activated ends as its bus goes.
    shell_.reset();
    sessionBusDaemon_.reset();
    systemBusDaemon_.reset();
}

std::vector<std::pair<std::string, std::string>> GnomeTestSession::sessionEnvironment() const
{
    const auto& root = directory_.path();
    return {{"HOME", (root / "home").string()},
            {"XDG_RUNTIME_DIR", (root / "runtime").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_CURRENT_DESKTOP", "GNOME"},
            {"XDG_SESSION_TYPE", "wayland"},
            {"XDG_DESKTOP_PORTAL_DIR", (root / "portals").string()},
            {"WAYLAND_DISPLAY", displaySocket},
            {"GSETTINGS_BACKEND", "keyfile"},
            {"DBUS_SYSTEM_BUS_ADDRESS", systemBus_},
            // No accessibility bus is there to find.
            {"GTK_A11Y", "none"},
            {"NO_AT_BRIDGE", "1"},
            {"LANG", "C.UTF-8"}};
}

std::unique_ptr<ChildProcess> GnomeTestSession::startBus(const std::string& type, const std::string& services,
                                                         std::chrono::milliseconds timeout, std::string& address)
{
    const auto& root = directory_.path();
    const auto socketFolder = root / (type + "-bus");
    fs::create_directory(socketFolder);
    fs::permissions(socketFolder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
    // Any user may connect: the shell is another user than the test.
    const auto config = root / (type + "-bus.conf");
    writeFile(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                      " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                      "<busconfig>\n"
                      "  <type>" + type + "</type>\n"
                      "  <listen>unix:dir=" + socketFolder.string() + "</listen>\n"
                      "  <auth>EXTERNAL</auth>\n"
                      + (services.empty() ? std::string() : "  <servicedir>" + services + "</servicedir>\n")
                      + "  <policy context=\"default\">\n"
                        "    <allow user=\"*\"/>\n"
                        "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                        "    <allow eavesdrop=\"true\"/>\n"
                        "    <allow own=\"*\"/>\n"
                        "  </policy>\n"
                        "</busconfig>\n");
    ChildProcess::Options launch;
    launch.inheritEnvironment = false;
    // What the bus activates inherits this environment.
    launch.environment = sessionEnvironment();
    std::string whyNot;
    auto daemon = ChildProcess::start({"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address"},
                                      whyNot, launch);
    if (!daemon) {
        throw std::runtime_error("cannot run dbus-daemon: " + whyNot);
    }
    const auto printed = daemon->waitForLine([](const std::string& line) { return line.starts_with("unix:"); }, timeout);
    if (!printed) {
        throw std::runtime_error("the " + type + " bus did not come up:\n" + daemon->output());
    }
    address = *printed;
    return daemon;
}

void GnomeTestSession::writeSettings(const std::vector<std::string>& layouts)
{
    std::string sources;
    for (const auto& layout : layouts) {
        sources += (sources.empty() ? "" : ", ") + ("('xkb', '" + layout + "')");
    }
    const auto file = directory_ / "config/glib-2.0/settings/keyfile";
    const auto written = fs::path(file.string() + ".new");
    // Animations off: a switch flips and a dialog's button takes its state at once, and the
    // overview goes away at once. No welcome tour, no screen lock.
    writeFile(written, "[org/gnome/desktop/interface]\n"
                       "enable-animations=false\n"
                       "\n"
                       "[org/gnome/desktop/input-sources]\n"
                       "sources=[" + sources + "]\n"
                       "\n"
                       "[org/gnome/shell]\n"
                       "welcome-dialog-last-shown-version='999'\n"
                       "\n"
                       "[org/gnome/desktop/session]\n"
                       "idle-delay=uint32 0\n"
                       "\n"
                       "[org/gnome/desktop/screensaver]\n"
                       "lock-enabled=false\n");
    if (::geteuid() == 0) {
        const auto account = *shellAccount();
        ::chown(written.c_str(), account.uid, account.gid);
    }
    // Replaced whole, so that the shell never reads half a file.
    fs::rename(written, file);
}

void GnomeTestSession::setInputSources(const std::vector<std::string>& layouts)
{
    writeSettings(layouts);
}

std::vector<std::pair<std::string, std::string>> GnomeTestSession::clientEnvironment() const
{
    return {{"WAYLAND_DISPLAY", displayName_},
            {"XDG_RUNTIME_DIR", (directory_.path() / "client-runtime").string()},
            {"DBUS_SESSION_BUS_ADDRESS", sessionBus_},
            {"XDG_CURRENT_DESKTOP", "GNOME"},
            {"XDG_SESSION_TYPE", "wayland"},
            {"QT_QPA_PLATFORM", "wayland"}};
}

std::string GnomeTestSession::log() const
{
    std::ostringstream text;
    text << (shell_ ? shell_->output() : std::string());
    const auto logs = directory_ / "logs";
    if (fs::exists(logs)) {
        for (const auto& entry : fs::directory_iterator(logs)) {
            text << "--- " << entry.path().filename().string() << "\n" << readFile(entry.path());
        }
    }
    return text.str();
}

} // namespace testsupport
