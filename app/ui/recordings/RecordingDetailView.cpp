/*
 * Shows one saved recording in the detail pane and keeps it current. It reads the recording from
 * the library by id on each refresh, and the library's change signal triggers a refresh. The
 * constructor lays out a scroll area holding the header, the action card inside a `RevealBox`, the
 * Send-to-AI card and the transcript block. While a playback runs, a 250 ms timer chain redraws
 * its position, and that chain is tied to the playback's start time. `appear` starts `entrance_`
 * from 0 toward 1, and `applyEntrance` turns its value into the reveal of the title row and the
 * actions. `advance` reapplies that value while `isAnimating` holds.
 */
#include "app/ui/recordings/RecordingDetailView.hpp"

#include "app/library/ConsoleLine.hpp"
#include "app/recorder/RecorderText.hpp"
#include "app/ui/recordings/AIAppLauncher.hpp"
#include "app/ui/ConsoleLog.hpp"
#include "app/ui/recordings/RecordingRow.hpp"
#include "app/ui/design/Animation.hpp"
#include "app/ui/design/AppearanceFollower.hpp"
#include "app/ui/design/BorderedButton.hpp"
#include "app/ui/design/DurationFormatting.hpp"
#include "app/ui/design/FlowLayout.hpp"
#include "app/ui/design/Font.hpp"
#include "app/ui/design/Labels.hpp"
#include "app/ui/design/MenuPicker.hpp"
#include "app/ui/design/PNGlassModifier.hpp"
#include "app/ui/design/PNGradientIcon.hpp"
#include "app/ui/design/Painting.hpp"
#include "app/ui/design/RevealBox.hpp"
#include "app/ui/design/Symbol.hpp"

#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>

