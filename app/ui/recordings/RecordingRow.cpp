/*
 * Draws one row of the recordings list straight onto a QPainter and reports its height. A
 * RecordingRow keeps its Recording and derives each text from it at paint time: an elided title, a
 * metadata line of date, duration and category cut to the width, and up to two preview lines of
 * transcription or a warning for a missing transcript. height gives the row height a list should
 * reserve, and paint lays the same blocks out, centred vertically beside a glowing category badge.
 */
#include "app/ui/recordings/RecordingRow.hpp"

#include "app/ui/design/Color.hpp"
#include "app/ui/design/DurationFormatting.hpp"
#include "app/ui/design/Font.hpp"
#include "app/ui/design/LinearGradient.hpp"
#include "app/ui/design/PNGradientIcon.hpp"
#include "app/ui/design/Painting.hpp"
#include "app/ui/design/Symbol.hpp"

#include <QLocale>
#include <QPainter>
#include <QRadialGradient>
#include <QRegularExpression>
#include <QTextLayout>

#include <cmath>

namespace parlino {

using namespace design;

namespace {

constexpr double lineSpacing = 4;
constexpr double metadataSpacing = 8;
constexpr int previewLineCount = 2;

QFont titleFont()
{
    return Font::textStyle(TextStyle::headline);
}

// Rounded up to whole pixels, so height() and paint() add up the same line totals.
double lineHeightOf(const QFont& font)
{
    return std::ceil(QFontMetricsF(font).height());
}

double baselineOffset(const QFont& font)
{
    return QFontMetricsF(font).ascent();
}

} // namespace

RecordingRow::RecordingRow(Recording recording)
    : recording_(std::move(recording))
{
}

// Uses the locale's long date format with the weekday field removed; for example, the format
// "dddd, MMMM d, yyyy" becomes "MMMM d, yyyy". The date is converted to local time first.
QString RecordingRow::dateText(const QDateTime& date)
{
    const QLocale locale;
    static const QRegularExpression weekday(QStringLiteral("d{4}[,.]?\\s*"));
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.remove(weekday);
    return locale.toString(date.toLocalTime().date(), format.trimmed());
}

// The date, then the local time in the locale's short format, joined by a comma.
QString RecordingRow::dateAndTimeText(const QDateTime& date)
{
    return dateText(date) + QStringLiteral(", ") + QLocale().toString(date.toLocalTime().time(), QLocale::ShortFormat);
}

QString RecordingRow::metadataText() const
{
    const QString bullet = QStringLiteral(" • ");
    return dateAndTimeText(recording_.date) + bullet + formattedDuration(recording_.duration) + bullet
        + recording_.category.rawValue();
}

// Adds parts left to right while they fit, each costing its width plus 8 of spacing; the first
// part that does not fit is elided into what is left and ends the line. With 200 available, a
// 150-wide date leaves 42, a 6-wide bullet leaves 28, and a 40-wide duration is elided to 28.
QStringList RecordingRow::metadataLine(double width) const
{
    const QFont& caption = Font::captionText();
    const QStringList parts = {dateAndTimeText(recording_.date), QStringLiteral("•"),
        formattedDuration(recording_.duration), QStringLiteral("•"), recording_.category.rawValue()};
    QStringList shown;
    double left = width;
    for (const QString& part : parts) {
        if (textWidth(part, caption) <= left) {
            shown << part;
            left -= textWidth(part, caption) + metadataSpacing;
            continue;
        }
        // left can drop below zero after spacing, hence the clamp; an elision to nothing adds no
        // part.
        const QString cut = QFontMetricsF(caption).elidedText(part, Qt::ElideRight, std::max(0.0, left));
        if (!cut.isEmpty()) {
            shown << cut;
        }
        break;
    }
    return shown;
}

QString RecordingRow::titleLine(double width) const
{
    // Line breaks become spaces so the title stays on one line before it is elided.
    const QString title = QString(recording_.title).replace(QLatin1Char('\n'), QLatin1Char(' '));
    return QFontMetricsF(titleFont()).elidedText(title, Qt::ElideRight, width);
}

QStringList RecordingRow::previewLines(double width) const
{
    if (!showsPreview() || width <= 0) {
        return {};
    }
    // Only the first previewSourceLength characters are laid out, with runs of whitespace
    // collapsed, so a long transcription costs no more to lay out than a short one.
    QString text = recording_.transcription.left(previewSourceLength).simplified();
    const QFont& font = Font::captionText();
    QTextLayout layout(text, font);
    layout.beginLayout();
    QStringList lines;
    while (lines.size() < previewLineCount) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(width);
        const QString part = text.mid(line.textStart(), line.textLength());
        // With two preview lines this is the second; the first keeps only its own text, trimmed of
        // the space where it broke.
        if (lines.size() == previewLineCount - 1) {
            // The last line takes the rest and ends in an ellipsis when it does not fit.
            lines << QFontMetricsF(font).elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
        } else {
            lines << part.trimmed();
        }
    }
    layout.endLayout();
    return lines;
}

