/*
 * Builds a private KDE Plasma desktop for one test. start() lays out a home and runtime folders,
 * registers tools/fake-keys through a desktop file, copies kwin_wayland, and writes a readiness
 * script and an xdg-open script that echoes its arguments. It then starts one session bus that
 * uses the installed service folders, launches KWin on that bus, and waits for KWin's session
 * program to report on a pipe. Finally it starts fake-keys, which must answer ready. The `desktop`
 * environment is shared by the bus and KWin. setLayouts() and key() drive the running desktop,
 * openedUrls() and log() read back the captured output, and the destructor stops the keyboard,
 * then KWin, then the bus.
 */
#include "support/KdeTestSession.hpp"

#include "platform/input/SeatKeymap.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

// KWin is started with --socket set to this name, and displayName_ becomes runtime/wayland-kde.
constexpr char socketName[] = "wayland-kde";
// ready.sh echoes this to fd 3, and lineArrives waits for it followed by a newline.
constexpr char readyLine[] = "kwin-ready";
// The xdg-open script prints this prefix and its arguments to stderr, and openedUrls() searches
// the bus's captured output for it.
constexpr char openedPrefix[] = "opened by the desktop: ";
// Both must be on the search path for available(); kwin_wayland is also the program that start()
// copies.
const std::vector<std::string> components {"kwin_wayland", "dbus-daemon"};
// The bus starts the portals from these.
const std::vector<fs::path> portals {"/usr/share/dbus-1/services/org.freedesktop.portal.Desktop.service",
                                     "/usr/share/dbus-1/services/org.freedesktop.impl.portal.desktop.kde.service"};

// Reads `fd` until a line equal to `wanted` or `timeout`; false when it did not come.
bool lineArrives(int fd, const std::string& wanted, std::chrono::milliseconds timeout)
{
    // Everything read is kept, so a line split across reads is still found: "kwin-re" and then
    // "ady\n" match on the second read.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::string text;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd readable {fd, POLLIN, 0};
        // The time left is recomputed on every pass, so the whole wait stays within timeout. A
        // poll result of 0 (timeout) or -1 (error) ends the wait with false.
        if (left.count() <= 0 || ::poll(&readable, 1, int(left.count())) <= 0) {
            return false;
        }
        char buffer[256];
        const auto count = ::read(fd, buffer, sizeof buffer);
        // 0 means every write end is closed, for example because KWin exited before it ran
        // ready.sh.
        if (count <= 0) {
            return false;
        }
        text.append(buffer, std::size_t(count));
        if (text.find(wanted + "\n") != std::string::npos) {
            return true;
        }
    }
}

} // namespace

std::string KdeTestSession::fakeKeysProgram()
{
    // PARLINO_BINARY_DIR in the environment overrides the compile-time value of the same name. The
    // result is empty when tools/fake-keys/fake-keys is not there.
    const char* binary = std::getenv("PARLINO_BINARY_DIR");
    const auto path = fs::path(binary ? binary : PARLINO_BINARY_DIR) / "tools" / "fake-keys" / "fake-keys";
    return fs::exists(path) ? path.string() : std::string();
}

bool KdeTestSession::available(std::string& whyNot)
{
    for (const auto& component : components) {
        if (ChildProcess::findProgram(component).empty()) {
            whyNot = component + " is not installed";
            return false;
        }
    }
    for (const auto& portal : portals) {
        if (!fs::exists(portal)) {
            // The reason names the file stem, for example org.freedesktop.portal.Desktop.
            whyNot = portal.stem().string() + " is not installed";
            return false;
        }
    }
    if (fakeKeysProgram().empty()) {
        whyNot = "tools/fake-keys is not built (plasma-wayland-protocols is missing)";
        return false;
    }
    return true;
}

