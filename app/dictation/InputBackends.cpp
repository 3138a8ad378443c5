#include "app/dictation/InputBackends.hpp"

#include <algorithm>
#include <cstdlib>
#include <stdexcept>

namespace parlino {

// One job's registered backends and its choice; once `chosen` is set it is kept for the life of
// the job.
template <typename Made>
struct InputBackends::Job {
    // What a job without any backend says it lacks.
    std::string nothingRegistered;
    // Kept sorted by rank, lowest first, by add().
    std::vector<Backend<Made>> backends;
    std::unique_ptr<Made> chosen;
    std::string chosenName;
    // One "name: reason" entry per backend passed over, rebuilt on every attempt to choose.
    std::vector<std::string> reasons;
    // A backend passed over had no answer from the desktop yet.
    bool unanswered = false;

    void add(Backend<Made> backend)
    {
        // upper_bound places the new backend after every one of equal or lower rank: with 10, 20,
        // 20 registered, another 20 lands last, so equal ranks keep registration order.
        const auto at = std::upper_bound(backends.begin(), backends.end(), backend.rank,
                                         [](int rank, const Backend<Made>& other) { return rank < other.rank; });
        backends.insert(at, std::move(backend));
    }

    // The chosen backend, choosing one now when none is yet; nullptr while none is offered.
    Made* get()
    {
        // A choice is final: later changes on the desktop or new registrations never replace a
        // backend already built.
        if (chosen) {
            return chosen.get();
        }
        // Both are rebuilt on each attempt, so they describe only the latest look at the desktop.
        reasons.clear();
        unanswered = false;
        for (const auto& backend : backends) {
            // A backend without a check counts as offered.
            std::string missing = backend.missing ? backend.missing() : std::string {};
            if (missing.empty()) {
                // A throwing make turns its message into this backend's reason, and the loop moves
                // on to the next rank.
                try {
                    chosen = backend.make();
                } catch (const std::exception& error) {
                    missing = error.what();
                }
            }
            // A make that returns nullptr without throwing also falls through, with the reason
            // "not available".
            if (chosen) {
                chosenName = backend.name;
                return chosen.get();
            }
            // A backend without an answered check counts as answered; one unanswered backend marks
            // the whole attempt unanswered.
            unanswered = unanswered || (backend.answered && !backend.answered());
            reasons.push_back(backend.name + ": " + (missing.empty() ? "not available" : missing));
        }
        // Nothing chosen; the next call looks again.
        return nullptr;
    }

    std::string missingText()
    {
        // Tries a choice first, so the text is empty as soon as any backend is offered.
        if (get()) {
            return {};
        }
        // A failed attempt with no reasons means no backend was registered for this job.
        if (reasons.empty()) {
            return nothingRegistered;
        }
        std::string text;
        for (const auto& reason : reasons) {
            // Joins in rank order, e.g. "a: no device; b: not available".
            text += (text.empty() ? "" : "; ") + reason;
        }
        return text;
    }

    std::string name()
    {
        get();
        return chosenName;
    }
};

class InputBackends::ChosenTriggers final : public TriggerInput {
public:
    explicit ChosenTriggers(InputBackends& owner)
        : owner_(owner)
    {
    }

