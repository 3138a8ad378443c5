#include "app/ui/UrlOpener.hpp"

#include <QDesktopServices>
#include <QProcess>

namespace parlino {

bool SystemUrlOpener::openUrl(const QUrl& url)
{
    // The desktop gives a link that no program claims to the web browser, which can only show an
    // error page for it: such a link is not opened at all.
    static const QStringList everywhere
        = {QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("file"), QStringLiteral("mailto")};
    if (!everywhere.contains(url.scheme(), Qt::CaseInsensitive) && !DesktopApplications::schemeHandler(url.scheme())) {
        return false;
    }
    return QDesktopServices::openUrl(url);
}

bool SystemUrlOpener::openApplication(const DesktopEntry& application)
{
    QStringList command = DesktopApplications::commandLine(application);
    if (command.isEmpty()) {
        return false;
    }
    const QString program = command.takeFirst();
    return QProcess::startDetached(program, command, application.workingDirectory);
}

} // namespace parlino
