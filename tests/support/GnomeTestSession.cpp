/*
 * Builds a private GNOME Shell desktop for one test inside a temporary directory. start() checks
 * availability, lays out the runtime, home, config, service, portal and log folders, writes a
 * GSettings key file, and hands the shell's folders to ThrowawayUser. It then copies the portal
 * files whose UseIn names gnome and writes session-bus service files that wrap each service's Exec
 * so that its output goes to a log. It starts a system bus, then a session bus limited to those
 * files, then the shell as a headless Wayland compositor, and waits for its start-up line. The
 * destructor stops the shell before the buses, and log() gathers the shell's output with every
 * service log.
 */
#include "support/GnomeTestSession.hpp"

#include "support/ThrowawayUser.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// The shell and the buses get this bare socket name, while start() joins it to the runtime folder
// to make displayName_, which is what clients receive.
constexpr char displaySocket[] = "wayland-0";
// The shell's message once its start-up is complete and the desktop shows.
constexpr char startedLine[] = "GNOME Shell started at";
// available() looks for the portal services here, and start() reads each service's Exec line from
// here.
const fs::path serviceFiles = "/usr/share/dbus-1/services";
// start() copies only those portal descriptions whose UseIn value contains gnome.
const fs::path portalFiles = "/usr/share/xdg-desktop-portal/portals";

// The value of `key=` in an INI-style file (a D-Bus service file, a portal file); empty when absent.
std::string iniValue(const fs::path& file, const std::string& key)
{
    // Returns the text after the first line that begins exactly with `key=`, so "Exec=/bin/x" with
    // key Exec gives "/bin/x". Nothing is trimmed and sections are ignored. A file that cannot be
    // opened reads as empty.
    std::ifstream input(file);
    for (std::string line; std::getline(input, line);) {
        if (line.starts_with(key + "=")) {
            return line.substr(key.size() + 1);
        }
    }
    return {};
}

} // namespace

bool GnomeTestSession::available(std::string& whyNot)
{
    // The checks run in order and report only the first thing missing; an empty result from
    // findProgram means the program was not found.
    for (const char* program : {"gnome-shell", "dbus-daemon"}) {
        if (ChildProcess::findProgram(program).empty()) {
            whyNot = std::string(program) + " is not installed";
            return false;
        }
    }
    for (const char* service : {"org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.desktop.gnome"}) {
        // Only the presence of the installed .service files is checked here; start() later reads
        // their Exec lines.
        if (!fs::exists(serviceFiles / (std::string(service) + ".service"))) {
            whyNot = std::string("no D-Bus service ") + service + " (xdg-desktop-portal, xdg-desktop-portal-gnome)";
            return false;
        }
    }
    // The last check is ThrowawayUser::available, and whyNot is passed through to it.
    return ThrowawayUser::available("GNOME Shell", whyNot);
}

