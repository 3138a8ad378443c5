/*
 * The Record screen's idle state, stacked vertically: download and missing-model sections, the
 * floating microphone emblem, title, privacy badge, last transcript, recording options and the
 * start button. The emblem and the button both call `onStart_`. Recorder signals drive
 * `updateModelDownload`, which shows at most one of the two model sections. `fitToHeight` runs on
 * resize and on layout requests and hands out any lack of height in a fixed priority order. It
 * uses the gaps the constructor collected after every part was built. `appear()` restarts the
 * float and the entrance spring, and `advance` replays `applyEntrance` while `isAnimating` holds.
 */
#include "app/ui/shell/MacReadyToRecordView.hpp"

#include "app/ui/StatusNotice.hpp"
#include "app/ui/shell/ClickAction.hpp"
#include "app/ui/shell/LastTranscriptCard.hpp"
#include "app/ui/shell/RecordingOptionsView.hpp"
#include "app/ui/design/FoldingScrollArea.hpp"
#include "app/ui/design/Gap.hpp"
#include "app/ui/design/Font.hpp"
#include "app/ui/design/Labels.hpp"
#include "app/ui/design/PNButton.hpp"
#include "app/ui/design/PNGradientIcon.hpp"
#include "app/ui/design/PNGradientText.hpp"
#include "app/ui/design/PNProgressRing.hpp"
#include "app/ui/design/Painting.hpp"
#include "app/ui/design/RevealBox.hpp"
#include "app/ui/design/Symbol.hpp"
#include "app/ui/design/Theme.hpp"

#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QRadialGradient>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace parlino {

using namespace design;

namespace {

// The emblem's full square side, drawn at this size when the screen has room.
constexpr int heroSide = 250;
// Where the emblem stops giving way to the gaps and the last transcript, and where it stops at all.
constexpr int heroComfortableSide = 96;
// The emblem never gets shorter than this; what `fitToHeight` still lacks past it is left for the
// options panel to fold.
constexpr int heroMinimumSide = 64;

// The emblem: a soft blue halo and the gradient microphone, floating up and down by 4 points.
class HeroIcon final : public AnimatedWidget {
public:
    // The float starts at +4, the low end of its motion.
    explicit HeroIcon(AnimationClock& clock, QWidget* parent)
        : AnimatedWidget(clock, parent)
        , float_(4)
    {
        // On a short screen it gives up height first, drawn smaller (MacReadyToRecordView::fitToHeight),
        // so the options and the start button stay whole and in view.
        setMinimumSize(side, minimumSide);
        // Width stays at 250 while the height may range from 64 to 250. `fitToHeight` picks the
        // height through `setMaximumHeight`.
        setMaximumSize(side, side);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    }

    QSize sizeHint() const override { return {side, side}; }
    QSize minimumSizeHint() const override { return {side, minimumSide}; }

    // Loops between +4 and −4 points of vertical offset.
    void startFloat() { float_.animateTo(-4, Animation::slowPulseLoop(), now()); }
    // Jumping back to +4 makes a later `startFloat` begin from the bottom of its motion.
    void stopFloat() { float_.jumpTo(4); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The halo is cut first; below the icon's own room the whole emblem is drawn smaller.
        const double scale = std::min(1.0, height() / double(iconRoom));
        // The 250-point drawing is centred on the widget, so a shorter widget crops it evenly
        // above and below.
        painter.translate(QRectF(rect()).center());
        painter.scale(scale, scale);
        painter.translate(-side / 2.0, -side / 2.0);
        painter.drawImage(QPointF(0, 0), halo());
        const QPointF center = QPointF(side / 2.0, side / 2.0) + QPointF(0, float_.value(now()));
        const QPainterPath icon = symbolPath(QStringLiteral("mic.circle.fill"), 110, center);
        // Drawn in order: shadow, then the gradient symbol, then the white cutout over it.
        paintSoftShadow(painter, icon, Color::brandBlue().opacity(0.3).resolved(), 25);
        PNGradientIcon::paint(painter, QStringLiteral("mic.circle.fill"), 110, LinearGradient::primaryGradient(), center);
        // White in both appearances; open, it would be near-black on the dark background.
        painter.fillPath(symbolCutoutPath(QStringLiteral("mic.circle.fill"), 110, center), Qt::white);
    }

private:
    const QImage& halo()
    {
        const double scale = devicePixelRatioF();
        // The cached halo is reused until the device pixel ratio changes, as when the window moves
        // to a screen of another density.
        if (!halo_.isNull() && halo_.devicePixelRatio() == scale) {
            return halo_;
        }
        // The image is allocated in device pixels; the painter's scale lets the drawing below use
        // 250-point logical coordinates.
        QImage image(QSize(250, 250) * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter p(&image);
            p.setRenderHint(QPainter::Antialiasing);
            p.scale(scale, scale);
            // Stops 0 and 0.25 share one colour, so the glow is flat to 30 points out. It then
            // fades through indigo at 75 points to nothing at 120, leaving the outer 5 of the
            // 125-point disc clear.
            QRadialGradient glow(QPointF(125, 125), 120, QPointF(125, 125));
            // Start radius 30 of 120: the first stop holds to a quarter of the radius.
            glow.setColorAt(0.25, Color::brandBlue().opacity(0.12).resolved());
            glow.setColorAt(0.625, Color::brandIndigo().opacity(0.04).resolved());
            glow.setColorAt(1, QColor(0, 0, 0, 0));
            glow.setColorAt(0, Color::brandBlue().opacity(0.12).resolved());
            p.setPen(Qt::NoPen);
            p.setBrush(glow);
            p.drawEllipse(QPointF(125, 125), 125, 125);
        }
        // The blur radius is scaled along with the image, so it looks the same at every density.
        halo_ = blurredImage(image, 20 * scale);
        halo_.setDevicePixelRatio(scale);
        return halo_;
    }

