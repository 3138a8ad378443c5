/*
 * Builds the Recordings pane: a top bar, a divider, and a splitter with the list pane on the left
 * and, on the right, a stack that shows either a placeholder or the detail view. The selection is
 * kept as an id rather than a row. After every model reset the row is selected again from that id,
 * and a library change clears the selection once the recording is gone. The detail view's play,
 * stop and delete requests come back through this class, which fetches the selected recording
 * afresh. A show that is not spontaneous refreshes the library, starts a cloud sync and selects
 * the latest saved recording.
 */
#include "app/ui/recordings/MacRecordingsListView.hpp"

#include "app/ui/recordings/RecordingsFilter.hpp"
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

MacRecordingsListView::MacRecordingsListView(AppServices& services, QWidget* parent)
    : QWidget(parent)
    , services_(services)
{
    setObjectName(QStringLiteral("recordingsListView"));
    setFocusPolicy(Qt::ClickFocus);
    model_ = new RecordingsListModel(services_.library, this);
    filter_ = new RecordingsFilter(*model_, this);
    // The search answers through showFound, so the list follows its result rather than the call
    // that started it.
    recordingsSearch_ = new RecordingsSearch([this](const RecordingsSearch::Found& found) { showFound(found); }, this);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(topBar());
    layout->addWidget(line(QFrame::HLine, this));

    split_ = new QSplitter(Qt::Horizontal, this);
    split_->setObjectName(QStringLiteral("recordingsSplit"));
    // Neither side can be dragged down to zero width.
    split_->setChildrenCollapsible(false);
    split_->setHandleWidth(1);
    split_->addWidget(listPane());
    detailStack_ = new QStackedWidget(split_);
    noSelection_ = noSelectionView();
    detailStack_->addWidget(noSelection_);
    detail_ = new RecordingDetailView(services_, detailStack_);
    // Each callback fetches the selection at the moment it runs, so it acts on the library's
    // current copy and does nothing when nothing is selected.
    detail_->setOnPlay([this] {
        if (const std::optional<Recording> shown = selectedRecording()) {
            playRecording(*shown);
        }
    });
    detail_->setOnStop([this] { stopPlayback(); });
    detail_->setOnDelete([this] {
        if (const std::optional<Recording> shown = selectedRecording()) {
            deleteRecording(*shown);
        }
    });
    detailStack_->addWidget(detail_);
    split_->addWidget(detailStack_);
    // Only the detail side takes extra width when the splitter grows, and the list starts at its
    // ideal width.
    split_->setStretchFactor(0, 0);
    split_->setStretchFactor(1, 1);
    split_->setSizes({listIdealWidth, 600});
    // After one drag of the handle, resizeEvent stops sizing the list for the rest of this view's
    // life.
    connect(split_, &QSplitter::splitterMoved, this, [this] { listMovedByUser_ = true; });
    layout->addWidget(split_, 1);

    // A reset loses the list's selection; it is put back from the id.
    connect(filter_, &QAbstractItemModel::modelAboutToBeReset, this, [this] { syncingSelection_ = true; });
    // syncingSelection_ stays set while the row is reselected, so that selection change counts as
    // the program's own and not the user's.
    connect(filter_, &QAbstractItemModel::modelReset, this, [this] {
        selectRowOfSelection();
        syncingSelection_ = false;
    });
    connect(&services_.library, &LibraryService::recordingsChanged, this, &MacRecordingsListView::libraryChanged);
    connect(&services_.library, &LibraryService::latestSavedRecordingIDChanged, this,
        &MacRecordingsListView::selectLatestSaved);
    connect(&services_.audioPlayer, &AudioPlayback::isPlayingChanged, this, &MacRecordingsListView::updatePlayState);
    connect(&services_.audioPlayer, &AudioPlayback::currentRecordingChanged, this,
        &MacRecordingsListView::updatePlayState);

    // Fills the list and shows either the placeholder or the selection before the first show.
    applyFilter();
    showSelection();
}

MacRecordingsListView::~MacRecordingsListView() = default;

QFrame* MacRecordingsListView::line(QFrame::Shape shape, QWidget* parent)
{
    auto* divider = new QFrame(parent);
    divider->setFrameShape(QFrame::NoFrame);
    AppearanceFollower::follow(divider, [divider] {
        divider->setStyleSheet(QStringLiteral("background: %1;").arg(Color::surfaceTertiary().resolved().name()));
    });
    // A vertical line is 1 by 20 pixels. A horizontal one is 1 pixel high and takes whatever width
    // its layout gives it.
    if (shape == QFrame::VLine) {
        divider->setFixedSize(1, 20);
    } else {
        divider->setFixedHeight(1);
    }
    return divider;
}

void MacRecordingsListView::libraryChanged()
{
    // The filter is reapplied before the selection is checked against the library.
    applyFilter();
    // A recording that is gone, by whatever road, leaves the pane.
    if (selectedRecordingID_ && !services_.library.recording(*selectedRecordingID_)) {
        setSelectedRecording(std::nullopt);
    }
}

void MacRecordingsListView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // In a narrow window the list yields to the detail pane, down to its minimum.
    if (!listMovedByUser_) {
        // Two fifths of the splitter's width, kept between 300 and 400. A 900-pixel splitter gives
        // 360, a 600-pixel one gives 240 raised to 300, and a 1200-pixel one gives 480 cut to 400.
        // The detail side gets the rest, less the handle, and never less than zero.
        const int list = std::clamp(split_->width() * 2 / 5, listMinimumWidth, listIdealWidth);
        split_->setSizes({list, std::max(0, split_->width() - list - split_->handleWidth())});
    }
}

void MacRecordingsListView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Only a show the program itself causes, not a spontaneous one from the window system, moves
    // the focus, reloads and syncs.
    if (!event->spontaneous()) {
        // The list (or the pane, while it has nothing to list) takes the keys, not the first
        // control of the bar.
        if (!isAncestorOf(QApplication::focusWidget())) {
            (listStack_->currentWidget() == list_ ? static_cast<QWidget*>(list_) : this)->setFocus(Qt::OtherFocusReason);
        }
        services_.library.refreshRecordings();
        services_.library.syncWithCloud();
        // Selects the latest saved recording on every such show, not only when the library
        // announces a new one.
        selectLatestSaved();
    }
}

} // namespace parlino