std::unique_ptr<GnomeTestSession> GnomeTestSession::start(Options options)
{
    std::string whyNot;
    // The check is repeated here, so a caller that never called available() gets the reason as an
    // exception.
    if (!available(whyNot)) {
        throw std::runtime_error(whyNot);
    }
    // Built with new because the constructor is private, where std::make_unique cannot reach it.
    std::unique_ptr<GnomeTestSession> session(new GnomeTestSession());
    const auto& root = session->directory_.path();
    for (const char* folder : {"runtime", "home", "config/glib-2.0/settings", "client-runtime", "services", "portals", "logs"}) {
        fs::create_directories(root / folder);
    }
    // Runtime folders are limited to their owner, as XDG_RUNTIME_DIR requires; create_directories
    // alone leaves them at the umask's mode.
    fs::permissions(root / "runtime", fs::perms::owner_all);
    fs::permissions(root / "client-runtime", fs::perms::owner_all);
    // The shell's user passes through the test's folder into its own ones.
    ThrowawayUser::letThrough(root);
    session->writeSettings(options.inputSources);
    // Only these three folders are handed over. Services, portals, logs and client-runtime stay
    // with the test's user, who runs the buses and what they activate.
    for (const char* folder : {"runtime", "home", "config"}) {
        ThrowawayUser::handOver(root / folder, true);
    }

    // GNOME's portal backends, each activated with its output going to a log of its own.
    for (const auto& entry : fs::directory_iterator(portalFiles)) {
        // A portal file is kept when its UseIn contains gnome anywhere, for example
        // UseIn=gnome;other. A file with no UseIn yields an empty string and is skipped.
        if (iniValue(entry.path(), "UseIn").find("gnome") == std::string::npos) {
            continue;
        }
        fs::copy_file(entry.path(), root / "portals" / entry.path().filename());
    }
    // Each copied backend's DBusName is added to these two. A portal file with no DBusName adds an
    // empty name, which finds no service file below and is skipped.
    std::vector<std::string> services {"org.freedesktop.portal.Desktop", "org.freedesktop.impl.portal.PermissionStore"};
    for (const auto& entry : fs::directory_iterator(root / "portals")) {
        services.push_back(iniValue(entry.path(), "DBusName"));
    }
    for (const auto& service : services) {
        // A service with no installed service file, or no Exec line, gets no file here, so the
        // private session bus cannot activate it.
        const std::string program = iniValue(serviceFiles / (service + ".service"), "Exec");
        if (program.empty()) {
            continue;
        }
        // The installed Exec command is rerun through sh with stdout and stderr appended to
        // logs/<name>.log. For example, org.freedesktop.portal.Desktop logs to
        // logs/org.freedesktop.portal.Desktop.log, which log() later prints.
        writeFile(root / "services" / (service + ".service"),
                  "[D-BUS Service]\nName=" + service + "\nExec=/bin/sh -c \"exec " + program + " >>"
                      + (root / "logs" / (service + ".log")).string() + " 2>&1\"\n");
    }

    // What the buses start is given the session's environment.
    PrivateBus::Options bus {.folder = root, .environment = session->sessionEnvironment(), .inheritEnvironment = false,
                             .startTimeout = options.startTimeout};
    // The system bus starts first, while bus.starts is still unset and DBUS_SYSTEM_BUS_ADDRESS in
    // the environment is still empty.
    bus.type = "system";
    session->systemBus_ = PrivateBus::start(bus);
    bus.type = "session";
    // With servicesInFolder, the session bus activates only the service files written above.
    bus.starts = PrivateBus::Starts::servicesInFolder;
    bus.serviceFolder = root / "services";
    // The session bus's services reach the system bus.
    bus.environment = session->sessionEnvironment();
    session->sessionBus_ = PrivateBus::start(bus);

    // The argument list goes through ThrowawayUser::command, which is how the shell comes to run
    // as the throwaway user.
    const auto command = ThrowawayUser::command({ChildProcess::findProgram("gnome-shell"), "--headless", "--wayland", "--no-x11",
                                                 std::string("--wayland-display=") + displaySocket, "--virtual-monitor", "1024x768",
                                                 "--unsafe-mode"});
    ChildProcess::Options launch;
    launch.inheritEnvironment = false;
    launch.environment = session->sessionEnvironment();
    // Only the shell gets the session bus address. sessionEnvironment() never carries it, because
    // the buses received that environment before the session bus existed.
    launch.environment.emplace_back("DBUS_SESSION_BUS_ADDRESS", session->sessionBus_->address());
    session->shell_ = ChildProcess::start(command, whyNot, launch);
    if (!session->shell_) {
        throw std::runtime_error("cannot run gnome-shell: " + whyNot);
    }
    // Waits until an output line contains startedLine or the timeout passes; getting no line
    // counts as failure.
    const auto started = session->shell_->waitForLine(
        [](const std::string& line) { return line.find(startedLine) != std::string::npos; }, options.startTimeout);
    if (!started) {
        // The exception text carries log(): the shell's output plus every service log written so
        // far.
        throw std::runtime_error("GNOME Shell did not come up:\n" + session->log());
    }
    // Set only once start-up has succeeded: the absolute path runtime/wayland-0 under the
    // temporary root.
    session->displayName_ = (root / "runtime" / displaySocket).string();
    return session;
}

