/*
 * Builds the recordings list pane, which is a stack holding the list view and two empty states,
 * and turns search results into what that pane shows. The list reads its rows through the filter
 * proxy `filter_`. A change of selection in the list goes to `setSelectedRecording`, except while
 * `syncingSelection_` is set. `applyFilter` hands the library's recordings and the current
 * category and search text to `recordingsSearch_`. `showFound` installs a result in the
 * `RecordingsFilter` and restores the selected row. It then drops a selection the list no longer
 * shows, updates the count and picks the stack page.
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

QWidget* MacRecordingsListView::listPane()
{
    // The stack's pages are added in this order: the list, then the no-recordings state, then the
    // no-matches state; `showFound` switches between them by widget.
    listStack_ = new QStackedWidget(this);
    listStack_->setObjectName(QStringLiteral("recordingsListPane"));
    listStack_->setMinimumWidth(listMinimumWidth);

    list_ = new QListView(listStack_);
    list_->setObjectName(QStringLiteral("recordingsList"));
    // Rows are proxy indices, so anything that reads a row goes through
    // `RecordingRowDelegate::recordingOf` instead of the library's order.
    list_->setModel(filter_);
    list_->setItemDelegate(new RecordingRowDelegate(services_.clock, list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // Tens of thousands of rows are laid out a batch at a time, the first ones first.
    list_->setLayoutMode(QListView::Batched);
    list_->setBatchSize(listLayoutBatch);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setContextMenuPolicy(Qt::CustomContextMenu);
    list_->setStyleSheet(QStringLiteral("QListView { background: transparent; border: none; outline: 0; padding-top: 6px; }"));
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        // While the code itself moves the selection (in `showFound` or `selectRowOfSelection`),
        // this handler stays out, so a programmatic reselection is not fed back into
        // `setSelectedRecording`.
        if (syncingSelection_) {
            return;
        }
        // Single selection means at most one row; an empty selection becomes no selected
        // recording, which shows the no-selection view.
        const QModelIndexList rows = list_->selectionModel()->selectedRows();
        setSelectedRecording(
            rows.isEmpty() ? std::nullopt : std::optional(RecordingRowDelegate::recordingOf(rows.front()).id));
    });
    connect(list_, &QListView::customContextMenuRequested, this, [this](const QPoint& position) {
        const QModelIndex index = list_->indexAt(position);
        if (!index.isValid()) {
            return;
        }
        // The menu gets the library's current copy of the recording under the cursor, looked up by
        // id; a row whose recording the library no longer has opens no menu.
        if (const std::optional<Recording> recording
            = services_.library.recording(RecordingRowDelegate::recordingOf(index).id)) {
            showContextMenu(*recording, position);
        }
    });
    listStack_->addWidget(list_);
    addListKeys();

    noRecordings_ = new PNEmptyState(
        services_.clock, QStringLiteral("mic.slash"), QStringLiteral("Žiadne nahrávky"), QStringLiteral("Začni nahrávaním"));
    noRecordings_->setObjectName(QStringLiteral("noRecordingsState"));
    listStack_->addWidget(noRecordings_);
    noMatches_ = new PNEmptyState(services_.clock, QStringLiteral("magnifyingglass"), QStringLiteral("Nič sa nenašlo"),
        QStringLiteral("Skús iné vyhľadávanie"));
    noMatches_->setObjectName(QStringLiteral("noMatchesState"));
    listStack_->addWidget(noMatches_);
    return listStack_;
}

QWidget* MacRecordingsListView::noSelectionView()
{
    auto* view = new QWidget(this);
    view->setObjectName(QStringLiteral("noSelectionView"));
    auto* layout = new QVBoxLayout(view);
    layout->setSpacing(24);
    layout->addStretch(1);
    auto* icon = new PNGradientIcon(QStringLiteral("waveform"), 60, LinearGradient::primaryGradient(), view);
    // The effect is parented to the icon, which keeps it at half opacity.
    auto* faded = new QGraphicsOpacityEffect(icon);
    faded->setOpacity(0.5);
    icon->setGraphicsEffect(faded);
    layout->addWidget(icon, 0, Qt::AlignHCenter);
    auto* text = new PlainLabel(QStringLiteral("Vyber nahrávku"), Font::titleLarge(), Color::textSecondary(), view);
    text->setObjectName(QStringLiteral("noSelectionText"));
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text);
    layout->addStretch(1);
    return view;
}

void MacRecordingsListView::addListKeys()
{
    // Only while the list has the focus: elsewhere Space and Delete belong to the focused control.
    const auto add = [this](Qt::Key key, const char* name, auto action) {
        // Parenting each shortcut to the list ties its lifetime to the list as well as its
        // context.
        auto* shortcut = new QShortcut(QKeySequence(key), list_, action);
        shortcut->setObjectName(QString::fromLatin1(name));
        shortcut->setContext(Qt::WidgetShortcut);
    };
    add(Qt::Key_Space, "playShortcut", [this] {
        if (const std::optional<Recording> recording = selectedRecording()) {
            // Space toggles: it stops playback if the selected recording is the one playing, and
            // plays it otherwise.
            isPlaying(recording->id) ? stopPlayback() : playRecording(*recording);
        }
    });
    add(Qt::Key_Delete, "deleteShortcut", [this] {
        if (const std::optional<Recording> recording = selectedRecording()) {
            deleteRecording(*recording);
        }
    });
}

bool MacRecordingsListView::matches(
    const Recording& recording, std::optional<RecordingCategory> category, const QString& searchText)
{
    // The same criteria object the asynchronous search uses, so this check and the search agree on
    // what matches.
    return RecordingsSearch::Criteria {category, searchText}.matches(recording);
}

QList<Recording> MacRecordingsListView::filteredRecordings() const
{
    // Filters synchronously over the whole library in library order, with the current category and
    // search text.
    QList<Recording> filtered;
    for (const Recording& recording : services_.library.recordings()) {
        if (matches(recording, selectedRecordingCategory_, searchText())) {
            filtered.append(recording);
        }
    }
    return filtered;
}

QString MacRecordingsListView::countText() const
{
    // Counts the proxy's rows, which is what the list shows and not the library total.
    return QStringLiteral("%1 recordings").arg(filter_->rowCount());
}

void MacRecordingsListView::applyFilter()
{
    recordingsSearch_->search(services_.library.recordings(), {selectedRecordingCategory_, searchText()});
}

void MacRecordingsListView::showFound(const RecordingsSearch::Found& found)
{
    // Held across `setFound` too, so selection changes the proxy emits while rows come and go do
    // not reach `setSelectedRecording`.
    syncingSelection_ = true;
    static_cast<RecordingsFilter*>(filter_)->setFound(found);
    selectRowOfSelection();
    syncingSelection_ = false;
    // The detail pane shows only what the list shows.
    if (selectedRecordingID_ && !isListed(*selectedRecordingID_)) {
        // This runs after the flag is cleared, so the list's row is also cleared here.
        setSelectedRecording(std::nullopt);
    }
    count_->setText(countText());
    // An empty list shows no-recordings when the search text is empty, even if only a category
    // hides everything, and no-matches when there is search text.
    if (filter_->rowCount() > 0) {
        listStack_->setCurrentWidget(list_);
    } else {
        listStack_->setCurrentWidget(searchText().isEmpty() ? noRecordings_ : noMatches_);
    }
}

} // namespace parlino
