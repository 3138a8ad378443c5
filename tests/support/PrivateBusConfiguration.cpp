#include "support/PrivateBusConfiguration.hpp"

namespace testsupport {

std::string privateBusConfiguration(const std::filesystem::path& socketFolder, bool startsServices)
{
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + socketFolder.string() + R"(</listen>
  <auth>EXTERNAL</auth>
)" + (startsServices ? "  <standard_session_servicedirs/>\n" : "") + R"(  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

} // namespace testsupport
