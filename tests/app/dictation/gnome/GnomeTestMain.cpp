#include "qtsupport/QtLeakSuppressions.hpp"
#include "support/GnomeTestSession.hpp"
#include "support/TemporaryDirectory.hpp"

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace gnometest {

namespace {
std::unique_ptr<testsupport::GnomeTestSession> desktop;
std::string whyNone;
} // namespace

testsupport::GnomeTestSession* session()
{
    return desktop.get();
}

const std::string& whyNoSession()
{
    return whyNone;
}

} // namespace gnometest

// Each case runs in a process of its own with a private GNOME desktop, started before the
// application object so that Qt is a native Wayland client of its shell and talks to its session
// bus, as the program does in a GNOME session.
int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) {
        return RUN_ALL_TESTS();
    }
    // The program's settings (the portal's restore token among them) go to a folder of the run's own.
    testsupport::TemporaryDirectory configuration;
    ::setenv("XDG_CONFIG_HOME", configuration.path().c_str(), 1);
    if (testsupport::GnomeTestSession::available(gnometest::whyNone)) {
        try {
            gnometest::desktop = testsupport::GnomeTestSession::start();
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
        for (const auto& [name, value] : gnometest::desktop->clientEnvironment()) {
            ::setenv(name.c_str(), value.c_str(), 1);
        }
        ::unsetenv("DISPLAY");
    } else {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    int result = 0;
    {
        QApplication application(argc, argv);
        result = RUN_ALL_TESTS();
    }
    gnometest::desktop.reset();
    return result;
}
