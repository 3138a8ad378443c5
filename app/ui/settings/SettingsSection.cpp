/*
 * Builds the grouped cards of the settings pane: a headline above a card whose vertical layout
 * takes rows, dividers and spacing changes in the order they are added. Static helpers make the
 * rows themselves (plain horizontal strips, rows with a right-aligned label column, and rows
 * indented to start at the control column), and all of them pass their widgets through addItems,
 * which decides what stretches. The label column follows the font scale, and indent() is that
 * column plus the row spacing, so indented content lines up with the controls of labelled rows.
 * paintEvent draws the card's fill and outline behind the rows. Free helpers build the labels,
 * text box, buttons and symbol icons used across the pane.
 */
#include "app/ui/settings/SettingsSection.hpp"

#include "app/ui/design/Divider.hpp"
#include "app/ui/design/Labels.hpp"
#include "app/ui/design/Painting.hpp"
#include "app/ui/design/RoundedSurface.hpp"
#include "app/ui/design/Symbol.hpp"
#include "app/ui/design/Theme.hpp"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace parlino {

using namespace design;

namespace {

constexpr double cardRadius = 10;

// A null entry adds a stretch; a widget that is Expanding with no maximum width gets stretch
// factor 1; any other widget keeps its natural width. Example: {label, nullptr, button} gives
// label, stretch, button, with the button pushed right.
void addItems(QHBoxLayout* layout, const QList<QWidget*>& items)
{
    bool stretched = false;
    for (QWidget* item : items) {
        const bool grows = item && item->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding
            && item->maximumWidth() == QWIDGETSIZE_MAX;
        if (grows) {
            layout->addWidget(item, 1, Qt::AlignVCenter);
            stretched = true;
        } else if (item) {
            layout->addWidget(item, 0, Qt::AlignVCenter);
        } else {
            layout->addStretch(1);
            stretched = true;
        }
    }
    // With nothing stretching, a trailing stretch keeps the items packed at the left instead of
    // spread out.
    if (!stretched) {
        layout->addStretch(1);
    }
}

} // namespace

SettingsSection::SettingsSection(const QString& title, QWidget* parent)
    : QWidget(parent)
    , title_(title)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    heading_ = new PlainLabel(title, Font::textStyle(TextStyle::headline), Color::textPrimary(), this);
    heading_->setContentsMargins(6, 0, 0, 0);
    layout->addWidget(heading_);
    // A plain widget: its look comes from the section's paintEvent, which paints behind it at
    // card_'s geometry.
    card_ = new QWidget(this);
    rows_ = new QVBoxLayout(card_);
    rows_->setContentsMargins(16, 14, 16, 14);
    rows_->setSpacing(6);
    layout->addWidget(card_);
}

void SettingsSection::addRow(QWidget* row)
{
    // Rows are often created with the section as parent; re-parenting places them inside the card.
    row->setParent(card_);
    rows_->addWidget(row);
}

void SettingsSection::setRowSpacing(int spacing)
{
    rows_->setSpacing(spacing);
}

void SettingsSection::addDivider()
{
    // Dividers share the rows' layout, so the order of addRow and addDivider calls decides where
    // each divider falls.
    rows_->addWidget(new Divider(9, card_));
}

int SettingsSection::labelColumn()
{
    // The base column width times the font scale, rounded; with a base of 120 and scale 1.25 the
    // column is 150.
    return qRound(labelWidth * Font::scale());
}

int SettingsSection::indent()
{
    return labelColumn() + rowSpacing;
}

QWidget* SettingsSection::horizontal(const QList<QWidget*>& items, int spacing, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    addItems(layout, items);
    return row;
}

QWidget* SettingsSection::labelledRow(
    const QString& label, const QList<QWidget*>& controls, QWidget* parent, int width)
{
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(rowSpacing);
    auto* text = new PlainLabel(label, Font::textStyle(TextStyle::body), Color::textPrimary(), row);
    // Fixed width with word wrap: a longer label wraps instead of widening the row, which is why
    // the processing steps pass a width from labelWidthFor.
    text->setFixedWidth(width);
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    text->setWordWrap(true);
    layout->addWidget(text, 0, Qt::AlignVCenter);
    addItems(layout, controls);
    return row;
}

