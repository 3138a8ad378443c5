#include "app/dictation/HeldClipboard.hpp"

#include "app/dictation/InputBackends.hpp"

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

InputBackend<Clipboard> HeldClipboard::backend()
{
    return {backendName, {}, [] { return std::make_unique<HeldClipboard>(); }, {}};
}

std::function<std::optional<QString>()> HeldClipboard::textToType(InputBackends& chooser)
{
    return [&chooser]() -> std::optional<QString> {
        if (chooser.clipboardName() != backendName) {
            return std::nullopt;
        }
        return chooser.clipboard().text();
    };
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
    copyAgain_ = QGuiApplication::applicationState() != Qt::ApplicationActive;
    desktop_.setText(text);
}

} // namespace parlino
