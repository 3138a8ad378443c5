#pragma once

#include "app/support/Clock.hpp"
#include "app/dictation/PasteInput.hpp"
#include "app/dictation/WaylandFrontWindow.hpp"
#include "platform/portal/RemoteDesktopPortal.hpp"
#include "platform/settings/UserDefaults.hpp"

#include <QObject>
#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace parlino {

// Ctrl+V and Return typed through the keyboard the desktop lends over its remote desktop portal.
// The desktop asks the user once; its restore token is kept in the settings store so that later
// starts go through without asking. Keys asked for while the session starts are typed once it runs.
// A session ended or refused fails the next keys with the desktop's reason (so the transcript stays
// on the clipboard) and is started again. The window in front is WaylandFrontWindow's, as for every
// Wayland road. Main thread only.
//
// The keys go out one at a time, each once the desktop has answered the one before, and what a
// failed run pressed is released; a failure found after the call returned goes to the late-failure
// handler. The portal's keyboard takes keysyms, which the desktop types only where its keyboard
// layout has a key for them: text with a character the layout lacks is not typed at all. The paste
// keys are pressed as the layout's user presses them, V by the key where a US keyboard has it when
// the layout has none. They go by key code where the layout can be read: the desktop's remote
// keyboard turns keysyms into keys with its own copy of the layout, which lags a switch.
class PortalPasteInput final : public QObject, public PasteInput {
    Q_OBJECT

public:
    static constexpr const char* restoreTokenKey = "remoteDesktopRestoreToken";

    // The text a paste types instead of pressing Ctrl+V, when the clipboard is one no other
    // application can read; nothing: Ctrl+V.
    using TextToType = std::function<std::optional<QString>()>;
    // The first of the keysyms the desktop's keyboard layout has no key for; nothing when it has
    // them all, or cannot be asked.
    using KeyMissing = std::function<std::optional<int>(const std::vector<int>& keysyms)>;
    // Asks the layout the compositor on `displayName` gives its clients ($WAYLAND_DISPLAY when
    // empty), read afresh each time: the user may have switched it.
    static KeyMissing seatLayout(std::string displayName = {});
    // The evdev code of the key giving each keysym on the layout now; nothing for a keysym it has
    // no key for, or for all when it cannot be read.
    using KeyPlaces = std::function<std::vector<std::optional<unsigned>>(const std::vector<int>& keysyms)>;
    static KeyPlaces seatKeyPlaces(std::string displayName = {});

    // `withClipboard`: the session's clipboard is asked for as well.
    PortalPasteInput(QDBusConnection bus, Clock& clock, platform::UserDefaults& defaults, WaylandFrontWindow& front,
                     bool withClipboard, TextToType textToType = {}, KeyMissing keyMissing = {}, KeyPlaces keyPlaces = {},
                     QObject* parent = nullptr);
    ~PortalPasteInput() override;

    // Starts the session unless one runs or is starting.
    void start();
    bool isReady() const { return portal_.isStarted(); }
    // Why the last start failed; empty while none did or a new one is under way.
    const QString& failure() const { return failure_; }
    platform::portal::RemoteDesktopPortal& portal() { return portal_; }
    // Runs whenever the session starts or fails.
    void setOnChange(std::function<void()> onChange) { onChange_ = std::move(onChange); }

    std::optional<platform::input::FrontWindow> frontmost() override;
    bool activate(platform::input::WindowId window) override;
    unsigned heldModifiers() override;
    void postPaste() override;
    // Ctrl+Shift+V.
    void postTerminalPaste() override;
    void postReturn() override;
    void setOnLateFailure(std::function<void(const std::string& reason)> onLateFailure) override
    {
        onLateFailure_ = std::move(onLateFailure);
    }
    // Types `text` key by key, for desktops whose clipboard cannot be set from here. Throws when the
    // layout lacks a key for one of its characters; nothing is typed then.
    void typeText(const QString& text);

private:
    using Keys = std::vector<platform::portal::RemoteDesktopPortal::KeyEvent>;

    // False while the session starts: the keys wait for it. Throws when it failed.
    bool requireSession();
    void send(Keys keys);
    void lateFailure(const QString& reason);
    // The text to type where no clipboard serves, else `modifiers` with V.
    void paste(std::initializer_list<int> modifiers);
    // Each key pressed in turn, then released in reverse.
    static Keys tap(Keys keys);
    // `keysyms` pressed, each by its key where the layout now has one.
    Keys placed(const std::vector<int>& keysyms) const;

    platform::UserDefaults& defaults_;
    WaylandFrontWindow& front_;
    bool withClipboard_;
    TextToType textToType_;
    KeyMissing keyMissing_;
    KeyPlaces keyPlaces_;
    platform::portal::RemoteDesktopPortal portal_;
    std::function<void()> onChange_;
    std::function<void(const std::string&)> onLateFailure_;
    QString failure_;
    bool starting_ = false;
    // Keys waiting for the session.
    std::vector<Keys> waiting_;
};

} // namespace parlino
