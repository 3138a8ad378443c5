#pragma once

#include "app/dictation/Clipboard.hpp"

#include <QObject>

namespace parlino {

// A clipboard the program holds itself, for a desktop whose clipboard other applications cannot be
// given: pastes type its text. Qt's clipboard gets a copy, for our own windows and for the user. A
// desktop that takes the clipboard only from the window with the focus (GNOME) ignores a copy made
// while another has it, so the copy is made again once a window of ours has the focus: a text that
// could not be typed is then there to paste by hand.
class HeldClipboard final : public Clipboard {
public:
    // Its name among the clipboard backends.
    static constexpr const char* backendName = "kept by Parlino";

    HeldClipboard();

    void clearContents() override;
    void setText(const QString& text) override;
    QString text() const override { return text_; }
    void setSelectionText(const QString& text) override { desktop_.setSelectionText(text); }

private:
    QString text_;
    SystemClipboard desktop_;
    // The text was copied while none of our windows had the focus.
    bool copyAgain_ = false;
    QObject context_;
};

} // namespace parlino
