#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

// The system account (`nobody`) that a test run as root starts a desktop component as when the
// component refuses root (sway, GNOME Shell). A test not run as root starts everything as itself,
// and then nothing here changes anything.
class ThrowawayUser {
public:
    // False, with the reason, when the test runs as root with no such account, or no setpriv to
    // become it, for running `program`.
    static bool available(const std::string& program, std::string& whyNot);
    // `command` run as that account: behind setpriv (groups dropped, ended with the test) as root,
    // unchanged otherwise.
    static std::vector<std::string> command(std::vector<std::string> command);
    // Gives `path`, and with `recursive` everything below it, to that account as root.
    // Throws std::runtime_error when it cannot.
    static void handOver(const std::filesystem::path& path, bool recursive = false);
    // Lets any user pass through `folder` to the folders inside handed over to the account.
    static void letThrough(const std::filesystem::path& folder);
};

} // namespace testsupport
