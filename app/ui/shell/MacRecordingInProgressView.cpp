/*
 * Builds the recording screen as one vertical column of pulse, level bars, timer, live transcript
 * or "Listening...", folding options and stop button, with a particle layer laid over the whole
 * widget outside the layout. The pulse and the stop button both run the same `onStop_` callback.
 * `setTranscription` and `setDuration` are the only ways to update the screen after construction.
 * `fitTranscript` sizes the transcript box from the current widget width and text, and runs again
 * on every text change and every resize.
 */
#include "app/ui/shell/MacRecordingInProgressView.hpp"

#include "app/ui/shell/ClickAction.hpp"
#include "app/ui/shell/RecordingOptionsView.hpp"
#include "app/ui/design/FoldingScrollArea.hpp"
#include "app/ui/design/Gap.hpp"
#include "app/ui/design/DurationFormatting.hpp"
#include "app/ui/design/Font.hpp"
#include "app/ui/design/Labels.hpp"
#include "app/ui/design/PNButton.hpp"
#include "app/ui/design/PNFloatingParticles.hpp"
#include "app/ui/design/PNGlassModifier.hpp"
#include "app/ui/design/PNGradientText.hpp"
#include "app/ui/design/PNRecordingPulse.hpp"
#include "app/ui/design/PNShimmerModifier.hpp"
#include "app/ui/design/PNWaveformBars.hpp"
#include "app/ui/design/ScrollingText.hpp"

#include <QGraphicsOpacityEffect>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>

namespace parlino {

using namespace design;

namespace {
// Inner margin on all four sides of the transcript text, in pixels.
constexpr int transcriptPadding = 16;
constexpr int transcriptMaximumWidth = 600;
constexpr int transcriptMaximumHeight = 200;
constexpr int transcriptMinimumHeight = 64;
} // namespace

MacRecordingInProgressView::MacRecordingInProgressView(AppServices& services, QString transcription,
    double duration, std::function<void()> onStop, QWidget* parent)
    : QWidget(parent)
    , transcription_(std::move(transcription))
    , duration_(duration)
    , onStop_(std::move(onStop))
{
    setObjectName(QStringLiteral("recordingInProgressView"));

    particles_ = new PNFloatingParticles(services.clock, Color::accentOrange(), 10, services.randomSeed, this);
    particles_->setObjectName(QStringLiteral("floatingParticles"));
    // The effect is parented to the particles widget, so it lives as long as that widget does; it
    // draws the whole particle layer at half opacity.
    auto* faded = new QGraphicsOpacityEffect(particles_);
    faded->setOpacity(0.5);
    particles_->setGraphicsEffect(faded);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Spacing 32 between the parts as laid out; the pulse's rings and the button's shadow draw
    // past their layout frames, so the gaps next to them are shortened by that much.
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignCenter);
    // Clicking the emblem ends the recording just as the stop button does; the callback is checked
    // first because an empty `std::function` must not be called.
    auto* pulse = new PNRecordingPulse(services.clock, 65, 160, this);
    pulse->setObjectName(QStringLiteral("recordingPulse"));
    pulse->setAccessibleName(QStringLiteral("Stop Recording"));
    ClickAction::install(*pulse, [this] {
        if (onStop_) {
            onStop_();
        }
    });
    layout->addWidget(pulse, 0, Qt::AlignHCenter);
    // The gaps give way on a short screen so that the stop button stays in view.
    const int belowPulse = 32 - pulse->overflow();
    addGap(layout, belowPulse, std::min(8, belowPulse));

    auto* bars = new PNWaveformBars(services.clock, 9, Color::accentOrange(), 35, this);
    bars->setObjectName(QStringLiteral("waveformBars"));
    layout->addWidget(bars, 0, Qt::AlignHCenter);
    addGap(layout, 32, 8);

    timer_ = new PNGradientText(services.clock, formattedDurationPadded(duration_), Font::timerDisplay(),
        LinearGradient::warmGradient(), true, PNGlowModifier{Color::accentOrange(), 12}, this);
    timer_->setObjectName(QStringLiteral("recordingTimer"));
    layout->addWidget(timer_, 0, Qt::AlignHCenter);
    addGap(layout, 32, 8);

