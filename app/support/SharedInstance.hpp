#pragma once

#include <functional>
#include <stdexcept>
#include <typeinfo>
#include <utility>

namespace parlino {

// The application's one instance of `T` under the name its callers know it by
// (`WhisperRecorder::shared()`, ...). The composition root owns the instance and provides it for as
// long as the root lives, making it the first time it is asked for. Main thread only.
template <typename T>
class SharedInstance {
public:
    using Provider = std::function<T&()>;

    // One provision at a time; a second while one lives is a programming error.
    class Provision {
    public:
        explicit Provision(Provider provider)
        {
            if (slot()) {
                throw std::logic_error(std::string("a second provider of the shared ") + typeid(T).name());
            }
            slot() = std::move(provider);
        }
        ~Provision() { slot() = nullptr; }
        Provision(const Provision&) = delete;
        Provision& operator=(const Provision&) = delete;
    };

    static T& get()
    {
        if (!slot()) {
            throw std::logic_error(std::string("no composition root provides the shared ") + typeid(T).name());
        }
        return slot()();
    }

private:
    static Provider& slot()
    {
        static Provider provider;
        return provider;
    }
};

} // namespace parlino
