/*
 * SystemClipboard forwards each call to Qt's application clipboard. The primary selection is
 * written only where Qt reports one, so elsewhere setSelectionText does nothing.
 */
#include "app/dictation/Clipboard.hpp"

#include <QClipboard>
#include <QGuiApplication>

namespace parlino {

void SystemClipboard::clearContents()
{
    QGuiApplication::clipboard()->clear();
}

void SystemClipboard::setText(const QString& text)
{
    QGuiApplication::clipboard()->setText(text);
}

QString SystemClipboard::text() const
{
    return QGuiApplication::clipboard()->text();
}

void SystemClipboard::setSelectionText(const QString& text)
{
    if (QGuiApplication::clipboard()->supportsSelection()) {
        QGuiApplication::clipboard()->setText(text, QClipboard::Selection);
    }
}

} // namespace parlino
