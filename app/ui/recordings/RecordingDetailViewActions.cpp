/*
 * Builds the row of recording actions (copy, play or stop, re-transcribe, delete) and keeps their
 * look in step with the view's state. Play, Stop and Delete only call the onPlay_, onStop_ and
 * onDelete_ callbacks when those are set, while copying and re-transcription are carried out here
 * through services_. reTranscribing_ holds the ID of the recording being re-transcribed, if any:
 * reTranscribe sets it, the run's finished signal clears it through endReTranscription, and
 * refreshActions reads it together with isPlaying_ to relabel the buttons.
 */
#include "app/ui/recordings/RecordingDetailView.hpp"

#include "app/library/ConsoleLine.hpp"
#include "app/library/ReTranscription.hpp"
#include "app/ui/recordings/AIAppLauncher.hpp"
#include "app/ui/StatusNotice.hpp"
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
#include <QRadialGradient>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace parlino {

using namespace design;

QWidget* RecordingDetailView::actionCard()
{
    auto* row = new QWidget;
    auto* layout = new FlowLayout(12, 12, row);
    copy_ = new BorderedButton(clock(), QStringLiteral("Copy"), QStringLiteral("doc.on.clipboard"),
        BorderedButton::Prominence::bordered, std::nullopt, row);
    copy_->setObjectName(QStringLiteral("copyButton"));
    copy_->setToolTip(QStringLiteral("Copy transcription to clipboard"));
    connect(copy_, &QAbstractButton::clicked, this, &RecordingDetailView::copyTranscription);
    layout->addWidget(copy_);

    play_ = new BorderedButton(clock(), QStringLiteral("Play"), QStringLiteral("play.fill"),
        BorderedButton::Prominence::prominent, Color::brandBlue(), row);
    play_->setObjectName(QStringLiteral("playButton"));
    connect(play_, &QAbstractButton::clicked, this, [this] {
        // The choice follows isPlaying_ at click time; a callback that is not set makes the click
        // do nothing.
        const std::function<void()>& action = isPlaying_ ? onStop_ : onPlay_;
        if (action) {
            action();
        }
    });
    // As wide as its wider label, so that Play turning into Stop moves nothing beside it.
    play_->setLabel(QStringLiteral("Stop"), QStringLiteral("stop.fill"), BorderedButton::Prominence::prominent);
    // Measured with the Stop label first and Play restored after; if Stop measured 96 and Play 84,
    // the minimum width becomes 96.
    const int stopWidth = play_->sizeHint().width();
    play_->setLabel(QStringLiteral("Play"), QStringLiteral("play.fill"), BorderedButton::Prominence::prominent);
    play_->setMinimumWidth(std::max(stopWidth, play_->sizeHint().width()));
    layout->addWidget(play_);

    reTranscribe_ = new BorderedButton(clock(), QStringLiteral("ReTranscribe"),
        QStringLiteral("waveform.badge.magnifyingglass"), BorderedButton::Prominence::bordered, Color::brandBlue(), row);
    reTranscribe_->setObjectName(QStringLiteral("reTranscribeButton"));
    reTranscribe_->setToolTip(QStringLiteral("Re-transcribe audio with current language settings"));
    connect(reTranscribe_, &QAbstractButton::clicked, this, &RecordingDetailView::reTranscribe);
    layout->addWidget(reTranscribe_);

    delete_ = new BorderedButton(clock(), QStringLiteral("Delete"), QStringLiteral("trash"),
        BorderedButton::Prominence::bordered, Color::dangerRed(), row);
    delete_->setObjectName(QStringLiteral("deleteButton"));
    connect(delete_, &QAbstractButton::clicked, this, [this] {
        if (onDelete_) {
            onDelete_();
        }
    });
    layout->addWidget(delete_);

    auto* card = glassCard(row, 12, 12, this);
    card->setObjectName(QStringLiteral("actionCard"));
    card->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    return card;
}

// Must run after isPlaying_, reTranscribing_ or recordingID_ change, since the buttons are
// relabelled only here; it also refreshes the playback position text.
void RecordingDetailView::refreshActions()
{
    showPlaybackPosition();
    play_->setLabel(isPlaying_ ? QStringLiteral("Stop") : QStringLiteral("Play"),
        isPlaying_ ? QStringLiteral("stop.fill") : QStringLiteral("play.fill"), BorderedButton::Prominence::prominent);
    // Disabled while any re-transcription runs, but busy only when the run is for the shown
    // recording: with a run for recording A while B is shown, the button is disabled and keeps its
    // normal label.
    const bool busyHere = reTranscribing_ && reTranscribing_ == recordingID_;
    reTranscribe_->setEnabled(!reTranscribing_);
    reTranscribe_->setBusy(busyHere);
    if (busyHere) {
        reTranscribe_->setLabel(QStringLiteral("Transcribing..."), std::nullopt, BorderedButton::Prominence::bordered);
        reTranscribe_->setMetrics(Font::textStyle(TextStyle::caption, QFont::Medium), 13, QMargins(12, 6, 12, 6));
    } else {
        reTranscribe_->setLabel(QStringLiteral("ReTranscribe"), QStringLiteral("waveform.badge.magnifyingglass"),
            BorderedButton::Prominence::bordered);
        reTranscribe_->setMetrics(Font::textStyle(TextStyle::callout, QFont::Medium), 13, QMargins(12, 6, 12, 6));
    }
}

// Does nothing without a shown recording; otherwise the clipboard is cleared first and then gets
// the transcription, or the title when the transcription is empty.
void RecordingDetailView::copyTranscription()
{
    const std::optional<Recording> shown = recording();
    if (!shown) {
        return;
    }
    services_.clipboard.clearContents();
    if (!shown->transcription.isEmpty()) {
        services_.clipboard.setText(shown->transcription);
        printLine(QStringLiteral("✅ Copied transcription to clipboard"));
    } else {
        services_.clipboard.setText(shown->title);
        printLine(QStringLiteral("✅ Copied title to clipboard (no transcription)"));
    }
}

// One run at a time across all recordings; a second click is refused with a console line rather
// than queued.
void RecordingDetailView::reTranscribe()
{
    if (reTranscribing_) {
        printLine(QStringLiteral("⚠️ Re-transcription already in progress"));
        return;
    }
    const std::optional<Recording> shown = recording();
    if (!shown) {
        return;
    }
    // Set before refreshActions so the button already shows busy for this recording while the run
    // starts.
    reTranscribing_ = shown->id;
    refreshActions();
    ReTranscription* run
        = ReTranscription::start(services_.recorder, services_.library, services_.timer, &printLine, *shown);
    // Each waiting notice from the run is posted as it arrives.
    connect(run, &ReTranscription::waiting, this, [this](const QString& notice) {
        StatusNotice::post(*this, services_.timer, notice, StatusNotice::Kind::waiting);
    });
    // The outcome is not inspected: an empty notice posts nothing, and the run ends here either
    // way.
    connect(run, &ReTranscription::finished, this, [this](ReTranscription::Outcome, const QString& notice) {
        if (!notice.isEmpty()) {
            StatusNotice::post(*this, services_.timer, notice, StatusNotice::Kind::problem);
        }
        endReTranscription();
    });
}

// Clearing the ID re-enables the button, and the refresh puts back its normal label.
void RecordingDetailView::endReTranscription()
{
    reTranscribing_.reset();
    refreshActions();
}

} // namespace parlino