std::unique_ptr<KdeTestSession> KdeTestSession::start(Options options)
{
    std::string whyNot;
    if (!available(whyNot)) {
        throw std::runtime_error(whyNot);
    }
    // Built with new because the constructor is private.
    std::unique_ptr<KdeTestSession> session(new KdeTestSession());
    const fs::path& root = session->directory_.path();
    // A given home is used as it is and never cleared, so settings carry over between sessions;
    // otherwise home lies inside the temporary root and goes away with it.
    session->home_ = options.home.empty() ? root / "home" : options.home;
    const fs::path runtime = root / "runtime";
    for (const auto& folder : {session->home_ / ".config", session->home_ / ".local/share/applications", session->home_ / ".cache",
                               runtime, root / "client-runtime"}) {
        fs::create_directories(folder);
    }
    // Runtime folders are limited to their owner, as XDG_RUNTIME_DIR requires.
    fs::permissions(runtime, fs::perms::owner_all);
    fs::permissions(root / "client-runtime", fs::perms::owner_all);

    // KWin lends its fake keyboard to the program whose path a desktop file names with it.
    writeFile(session->home_ / ".local/share/applications/parlino-fake-keys.desktop",
              "[Desktop Entry]\nType=Application\nName=Parlino test keyboard\nNoDisplay=true\nExec=" + fakeKeysProgram()
                  + "\nX-KDE-Wayland-Interfaces=org_kde_kwin_fake_input\n");
    const fs::path kwin = root / "kwin_wayland";
    fs::copy_file(ChildProcess::findProgram("kwin_wayland"), kwin);
    // KWin runs this script once its socket is up. It writes readyLine to fd 3 and then sleeps so
    // that it keeps running, because KWin is told --exit-with-session.
    writeFile(root / "ready.sh", std::string("#!/bin/sh\necho ") + readyLine + " >&3\nexec sleep 1000000\n");
    // owner_all makes the script executable for the test's user, who runs KWin.
    fs::permissions(root / "ready.sh", fs::perms::owner_all);
    fs::create_directories(root / "bin");
    // This folder comes first on PATH below, so anything in the desktop that runs xdg-open gets
    // this script, which only notes its arguments on stderr.
    writeFile(root / "bin" / "xdg-open", std::string("#!/bin/sh\necho \"") + openedPrefix + "$*\" >&2\n");
    fs::permissions(root / "bin" / "xdg-open", fs::perms::owner_all);
    // The inherited PATH follows bin; when PATH is unset, /usr/bin:/bin is used.
    const char* path = std::getenv("PATH");

    // What the bus hands the services it starts, and KWin's own.
    std::vector<std::pair<std::string, std::string>> desktop {
        {"PATH", (root / "bin").string() + ":" + (path ? path : "/usr/bin:/bin")},
        {"HOME", session->home_.string()},
        {"XDG_CONFIG_HOME", (session->home_ / ".config").string()},
        {"XDG_DATA_HOME", (session->home_ / ".local/share").string()},
        {"XDG_CACHE_HOME", (session->home_ / ".cache").string()},
        {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
        {"XDG_RUNTIME_DIR", runtime.string()},
        {"XDG_CURRENT_DESKTOP", "KDE"},
        {"XDG_SESSION_TYPE", "wayland"},
        {"KDE_FULL_SESSION", "true"},
        {"KDE_SESSION_VERSION", "5"},
        {"WAYLAND_DISPLAY", socketName},
        {"QT_QPA_PLATFORM", "wayland"},
        {"LANG", "C.UTF-8"},
    };
    // installedServices lets the bus activate the system's portal service files with exactly this
    // environment, because inheritEnvironment is false.
    session->bus_ = PrivateBus::start({.folder = root,
                                       .starts = PrivateBus::Starts::installedServices,
                                       .environment = desktop,
                                       .inheritEnvironment = false,
                                       .startTimeout = options.startTimeout});
    // Copied out, so busAddress() and clientEnvironment() return it without going through bus_.
    session->busAddress_ = session->bus_->address();

    // KWin runs the session's program once its socket is up; that program says so on fd 3.
    int ready[2];
    // O_CLOEXEC keeps both ends out of other children; only the write end is passed to KWin,
    // through passFd.
    if (::pipe2(ready, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    auto kwinEnvironment = desktop;
    kwinEnvironment.emplace_back("DBUS_SESSION_BUS_ADDRESS", session->busAddress_);
    // Painted by the processor: no graphics card is needed.
    kwinEnvironment.emplace_back("KWIN_COMPOSE", "Q");
    session->kwin_ = ChildProcess::start({kwin.string(), "--virtual", "--socket", socketName, "--width", "1024", "--height", "768",
                                          "--no-lockscreen", "--no-kactivities", "--exit-with-session", (root / "ready.sh").string()},
                                         whyNot, {.environment = kwinEnvironment, .inheritEnvironment = false, .passFd = ready[1]});
    ::close(ready[1]);
    if (!session->kwin_) {
        ::close(ready[0]);
        throw std::runtime_error("cannot run kwin_wayland: " + whyNot);
    }
    // The parent's write end was closed just before, so if KWin dies without running ready.sh the
    // read sees end of file and this returns false early instead of waiting out the timeout.
    const bool up = lineArrives(ready[0], readyLine, options.startTimeout);
    ::close(ready[0]);
    if (!up) {
        throw std::runtime_error("kwin_wayland did not come up:\n" + session->kwin_->output());
    }
    // The absolute path, so clients find the socket even with a runtime folder of their own.
    session->displayName_ = (runtime / socketName).string();

    // fake-keys gets only the display and a runtime folder of its own. writable lets key() send it
    // commands.
    session->keyboard_ = ChildProcess::start({fakeKeysProgram()}, whyNot,
                                             {.environment = {{"WAYLAND_DISPLAY", session->displayName_},
                                                              {"XDG_RUNTIME_DIR", (root / "client-runtime").string()}},
                                              .inheritEnvironment = false,
                                              .writable = true});
    if (!session->keyboard_) {
        throw std::runtime_error("cannot run fake-keys: " + whyNot);
    }
    // Waits for one of three status lines. A timeout yields no line, which, like the two failure
    // lines, is not "ready" and so throws.
    const auto granted = session->keyboard_->waitForLine(
        [](const std::string& line) { return line == "ready" || line == "no fake input" || line == "no display"; }, options.startTimeout);
    if (granted != "ready") {
        throw std::runtime_error("KWin lent no fake keyboard: " + session->keyboard_->output() + "\n" + session->kwin_->output());
    }
    return session;
}

KdeTestSession::~KdeTestSession()
{
    // The keyboard client goes first, then the compositor it talks to, then the bus that KWin and
    // the portals use; directory_ is destroyed after all three.
    keyboard_.reset();
    kwin_.reset();
    bus_.reset();
}

std::vector<std::pair<std::string, std::string>> KdeTestSession::clientEnvironment() const
{
    return {{"WAYLAND_DISPLAY", displayName_},
            {"XDG_RUNTIME_DIR", (directory_.path() / "client-runtime").string()},
            {"DBUS_SESSION_BUS_ADDRESS", busAddress_},
            {"QT_QPA_PLATFORM", "wayland"},
            {"HOME", home_.string()},
            {"XDG_CONFIG_HOME", (home_ / ".config").string()},
            {"XDG_DATA_HOME", (home_ / ".local/share").string()},
            {"XDG_CACHE_HOME", (home_ / ".cache").string()},
            {"XDG_CURRENT_DESKTOP", "KDE"},
            {"LANG", "C.UTF-8"}};
}

void KdeTestSession::setLayouts(const std::vector<Layout>& layouts)
{
    std::string names;
    std::string variants;
    for (const auto& layout : layouts) {
        // Layout names and variants are joined by commas in step: {us, dvorak} and {ru, ""} give
        // LayoutList=us,ru and VariantList=dvorak,. Variants are separated by position, so an
        // empty variant keeps its slot.
        names += (names.empty() ? "" : ",") + layout.layout;
        variants += (&layout == &layouts.front() ? "" : ",") + layout.variant;
    }
    // The keymap a client receives now is read first, so the wait below can tell when KWin has
    // switched.
    const auto before = platform::input::SeatKeymap::read(displayName_);
    writeFile(home_ / ".config" / "kxkbrc", "[Layout]\nUse=true\nLayoutList=" + names + "\nVariantList=" + variants + "\n");
    std::string whyNot;
    // Sends the reloadConfig signal on /Layouts over the private bus. The child must exit with
    // status 0 within 10 seconds.
    auto signal = ChildProcess::start({"dbus-send", "--bus=" + busAddress_, "--type=signal", "/Layouts", "org.kde.keyboard.reloadConfig"}, whyNot);
    if (!signal || !signal->waitForExit(std::chrono::seconds(10)) || signal->exitCode() != 0) {
        throw std::runtime_error("dbus-send did not reach KWin: " + (signal ? signal->output() : whyNot));
    }
    // Done once a client is handed the new keymap.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Polls every 20 ms for about 10 seconds. Setting the layouts already in use leaves the keymap
    // unchanged and so ends in the exception.
    while (platform::input::SeatKeymap::read(displayName_) == before) {
        if (std::chrono::steady_clock::now() > deadline) {
            throw std::runtime_error("KWin kept its keyboard layout:\n" + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void KdeTestSession::key(unsigned code, bool pressed)
{
    // Sends one line, such as "key 30 1" to press code 30, then waits for fake-keys to answer
    // "done". A failed write or no answer within 10 seconds throws.
    if (!keyboard_->write("key " + std::to_string(code) + (pressed ? " 1\n" : " 0\n"))
        || !keyboard_->waitForLine([](const std::string& line) { return line == "done"; }, std::chrono::seconds(10))) {
        throw std::runtime_error("the fake keyboard is gone: " + keyboard_->output());
    }
}

std::vector<std::string> KdeTestSession::openedUrls() const
{
    std::vector<std::string> urls;
    // The xdg-open script's stderr is looked for in the bus's captured output; with no bus there
    // is nothing to search.
    const std::string output = bus_ ? bus_->output() : std::string();
    for (auto at = output.find(openedPrefix); at != std::string::npos; at = output.find(openedPrefix, at + 1)) {
        const auto begin = at + std::string_view(openedPrefix).size();
        urls.push_back(output.substr(begin, output.find('\n', begin) - begin));
    }
    return urls;
}

std::string KdeTestSession::log() const
{
    // The bus output, which takes in the portals it activated, comes first, then KWin's; a member
    // that was never started shows as empty.
    return "dbus-daemon and the portals:\n" + (bus_ ? bus_->output() : std::string()) + "\nkwin_wayland:\n"
           + (kwin_ ? kwin_->output() : std::string());
}

} // namespace testsupport