    std::string missing() override
    {
        // With nothing chosen it reports the job's combined reasons instead of a backend's own.
        TriggerInput* input = owner_.triggerJob_->get();
        return input ? input->missing() : owner_.triggerJob_->missingText();
    }
    bool isAnswered() override
    {
        TriggerInput* input = owner_.triggerJob_->get();
        // With nothing chosen, answered unless the last attempt passed over a backend the desktop
        // had not yet answered for.
        return input ? input->isAnswered() : !owner_.triggerJob_->unanswered;
    }
    void startTap(Handlers handlers) override
    {
        TriggerInput* input = owner_.triggerJob_->get();
        if (!input) {
            // The message lists every backend's reason, so the caller can show why no tap started.
            throw std::runtime_error(owner_.triggerJob_->missingText());
        }
        input->startTap(std::move(handlers));
    }
    void stopTap() override
    {
        // Reads `chosen` only: stopping or querying a tap never forces a choice.
        if (TriggerInput* input = owner_.triggerJob_->chosen.get()) {
            input->stopTap();
        }
    }
    bool isTapRunning() const override
    {
        const TriggerInput* input = owner_.triggerJob_->chosen.get();
        return input && input->isTapRunning();
    }
    std::vector<platform::input::Keysym> keysHeldAtStart() const override
    {
        const TriggerInput* input = owner_.triggerJob_->chosen.get();
        return input ? input->keysHeldAtStart() : std::vector<platform::input::Keysym> {};
    }
    bool isCapsLockOn() const override
    {
        const TriggerInput* input = owner_.triggerJob_->chosen.get();
        return input && input->isCapsLockOn();
    }
    std::optional<platform::input::FrontWindow> frontmost() override
    {
        TriggerInput* input = owner_.triggerJob_->get();
        return input ? input->frontmost() : std::nullopt;
    }
    std::string howToGrant() override { return owner_.howToGrant(); }
    std::string tapName() override
    {
        TriggerInput* input = owner_.triggerJob_->chosen.get();
        // Falls back to the base class's defaults while no backend is chosen.
        return input ? input->tapName() : TriggerInput::tapName();
    }
    std::string brokenReason() override
    {
        TriggerInput* input = owner_.triggerJob_->chosen.get();
        return input ? input->brokenReason() : TriggerInput::brokenReason();
    }
    std::string notice() override
    {
        TriggerInput* input = owner_.triggerJob_->chosen.get();
        return input ? input->notice() : std::string {};
    }
    std::string globeKeyName() override
    {
        TriggerInput* input = owner_.triggerJob_->chosen.get();
        return input ? input->globeKeyName() : std::string {};
    }
    bool openDesktopSettings() override
    {
        TriggerInput* input = owner_.triggerJob_->chosen.get();
        return input && input->openDesktopSettings();
    }

private:
    InputBackends& owner_;
};

class InputBackends::ChosenHotkey final : public HotkeyInput {
public:
    explicit ChosenHotkey(InputBackends& owner)
        : owner_(owner)
    {
    }

    void grab(platform::input::Keysym keysym, unsigned xModifiers) override
    {
        HotkeyInput* input = backend();
        if (!input) {
            throw std::runtime_error(owner_.hotkeyJob_->missingText());
        }
        input->grab(keysym, xModifiers);
    }
    void ungrab() override
    {
        if (HotkeyInput* input = owner_.hotkeyJob_->chosen.get()) {
            input->ungrab();
        }
    }
    void setOnPressed(std::function<void()> onPressed) override { onPressed_ = std::move(onPressed); }

private:
    HotkeyInput* backend()
    {
        HotkeyInput* input = owner_.hotkeyJob_->get();
        // The forwarding lambda is installed once and reads onPressed_ at each press, so replacing
        // the callback later takes effect without rewiring.
        if (input && !forwarding_) {
            forwarding_ = true;
            input->setOnPressed([this] {
                if (onPressed_) {
                    onPressed_();
                }
            });
        }
        return input;
    }

    InputBackends& owner_;
    std::function<void()> onPressed_;
    bool forwarding_ = false;
};

class InputBackends::ChosenTyping final : public PasteInput {
public:
    explicit ChosenTyping(InputBackends& owner)
        : owner_(owner)
    {
    }

    std::optional<platform::input::FrontWindow> frontmost() override
    {
        PasteInput* input = owner_.typingJob_->get();
        return input ? input->frontmost() : std::nullopt;
    }
    bool activate(platform::input::WindowId window) override
    {
        PasteInput* input = owner_.typingJob_->get();
        return input && input->activate(window);
    }
    unsigned heldModifiers() override
    {
        PasteInput* input = owner_.typingJob_->get();
        return input ? input->heldModifiers() : 0;
    }
    void postPaste() override { backend().postPaste(); }
    void postTerminalPaste() override { backend().postTerminalPaste(); }
    void postReturn() override { backend().postReturn(); }
    void setOnLateFailure(std::function<void(const std::string& reason)> onLateFailure) override
    {
        onLateFailure_ = std::move(onLateFailure);
    }

private:
    PasteInput& backend()
    {
        PasteInput* input = owner_.typingJob_->get();
        if (!input) {
            throw std::runtime_error(owner_.typingJob_->missingText());
        }
        if (!forwarding_) {
            forwarding_ = true;
            input->setOnLateFailure([this](const std::string& reason) {
                if (onLateFailure_) {
                    onLateFailure_(reason);
                }
            });
        }
        return *input;
    }

    InputBackends& owner_;
    std::function<void(const std::string&)> onLateFailure_;
    bool forwarding_ = false;
};

class InputBackends::ChosenClipboard final : public Clipboard {
public:
    explicit ChosenClipboard(InputBackends& owner)
        : owner_(owner)
    {
    }

