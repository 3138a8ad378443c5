/*
 * Maps each launch method to the label the picker shows, and back again. fromRawValue walks
 * allCases and compares labels, so a label is found only if it matches one case's label exactly,
 * case included.
 */
#include "app/ui/recordings/AILaunchMethod.hpp"

namespace parlino {

const std::array<AILaunchMethod, 4>& AILaunchMethod::allCases()
{
    static const std::array<AILaunchMethod, 4> cases = {clipboard, desktop, web, shortcut};
    return cases;
}

std::optional<AILaunchMethod> AILaunchMethod::fromRawValue(const QString& rawValue)
{
    // A linear, case-sensitive comparison against each of the four labels.
    for (const AILaunchMethod method : allCases()) {
        if (method.rawValue() == rawValue) {
            return method;
        }
    }
    return std::nullopt;
}

QString AILaunchMethod::rawValue() const
{
    switch (case_) {
    case clipboard: return QStringLiteral("Copy to Clipboard");
    case desktop: return QStringLiteral("Desktop App");
    case web: return QStringLiteral("Web Browser");
    // Linux has no Siri: the shortcut runs through whatever program opens "shortcuts:" links.
    case shortcut: return QStringLiteral("Shortcut");
    }
    return {};
}

} // namespace parlino
