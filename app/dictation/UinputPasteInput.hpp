#pragma once

#include "app/dictation/PasteInput.hpp"
#include "app/dictation/WaylandFrontWindow.hpp"
#include "platform/input/EvdevKeyWatcher.hpp"
#include "platform/input/UinputKeyboard.hpp"

#include <QObject>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QSocketNotifier;

namespace parlino {

// Typing Ctrl+V and Return through a virtual keyboard of /dev/uinput, into whatever window has
// the focus on a Wayland desktop, on the keys the user's layout puts them on (asked of the
// compositor before each keystroke). The user's held modifiers come from the keyboards under
// /dev/input where they may be read, and count as none where not.
class UinputPasteInput final : public QObject, public PasteInput {
    Q_OBJECT

public:
    // The user's keymap as XKB text; nothing when it cannot be had.
    using Layout = std::function<std::optional<std::string>()>;

    // `layout` empty: the compositor's on $WAYLAND_DISPLAY.
    UinputPasteInput(std::unique_ptr<platform::input::UinputKeyboard> keyboard,
                     std::optional<platform::input::EvdevKeyWatcher::Options> heldKeys, Layout layout = {},
                     WaylandFrontWindow& front = WaylandFrontWindow::shared(), QObject* parent = nullptr);
    ~UinputPasteInput() override;

    std::optional<platform::input::FrontWindow> frontmost() override;
    bool activate(platform::input::WindowId window) override;
    unsigned heldModifiers() override;
    void postPaste() override;
    void postTerminalPaste() override;
    void postReturn() override;

private:
    void followLayout();

    Layout layout_;
    WaylandFrontWindow& front_;
    std::unique_ptr<platform::input::UinputKeyboard> keyboard_;
    std::unique_ptr<platform::input::EvdevKeyWatcher> heldKeys_;
    std::unique_ptr<QSocketNotifier> notifier_;
};

} // namespace parlino
