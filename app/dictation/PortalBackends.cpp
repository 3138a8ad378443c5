/*
 * Builds the portal-based backends. Each is an InputBackend holding a name, a check that returns
 * why its portal is missing (empty when it is present), a factory, and the grant the user must
 * give. The three probes are made in the constructor, so their questions to the desktop are
 * already under way when a backend is first chosen. Typing and the clipboard both get their object
 * through session(), which makes one PortalPasteInput on first use and hands the same one out
 * afterwards. Both therefore work through a single remote desktop session.
 */
#include "app/dictation/PortalBackends.hpp"

#include "app/dictation/PortalClipboard.hpp"
#include "app/dictation/PortalHotkeyInput.hpp"
#include "app/dictation/PortalTriggerInput.hpp"

namespace parlino {

namespace {

constexpr const char* shortcutsGrant = "Allow Parlino's shortcuts when the desktop asks, or set them in its keyboard shortcut settings";
constexpr const char* keyboardGrant = "Allow Parlino to control the keyboard when the desktop asks";

// The typing backend's stand-in: the session it types through is shared with the clipboard.
class SharedPortalPasteInput final : public PasteInput {
public:
    // Forwards each call to the shared session. Typing's backend can hand out its own unique_ptr
    // while the clipboard holds the same session.
    explicit SharedPortalPasteInput(std::shared_ptr<PortalPasteInput> session)
        : session_(std::move(session))
    {
    }

    std::optional<platform::input::FrontWindow> frontmost() override { return session_->frontmost(); }
    bool activate(platform::input::WindowId window) override { return session_->activate(window); }
    unsigned heldModifiers() override { return session_->heldModifiers(); }
    void postPaste() override { session_->postPaste(); }
    void postTerminalPaste() override { session_->postTerminalPaste(); }
    void postReturn() override { session_->postReturn(); }
    void setOnLateFailure(std::function<void(const std::string& reason)> onLateFailure) override
    {
        session_->setOnLateFailure(std::move(onLateFailure));
    }

private:
    std::shared_ptr<PortalPasteInput> session_;
};

} // namespace

PortalBackends::PortalBackends(QDBusConnection bus, Clock& clock, platform::UserDefaults& defaults,
    WaylandFrontWindow& front, PortalPasteInput::TextToType textToType)
    : bus_(std::move(bus))
    , clock_(clock)
    , defaults_(defaults)
    , front_(front)
    , textToType_(std::move(textToType))
    , shortcuts_(bus_, QStringLiteral("org.freedesktop.portal.GlobalShortcuts"))
    , remoteDesktop_(bus_, QStringLiteral("org.freedesktop.portal.RemoteDesktop"))
    , clipboard_(bus_, QStringLiteral("org.freedesktop.portal.Clipboard"))
{
}

PortalBackends::~PortalBackends() = default;

InputBackend<TriggerInput> PortalBackends::triggers()
{
    // Only the triggers backend also passes a check of whether the shortcuts probe has answered
    // yet.
    return {"global shortcuts portal", [this] { return shortcuts_.missing(); },
        [this] { return std::make_unique<PortalTriggerInput>(bus_, clock_, front_); }, shortcutsGrant,
        [this] { return shortcuts_.isAnswered(); }};
}

InputBackend<HotkeyInput> PortalBackends::hotkey()
{
    return {"global shortcuts portal", [this] { return shortcuts_.missing(); },
        [this] { return std::make_unique<PortalHotkeyInput>(bus_, clock_); }, shortcutsGrant};
}

InputBackend<PasteInput> PortalBackends::typing()
{
    return {"remote desktop portal", [this] { return remoteDesktop_.missing(); },
        [this] { return std::make_unique<SharedPortalPasteInput>(session()); }, keyboardGrant};
}

InputBackend<Clipboard> PortalBackends::clipboard()
{
    return {"clipboard portal",
        [this] {
            // The clipboard works through the remote desktop session as well as the clipboard
            // portal, so the remote desktop's reason is reported first. With both present both
            // strings are empty, and so is the result.
            const std::string missing = remoteDesktop_.missing();
            return missing.empty() ? clipboard_.missing() : missing;
        },
        [this] { return std::make_unique<PortalClipboard>(session(), std::make_unique<SystemClipboard>()); },
        keyboardGrant};
}

std::shared_ptr<PortalPasteInput> PortalBackends::session()
{
    if (!session_) {
        // Whether the session also asks for the clipboard is fixed by the clipboard probe's answer
        // at the moment the session is made. The layout readers use the default display.
        session_ = std::make_shared<PortalPasteInput>(bus_, clock_, defaults_, front_, clipboard_.missing().empty(),
            textToType_, PortalPasteInput::seatLayout(), PortalPasteInput::seatKeyPlaces());
    }
    return session_;
}

} // namespace parlino
