/*
 * Carries out what the Recordings pane does with a recording: playback through the shared player,
 * the delete confirmation and the delete itself, the context menu, and a cloud sync the user asked
 * for. Menu actions fetch the recording again by id. Deletes from either road go through
 * confirmDelete, which keeps at most one alert open and hands a confirmed delete to performDelete.
 * updatePlayState runs on the player's signals and keeps the detail pane's play state and start
 * time in step with the player.
 */
#include "app/ui/recordings/MacRecordingsListView.hpp"

#include "app/library/ConsoleLine.hpp"
#include "app/library/RecordingsListModel.hpp"
#include "app/ui/StatusNotice.hpp"
#include "app/ui/recordings/RecordingDetailView.hpp"
#include "app/ui/recordings/RecordingRowDelegate.hpp"
#include "app/ui/design/SheetWindow.hpp"
#include "app/ui/design/AppearanceFollower.hpp"
#include "app/ui/design/Color.hpp"
#include "app/ui/design/Font.hpp"
#include "app/ui/design/Labels.hpp"
#include "app/ui/design/MenuPicker.hpp"
#include "app/ui/design/PNEmptyState.hpp"
#include "app/ui/design/PNGradientIcon.hpp"
#include "app/ui/design/Painting.hpp"
#include "app/ui/design/Symbol.hpp"
#include "app/ui/design/Theme.hpp"

#include <QApplication>
#include <QComboBox>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QSortFilterProxyModel>
#include <QSplitter>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

