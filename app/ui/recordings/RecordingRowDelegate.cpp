/*
 * Each list row is drawn by rebuilding a RecordingRow from the model's roles, painting the
 * selection, hover or focus highlight inside an inset, and then painting the row itself, either
 * live at its hover scale or from a cached picture. Mouse moves over the viewport reach the event
 * filter, which sets the hovered recording's id. That setter eases the previous row back to 1 and
 * the new one to hoverScale, and it hands the viewport and isMoving to frames_. Scales are keyed
 * by recording id rather than by row, so a row keeps its scale when the list reorders. Row heights
 * are two values fixed in the constructor.
 */
#include "app/ui/recordings/RecordingRowDelegate.hpp"

#include "app/library/RecordingsListModel.hpp"
#include "app/ui/recordings/RecordingRow.hpp"
#include "app/ui/design/Animation.hpp"
#include "app/ui/design/Color.hpp"
#include "app/ui/design/Painting.hpp"

#include <QAbstractItemView>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>

namespace parlino {

using namespace design;

namespace {

// The inset list: rows sit 8 points in from the list's edges, 2 apart, with room inside the
// highlight around the row's own padding.
const QMargins rowInset = {8, 1, 8, 1};
// The gap between the highlight's edge and the row's content. Together with rowInset it adds 10
// points to every row height.
const QMargins highlightPadding = {10, 4, 10, 4};
constexpr double highlightRadius = 9;

// Draws the row at rest from a picture of it kept while its text, size and colours stay the same:
// a row's text is filled as outlines, which costs milliseconds a row, and a list paints its rows
// again and again (a search, a scroll, the selection moving).
void paintAtRest(QPainter& painter, const RecordingRow& row, const QRectF& area, qreal pixelRatio)
{
    const Recording& recording = row.recording();
    const QSize size = area.size().toSize();
    // Only the first previewSourceLength characters of the transcript are hashed, because no more
    // is ever laid out. Two transcripts that differ only past that point share one picture.
    const size_t content = qHashMulti(0, recording.title, QStringView(recording.transcription).left(RecordingRow::previewSourceLength),
        recording.duration, recording.date, static_cast<int>(recording.category));
    // The id, content hash, size in points, pixel ratio and appearance all go into the key. A
    // theme switch, a move to a screen with another ratio, or an edit therefore each make a new
    // picture.
    const QString key = QStringLiteral("recordingRow/%1/%2/%3x%4/%5/%6")
                            .arg(recording.id.toString(QUuid::Id128))
                            .arg(content)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(pixelRatio)
                            .arg(static_cast<int>(currentAppearance()));
    QPixmap picture;
    if (!QPixmapCache::find(key, &picture)) {
        // The picture is sized in device pixels. For example, a 400×60 area at ratio 2 gives an
        // 800×120 pixmap, which setDevicePixelRatio makes draw as 400×60 points.
        picture = QPixmap(size * pixelRatio);
        picture.setDevicePixelRatio(pixelRatio);
        picture.fill(Qt::transparent);
        QPainter drawing(&picture);
        // Drawn at the picture's origin at scale 1, since only rows at rest take this path.
        row.paint(drawing, QRectF(QPointF(0, 0), area.size()), 1);
        drawing.end();
        QPixmapCache::insert(key, picture);
    }
    painter.drawPixmap(area.topLeft(), picture);
}

} // namespace

// Each height is the row's own height plus highlight padding (4+4) plus inset (1+1), so row height
// + 10.
RecordingRowDelegate::RecordingRowDelegate(AnimationClock& clock, QAbstractItemView* view)
    : QStyledItemDelegate(view)
    , clock_(clock)
    , view_(view)
    , viewport_(view->viewport())
    , frames_(clock)
    , heightWithoutPreview_(RecordingRow::height(false) + highlightPadding.top() + highlightPadding.bottom()
          + rowInset.top() + rowInset.bottom())
    , heightWithPreview_(RecordingRow::height(true) + highlightPadding.top() + highlightPadding.bottom()
          + rowInset.top() + rowInset.bottom())
{
    // Without tracking on both the view and the viewport, MouseMove would arrive only while a
    // button is held, and hover would not follow the pointer.
    view_->setMouseTracking(true);
    viewport_->setMouseTracking(true);
    viewport_->installEventFilter(this);
}

Recording RecordingRowDelegate::recordingOf(const QModelIndex& index)
{
    Recording recording;
    recording.id = index.data(RecordingsListModel::IdRole).toUuid();
    recording.title = index.data(RecordingsListModel::TitleRole).toString();
    recording.transcription = index.data(RecordingsListModel::TranscriptionRole).toString();
    recording.duration = index.data(RecordingsListModel::DurationRole).toDouble();
    recording.date = index.data(RecordingsListModel::DateRole).toDateTime();
    // An unknown or missing category string falls back to personal.
    recording.category = RecordingCategory::fromRawValue(index.data(RecordingsListModel::CategoryRole).toString())
                             .value_or(RecordingCategory::personal);
    recording.audioURL = index.data(RecordingsListModel::AudioURLRole).toString().toStdString();
    return recording;
}

void RecordingRowDelegate::setHoveredRecording(std::optional<QUuid> id)
{
    // The same id again leaves the running animations untouched instead of restarting them.
    if (hovered_ == id) {
        return;
    }
    const double now = clock_.now();
    if (hovered_) {
        scales_[*hovered_].animateTo(1, Animation::quickEaseOut(), now);
    }
    hovered_ = id;
    if (hovered_) {
        auto found = scales_.find(*hovered_);
        if (found == scales_.end()) {
            // A row hovered for the first time starts from 1. Entries are never removed, so a row
            // that has eased back stays in scales_ at 1.
            found = scales_.insert(*hovered_, AnimatedValue(1));
        }
        found->animateTo(hoverScale, Animation::quickEaseOut(), now);
    }
    if (viewport_) {
        frames_.runWhile(viewport_, [this] { return isMoving(); });
    }
}

double RecordingRowDelegate::scaleOf(const QUuid& id) const
{
    const auto found = scales_.constFind(id);
    // Ids never hovered report 1 without touching the hash.
    return found == scales_.cend() ? 1.0 : found->value(clock_.now());
}

bool RecordingRowDelegate::isMoving() const
{
    const double now = clock_.now();
    // The animation counts as moving while any row's scale moves, including ones easing back after
    // the pointer left.
    for (const AnimatedValue& scale : scales_) {
        if (scale.isMoving(now)) {
            return true;
        }
    }
    return false;
}

bool RecordingRowDelegate::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == viewport_) {
        if (event->type() == QEvent::MouseMove) {
            // A point below the last row gives an invalid index, which clears the hover.
            const QModelIndex index = view_->indexAt(static_cast<QMouseEvent*>(event)->position().toPoint());
            setHoveredRecording(index.isValid() ? std::optional(recordingOf(index).id) : std::nullopt);
        } else if (event->type() == QEvent::Leave) {
            setHoveredRecording(std::nullopt);
        }
    }
    // The event is passed on, not consumed, so the view still gets its mouse moves and leaves.
    return QStyledItemDelegate::eventFilter(watched, event);
}

void RecordingRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const RecordingRow row(recordingOf(index));
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRectF highlight = QRectF(option.rect.marginsRemoved(rowInset));
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) {
        // Inset by half a point so the 1-point border lies wholly inside the highlight.
        const QPainterPath shape = roundedRect(highlight.adjusted(0.5, 0.5, -0.5, -0.5), highlightRadius);
        painter->fillPath(shape, Color::brandBlue().opacity(0.10).resolved());
        painter->setPen(QPen(Color::brandBlue().opacity(0.30).resolved(), 1));
        painter->drawPath(shape);
    } else if (hovered_ == row.recording().id) {
        painter->fillPath(roundedRect(highlight, highlightRadius), Color::surfaceSecondary().resolved());
    }
    // The row the keys act on, while the list has the keyboard focus.
    if ((option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus()) {
        painter->setPen(QPen(Color::brandBlue().opacity(0.8).resolved(), 2));
        painter->drawPath(roundedRect(highlight.adjusted(1, 1, -1, -1), highlightRadius));
    }
    // Restored before the row is drawn, so the highlight's pen and hints do not carry into the row
    // or its picture.
    painter->restore();
    const QRectF content = highlight.marginsRemoved(QMarginsF(highlightPadding));
    const double scale = scaleOf(row.recording().id);
    // A row hovered or still easing is painted live at its scale. Only a row at exactly 1 uses the
    // cached picture.
    if (scale != 1.0) {
        row.paint(*painter, content, scale);
    } else {
        paintAtRest(*painter, row, content, painter->device()->devicePixelRatioF());
    }
}

QSize RecordingRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Reads only the transcription role rather than building the whole recording, because the list
    // asks this for every row.
    const bool showsPreview = !index.data(RecordingsListModel::TranscriptionRole).toString().isEmpty();
    return {option.rect.width(), showsPreview ? heightWithPreview_ : heightWithoutPreview_};
}

} // namespace parlino
