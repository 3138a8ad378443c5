/*
 * Hands a transcript to an AI chat service in one of four ways: the installed desktop application,
 * the service's web page, a shortcuts: link built by shortcutLink, or the clipboard with whichever
 * of the first two is available. Each way that gets past its own checks copies the text to the
 * clipboard before it opens anything. Every outcome is logged to the console. The result is a
 * short message for the window on failure, or none on success, and it ends with the clipboard note
 * whenever the text had already been copied.
 */
#include "app/ui/recordings/AIAppLauncher.hpp"

#include "app/recorder/RecorderText.hpp"
#include "app/ui/ConsoleLog.hpp"

namespace parlino {

namespace {

// Appended to every failure that comes after the copy, so the window tells the user the text can
// still be pasted.
const QString onClipboard = QStringLiteral(". The text is on the clipboard");

// Percent-encodes the UTF-8 bytes and leaves only letters, digits and "-._~" as they are. The
// result is pure ASCII, so fromLatin1 gives it back unchanged: "a b&c" becomes "a%20b%26c".
QString linkValue(const QString& value)
{
    return QString::fromLatin1(value.toUtf8().toPercentEncoding());
}

} // namespace

// Both values are encoded, so an "&" or "=" inside the name or the text cannot start a new query
// parameter.
QString AIAppLauncher::shortcutLink(const QString& shortcutName, const QString& text)
{
    return QStringLiteral("shortcuts://run-shortcut?name=") + linkValue(shortcutName)
        + QStringLiteral("&input=text&text=") + linkValue(text);
}

std::optional<QString> AIAppLauncher::launch(const AIApp& app, const QString& text, AILaunchMethod method, AppServices& services)
{
    consoleLine(QStringLiteral("🚀 Opening ") + app.name + QStringLiteral(" via ") + method.rawValue()
        + QStringLiteral("..."));
    // The copy sits in a lambda so the desktop and shortcut cases can refuse before they touch the
    // clipboard.
    const auto copyText = [&] { services.clipboard.replaceText(text); };
    const auto reportCopy
        = [&] { consoleLine(QStringLiteral("✅ Copied %1 chars to clipboard").arg(characterCount(text))); };
    // Every open below follows a copy, so a failed one still leaves the text where the user can paste it.
    const auto openWebPage = [&](const QString& success) -> std::optional<QString> {
        // StrictMode parsing makes a malformed web address come out invalid instead of being
        // repaired.
        if (services.urlOpener.openUrl(QUrl(app.webURL, QUrl::StrictMode))) {
            consoleLine(success);
            return std::nullopt;
        }
        consoleLine(QStringLiteral("❌ Could not open web ") + app.name);
        return QStringLiteral("Could not open ") + app.name + QStringLiteral(" in the browser") + onClipboard;
    };
    const auto openDesktopApp = [&](const DesktopEntry& application, const QString& success) -> std::optional<QString> {
        if (services.urlOpener.openApplication(application)) {
            consoleLine(success);
            return std::nullopt;
        }
        consoleLine(QStringLiteral("❌ Could not open desktop ") + app.name);
        return QStringLiteral("Could not open ") + app.name + onClipboard;
    };

    switch (method) {
    // Prefers the installed application and falls back to the web page. Both success lines tell
    // the user to paste, because here the text reaches the service only through the clipboard.
    case AILaunchMethod::clipboard:
        copyText();
        reportCopy();
        if (const std::optional<DesktopEntry> application = app.installedApplication()) {
            return openDesktopApp(*application, QStringLiteral("✅ Opened native ") + app.name + QStringLiteral(" - paste with Ctrl+V"));
        }
        return openWebPage(QStringLiteral("✅ Opened web ") + app.name + QStringLiteral(" - paste with Ctrl+V"));
    case AILaunchMethod::desktop: {
        // Unlike the clipboard case, a missing installation is an error here. It is reported
        // before the copy, so the clipboard is left as it was and the message carries no clipboard
        // note.
        const std::optional<DesktopEntry> application = app.installedApplication();
        if (!application) {
            consoleLine(QStringLiteral("❌ Desktop app not installed"));
            return app.name + QStringLiteral(" is not installed");
        }
        copyText();
        return openDesktopApp(*application, QStringLiteral("✅ Opened desktop ") + app.name);
    }
    case AILaunchMethod::web:
        copyText();
        return openWebPage(QStringLiteral("✅ Opened web ") + app.name);
    case AILaunchMethod::shortcut: {
        // The name comes from the app together with the stored defaults. Without one, nothing is
        // copied.
        const std::optional<QString> shortcut = app.effectiveShortcutName(services.defaults);
        if (!shortcut) {
            consoleLine(QStringLiteral("❌ No shortcut available for ") + app.name);
            return QStringLiteral("No shortcut available for ") + app.name;
        }
        copyText();
        reportCopy();
        const QString link = shortcutLink(*shortcut, text);
        // The encoded link is ASCII, so its length in characters equals its length in bytes. For
        // example, 50,000 two-byte UTF-8 letters encode to six characters each, which gives
        // 300,000, well over 131,071.
        if (link.size() > longestShortcutLink) {
            consoleLine(QStringLiteral("❌ Text too long for a shortcut link - text copied"));
            return QStringLiteral("Too long for a shortcut link") + onClipboard;
        }
        const QUrl url(link, QUrl::StrictMode);
        if (!url.isValid()) {
            consoleLine(QStringLiteral("❌ Invalid shortcut URL"));
            return QStringLiteral("Could not make a shortcut link") + onClipboard;
        }
        if (!services.urlOpener.openUrl(url)) {
            consoleLine(QStringLiteral("❌ No program opens shortcuts: links - text copied"));
            return QStringLiteral("No program is set up to open shortcuts: links") + onClipboard;
        }
        consoleLine(QStringLiteral("✅ Running shortcut: ") + *shortcut);
        consoleLine(QStringLiteral("   URL: ") + link);
        return std::nullopt;
    }
    }
    // Reached only if method holds a value outside the four cases, each of which returns above.
    return std::nullopt;
}

} // namespace parlino