namespace parlino {

using namespace design;

bool MacRecordingsListView::isPlaying(const QUuid& id) const
{
    const AudioPlayback& player = services_.audioPlayer;
    // True only while the player is playing and has a current recording whose id matches.
    return player.isPlaying() && player.currentRecording() && player.currentRecording()->id == id;
}

void MacRecordingsListView::updatePlayState()
{
    const AudioPlayback& player = services_.audioPlayer;
    // Holds an id only while the player is actually playing something.
    const std::optional<QUuid> playing
        = player.isPlaying() && player.currentRecording() ? std::optional(player.currentRecording()->id) : std::nullopt;
    // The start time is cleared when playback ends. It is taken afresh when another recording
    // starts or no time was held yet, and kept while the same one plays on. Going from A to B
    // restarts the clock at B.
    if (!playing) {
        playbackStartedAt_.reset();
    } else if (playing != playingID_ || !playbackStartedAt_) {
        playbackStartedAt_ = services_.timer.now();
    }
    playingID_ = playing;
    const bool shownPlays = selectedRecordingID_ && isPlaying(*selectedRecordingID_);
    // The detail pane is told a recording plays only when it is the one shown, and only then does
    // it get a start time.
    detail_->setIsPlaying(shownPlays, shownPlays ? playbackStartedAt_ : std::nullopt);
}

void MacRecordingsListView::playRecording(const Recording& recording)
{
    // The player reports a failure itself.
    services_.audioPlayer.play(recording);
}

void MacRecordingsListView::stopPlayback()
{
    services_.audioPlayer.stop();
}

void MacRecordingsListView::deleteRecording(const Recording& recording)
{
    confirmDelete(recording, DeleteRoad::detailPane);
}

void MacRecordingsListView::syncWithCloud()
{
    // Without a cloud store the user gets a notice and no sync starts.
    if (!services_.library.canSyncWithCloud()) {
        StatusNotice::post(*this, services_.timer,
            QStringLiteral("No cloud store is set up: recordings stay on this computer"), StatusNotice::Kind::problem);
        return;
    }
    // Only the sync this click asked for reports its outcome in the window.
    auto failed = std::make_shared<bool>(false);
    // The connection is shared with the completion callback so it can be dropped there. The flag
    // catches any syncFailed signal emitted before that callback runs.
    auto watch = std::make_shared<QMetaObject::Connection>(
        connect(&services_.library, &LibraryService::syncFailed, this, [failed] { *failed = true; }));
    services_.library.syncWithCloud([self = QPointer(this), failed, watch] {
        // The connection is dropped before the check on self, so it goes even if the pane is gone.
        // A pane destroyed before the sync completes posts nothing.
        QObject::disconnect(*watch);
        if (self) {
            StatusNotice::post(*self, self->services_.timer,
                *failed ? QStringLiteral("Sync with cloud failed") : QStringLiteral("Recordings synced with cloud"),
                *failed ? StatusNotice::Kind::problem : StatusNotice::Kind::outcome);
        }
    });
}

void MacRecordingsListView::showContextMenu(const Recording& recording, QPoint position)
{
    // The menu is a child of the list and deletes itself on close. contextMenu_ is a QPointer, so
    // it turns null once the menu is deleted.
    auto* menu = new QMenu(list_);
    menu->setObjectName(QStringLiteral("recordingContextMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // Only the id is captured. Each action looks the recording up again, so an action on a
    // recording deleted while the menu is open does nothing.
    const QUuid id = recording.id;
    QAction* play = menu->addAction(symbolIcon(QStringLiteral("play.fill"), Color::textPrimary().resolved(), 14),
        QStringLiteral("Play"));
    play->setObjectName(QStringLiteral("playAction"));
    connect(play, &QAction::triggered, this, [this, id] {
        if (const std::optional<Recording> current = services_.library.recording(id)) {
            playRecording(*current);
        }
    });
    QAction* remove = menu->addAction(symbolIcon(QStringLiteral("trash"), Color::dangerRed().resolved(), 14),
        QStringLiteral("Delete"));
    remove->setObjectName(QStringLiteral("deleteAction"));
    connect(remove, &QAction::triggered, this, [this, id] {
        if (const std::optional<Recording> current = services_.library.recording(id)) {
            confirmDelete(*current, DeleteRoad::contextMenu);
        }
    });
    contextMenu_ = menu;
    // position is in viewport coordinates, and popup needs screen coordinates.
    menu->popup(list_->viewport()->mapToGlobal(position));
}

void MacRecordingsListView::confirmDelete(const Recording& recording, DeleteRoad road)
{
    // Keeps at most one confirmation open: the previous one is closed first, which deletes it.
    if (confirmation_) {
        confirmation_->close();
    }
    auto* alert = new QMessageBox(this);
    design::SheetWindow::apply(*alert);
    alert->setObjectName(QStringLiteral("deleteConfirmation"));
    alert->setWindowTitle(QStringLiteral("Parlino"));
    alert->setTextFormat(Qt::PlainText);
    alert->setIcon(QMessageBox::Warning);
    alert->setText(QStringLiteral("Delete “") + recording.title + QStringLiteral("”?"));
    alert->setInformativeText(QStringLiteral("The audio file and its transcription will be removed. This cannot be undone."));
    auto* confirm = alert->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("confirmDeleteButton"));
    confirm->setStyleSheet(Theme::filledButtonSheet(Color::dangerRed().resolved()));
    auto* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelDeleteButton"));
    // Cancel is both the default and the escape button, so neither Return nor Escape deletes.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // The recording is captured by value, and the road decides whether the selection is cleared
    // afterwards.
    connect(alert, &QMessageBox::buttonClicked, this, [this, confirm, recording, road](QAbstractButton* button) {
        if (button == confirm) {
            performDelete(recording, road);
        }
    });
    // Closing on finished lets delete-on-close free the alert however it was answered.
    connect(alert, &QMessageBox::finished, alert, &QWidget::close);
    confirmation_ = alert;
    alert->open();
}

void MacRecordingsListView::performDelete(const Recording& recording, DeleteRoad road)
{
    // Its audio is about to go: a playback of it ends first.
    if (isPlaying(recording.id)) {
        stopPlayback();
    }
    // A failure is logged and not rethrown, so the selection is still cleared for the detail
    // pane's road.
    try {
        services_.library.deleteRecording(recording);
    } catch (const std::exception& error) {
        printLine(QStringLiteral("❌ Failed to delete recording: ") + describe(error));
    }
    // Only the detail pane's road clears the selection here. A context-menu delete leaves it as it
    // is, since the deleted row need not be the one shown.
    if (road == DeleteRoad::detailPane) {
        setSelectedRecording(std::nullopt);
    }
}

} // namespace parlino
