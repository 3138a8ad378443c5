#pragma once

#include "platform/system/DirectoryLock.hpp"

#include <QObject>
#include <QString>

#include <chrono>
#include <filesystem>
#include <optional>

class QLocalServer;

namespace parlino {

// One running program per library. The first launch on a library holds a lock on the library
// folder itself, so that launches from other sessions, with other environments or as other users
// meet it too, and nothing done to the files in the folder (a sync client, a restore, a cleaner)
// lets a second one in. It listens on a local socket in the abstract namespace named after the
// folder's identity, so that a later launch finds it without a runtime folder or a file to read:
// the later launch finds the lock held, asks the running program through that socket to bring its
// window to the front, and ends once it has answered. A lock whose holder died is free again.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds activationTimeout {5000};
    // The word the running program answers with once it has been asked.
    static constexpr const char* answer = "shown\n";

    enum class Role {
        primary,   // holds the lock: runs
        secondary, // another program holds it: hands over
        blocked,   // the lock cannot be taken: must not run, says why
    };
    enum class Activation {
        shown,       // the running program answered
        silent,      // it took the connection and said nothing in time: frozen or stopped
        unreachable, // it does not listen, or turned the asking away
    };

    explicit SingleInstance(const std::filesystem::path& library, QObject* parent = nullptr);
    ~SingleInstance() override;

    Role role() const { return role_; }
    // Why the lock could not be taken, for a blocked launch.
    const QString& failure() const { return failure_; }

    // For a secondary launch: asks the running program to show its window; false, with a line
    // saying why, when it did not.
    bool activateRunning(std::chrono::milliseconds within = activationTimeout);
    Activation activation() const { return activation_; }
    // For a blocked launch, or a secondary one whose `activateRunning` failed: tells the user on
    // screen why this launch does not run, until dismissed.
    void showWhyNotRunning() const;

signals:
    // Another launch asked for the window.
    void activationRequested();

private:
    void listen();

    std::filesystem::path library_;
    std::optional<platform::DirectoryLock> lock_;
    Role role_ = Role::primary;
    QString failure_;
    Activation activation_ = Activation::unreachable;
    QLocalServer* server_ = nullptr;
};

} // namespace parlino
