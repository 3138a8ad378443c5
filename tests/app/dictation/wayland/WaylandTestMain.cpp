#include "app/dictation/support/SuiteDesktop.hpp"
#include "qtsupport/QtLeakSuppressions.hpp"
#include "support/SwayTestServer.hpp"

// Qt is a native Wayland client of a private sway.
int main(int argc, char** argv)
{
    return dictationtest::SuiteDesktop<testsupport::SwayTestServer>::runWaylandClients(argc, argv);
}
