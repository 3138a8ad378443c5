#pragma once

#include <filesystem>
#include <string>

namespace testsupport {

// The configuration of a test's own dbus-daemon: it listens in `socketFolder` and lets every client
// of any user own any name and see every message. With `startsServices`, it starts the session
// services installed on the machine (the portals among them) when they are first asked for.
std::string privateBusConfiguration(const std::filesystem::path& socketFolder, bool startsServices);

} // namespace testsupport