    void clearContents() override
    {
        if (Clipboard* clipboard = owner_.clipboardJob_->get()) {
            clipboard->clearContents();
        }
        // Cleared and set even without a backend, so kept_ always holds what callers last wrote.
        kept_.clear();
    }
    void setText(const QString& text) override
    {
        if (Clipboard* clipboard = owner_.clipboardJob_->get()) {
            clipboard->setText(text);
        }
        kept_ = text;
    }
    QString text() const override
    {
        const Clipboard* clipboard = owner_.clipboardJob_->chosen.get();
        // Once a backend is chosen its text is returned, not kept_.
        return clipboard ? clipboard->text() : kept_;
    }
    void setSelectionText(const QString& text) override
    {
        if (Clipboard* clipboard = owner_.clipboardJob_->get()) {
            // A selection text is dropped while no backend is offered.
            clipboard->setSelectionText(text);
        }
    }

private:
    InputBackends& owner_;
    QString kept_;
};

InputBackends::Session InputBackends::sessionFromEnvironment()
{
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // An unset or empty WAYLAND_DISPLAY means X11.
    return wayland && *wayland ? Session::wayland : Session::x11;
}

InputBackends::InputBackends(Session session)
    : session_(session)
    , triggerJob_(std::make_unique<Job<TriggerInput>>())
    , hotkeyJob_(std::make_unique<Job<HotkeyInput>>())
    , typingJob_(std::make_unique<Job<PasteInput>>())
    , clipboardJob_(std::make_unique<Job<Clipboard>>())
    , triggers_(std::make_unique<ChosenTriggers>(*this))
    , hotkey_(std::make_unique<ChosenHotkey>(*this))
    , typing_(std::make_unique<ChosenTyping>(*this))
    , clipboard_(std::make_unique<ChosenClipboard>(*this))
{
    // What missingText() returns for a job that has no backend registered.
    triggerJob_->nothingRegistered = "no way to watch other programs' keys on this desktop";
    hotkeyJob_->nothingRegistered = "no way to take a global hotkey on this desktop";
    typingJob_->nothingRegistered = "no way to type into other programs on this desktop";
    clipboardJob_->nothingRegistered = "no clipboard other programs can read on this desktop";
}

InputBackends::~InputBackends()
{
    // The stand-ins forward to the jobs' backends; they go first.
    triggers_.reset();
    hotkey_.reset();
    typing_.reset();
    clipboard_.reset();
}

InputBackends& InputBackends::shared()
{
    // Built once, on the first call, and never deleted.
    static InputBackends* backends = [] {
        auto* made = new InputBackends(sessionFromEnvironment());
        if (made->session() == Session::x11) {
            registerX11Backends(*made);
        } else {
            registerEvdevBackends(*made);
            registerWaylandProtocolBackends(*made);
            registerPortalBackends(*made);
            // Rank 100 and no missing check: the Qt clipboard is offered unless its make throws,
            // and only after every other Wayland clipboard backend.
            made->addClipboard({"Qt", Rank::qtClipboard, {}, [] { return std::make_unique<SystemClipboard>(); }, {}});
        }
        return made;
    }();
    return *backends;
}

// Adding after a job has chosen changes nothing for it, since get() keeps the backend it built.
void InputBackends::addTriggers(TriggerBackend backend)
{
    triggerJob_->add(std::move(backend));
}

void InputBackends::addHotkey(HotkeyBackend backend)
{
    hotkeyJob_->add(std::move(backend));
}

void InputBackends::addTyping(TypingBackend backend)
{
    typingJob_->add(std::move(backend));
}

void InputBackends::addClipboard(ClipboardBackend backend)
{
    clipboardJob_->add(std::move(backend));
}

TriggerInput& InputBackends::triggers()
{
    return *triggers_;
}

HotkeyInput& InputBackends::hotkey()
{
    return *hotkey_;
}

PasteInput& InputBackends::typing()
{
    return *typing_;
}

Clipboard& InputBackends::clipboard()
{
    return *clipboard_;
}

std::string InputBackends::triggersName()
{
    return triggerJob_->name();
}

std::string InputBackends::hotkeyName()
{
    return hotkeyJob_->name();
}

std::string InputBackends::typingName()
{
    return typingJob_->name();
}

std::string InputBackends::clipboardName()
{
    return clipboardJob_->name();
}

std::string InputBackends::triggersMissing()
{
    return triggers_->missing();
}

std::string InputBackends::howToGrant()
{
    // An X11 session has one fixed instruction, whatever backends are registered.
    if (session_ == Session::x11) {
        return TriggerInput::x11Grant;
    }
    std::string text;
    for (const auto& backend : triggerJob_->backends) {
        // Joins each trigger backend's grant in rank order, skipping empty ones: "A" and "B" give
        // "A Or: B".
        if (!backend.grant.empty()) {
            text += (text.empty() ? "" : " Or: ") + backend.grant;
        }
    }
    return text.empty() ? "Log in to an X11 (Xorg) session, then start Parlino again" : text;
}

} // namespace parlino
