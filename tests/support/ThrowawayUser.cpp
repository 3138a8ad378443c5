#include "support/ThrowawayUser.hpp"

#include "support/ChildProcess.hpp"

#include <optional>
#include <pwd.h>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace testsupport {

namespace {

constexpr char accountName[] = "nobody";

struct Account {
    uid_t uid;
    gid_t gid;
};

std::optional<Account> account()
{
    const passwd* found = ::getpwnam(accountName);
    if (!found) {
        return std::nullopt;
    }
    return Account {found->pw_uid, found->pw_gid};
}

bool asRoot()
{
    return ::geteuid() == 0;
}

} // namespace

bool ThrowawayUser::available(const std::string& program, std::string& whyNot)
{
    if (asRoot() && (!account() || ChildProcess::findProgram("setpriv").empty())) {
        whyNot = "running as root with no " + std::string(accountName) + " user (or no setpriv) to run " + program + " as";
        return false;
    }
    return true;
}

std::vector<std::string> ThrowawayUser::command(std::vector<std::string> command)
{
    if (asRoot()) {
        const auto user = *account();
        command.insert(command.begin(), {ChildProcess::findProgram("setpriv"), "--reuid=" + std::to_string(user.uid),
                                         "--regid=" + std::to_string(user.gid), "--clear-groups", "--pdeathsig=TERM"});
    }
    return command;
}

void ThrowawayUser::handOver(const fs::path& path, bool recursive)
{
    if (!asRoot()) {
        return;
    }
    const auto user = *account();
    if (recursive) {
        for (const auto& entry : fs::recursive_directory_iterator(path)) {
            ::lchown(entry.path().c_str(), user.uid, user.gid);
        }
    }
    if (::chown(path.c_str(), user.uid, user.gid) != 0) {
        throw std::runtime_error("cannot hand " + path.string() + " to the " + accountName + " user");
    }
}

void ThrowawayUser::letThrough(const fs::path& folder)
{
    fs::permissions(folder, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
}

} // namespace testsupport
