/*
 * Starts a helper program with posix_spawn in its own process group, with standard output and
 * error on one pipe and, optionally, standard input on a socket. A reader thread appends what the
 * pipe delivers to output_ and splits complete lines into lines_ under mutex_, notifying changed_
 * so that waitForLine can take them in order. Exit is only observed (waitid with WNOWAIT) until
 * terminate() signals the whole group and reaps the program. The destructor closes input,
 * terminates, wakes the reader through an eventfd and joins it.
 */
#include "support/ChildProcess.hpp"

#include <cerrno>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testsupport {

// A name with a slash is checked as given; otherwise each PATH entry is tried in order and the
// first executable match wins.
std::string ChildProcess::findProgram(const std::string& name)
{
    if (name.find('/') != std::string::npos) {
        return ::access(name.c_str(), X_OK) == 0 ? name : std::string();
    }
    const char* path = std::getenv("PATH");
    const std::string directories = path ? path : "/usr/bin:/bin";
    std::size_t begin = 0;
    // Using <= lets the entry after the last colon be tried, and an empty entry gives the bare
    // name; for "/a::/b" the tries are /a/name, name, /b/name.
    while (begin <= directories.size()) {
        const auto end = std::min(directories.find(':', begin), directories.size());
        const auto candidate = std::filesystem::path(directories.substr(begin, end - begin)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) {
            return candidate.string();
        }
        begin = end + 1;
    }
    return {};
}

std::unique_ptr<ChildProcess> ChildProcess::start(std::vector<std::string> arguments, std::string& whyNot, Options options)
{
    if (arguments.empty()) {
        whyNot = "no program to run";
        return nullptr;
    }
    const auto program = findProgram(arguments[0]);
    if (program.empty()) {
        whyNot = "the program " + arguments[0] + " is not installed";
        return nullptr;
    }
    // A map so that later sources replace earlier ones: the inherited environment (or only PATH),
    // then options.environment on top.
    std::map<std::string, std::string> environment;
    if (!options.inheritEnvironment) {
        const char* path = std::getenv("PATH");
        environment["PATH"] = path ? path : "/usr/bin:/bin";
    }
    for (char** entry = environ; options.inheritEnvironment && *entry; ++entry) {
        const std::string text = *entry;
        const auto equals = text.find('=');
        if (equals != std::string::npos) {
            environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
    }
    for (const auto& [name, value] : options.environment) {
        environment[name] = value;
    }
    std::vector<std::string> environmentText;
    for (const auto& [name, value] : environment) {
        environmentText.push_back(name + "=" + value);
    }

    int output[2];
    if (::pipe2(output, O_CLOEXEC) != 0) {
        whyNot = std::string("pipe: ") + std::strerror(errno);
        return nullptr;
    }
    // A socket rather than a pipe, so that writing to a program that ended fails instead of raising SIGPIPE.
    int input[2] = {-1, -1};
    if (options.writable && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, input) != 0) {
        whyNot = std::string("socketpair: ") + std::strerror(errno);
        ::close(output[0]);
        ::close(output[1]);
        return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Without writable, standard input is /dev/null, so a program that reads it sees end of file.
    if (options.writable) {
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    // Output and error share one pipe, so their lines interleave in the order the program wrote
    // them.
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, output[1], 2);
    if (options.passFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, options.passFd, 3);
    }
    // The child gets a signal mask and dispositions of its own, not the test's.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    // A process group of its own, so that what it starts in turn (a service D-Bus activates, a
    // compositor's clients) ends with it and lets go of the output pipe.
    posix_spawnattr_setpgroup(&attributes, 0);
    // The attributes only take effect with these flags; process group 0 makes the group id equal
    // the child's pid, which is what lets terminate() signal -pid_.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);

    // argv and envp point into arguments and environmentText, which stay alive until posix_spawn
    // has returned.
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : environmentText) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    std::unique_ptr<ChildProcess> child(new ChildProcess());
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ::close(output[1]);
    // The child's ends are closed in the parent whether or not the spawn worked, so the reader
    // sees end of file once every process holding the pipe has let go.
    if (input[0] >= 0) {
        ::close(input[0]);
    }
    // posix_spawn returns an error number instead of setting errno, hence strerror(spawned).
    if (spawned != 0) {
        ::close(output[0]);
        if (input[1] >= 0) {
            ::close(input[1]);
        }
        whyNot = "cannot run " + program + ": " + std::strerror(spawned);
        return nullptr;
    }
    child->pid_ = pid;
    child->input_ = input[1];
    // If eventfd fails this is -1 and the reader polls the pipe alone.
    child->stopReading_ = ::eventfd(0, EFD_CLOEXEC);
    // The thread holds a raw pointer; the destructor joins it before the object is freed.
    child->reader_ = std::thread([raw = child.get(), fd = output[0]] { raw->readOutput(fd); });
    return child;
}

