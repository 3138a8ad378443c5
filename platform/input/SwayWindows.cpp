#include "platform/input/SwayWindows.hpp"

#include "platform/input/InputError.hpp"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::input {

namespace {

using Clock = std::chrono::steady_clock;

constexpr char magic[] = {'i', '3', '-', 'i', 'p', 'c'};
constexpr std::size_t headerSize = sizeof magic + 2 * sizeof(std::uint32_t);
constexpr std::uint32_t runCommand = 0;
constexpr std::uint32_t getTree = 4;
// A tree larger than this is no sway's answer.
constexpr std::uint32_t replyCeiling = 64u << 20;

class Socket {
public:
    explicit Socket(const std::string& path)
        : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        if (fd_ < 0 || path.size() >= sizeof address.sun_path) {
            throw InputError("Cannot reach sway's IPC socket " + path);
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        if (::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const std::string reason = std::strerror(errno);
            ::close(fd_);
            throw InputError("Cannot reach sway's IPC socket " + path + ": " + reason);
        }
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    void write(const std::string& data, Clock::time_point deadline)
    {
        for (std::size_t sent = 0; sent < data.size();) {
            wait(POLLOUT, deadline);
            const ssize_t count = ::send(fd_, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
            if (count < 0 && errno != EINTR && errno != EAGAIN) {
                throw InputError(std::string("sway's IPC socket broke: ") + std::strerror(errno));
            }
            sent += count > 0 ? static_cast<std::size_t>(count) : 0;
        }
    }

    std::string read(std::size_t size, Clock::time_point deadline)
    {
        std::string data(size, '\0');
        for (std::size_t got = 0; got < size;) {
            wait(POLLIN, deadline);
            const ssize_t count = ::recv(fd_, data.data() + got, size - got, 0);
            if (count == 0) {
                throw InputError("sway closed its IPC socket");
            }
            if (count < 0 && errno != EINTR && errno != EAGAIN) {
                throw InputError(std::string("sway's IPC socket broke: ") + std::strerror(errno));
            }
            got += count > 0 ? static_cast<std::size_t>(count) : 0;
        }
        return data;
    }

private:
    void wait(short events, Clock::time_point deadline)
    {
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            pollfd entry {fd_, events, 0};
            const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(left, 0)));
            if (ready > 0) {
                return;
            }
            if (ready == 0) {
                throw InputError("sway did not answer on its IPC socket");
            }
            if (errno != EINTR) {
                throw InputError(std::string("sway's IPC socket broke: ") + std::strerror(errno));
            }
        }
    }

    int fd_;
};

std::string header(std::uint32_t size, std::uint32_t type)
{
    std::string bytes(magic, sizeof magic);
    bytes.append(reinterpret_cast<const char*>(&size), sizeof size);
    bytes.append(reinterpret_cast<const char*>(&type), sizeof type);
    return bytes;
}

// The node holding the focus, depth first; containers that hold windows are searched, not taken.
const nlohmann::json* focusedNode(const nlohmann::json& node)
{
    if (!node.is_object()) {
        return nullptr;
    }
    if (node.value("focused", false)) {
        return &node;
    }
    for (const char* children : {"nodes", "floating_nodes"}) {
        const auto found = node.find(children);
        if (found == node.end() || !found->is_array()) {
            continue;
        }
        for (const auto& child : *found) {
            if (const auto* focused = focusedNode(child)) {
                return focused;
            }
        }
    }
    return nullptr;
}

} // namespace

std::optional<std::string> SwayWindows::sessionSocket()
{
    const char* path = std::getenv("SWAYSOCK");
    if (!path || !*path) {
        return std::nullopt;
    }
    return std::string(path);
}

SwayWindows::SwayWindows(std::string socketPath)
    : socketPath_(std::move(socketPath))
{
}

std::string SwayWindows::request(std::uint32_t type, const std::string& payload) const
{
    const auto deadline = Clock::now() + replyLimit;
    Socket socket(socketPath_);
    socket.write(header(static_cast<std::uint32_t>(payload.size()), type) + payload, deadline);
    const std::string head = socket.read(headerSize, deadline);
    std::uint32_t size = 0;
    std::uint32_t replyType = 0;
    std::memcpy(&size, head.data() + sizeof magic, sizeof size);
    std::memcpy(&replyType, head.data() + sizeof magic + sizeof size, sizeof replyType);
    if (head.compare(0, sizeof magic, magic, sizeof magic) != 0 || replyType != type || size > replyCeiling) {
        throw InputError("sway's IPC socket sent something other than an answer");
    }
    return socket.read(size, deadline);
}

std::optional<FrontWindow> SwayWindows::focused() const
{
    const std::string reply = request(getTree, {});
    try {
        const auto tree = nlohmann::json::parse(reply);
        const auto* node = focusedNode(tree);
        // Only a window has a process; a workspace or an output in focus holds none.
        if (!node || !node->contains("pid")) {
            return std::nullopt;
        }
        FrontWindow window;
        window.window = node->at("id").get<WindowId>();
        if (const auto pid = node->find("pid"); pid->is_number_integer()) {
            window.pid = pid->get<int>();
        }
        if (const auto appId = node->find("app_id"); appId != node->end() && appId->is_string()) {
            window.appId = appId->get<std::string>();
        } else if (const auto properties = node->find("window_properties"); properties != node->end()) {
            window.appId = properties->value("class", std::string());
        }
        return window;
    } catch (const nlohmann::json::exception& error) {
        throw InputError(std::string("sway's window tree could not be read: ") + error.what());
    }
}

bool SwayWindows::focus(WindowId window) const
{
    const std::string reply = request(runCommand, "[con_id=" + std::to_string(window) + "] focus");
    try {
        const auto replies = nlohmann::json::parse(reply);
        return !replies.empty() && replies.at(0).value("success", false);
    } catch (const nlohmann::json::exception& error) {
        throw InputError(std::string("sway's answer to a command could not be read: ") + error.what());
    }
}

} // namespace platform::input