    static constexpr int side = heroSide;
    static constexpr int minimumSide = heroMinimumSide;
    // The icon with its shadow and its float.
    static constexpr int iconRoom = 176;

    AnimatedValue float_;
    QImage halo_;
};

// Both widgets share one grid cell, centred; the later-added `front` paints over `back`.
QWidget* overlaid(QWidget* back, QWidget* front, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->addWidget(back, 0, 0, Qt::AlignCenter);
    grid->addWidget(front, 0, 0, Qt::AlignCenter);
    return box;
}

} // namespace

MacReadyToRecordView::MacReadyToRecordView(AppServices& services, std::function<void()> onStart, QWidget* parent)
    : AnimatedWidget(services.clock, parent)
    , services_(services)
    , onStart_(std::move(onStart))
{
    setObjectName(QStringLiteral("readyToRecordView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Spacing 32 between the parts; the download section carries its own gap so that none is
    // left when it is hidden, and the button's shadow room shortens the gap above it.
    layout->setSpacing(0);
    layout->setAlignment(Qt::AlignCenter);
    downloadSection_ = modelDownloadSection();
    layout->addWidget(downloadSection_, 0, Qt::AlignHCenter);
    missingSection_ = modelMissingSection();
    layout->addWidget(missingSection_, 0, Qt::AlignHCenter);

    auto* hero = new HeroIcon(services.clock, this);
    hero_ = hero;
    hero->setObjectName(QStringLiteral("heroIcon"));
    hero->setAccessibleName(QStringLiteral("Start Recording"));
    // A click on the emblem does the same as the start button.
    ClickAction::install(*hero, [this] {
        if (onStart_) {
            onStart_();
        }
    });
    layout->addWidget(hero, 0, Qt::AlignHCenter);
    addGap(layout, 32, 8);

    auto* title = new PlainLabel(QStringLiteral("Ready to Record"), Font::displayLarge(), Color::textPrimary(), this);
    title->setObjectName(QStringLiteral("readyTitle"));
    title->setAlignment(Qt::AlignCenter);
    title_ = new RevealBox(title, this);
    layout->addWidget(title_, 0, Qt::AlignHCenter);
    addGap(layout, 32, 8);

    badge_ = new RevealBox(privacyBadge(), this);
    layout->addWidget(badge_, 0, Qt::AlignHCenter);
    addGap(layout, 32, 8);

    // The section carries its own gap, so that none is left while it is hidden.
    lastTranscriptSection_ = new QWidget(this);
    auto* lastLayout = new QVBoxLayout(lastTranscriptSection_);
    lastLayout->setContentsMargins(0, 0, 0, 0);
    lastLayout->setSpacing(0);
    lastTranscript_ = new LastTranscriptCard(services.clock, services.clipboard, lastTranscriptSection_);
    lastLayout->addWidget(lastTranscript_, 0, Qt::AlignHCenter);
    addGap(lastLayout, 24, 8);
    layout->addWidget(lastTranscriptSection_);
    lastTranscriptSection_->hide();
    connect(lastTranscript_, &LastTranscriptCard::copied, this, [this] {
        StatusNotice::post(
            *this, services_.timer, QStringLiteral("Transcript copied to clipboard"), StatusNotice::Kind::outcome);
    });
    // Dismissing the card hides its whole section, gap included.
    connect(lastTranscript_, &LastTranscriptCard::dismissed, this, [this] { lastTranscriptSection_->hide(); });
    // A new recording is the user moving on.
    connect(&services_.recorder, &RecorderService::isRecordingChanged, this, [this] {
        // Only the start of a recording dismisses the card, not its end.
        if (services_.recorder.isRecording()) {
            lastTranscript_->dismiss();
        }
    });

    // The panel scrolls in what room is left rather than push the button off the screen.
    auto* options = new FoldingScrollArea(new RecordingOptionsView(
        services.defaults, services.clock, false, services.library.canSyncWithCloud()), 72);
    options->setObjectName(QStringLiteral("readyOptionsScroll"));
    options_ = new RevealBox(options, this);
    layout->addWidget(options_, 0, Qt::AlignHCenter);

    // The gap is shortened by the button's top shadow margin, so the visible space above the
    // button stays 32.
    addGap(layout, 32 - PNButton::shadowMargins().top(), 4);
    auto* start = new PNButton(services.clock, QStringLiteral("Start Recording"), QStringLiteral("mic.fill"),
        PNButton::Style::primary, PNButton::Size::large, false, [this] {
            if (onStart_) {
                onStart_();
            }
        });
    start->setObjectName(QStringLiteral("startRecordingButton"));
    startButton_ = new RevealBox(start, this);
    layout->addWidget(startButton_, 0, Qt::AlignHCenter);

    connect(&services_.recorder, &RecorderService::isInitializingAurisChanged, this,
        &MacReadyToRecordView::updateModelDownload);
    connect(&services_.recorder, &RecorderService::aurisInitProgressChanged, this,
        &MacReadyToRecordView::updateModelDownload);
    // Readiness and failure changes go to the same handler as progress, so the sections can swap
    // between downloading, missing and neither.
    for (auto signal : {&RecorderService::aurisReadyChanged, &RecorderService::modelFailureChanged}) {
        connect(&services_.recorder, signal, this, &MacReadyToRecordView::updateModelDownload);
    }
    // The parts of the gaps that give way on a short screen, at their ideal heights; the sections
    // that come and go carry gaps of their own.
    for (QWidget* owner : {static_cast<QWidget*>(this), downloadSection_, missingSection_, lastTranscriptSection_}) {
        QLayout* gaps = owner->layout();
        for (int i = 0; i < gaps->count(); ++i) {
            QSpacerItem* gap = gaps->itemAt(i)->spacerItem();
            if (gap && gap->sizePolicy().verticalPolicy() == QSizePolicy::Preferred) {
                gaps_.push_back({gap, gap->sizeHint().height(), owner});
            }
        }
    }
    // Sets the sections' visibility before the first layout. While `entrance_` rests,
    // `applyEntrance` shows every part fully.
    updateModelDownload();
    applyEntrance();
}

QWidget* MacReadyToRecordView::modelDownloadSection()
{
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("modelDownloadSection"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    // A 60-point ring with the percentage laid over its centre by `overlaid`.
    downloadRing_ = new PNProgressRing(services_.clock, 0, 4, LinearGradient::warmGradient(), section);
    downloadRing_->setFixedSize(60, 60);
    auto* percent = new PNGradientText(services_.clock, QStringLiteral("0%"), Font::system(11, QFont::Bold),
        LinearGradient({Color::warningAmber()}, UnitPoint::leading, UnitPoint::trailing), true, std::nullopt, section);
    percent->setObjectName(QStringLiteral("modelDownloadPercent"));
    downloadPercentText_ = percent;
    layout->addWidget(overlaid(downloadRing_, percent, section), 0, Qt::AlignHCenter);

    auto* label = new PlainLabel(QStringLiteral("Downloading model..."), Font::textStyle(TextStyle::subheadline),
        Color::warningAmber(), section);
    label->setAlignment(Qt::AlignCenter);
    layout->addWidget(label, 0, Qt::AlignHCenter);

    auto* cancel = new QPushButton(escapedMnemonic(QStringLiteral("Cancel Download")), section);
    cancel->setObjectName(QStringLiteral("cancelDownloadButton"));
    cancel->setCursor(Qt::PointingHandCursor);
    Theme::setButtonTextColour(*cancel, Color::dangerRed().resolved());
    // Cancel only asks the recorder to stop; the section hides when the recorder's state signals
    // arrive.
    connect(cancel, &QPushButton::clicked, this, [this] { services_.recorder.cancelModelDownload(); });
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    addGap(layout, 32, 4);
    return section;
}

QWidget* MacReadyToRecordView::modelMissingSection()
{
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("modelMissingSection"));
    auto* layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    auto* line = new QWidget(section);
    auto* lineLayout = new QHBoxLayout(line);
    lineLayout->setContentsMargins(0, 0, 0, 0);
    lineLayout->setSpacing(8);
    auto* warning = new QLabel(line);
    warning->setPixmap(symbolIcon(QStringLiteral("exclamationmark.triangle.fill"), Color::warningAmber().resolved(), 16)
            .pixmap(16, 16));
    lineLayout->addWidget(warning);
    missingText_ = new PlainLabel(QString(), Font::textStyle(TextStyle::subheadline), Color::warningText(), line);
    missingText_->setObjectName(QStringLiteral("modelMissingText"));
    lineLayout->addWidget(missingText_);
    layout->addWidget(line, 0, Qt::AlignHCenter);

    auto* retry = new QPushButton(escapedMnemonic(QStringLiteral("Try Again")), section);
    retry->setObjectName(QStringLiteral("retryModelButton"));
    retry->setCursor(Qt::PointingHandCursor);
    connect(retry, &QPushButton::clicked, this, [this] {
        // The retry reloads the currently chosen model, queued so that it runs after the click
        // handler has returned.
        QMetaObject::invokeMethod(this, [this] { services_.recorder.switchModel(services_.recorder.whisperModel()); },
            Qt::QueuedConnection);
    });
    layout->addWidget(retry, 0, Qt::AlignHCenter);
    addGap(layout, 32, 4);
    return section;
}

QWidget* MacReadyToRecordView::privacyBadge()
{
    auto* badge = new QWidget(this);
    badge->setObjectName(QStringLiteral("privacyBadge"));
    auto* layout = new QHBoxLayout(badge);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* shield = new QLabel(badge);
    shield->setPixmap(symbolIcon(QStringLiteral("lock.shield.fill"), Color::successGreen().resolved(), 16).pixmap(16, 16));
    layout->addWidget(shield);
    layout->addWidget(new PlainLabel(QStringLiteral("100% Private (Auris)"), Font::textStyle(TextStyle::subheadline),
        Color::textSecondary(), badge));
    return badge;
}

void MacReadyToRecordView::resizeEvent(QResizeEvent* event)
{
    AnimatedWidget::resizeEvent(event);
    fitToHeight();
}

bool MacReadyToRecordView::event(QEvent* event)
{
    // The base class handles the event first, so the layout's size hint already reflects any part
    // just shown or hidden when `fitToHeight` reads it.
    const bool handled = AnimatedWidget::event(event);
    // A part shown or hidden (the download, the last transcript) changes what the emblem may have.
    if (event->type() == QEvent::LayoutRequest) {
        fitToHeight();
    }
    return handled;
}

void MacReadyToRecordView::fitToHeight()
{
    // A box layout takes a shortage from every part alike. Here the emblem gives up its height
    // first, then the gaps between the parts, then the last transcript down to two lines, then the
    // emblem the rest of its room, and only then does the options panel fold.
    int gapsNow = 0;
    int gapsIdeal = 0;
    for (const Gap& gap : gaps_) {
        // Gaps inside a hidden section are left out of both sums; the view's own gaps always
        // count.
        if (gap.owner->isVisibleTo(this) || gap.owner == this) {
            gapsNow += gap.item->sizeHint().height();
            gapsIdeal += gap.ideal;
        }
    }
    // The emblem's current height is its maximum capped at 250. That is what the layout's size
    // hint used for it.
    const int emblemNow = std::min(hero_->maximumHeight(), heroSide);
    const bool transcriptShown = lastTranscriptSection_->isVisibleTo(this);
    const int transcriptNow = transcriptShown ? lastTranscript_->textHeight() : 0;
    const int transcriptFull = transcriptShown ? lastTranscript_->fullTextHeight() : 0;
    // `rest` is the height of everything that does not give way: the layout's hint minus the
    // emblem, gaps and transcript at their current sizes.
    const int rest = layout()->sizeHint().height() - emblemNow - gapsNow - transcriptNow;
    // Example: rest 400, ideal gaps 120, full transcript 96, height 700. Wanted: 400 + 250 + 120 +
    // 96 = 866, so the shortage is 166.
    int shortage = rest + heroSide + gapsIdeal + transcriptFull - height();

    const auto take = [&shortage](int most) {
        // A negative shortage (spare room) takes nothing, which puts every part back at its ideal.
        // A negative limit, such as a least transcript height above the full one, also takes
        // nothing.
        const int taken = std::clamp(shortage, 0, std::max(most, 0));
        shortage -= taken;
        return taken;
    };
    // Continuing the example: the emblem gives its first 154 (250 → 96), leaving 12. The gaps give
    // those 12; the transcript and the emblem's last 32 give nothing.
    int emblem = heroSide - take(heroSide - heroComfortableSide);
    const int gapsCut = take(gapsIdeal);
    const int transcript = transcriptFull - take(transcriptFull - lastTranscript_->leastTextHeight());
    emblem -= take(heroComfortableSide - heroMinimumSide);

    // Every gap shrinks in the same proportion. In the example 1 − 12/120 = 0.9, so a 32-point gap
    // becomes lround(28.8) = 29.
    const double gapShare = gapsIdeal > 0 ? 1.0 - double(gapsCut) / gapsIdeal : 1.0;
    bool changed = false;
    // Only real changes are applied. Invalidating the layout posts a LayoutRequest that calls this
    // again, and that second pass finds nothing to change, which ends the cycle.
    if (hero_->maximumHeight() != emblem) {
        hero_->setMaximumHeight(emblem);
        changed = true;
    }
    for (const Gap& gap : gaps_) {
        const int height = static_cast<int>(std::lround(gap.ideal * gapShare));
        if (gap.item->sizeHint().height() != height) {
            // The policy stays Preferred, so this spacer still counts as one that gives way.
            gap.item->changeSize(0, height, QSizePolicy::Minimum, QSizePolicy::Preferred);
            changed = true;
        }
    }
    if (transcriptShown && transcriptNow != transcript) {
        lastTranscript_->setTextHeight(transcript);
        changed = true;
    }
    if (changed) {
        // The sections' own layouts hold gaps too and must be invalidated along with the view's.
        for (QWidget* section : {downloadSection_, missingSection_, lastTranscriptSection_}) {
            section->layout()->invalidate();
        }
        layout()->invalidate();
    }
}

void MacReadyToRecordView::showLastTranscript(const QString& transcript)
{
    // The section is shown first, so the card is visible when it fills itself.
    lastTranscriptSection_->show();
    lastTranscript_->present(transcript);
}

void MacReadyToRecordView::updateModelDownload()
{
    const bool loading = services_.recorder.isInitializingAuris();
    downloadSection_->setVisible(loading);
    const auto& failure = services_.recorder.modelFailure();
    // The missing notice needs no download running, no ready model and a recorded failure; during
    // a download only the ring shows.
    const bool missing = !loading && !services_.recorder.aurisReady() && failure;
    if (missing) {
        missingText_->setText(QStringLiteral("Speech model missing: ") + failure->reasonText());
    }
    missingSection_->setVisible(missing);
    const double progress = services_.recorder.aurisInitProgress();
    downloadRing_->setProgress(progress);
    // Truncated, not rounded: progress 0.457 shows "45%".
    downloadPercentText_->setText(QString::number(static_cast<qint64>(progress * 100)) + QLatin1Char('%'));
}

void MacReadyToRecordView::appear()
{
    iconFloat_ = true;
    appeared_ = true;
    // Found by object name, the same widget as `hero_`. Stopping and then starting restarts the
    // float from its low end.
    if (auto* hero = findChild<HeroIcon*>(QStringLiteral("heroIcon"))) {
        hero->stopFloat();
        hero->startFloat();
    }
    entrance_.jumpTo(0);
    // The spring runs from 0 to 1 after a 0.1 delay. Calling `applyEntrance` at once hides the
    // parts before the first frame.
    entrance_.animateTo(1, Animation::smoothSpring().delay(0.1), now());
    applyEntrance();
}

bool MacReadyToRecordView::isAnimating() const
{
    // One more frame after the spring rests puts everything at its final place.
    return entrance_.isMoving(now()) || title_->revealOpacity() < 0.999 || title_->revealOffset() != 0;
}

void MacReadyToRecordView::advance()
{
    applyEntrance();
}

void MacReadyToRecordView::applyEntrance()
{
    // A spring may overshoot past 1. Opacity is clamped, while the offsets follow `e` unclamped
    // and can briefly go negative.
    const double e = entrance_.value(now());
    const double opacity = std::clamp(e, 0.0, 1.0);
    const bool done = !entrance_.isMoving(now());
    // Example at e = 0.5: title and button are half opaque, with the title 7.5 points down and the
    // button 10. Badge and options only fade.
    title_->setReveal(done ? 1 : opacity, done ? 0 : 15 * (1 - e));
    badge_->setReveal(done ? 1 : opacity, 0);
    options_->setReveal(done ? 1 : opacity, 0);
    startButton_->setReveal(done ? 1 : opacity, done ? 0 : 20 * (1 - e));
}

} // namespace parlino