// Closing input first lets a program that waits on standard input see end of file before it is
// signalled.
ChildProcess::~ChildProcess()
{
    if (input_ >= 0) {
        ::close(input_);
    }
    terminate();
    // A process that left the group may still hold the pipe; the reader stops waiting for it.
    if (stopReading_ >= 0) {
        // An eventfd write must be exactly eight bytes.
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto written = ::write(stopReading_, &one, sizeof one);
    }
    if (reader_.joinable()) {
        reader_.join();
    }
    if (stopReading_ >= 0) {
        ::close(stopReading_);
    }
}

void ChildProcess::readOutput(int fd)
{
    char buffer[4096];
    for (;;) {
        pollfd ready[2] {{fd, POLLIN, 0}, {stopReading_, POLLIN, 0}};
        if (::poll(ready, stopReading_ >= 0 ? 2 : 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        // The stop request is checked before the pipe, so output still pending when the destructor
        // asks is dropped.
        if (ready[1].revents != 0) {
            break;
        }
        const auto count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            break;
        }
        std::lock_guard lock(mutex_);
        output_.append(buffer, static_cast<std::size_t>(count));
        partial_.append(buffer, static_cast<std::size_t>(count));
        // Each complete line moves from partial_ to lines_ without its newline; reading "a\nb"
        // queues "a" and leaves "b" waiting for more.
        for (auto end = partial_.find('\n'); end != std::string::npos; end = partial_.find('\n')) {
            lines_.push_back(partial_.substr(0, end));
            partial_.erase(0, end + 1);
        }
        changed_.notify_all();
    }
    ::close(fd);
    std::lock_guard lock(mutex_);
    if (!partial_.empty()) {
        lines_.push_back(std::move(partial_));
        partial_.clear();
    }
    // Tells waitForLine that no further lines will come, so it stops waiting.
    outputClosed_ = true;
    changed_.notify_all();
}

std::optional<std::string> ChildProcess::waitForLine(const std::function<bool(const std::string&)>& wanted,
                                                     std::chrono::milliseconds timeout)
{
    // The deadline is fixed once, so wakeups that find no wanted line do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!lines_.empty()) {
            auto line = std::move(lines_.front());
            lines_.pop_front();
            if (wanted(line)) {
                return line;
            }
        }
        if (outputClosed_) {
            return std::nullopt;
        }
        // A timeout still returns a line that arrived meanwhile, because the loop checks lines_
        // again first.
        if (changed_.wait_until(lock, deadline) == std::cv_status::timeout && lines_.empty()) {
            return std::nullopt;
        }
    }
}

bool ChildProcess::hasExited()
{
    if (exited_) {
        return true;
    }
    // Seen, not reaped: an unreaped program keeps its process group's number from being reused
    // until terminate() has ended the group.
    siginfo_t info {};
    // The result is cached in exited_ and exit_, so once true, waitid is not asked again.
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_) {
        exited_ = true;
        exit_ = info;
    }
    return exited_;
}

std::optional<int> ChildProcess::exitCode()
{
    // CLD_EXITED marks a normal exit; an end by a signal gives nothing.
    if (!hasExited() || exit_.si_code != CLD_EXITED) {
        return std::nullopt;
    }
    return exit_.si_status;
}

// SIGKILL goes to the program only, not its group; the group is ended later by terminate().
void ChildProcess::kill()
{
    if (pid_ <= 0 || hasExited()) {
        return;
    }
    ::kill(pid_, SIGKILL);
    waitForExit(std::chrono::hours(1));
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    if (hasExited()) {
        return true;
    }
    // A process descriptor turns readable when the program ends, whatever became of its output.
    const int descriptor = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
    // If pidfd_open fails, nothing is waited for and the answer is what waitid sees at once.
    if (descriptor >= 0) {
        pollfd ended {descriptor, POLLIN, 0};
        ::poll(&ended, 1, static_cast<int>(timeout.count()));
        ::close(descriptor);
    }
    return hasExited();
}

void ChildProcess::terminate(std::chrono::milliseconds grace)
{
    // reaped_ makes every call after the first do nothing; waitpid below is the one place the
    // program is reaped.
    if (pid_ <= 0 || reaped_) {
        return;
    }
    // The whole group: the program and whatever it started that stayed in it.
    ::kill(-pid_, SIGTERM);
    // waitForExit watches only the group leader, so group members still alive after grace get
    // SIGKILL as well.
    waitForExit(grace);
    ::kill(-pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    reaped_ = true;
    exited_ = true;
}

bool ChildProcess::write(const std::string& text)
{
    std::size_t written = 0;
    while (input_ >= 0 && written < text.size()) {
        // MSG_NOSIGNAL and the loop over partial sends let a long text go out in pieces and turn a
        // closed peer into a false return.
        const auto count = ::send(input_, text.data() + written, text.size() - written, MSG_NOSIGNAL);
        if (count < 0 && errno == EINTR) {
            continue;
        }
        if (count <= 0) {
            return false;
        }
        written += std::size_t(count);
    }
    // Empty text returns true only when standard input was made writable.
    return input_ >= 0;
}

std::string ChildProcess::output() const
{
    // A copy of everything read so far, including lines waitForLine has passed over.
    std::lock_guard lock(mutex_);
    return output_;
}

} // namespace testsupport
