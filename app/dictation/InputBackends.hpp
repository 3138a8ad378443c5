#pragma once

#include "app/dictation/Clipboard.hpp"
#include "app/dictation/HotkeyInput.hpp"
#include "app/dictation/InputBackend.hpp"
#include "app/dictation/PasteInput.hpp"
#include "app/dictation/TriggerInput.hpp"

#include <memory>
#include <string>

namespace parlino {

// Picks, for each job dictation gives the desktop, the first way of doing it this desktop offers:
// watching the trigger keys, the hotkey, typing keys into the window in front, and the clipboard
// while another window is in front. Backends are tried in the order they were added; which
// families offer them, and in what order, is the composition root's choice for the session.
//
// What the managers hold are the chooser's stand-ins (`triggers()`, `hotkey()`, `typing()`,
// `clipboard()`): each forwards to the backend chosen for its job. While no backend of a job is
// offered, every call looks again, so a permission granted while the program runs (the poll of
// the push-to-talk manager asks `missing()`) is taken up without a restart. Main thread only.
class InputBackends {
public:
    using TriggerBackend = InputBackend<TriggerInput>;
    using HotkeyBackend = InputBackend<HotkeyInput>;
    using TypingBackend = InputBackend<PasteInput>;
    using ClipboardBackend = InputBackend<Clipboard>;

    InputBackends();
    ~InputBackends();
    InputBackends(const InputBackends&) = delete;
    InputBackends& operator=(const InputBackends&) = delete;

    void addTriggers(TriggerBackend backend);
    void addHotkey(HotkeyBackend backend);
    void addTyping(TypingBackend backend);
    void addClipboard(ClipboardBackend backend);

    TriggerInput& triggers();
    HotkeyInput& hotkey();
    PasteInput& typing();
    // Without a clipboard backend the stand-in keeps the text itself.
    Clipboard& clipboard();

    // The name of the backend chosen for each job; empty while none is offered.
    std::string triggersName();
    std::string hotkeyName();
    std::string typingName();
    std::string clipboardName();

    // What the desktop lacks for the triggers (what the push-to-talk manager reports and polls) and
    // how the user grants it, one phrase per backend tried, in the order they are tried.
    std::string triggersMissing();
    std::string howToGrant();

private:
    template <typename Made>
    struct Job;
    class ChosenTriggers;
    class ChosenHotkey;
    class ChosenTyping;
    class ChosenClipboard;

    std::unique_ptr<Job<TriggerInput>> triggerJob_;
    std::unique_ptr<Job<HotkeyInput>> hotkeyJob_;
    std::unique_ptr<Job<PasteInput>> typingJob_;
    std::unique_ptr<Job<Clipboard>> clipboardJob_;
    std::unique_ptr<ChosenTriggers> triggers_;
    std::unique_ptr<ChosenHotkey> hotkey_;
    std::unique_ptr<ChosenTyping> typing_;
    std::unique_ptr<ChosenClipboard> clipboard_;
};

} // namespace parlino
