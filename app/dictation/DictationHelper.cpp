/*
 * Turns a transcript into a paste through a chain of clock-scheduled steps. First the text goes on
 * the clipboard with a feedback sound. The paste then goes either, after a fixed delay, into
 * whatever window is in front, or into a target window once activation and up to
 * frontCheckAttempts checks bring it forward. sendPaste waits for the user to release modifiers,
 * posts the paste keys (a terminal's own keys in terminal emulators), and, if enabled, posts
 * Return after a further delay with a fresh wait. Every failure goes through fail, which logs it
 * and emits pasteFailed for the screens.
 */
#include "app/dictation/DictationHelper.hpp"

#include "app/dictation/SettingsKeys.hpp"
#include "app/dictation/InputBackends.hpp"
#include "app/dictation/PasteFailureNotice.hpp"
#include "app/dictation/TerminalEmulators.hpp"

#include <exception>
#include <string_view>

namespace parlino {

DictationHelper::DictationHelper(Dependencies dependencies, QObject* parent)
    : DictationHelperService(parent)
    , dependencies_(std::move(dependencies))
{
    // Failures the input backend reports after a keystroke was posted go only to the log, not to
    // pasteFailed.
    dependencies_.input.setOnLateFailure([this](const std::string& reason) {
        dependencies_.log(QStringLiteral("❌ Paste failed: ") + QString::fromStdString(reason));
    });
}

DictationHelper::~DictationHelper()
{
    // Cleared so the backend cannot call the lambda that captured this helper after it is gone.
    dependencies_.input.setOnLateFailure({});
}

DictationHelper& DictationHelper::shared()
{
    // Looked up on every call, but only the first call's clipboard and typing backend reach the
    // helper, since the static below is initialised once.
    Clipboard* clipboard = &InputBackends::shared().clipboard();
    PasteInput* input = &InputBackends::shared().typing();
    // The sound player and the helper are made once and never deleted; the notice is parented to
    // the helper.
    static ThemeSoundPlayer* sounds = new ThemeSoundPlayer;
    static DictationHelper* helper = [&] {
        auto* made = new DictationHelper({platform::UserDefaults::standard(), *clipboard, *input, *sounds, SystemClock::shared()});
        auto* notice = new PasteFailureNotice(QDBusConnection::sessionBus(), made);
        connect(made, &DictationHelperService::pasteFailed, notice, &PasteFailureNotice::show);
        return made;
    }();
    return *helper;
}

void DictationHelper::playFeedbackSound(FeedbackSound sound)
{
    const QString key = QString::fromLatin1(SettingsKeys::soundFeedbackEnabled);
    // Sounds are on unless the key is stored and false; an absent key plays the sound.
    if (dependencies_.defaults.contains(key) && !dependencies_.defaults.boolValue(key, true)) {
        return;
    }
    dependencies_.sounds.play(sound);
}

void DictationHelper::putOnClipboard(const QString& text)
{
    dependencies_.clipboard.replaceText(text);
}

void DictationHelper::pasteAtCursor(const QString& text)
{
    if (text.isEmpty()) {
        return;
    }
    playFeedbackSound(FeedbackSound::paste);
    putOnClipboard(text);
    // The front window is looked up when the step runs, 300 ms later, not at the call.
    dependencies_.clock.schedule(pasteAtCursorDelay, this, [this, text] { sendPaste(text, dependencies_.input.frontmost()); });
}

void DictationHelper::pasteIntoApplication(const QString& text, std::optional<platform::input::FrontWindow> target)
{
    if (text.isEmpty()) {
        return;
    }
    playFeedbackSound(FeedbackSound::paste);
    putOnClipboard(text);
    if (target) {
        dependencies_.input.activate(target->window);
    }
    // Example with a target that never comes forward: activate now, check at 500 ms, reactivate
    // and check at 800 ms and at 1100 ms; the third miss gives up.
    dependencies_.clock.schedule(firstFrontCheckDelay, this, [this, text, target] { checkFront(text, target, 1); });
}

void DictationHelper::checkFront(const QString& text, std::optional<platform::input::FrontWindow> target, int attempt)
{
    const auto front = dependencies_.input.frontmost();
    // Without a target there is nothing to wait for, and the paste goes to whatever is in front.
    if (!target || (front && front->window == target->window)) {
        sendPaste(text, front);
        return;
    }
    if (attempt < frontCheckAttempts) {
        dependencies_.input.activate(target->window);
        dependencies_.clock.schedule(frontCheckRetryDelay, this,
                                     [this, text, target, attempt] { checkFront(text, target, attempt + 1); });
        return;
    }
    // Typing now would paste into whatever window took its place.
    fail(QStringLiteral("⚠️ Paste target did not come to the front; the text stays on the clipboard"),
         QStringLiteral("Not pasted: the window you dictated into did not come back to the front. The text is on the clipboard."));
}

void DictationHelper::sendPaste(const QString& text, const std::optional<platform::input::FrontWindow>& front)
{
    // In a terminal emulator the primary selection gets the text too, because the terminal paste
    // keys may read it instead of the clipboard.
    const bool intoTerminal = front && TerminalEmulators::isTerminal(front->appId);
    if (intoTerminal) {
        dependencies_.clipboard.setSelectionText(text);
    }
    // The deadline is fixed once before waiting, so polling never stretches the wait past 2000 ms.
    const auto deadline = dependencies_.clock.now() + modifierWaitLimit;
    whenModifiersUp("paste", [this, intoTerminal] {
        try {
            if (intoTerminal) {
                dependencies_.input.postTerminalPaste();
            } else {
                dependencies_.input.postPaste();
            }
        } catch (const std::exception& error) {
            const QString why = QString::fromStdString(error.what());
            fail(QStringLiteral("❌ Paste failed: ") + why,
                 QStringLiteral("Not pasted: ") + why + QStringLiteral(". The text is on the clipboard."));
            return;
        }
        // Return is considered only after the paste keys were posted without an exception.
        if (!isAutoEnterEnabled()) {
            return;
        }
        // Return waits 150 ms after the paste and gets its own 2000 ms modifier deadline.
        dependencies_.clock.schedule(returnDelay, this, [this] {
            whenModifiersUp("Return", [this] {
                try {
                    dependencies_.input.postReturn();
                } catch (const std::exception& error) {
                    const QString why = QString::fromStdString(error.what());
                    fail(QStringLiteral("❌ Return failed: ") + why,
                         QStringLiteral("Pasted, but Return was not pressed: ") + why + QStringLiteral("."));
                }
            }, dependencies_.clock.now() + modifierWaitLimit);
        });
    }, deadline);
}

void DictationHelper::fail(const QString& line, const QString& message)
{
    dependencies_.log(line);
    emit pasteFailed(message);
}

void DictationHelper::whenModifiersUp(const char* what, std::function<void()> keystroke, Clock::TimePoint deadline)
{
    // Held modifiers would join the synthetic keys (Ctrl+Alt+V, Shift+Return) in the target.
    if (dependencies_.input.heldModifiers() == 0) {
        // Runs synchronously when no modifier is held, so the usual case adds no delay.
        keystroke();
        return;
    }
    // The deadline is checked only while modifiers are held; at a 50 ms interval a 2000 ms limit
    // allows about 40 polls.
    if (dependencies_.clock.now() >= deadline) {
        // `what` chooses the user message: for "Return" the paste has already gone through.
        fail(QStringLiteral("⚠️ Modifier keys still held; no ") + QString::fromLatin1(what)
                 + QStringLiteral(" sent, the text stays on the clipboard"),
             std::string_view(what) == "Return"
                 ? QStringLiteral("Pasted, but Return was not pressed: modifier keys were held down.")
                 : QStringLiteral("Not pasted: modifier keys were held down. The text is on the clipboard."));
        return;
    }
    dependencies_.clock.schedule(modifierPollInterval, this, [this, what, keystroke = std::move(keystroke), deadline] {
        whenModifiersUp(what, keystroke, deadline);
    });
}

bool DictationHelper::isAutoEnterEnabled() const
{
    const QString key = QString::fromLatin1(SettingsKeys::autoEnterAfterPaste);
    // Auto-enter is off unless the key is stored and true.
    return dependencies_.defaults.contains(key) && dependencies_.defaults.boolValue(key, false);
}

} // namespace parlino
