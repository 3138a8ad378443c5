#pragma once

#include "app/ui/design/Color.hpp"

#include <QFont>
#include <QLabel>
#include <QString>

namespace parlino::design {

// A label that shows its text verbatim (never as rich text) in a design colour, recoloured when
// the appearance changes.
class PlainLabel : public QLabel {
    Q_OBJECT

public:
    PlainLabel(const QString& text, const QFont& font, Color color, QWidget* parent = nullptr);

    void setColor(Color color);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyColor();

    Color color_;
};

// A text on one line where it has the room, wrapped where it has not: it asks for the width of its
// line, and gives way down to its longest word, growing taller as it does.
class WrappingLabel : public PlainLabel {
    Q_OBJECT

public:
    WrappingLabel(const QString& text, const QFont& font, Color color, QWidget* parent = nullptr);

    QSize sizeHint() const override;
};

// A mnemonic-free text for the toolkit's own buttons: "&" is shown as itself.
QString escapedMnemonic(QString text);

} // namespace parlino::design
