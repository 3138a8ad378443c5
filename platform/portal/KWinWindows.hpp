#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QTemporaryFile;

namespace platform::portal {

// The windows of a KDE Plasma session as KWin tells them through its scripting interface
// (org.kde.KWin /Scripting). A script KWin runs for us reports each window that becomes active
// over D-Bus as it happens, so asking which one is in front costs nothing; bringing a window forward
// runs a script of one line. Where KWin does not run or answer, nothing is known and nothing happens.
// Main thread only.
class KWinWindows final : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.parlino.KWinWindows")

public:
    struct Window {
        // KWin's own id of the window, which stays the same while it exists.
        QString id;
        // The program: a Wayland window's app_id, an X11 window's WM_CLASS class (lower case).
        QString resourceClass;
        std::optional<int> pid;
    };

    // Starts the watch: KWin's first report follows shortly.
    explicit KWinWindows(QDBusConnection bus, QObject* parent = nullptr);
    // Ends the watch.
    ~KWinWindows() override;

    // KWin has reported which window is active.
    bool isWatching() const { return watching_; }
    // The window KWin reported active last; nothing while none is (or before KWin reported).
    const std::optional<Window>& active() const { return active_; }
    // Asks KWin to make the window with that id active; false while KWin has not reported. KWin
    // reports it active once it is.
    bool activate(const QString& id);

public slots:
    // KWin's reports.
    Q_SCRIPTABLE void windowActivated(const QString& id, const QString& resourceClass, const QString& pid);
    Q_SCRIPTABLE void noWindowActive();

private:
    // Loads `script` under `name`, which no loaded script has, and runs it.
    void run(const QString& name, const QString& script, std::unique_ptr<QTemporaryFile>& file);
    void unload(const QString& name);
    bool fromKWin();

    QDBusConnection bus_;
    QString path_;
    QString watchName_;
    // Each run of the activating script loads under a name of its own: KWin lets go of a script's
    // name only some time after it was unloaded.
    QString activateName_;
    int activations_ = 0;
    std::unique_ptr<QTemporaryFile> watchScript_;
    std::unique_ptr<QTemporaryFile> activateScript_;
    // The connection KWin answered the loading of our script from; its reports come from there.
    QString kwin_;
    bool watching_ = false;
    std::optional<Window> active_;
};

} // namespace platform::portal