namespace parlino {

using namespace design;

RecordingDetailView::RecordingDetailView(AppServices& services, QWidget* parent)
    : AnimatedWidget(services.clock, parent)
    , services_(services)
{
    setObjectName(QStringLiteral("recordingDetail"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll_ = new QScrollArea(this);
    scroll_->setObjectName(QStringLiteral("recordingDetailScroll"));
    // Tab goes to the controls inside, and the area follows the focus.
    scroll_->setFocusPolicy(Qt::NoFocus);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea { background: transparent; }"));
    outer->addWidget(scroll_);

    // Created without a parent; `setWidget` below hands it to the scroll area.
    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("recordingDetailContent"));
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(24);
    column->addWidget(headerBlock());
    actions_ = new RevealBox(actionCard(), content);
    column->addWidget(actions_, 0, Qt::AlignLeft);
    sendToAI_ = sendToAICard();
    column->addWidget(sendToAI_);
    column->addWidget(transcriptionBlock());
    column->addStretch(1);
    scroll_->setWidget(content);
    scroll_->viewport()->setAutoFillBackground(false);
    // The next piece of a long transcript comes when the reader reaches the end of what is shown.
    connect(scroll_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        // Being at the maximum means the reader has reached the end of the laid-out pieces;
        // `valueChanged` fires only when the value moves.
        if (value >= scroll_->verticalScrollBar()->maximum()) {
            showNextTranscriptPiece();
        }
    });

    connect(&services_.library, &LibraryService::recordingsChanged, this, &RecordingDetailView::refresh);
    // Applied once here so the title row and actions start at the reveal `entrance_` gives before
    // `appear` runs.
    applyEntrance();
}

QWidget* RecordingDetailView::heading(const QString& symbol, const LinearGradient& gradient, const QString& title)
{
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    layout->addWidget(new PNGradientIcon(symbol, 18, gradient, row));
    layout->addWidget(new PlainLabel(title, Font::titleMedium(), Color::textPrimary(), row));
    layout->addStretch(1);
    return row;
}

std::optional<Recording> RecordingDetailView::recording() const
{
    return recordingID_ ? services_.library.recording(*recordingID_) : std::nullopt;
}

void RecordingDetailView::setRecording(const QUuid& id)
{
    // Only a different id ends editing, clears the save error and scrolls to the top; the same id
    // just refreshes in place.
    if (recordingID_ != id) {
        endEditing();
        showSaveError(std::nullopt);
        recordingID_ = id;
        scroll_->verticalScrollBar()->setValue(0);
    }
    refresh();
}

void RecordingDetailView::reset()
{
    endEditing();
    setAILaunchMethod(AILaunchMethod::clipboard);
}

void RecordingDetailView::setIsPlaying(bool playing, std::optional<Clock::TimePoint> startedAt)
{
    // True for a new playback or a restart with a new start time; the same call again with the
    // same start time starts no second tick chain.
    const bool started = playing && (!isPlaying_ || startedAt != playbackStartedAt_);
    isPlaying_ = playing;
    // Stopping drops the start time, so the position text becomes empty.
    playbackStartedAt_ = playing ? startedAt : std::nullopt;
    refreshActions();
    if (started) {
        tickPlaybackPosition();
    }
}

QString RecordingDetailView::playbackPositionText() const
{
    const std::optional<Recording> shown = recording();
    if (!isPlaying_ || !playbackStartedAt_ || !shown) {
        return {};
    }
    // Elapsed time is clamped to the recording's length: 90 seconds after the start of a 60-second
    // recording, elapsed reads 60.
    const double elapsed = std::clamp(Clock::seconds(*playbackStartedAt_, services_.timer.now()), 0.0, shown->duration);
    return formattedDuration(elapsed) + QStringLiteral(" / ") + formattedDuration(shown->duration);
}

void RecordingDetailView::tickPlaybackPosition()
{
    showPlaybackPosition();
    if (!isPlaying_) {
        return;
    }
    // One tick per started playback; a newer start or a stop ends this one.
    const auto startedAt = playbackStartedAt_;
    services_.timer.schedule(std::chrono::milliseconds(250), this, [this, startedAt] {
        if (isPlaying_ && playbackStartedAt_ == startedAt) {
            tickPlaybackPosition();
        }
    });
}

void RecordingDetailView::refresh()
{
    const std::optional<Recording> shown = recording();
    // A recording the library no longer has leaves the pane as it was.
    if (!shown) {
        return;
    }
    refreshHeader(*shown);
    refreshTranscript(*shown);
    refreshActions();
}

PNGlassModifier* RecordingDetailView::glassCard(QWidget* content, int padding, double cornerRadius, QWidget* parent)
{
    // `content` must already have a layout, whose margins become the card's padding.
    content->layout()->setContentsMargins(padding, padding, padding, padding);
    auto* card = new PNGlassModifier(content, parent);
    card->setCornerRadius(cornerRadius);
    return card;
}

void RecordingDetailView::appear()
{
    appeared_ = true;
    // Restarts from 0 every time, then springs to 1 after a 0.1 delay.
    entrance_.jumpTo(0);
    entrance_.animateTo(1, Animation::smoothSpring().delay(0.1), now());
    refreshAppIcons();
    applyEntrance();
}

bool RecordingDetailView::isAnimating() const
{
    // Still animating while `entrance_` moves or the title row has not fully settled: opacity
    // below 0.999 or a non-zero offset.
    return entrance_.isMoving(now()) || titleRow_->revealOpacity() < 0.999 || titleRow_->revealOffset() != 0;
}

void RecordingDetailView::advance()
{
    applyEntrance();
}

void RecordingDetailView::applyEntrance()
{
    const double e = entrance_.value(now());
    const bool done = appeared_ && !entrance_.isMoving(now());
    // Until the entrance ends, opacity follows `e` clamped to [0, 1] and the offset is `10 * (1 -
    // e)`, so `e` = 0.4 gives opacity 0.4 and offset 6. Once it ends, they are 1 and 0.
    const double opacity = done ? 1 : std::clamp(e, 0.0, 1.0);
    titleRow_->setReveal(opacity, done ? 0 : 10 * (1 - e));
    actions_->setReveal(opacity, 0);
}

} // namespace parlino
