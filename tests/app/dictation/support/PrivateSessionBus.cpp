/*
 * Starts a private bus daemon in a temporary folder and keeps the names of the connections opened
 * to it, closing any still open when it is destroyed.
 */
#include "app/dictation/support/PrivateSessionBus.hpp"

#include <exception>

namespace dictationtest {

PrivateSessionBus::PrivateSessionBus()
{
    try {
        bus_ = testsupport::PrivateBus::start({.folder = folder_.path()});
    } catch (const std::exception& error) {
        // A start that throws leaves address_ empty.
        failure_ = error.what();
        return;
    }
    address_ = QString::fromStdString(bus_->address());
}

PrivateSessionBus::~PrivateSessionBus()
{
    for (const QString& name : names_) {
        QDBusConnection::disconnectFromBus(name);
    }
}

QDBusConnection PrivateSessionBus::connect(const QString& name)
{
    // Recorded so the destructor closes it; disconnect's removeAll drops every copy of a repeated
    // name.
    names_ << name;
    return QDBusConnection::connectToBus(address_, name);
}

void PrivateSessionBus::disconnect(const QString& name)
{
    names_.removeAll(name);
    QDBusConnection::disconnectFromBus(name);
}

} // namespace dictationtest
