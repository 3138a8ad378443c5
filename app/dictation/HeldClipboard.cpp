/*
 * Keeps the text itself and passes each copy to the desktop clipboard, repeating a copy made while
 * the application was inactive once it is active again.
 */
#include "app/dictation/HeldClipboard.hpp"

#include <QGuiApplication>

namespace parlino {

HeldClipboard::HeldClipboard()
{
    if (!qGuiApp) {
        return;
    }
    QObject::connect(qGuiApp, &QGuiApplication::applicationStateChanged, &context_, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && copyAgain_) {
            copyAgain_ = false;
            desktop_.setText(text_);
        }
    });
}

void HeldClipboard::clearContents()
{
    text_.clear();
    copyAgain_ = false;
    desktop_.clearContents();
}

void HeldClipboard::setText(const QString& text)
{
    text_ = text;
    // Set only for an inactive copy; the constructor's handler repeats that copy once, then clears
    // the flag.
    copyAgain_ = QGuiApplication::applicationState() != Qt::ApplicationActive;
    desktop_.setText(text);
}

} // namespace parlino
