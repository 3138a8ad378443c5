#pragma once

#include <QApplication>
#include <QLocale>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

namespace dictationtest {

// The private desktop every case of a suite runs on. The suite's main starts it before the
// application object, so that Qt itself lives on it as the program lives on a user's desktop; each
// case runs in a process of its own.
template <typename Desktop>
class SuiteDesktop {
public:
    // Nullptr where the desktop cannot run here; whyNone() says why, and the cases skip.
    static Desktop* get() { return desktop_.get(); }
    static const std::string& whyNone() { return whyNone_; }

    // The main of such a suite. `start` starts the desktop, or gives nothing with the reason where
    // it cannot run here (Qt then runs offscreen); a desktop that fails to come up ends the run.
    // `enter` sets this process's environment to be an application of it.
    static int run(int argc, char** argv, const std::function<std::unique_ptr<Desktop>(std::string& whyNot)>& start,
                   const std::function<void(const Desktop&)>& enter)
    {
        ::testing::InitGoogleTest(&argc, argv);
        if (::testing::GTEST_FLAG(list_tests)) {
            return RUN_ALL_TESTS();
        }
        try {
            desktop_ = start(whyNone_);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "%s\n", error.what());
            return 1;
        }
        if (desktop_) {
            enter(*desktop_);
        } else {
            ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        }
        ::setenv("TZ", "UTC", 1);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        int result = 0;
        {
            QApplication application(argc, argv);
            result = RUN_ALL_TESTS();
        }
        desktop_.reset();
        return result;
    }

    // The same for a desktop whose applications are native Wayland clients: it starts where
    // `Desktop::available` says it can, and this process takes its `clientEnvironment()`.
    static int runWaylandClients(int argc, char** argv)
    {
        return run(
            argc, argv, [](std::string& whyNot) { return Desktop::available(whyNot) ? Desktop::start() : nullptr; },
            [](const Desktop& desktop) {
                for (const auto& [name, value] : desktop.clientEnvironment()) {
                    ::setenv(name.c_str(), value.c_str(), 1);
                }
                ::unsetenv("DISPLAY");
                // The cases draw no OpenGL, but Qt would start Mesa's EGL for it anyway; Mesa unloads
                // its driver at exit with an allocation of it still held, which the leak check of the
                // sanitizer build cannot then name or suppress.
                ::setenv("QT_WAYLAND_CLIENT_BUFFER_INTEGRATION", "none", 0);
            });
    }

private:
    static inline std::unique_ptr<Desktop> desktop_;
    static inline std::string whyNone_;
};

} // namespace dictationtest