// The explicit resets run before any member is destroyed, and directory_ goes last, so each
// process ends while its folders still exist.
GnomeTestSession::~GnomeTestSession()
{
    // The shell first, then the buses: what they activated ends as its bus goes.
    shell_.reset();
    sessionBus_.reset();
    systemBus_.reset();
}

std::vector<std::pair<std::string, std::string>> GnomeTestSession::sessionEnvironment() const
{
    const auto& root = directory_.path();
    // All paths lie under the temporary root. XDG_CONFIG_HOME points at config, so
    // GSETTINGS_BACKEND=keyfile reads config/glib-2.0/settings/keyfile, the file that
    // writeSettings produces.
    return {{"HOME", (root / "home").string()},
            {"XDG_RUNTIME_DIR", (root / "runtime").string()},
            {"XDG_CONFIG_HOME", (root / "config").string()},
            {"XDG_CURRENT_DESKTOP", "GNOME"},
            {"XDG_SESSION_TYPE", "wayland"},
            {"XDG_DESKTOP_PORTAL_DIR", (root / "portals").string()},
            {"WAYLAND_DISPLAY", displaySocket},
            {"GSETTINGS_BACKEND", "keyfile"},
            {"DBUS_SYSTEM_BUS_ADDRESS", systemBus_ ? systemBus_->address() : std::string()},
            // No accessibility bus is there to find.
            {"GTK_A11Y", "none"},
            {"NO_AT_BRIDGE", "1"},
            {"LANG", "C.UTF-8"}};
}

void GnomeTestSession::writeSettings(const std::vector<std::string>& layouts)
{
    std::string sources;
    for (const auto& layout : layouts) {
        // Builds a GVariant list of tuples: {"us", "ru"} gives ('xkb', 'us'), ('xkb', 'ru'), and
        // an empty list gives sources=[].
        sources += (sources.empty() ? "" : ", ") + ("('xkb', '" + layout + "')");
    }
    const auto file = directory_ / "config/glib-2.0/settings/keyfile";
    // The file is written beside its target with a .new suffix, so the rename below replaces it in
    // one step within the same folder.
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
    // Handed over before the rename, so the file arrives in place already handed over.
    ThrowawayUser::handOver(written);
    // Replaced whole, so that the shell never reads half a file.
    fs::rename(written, file);
}

void GnomeTestSession::setInputSources(const std::vector<std::string>& layouts)
{
    // This rewrites the whole key file, so every other key is written again with its start-up
    // value.
    writeSettings(layouts);
}

std::vector<std::pair<std::string, std::string>> GnomeTestSession::clientEnvironment() const
{
    // Clients get the absolute socket path and a runtime folder of their own, but no system bus
    // address and no HOME. sessionBus_ must exist, which holds for any session that start()
    // returned.
    return {{"WAYLAND_DISPLAY", displayName_},
            {"XDG_RUNTIME_DIR", (directory_.path() / "client-runtime").string()},
            {"DBUS_SESSION_BUS_ADDRESS", sessionBus_->address()},
            {"XDG_CURRENT_DESKTOP", "GNOME"},
            {"XDG_SESSION_TYPE", "wayland"},
            {"QT_QPA_PLATFORM", "wayland"}};
}

std::string GnomeTestSession::log() const
{
    std::ostringstream text;
    text << (shell_ ? shell_->output() : std::string());
    const auto logs = directory_ / "logs";
    // log() also runs from start() on failure, so the logs folder is checked before it is listed.
    if (fs::exists(logs)) {
        for (const auto& entry : fs::directory_iterator(logs)) {
            text << "--- " << entry.path().filename().string() << "\n" << readFile(entry.path());
        }
    }
    return text.str();
}

} // namespace testsupport