    // The glass frame wraps the scroll area made by `liveTranscriptView`, which must run first
    // because it fills `transcriptScroll_` and `transcriptText_`.
    liveTranscript_ = new PNGlassModifier(liveTranscriptView(), this);
    liveTranscript_->setObjectName(QStringLiteral("liveTranscript"));
    liveTranscript_->setMaximumWidth(transcriptMaximumWidth);
    // Expands sideways up to the 600-pixel cap, but `fitTranscript` later fixes its width
    // outright.
    liveTranscript_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    layout->addWidget(liveTranscript_, 0, Qt::AlignHCenter);

    // Shown only while there is no transcript text; `setTranscription` swaps it with the
    // transcript box, so the gap below serves whichever of the two is visible.
    listening_ = new PNShimmerModifier(services.clock, QStringLiteral("Listening..."),
        Font::textStyle(TextStyle::title2), Color::textSecondary(), this);
    listening_->setObjectName(QStringLiteral("listeningText"));
    layout->addWidget(listening_, 0, Qt::AlignHCenter);
    addGap(layout, 32, 8);

    auto* options = new FoldingScrollArea(new RecordingOptionsView(
        services.defaults, services.clock, true, services.library.canSyncWithCloud()), 64, this);
    options->setObjectName(QStringLiteral("recordingOptionsScroll"));
    layout->addWidget(options, 0, Qt::AlignHCenter);
    addGap(layout, 32 - PNButton::shadowMargins().top(), 4);

    auto* stop = new PNButton(services.clock, QStringLiteral("Stop Recording"), QStringLiteral("stop.fill"),
        PNButton::Style::danger, PNButton::Size::large, false, [this] {
            if (onStop_) {
                onStop_();
            }
        });
    stop->setObjectName(QStringLiteral("stopRecordingButton"));
    layout->addWidget(stop, 0, Qt::AlignHCenter);

    // Must come last: it reads the transcript scroll bar and toggles `liveTranscript_` and
    // `listening_`, so all three have to exist by then.
    setTranscription(transcription_);
}

QWidget* MacRecordingInProgressView::liveTranscriptView()
{
    // `transcriptText_` is filled through this call and is used on the next lines.
    transcriptScroll_ = scrollingText(transcriptText_, Qt::TextSelectableByMouse);
    transcriptScroll_->setObjectName(QStringLiteral("liveTranscriptScroll"));
    transcriptText_->setObjectName(QStringLiteral("liveTranscriptText"));
    transcriptText_->setContentsMargins(transcriptPadding, transcriptPadding, transcriptPadding, transcriptPadding);
    return transcriptScroll_;
}

void MacRecordingInProgressView::setTranscription(const QString& transcription)
{
    // Measured before the new text changes the scroll range; within 4 pixels counts as the end, so
    // with a maximum of 300 a value of 297 still follows new words.
    const bool scrolledToEnd = transcriptScroll_->verticalScrollBar()->value()
        >= transcriptScroll_->verticalScrollBar()->maximum() - 4;
    transcription_ = transcription;
    const bool live = !transcription_.isEmpty();
    transcriptText_->setText(transcription_);
    liveTranscript_->setVisible(live);
    listening_->setVisible(!live);
    fitTranscript();
    if (live && scrolledToEnd) {
        // Keep the newest words in view while they arrive.
        transcriptScroll_->verticalScrollBar()->setValue(transcriptScroll_->verticalScrollBar()->maximum());
    }
}

void MacRecordingInProgressView::setDuration(double duration)
{
    duration_ = duration;
    timer_->setText(formattedDurationPadded(duration_));
}

void MacRecordingInProgressView::fitTranscript()
{
    // Follows the view's width, clamped to 200–600: a 150-pixel view gives 200 and an 800-pixel
    // view gives 600.
    const int width = std::min(transcriptMaximumWidth, std::max(200, this->width()));
    liveTranscript_->setFixedWidth(width);
    const int textHeight = transcriptText_->heightForWidth(width);
    // As tall as the text up to its maximum; a short screen may take it down to a few lines,
    // and it scrolls.
    const int height = std::min(transcriptMaximumHeight, std::max(textHeight, 40));
    liveTranscript_->setMaximumHeight(height);
    // Lets the layout squeeze the box to 64 pixels but no lower, or to its full height if that is
    // smaller; a 40-pixel box keeps 40.
    liveTranscript_->setMinimumHeight(std::min(height, transcriptMinimumHeight));
}

void MacRecordingInProgressView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The particles widget sits outside the layout, so it is sized here to the whole view and
    // lowered beneath the other children.
    particles_->setGeometry(rect());
    particles_->lower();
    fitTranscript();
}

} // namespace parlino
