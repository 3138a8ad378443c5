#pragma once

#include <functional>
#include <memory>
#include <string>

namespace parlino {

// One way of doing one of the jobs dictation gives the desktop, as its family offers it to the
// chooser (InputBackends).
template <typename Made>
struct InputBackend {
    std::string name;
    // What this desktop lacks for it (empty: offered); asked each time a choice is made.
    std::function<std::string()> missing;
    // Runs once, for the backend chosen; a throw passes it over with the error as its reason.
    std::function<std::unique_ptr<Made>()> make;
    // What the user does to have it when it is missing, as one sentence.
    std::string grant;
    // False while the desktop has not yet said whether it offers this backend; empty: it has.
    std::function<bool()> answered;
};

} // namespace parlino
