#include "app/dictation/support/SuiteDesktop.hpp"
#include "qtsupport/QtLeakSuppressions.hpp"
#include "support/GnomeTestSession.hpp"
#include "support/TemporaryDirectory.hpp"

// Qt is a native Wayland client of a private GNOME Shell and talks to its session bus, as the
// program does in a GNOME session.
int main(int argc, char** argv)
{
    // The program's settings (the portal's restore token among them) go to a folder of the run's own.
    testsupport::TemporaryDirectory configuration;
    ::setenv("XDG_CONFIG_HOME", configuration.path().c_str(), 1);
    return dictationtest::SuiteDesktop<testsupport::GnomeTestSession>::runWaylandClients(argc, argv);
}
