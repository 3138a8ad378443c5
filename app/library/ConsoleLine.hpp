#pragma once

#include "platform/system/Console.hpp"
#include "platform/system/ExceptionText.hpp"

#include <QString>

#include <exception>

namespace parlino {

// One console line of the application.
inline void printLine(const QString& line)
{
    platform::Console::print(line.toStdString());
}

// The description of a failure, for its console line.
inline QString describe(const std::exception& error)
{
    return QString::fromStdString(error.what());
}

inline QString describe(const std::exception_ptr& error)
{
    return QString::fromStdString(platform::exceptionText(error));
}

} // namespace parlino