int SettingsSection::labelWidthFor(const QStringList& labels)
{
    const QFontMetrics metrics(Font::textStyle(TextStyle::body));
    int width = labelColumn();
    for (const QString& label : labels) {
        // Each label's advance plus 2 pixels, never below the standard column: a 170-pixel label
        // against a 150 column gives 172.
        width = std::max(width, metrics.horizontalAdvance(label) + 2);
    }
    return width;
}

QWidget* SettingsSection::indentedRow(const QList<QWidget*>& items, int spacing, QWidget* parent)
{
    QWidget* row = horizontal(items, spacing, parent);
    row->layout()->setContentsMargins(indent(), 0, 0, 0);
    return row;
}

void SettingsSection::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The half-pixel inset puts the 1-pixel outline on pixel centres, so it draws as one sharp
    // line rather than a blurred two.
    const QRectF card = QRectF(card_->geometry()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QPainterPath shape = roundedRect(card, cardRadius);
    // The fill is chosen by appearance at paint time, so an appearance change only needs a
    // repaint.
    const bool dark = currentAppearance() == Appearance::dark;
    painter.fillPath(shape, dark ? QColor(0x1C, 0x1C, 0x1E) : QColor(Qt::white));
    painter.setPen(QPen(Color::surfaceTertiary().resolved(), 1));
    painter.drawPath(shape);
}

PlainLabel* formText(const QString& text, TextStyle style, Color color, QWidget* parent)
{
    return new PlainLabel(text, Font::textStyle(style), std::move(color), parent);
}

PlainLabel* wrapped(PlainLabel* label)
{
    // The policy first: turning wrapping on makes the label's height depend on its width.
    label->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    label->setWordWrap(true);
    return label;
}

QWidget* formTextBox(QPlainTextEdit*& field, QWidget* parent)
{
    auto* surface = new RoundedSurface(Color::surfaceSecondary(), 8, parent);
    auto* surfaceLayout = new QVBoxLayout(surface);
    surfaceLayout->setContentsMargins(8, 8, 8, 8);
    field = new QPlainTextEdit(surface);
    field->setFrameShape(QFrame::NoFrame);
    field->setFont(Font::textStyle(TextStyle::body));
    // A transparent background lets the rounded surface show through; the text colour is resolved
    // once, when the box is built.
    field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: transparent; color: %1; }")
            .arg(Color::textPrimary().resolved().name()));
    field->viewport()->setAutoFillBackground(false);
    field->setTabChangesFocus(true);
    surfaceLayout->addWidget(field);
    return surface;
}

QPushButton* formButton(const QString& text, ButtonProminence prominence, QWidget* parent)
{
    auto* button = new QPushButton(escapedMnemonic(text), parent);
    button->setCursor(Qt::PointingHandCursor);
    // autoDefault off keeps Enter pressed elsewhere in a dialog from triggering this button.
    button->setAutoDefault(false);
    if (prominence == ButtonProminence::prominent) {
        const QColor blue = Color::brandBlue().resolved();
        // Disabled: the brand colour washed out towards white.
        const QColor faded = QColor::fromRgbF(blue.redF() * 0.45 + 0.55, blue.greenF() * 0.45 + 0.55, blue.blueF() * 0.45 + 0.55);
        button->setStyleSheet(Theme::filledButtonSheet(blue)
            + QStringLiteral("QPushButton { font-weight: 600; } QPushButton:hover { background: %1; } "
                             "QPushButton:pressed { background: %2; } "
                             "QPushButton:disabled { background: %3; border: 1px solid %3; }")
                  .arg(blue.lighter(110).name(), blue.darker(115).name(), faded.name()));
    }
    return button;
}

QLabel* formSymbol(const QString& name, const Color& color, int size, QWidget* parent)
{
    auto* label = new QLabel(parent);
    label->setPixmap(symbolIcon(name, color.resolved(), size).pixmap(size, size));
    // The label is two pixels larger than the pixmap and centres it, leaving a one-pixel margin on
    // each side.
    label->setFixedSize(size + 2, size + 2);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace parlino
