/*
 * Keeps the selected recording id, the list's selected row and the detail pane in agreement, with
 * `selectedRecordingID_` as the one that decides. `listedRow` maps an id through the library's
 * index, the source model and the filter proxy. `selectRowOfSelection` pushes the id into the list
 * with `syncingSelection_` set. `setSelectedRecording` checks the id against the library, moves
 * the row and then switches the detail stack.
 */
#include "app/ui/recordings/MacRecordingsListView.hpp"

#include "app/library/ConsoleLine.hpp"
#include "app/library/RecordingsListModel.hpp"
#include "app/ui/recordings/RecordingDetailView.hpp"
#include "app/ui/recordings/RecordingRowDelegate.hpp"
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

namespace parlino {

using namespace design;

QModelIndex MacRecordingsListView::listedRow(const QUuid& id) const
{
    // The library's index of the id is used as the source model's row; the result is invalid when
    // the library lacks the id or the filter hides that row.
    const std::optional<qsizetype> row = services_.library.indexOf(id);
    return row ? filter_->mapFromSource(model_->index(static_cast<int>(*row), 0)) : QModelIndex();
}

bool MacRecordingsListView::isListed(const QUuid& id) const
{
    return listedRow(id).isValid();
}

void MacRecordingsListView::selectRowOfSelection()
{
    // `exchange` restores the caller's value afterwards, so a caller that already set the flag
    // (`showFound`) stays guarded after this returns.
    const bool syncing = std::exchange(syncingSelection_, true);
    QItemSelectionModel* selection = list_->selectionModel();
    const QModelIndex row = selectedRecordingID_ ? listedRow(*selectedRecordingID_) : QModelIndex();
    if (row.isValid()) {
        selection->setCurrentIndex(row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    } else {
        selection->clearSelection();
    }
    syncingSelection_ = syncing;
}

std::optional<Recording> MacRecordingsListView::selectedRecording() const
{
    return selectedRecordingID_ ? services_.library.recording(*selectedRecordingID_) : std::nullopt;
}

void MacRecordingsListView::setSelectedRecording(std::optional<QUuid> id)
{
    // An id the library no longer has counts as no selection.
    if (id && !services_.library.recording(*id)) {
        id.reset();
    }
    // Reselecting the same recording changes nothing, so the detail pane keeps its state.
    if (id == selectedRecordingID_) {
        return;
    }
    const bool fromNone = !selectedRecordingID_;
    selectedRecordingID_ = id;
    // The detail pane is reset only when a recording is picked after none; switching between two
    // recordings keeps its launch method.
    if (id && fromNone) {
        detail_->reset();
    }
    // When the change came from the list itself, its row is already selected.
    if (!syncingSelection_) {
        selectRowOfSelection();
    }
    showSelection();
}

void MacRecordingsListView::showSelection()
{
    if (!selectedRecordingID_) {
        detailStack_->setCurrentWidget(noSelection_);
        return;
    }
    detail_->setRecording(*selectedRecordingID_);
    updatePlayState();
    detailStack_->setCurrentWidget(detail_);
}

void MacRecordingsListView::selectLatestSaved()
{
    // A save made while the pane was away is selected when it comes on screen.
    const std::optional<QUuid> latest = services_.library.latestSavedRecordingID();
    // Waits while the pane is hidden, and ignores a latest id whose recording has since gone from
    // the library.
    if (!isVisible() || !latest || !services_.library.recording(*latest)) {
        return;
    }
    // A search or filter that would hide the new recording gives way to it.
    if (!isListed(*latest)) {
        setSearchText(QString());
        setSelectedRecordingCategory(std::nullopt);
    }
    setSelectedRecording(*latest);
    // Cleared after selecting, so the same save is selected only once.
    services_.library.clearLatestSavedRecordingID();
}

} // namespace parlino
