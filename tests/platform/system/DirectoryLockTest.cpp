#include "platform/system/DirectoryLock.hpp"

#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Runs `work` in a child process, as `user` when one is named, and gives the character it answers
// with; the child is left running (paused) when `keep` is set, for the caller to end.
char inChild(const std::function<char()>& work, pid_t& child, const passwd* user = nullptr, bool keep = false)
{
    int answer[2];
    if (::pipe(answer) != 0) {
        return '?';
    }
    child = ::fork();
    if (child == 0) {
        ::close(answer[0]);
        if (user && (::setgid(user->pw_gid) != 0 || ::setuid(user->pw_uid) != 0)) {
            ::_exit(1);
        }
        const char said = work();
        [[maybe_unused]] const auto written = ::write(answer[1], &said, 1);
        while (keep) {
            ::pause();
        }
        ::_exit(0);
    }
    ::close(answer[1]);
    char said = '?';
    if (child < 0 || ::read(answer[0], &said, 1) != 1) {
        said = '?';
    }
    ::close(answer[0]);
    return said;
}

char tryLockIn(const std::filesystem::path& folder)
{
    try {
        return platform::DirectoryLock::tryLock(folder) ? 'y' : 'n';
    } catch (const std::filesystem::filesystem_error&) {
        return 'e';
    }
}

void reap(pid_t child)
{
    int status = 0;
    ::waitpid(child, &status, 0);
}

} // namespace

TEST(DirectoryLock, OneHolderAtATimeAmongProcessesAndUsersAndAKilledHoldersLockIsTakenOver)
{
    testsupport::TemporaryDirectory temporary;
    std::filesystem::permissions(temporary.path(), std::filesystem::perms(0755));
    const auto library = temporary / "library";
    std::filesystem::create_directories(library);
    std::filesystem::permissions(library, std::filesystem::perms(0755));

    pid_t holder = -1;
    std::optional<platform::DirectoryLock> held;
    ASSERT_EQ(inChild([&] { return (held = platform::DirectoryLock::tryLock(library)) ? 'y' : 'n'; }, holder, nullptr, true), 'y');

    // Tried, never waited for, while the holder lives; another user who can read the folder meets
    // it as well, and one who cannot is told, never let in.
    EXPECT_EQ(tryLockIn(library), 'n');
    const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
    if (nobody) {
        pid_t other = -1;
        EXPECT_EQ(inChild([&] { return tryLockIn(library); }, other, nobody), 'n');
        reap(other);
        const auto closed = temporary / "closed";
        std::filesystem::create_directories(closed);
        std::filesystem::permissions(closed, std::filesystem::perms(0700));
        EXPECT_EQ(inChild([&] { return tryLockIn(closed); }, other, nobody), 'e');
        reap(other);
    }

    // Killed, the holder leaves nothing held.
    ASSERT_EQ(::kill(holder, SIGKILL), 0);
    reap(holder);
    auto taken = platform::DirectoryLock::tryLock(library);
    ASSERT_TRUE(taken);
    // A second open of the same folder in this process is another holder too.
    EXPECT_FALSE(platform::DirectoryLock::tryLock(library));
    taken.reset();
    EXPECT_TRUE(platform::DirectoryLock::tryLock(library));

    testsupport::writeFile(temporary / "file", "not a folder");
    EXPECT_THROW(platform::DirectoryLock::tryLock(temporary / "file"), std::filesystem::filesystem_error);
    EXPECT_THROW(platform::DirectoryLock::tryLock(temporary / "missing"), std::filesystem::filesystem_error);
}