// Reserves a title line, a metadata line, and either two preview lines or one missing-transcript
// line, each after a spacing of 4. With a title line of 22 and caption lines of 16, content is
// 22+4+16+4+32 = 78 with a preview and 62 without; the taller of that and badgeSide, plus padding
// above and below, is rounded up.
int RecordingRow::height(bool showsPreview)
{
    double content = lineHeightOf(titleFont()) + lineSpacing + lineHeightOf(Font::captionText());
    if (showsPreview) {
        content += lineSpacing + previewLineCount * lineHeightOf(Font::captionText());
    } else {
        content += lineSpacing + lineHeightOf(Font::captionText());
    }
    return static_cast<int>(std::ceil(std::max(content, badgeSide) + 2 * verticalPadding));
}

void RecordingRow::paint(QPainter& painter, const QRectF& area, double scale) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Scales about the row's centre, so a scale below 1 shrinks the row in place.
    painter.translate(area.center());
    painter.scale(scale, scale);
    painter.translate(-area.center());

    const QRectF inner = area.adjusted(0, verticalPadding, 0, -verticalPadding);
    const QString icon = recording_.category.icon();

    // The badge: a soft brand glow behind the category's gradient symbol.
    const QPointF badgeCenter(inner.left() + badgeSide / 2, inner.center().y());
    QRadialGradient glow(badgeCenter, badgeSide / 2);
    // The colour holds flat from the centre out to 2 pixels and then fades to transparent at the
    // badge edge.
    glow.setColorAt(2.0 / (badgeSide / 2), Color::brandBlue().opacity(0.15).resolved());
    glow.setColorAt(0, Color::brandBlue().opacity(0.15).resolved());
    glow.setColorAt(1, QColor(0, 0, 0, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(glow);
    painter.drawEllipse(badgeCenter, badgeSide / 2, badgeSide / 2);
    PNGradientIcon::paint(painter, icon, Font::textStyle(TextStyle::title2).pixelSize(),
        LinearGradient::primaryGradient(), badgeCenter);

    const double left = inner.left() + badgeSide + spacing;
    const double width = std::max(0.0, inner.right() - left);
    const QFont& caption = Font::captionText();
    const QColor secondary = Color::textSecondary().resolved();
    const double captionLine = lineHeightOf(caption);
    double blockHeight = lineHeightOf(titleFont()) + lineSpacing + captionLine;
    const QStringList preview = previewLines(width);
    // Follows the lines actually drawn so the block stays centred: a one-line preview adds one
    // line, and a row that shows a preview but gets no lines adds nothing.
    if (!preview.isEmpty()) {
        blockHeight += lineSpacing + preview.size() * captionLine;
    } else if (!showsPreview()) {
        blockHeight += lineSpacing + captionLine;
    }
    double y = inner.center().y() - blockHeight / 2;

    painter.fillPath(textPath(titleLine(width), titleFont(), QPointF(left, y + baselineOffset(titleFont()))),
        Color::textPrimary().resolved());
    y += lineHeightOf(titleFont()) + lineSpacing;

    // Metadata: symbol, date, duration and category, eight points apart.
    const double symbolSize = Font::textStyle(TextStyle::caption).pixelSize();
    double x = left;
    painter.fillPath(symbolPath(icon, symbolSize, QPointF(x + symbolSize / 2, y + captionLine / 2)), secondary);
    x += symbolSize + metadataSpacing;
    painter.save();
    // Clipped to the text column so an elided or overlong part cannot spill past the row.
    painter.setClipRect(QRectF(left, y, width, captionLine));
    // The metadata gets only what is left of the column after the symbol.
    for (const QString& part : metadataLine(std::max(0.0, left + width - x))) {
        painter.fillPath(textPath(part, caption, QPointF(x, y + baselineOffset(caption))), secondary);
        x += textWidth(part, caption) + metadataSpacing;
    }
    painter.restore();
    y += captionLine;

    if (!preview.isEmpty()) {
        y += lineSpacing;
        for (const QString& line : preview) {
            painter.fillPath(textPath(line, caption, QPointF(left, y + baselineOffset(caption))), secondary);
            y += captionLine;
        }
    } else if (!showsPreview()) {
        // Tells which recordings still wait for a transcript.
        y += lineSpacing;
        QFont italic = caption;
        italic.setItalic(true);
        const QString line = QFontMetricsF(italic).elidedText(missingTranscriptText(), Qt::ElideRight, width);
        painter.fillPath(textPath(line, italic, QPointF(left, y + baselineOffset(italic))),
            Color::warningText().resolved());
    }
    painter.restore();
}

} // namespace parlino
