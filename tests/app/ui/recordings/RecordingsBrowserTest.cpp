/*
 * Widget tests for the recordings browser, run against the fixture's fake library, audio player,
 * clipboard, URL opener, timer and clock. The tests find widgets by object name and act through
 * clicks, key presses and direct setters on the view. They then check the listed rows, the
 * empty-state pages, the detail pane, status notices and the exact lines printed to standard
 * output. The RecordingsBrowser fixture adds shortcuts for reading labels, choosing the category
 * filter and answering the delete confirmation. Searches are checked both when answered at once
 * and when answered later on a worker, where waitFor polls until isSearching turns false.
 */
#include "app/ui/RecordingsFixture.hpp"

#include "app/ui/StatusNotice.hpp"
#include "app/ui/recordings/RecordingRow.hpp"
#include "app/ui/recordings/RecordingRowDelegate.hpp"
#include "app/ui/recordings/RecordingsSearch.hpp"
#include "app/ui/design/Font.hpp"
#include "app/ui/design/PNEmptyState.hpp"
#include "app/ui/design/PNGradientIcon.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFontMetricsF>
#include <QLabel>
#include <QLocale>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTime>
#include <QToolButton>

using namespace parlino;
using namespace uitest;

namespace {

// Extends RecordingsTest with small helpers; each test calls open() before using them, since they
// look up widgets inside the opened view.
class RecordingsBrowser : public RecordingsTest {
protected:
    // Reads the detail pane's title label, which holds the stored title whenever no title edit is
    // in progress.
    QString shownTitle() { return find<QLabel>("detailTitle")->text(); }

    // The child lookup is scoped to the given state widget because the no-recordings and
    // no-matches pages both carry children with these same object names.
    QString emptyStateTitle(QWidget* state) { return child<QLabel>(*state, "emptyStateTitle")->text(); }
    QString emptyStateSubtitle(QWidget* state) { return child<QLabel>(*state, "emptyStateSubtitle")->text(); }

    // Setting the index in code is enough: the tests see the list change right after this call, so
    // the view reacts to any index change, not only to a user's pick.
    void pickFilter(int index)
    {
        auto* filter = find<QComboBox>("categoryFilter");
        filter->setCurrentIndex(index);
    }

    // EXPECT_NE is used because ASSERT_NE can only return from a void function; callers that need
    // the box assert on the returned pointer themselves.
    QMessageBox* confirmation()
    {
        QMessageBox* alert = view->deleteConfirmation();
        EXPECT_NE(alert, nullptr) << "no delete confirmation";
        return alert;
    }

    // The button is found by object name, so buttonName must match a confirmation button such as
    // cancelDeleteButton or confirmDeleteButton; processEvents lets the answer take effect before
    // the caller checks the library.
    void answer(const char* buttonName)
    {
        QMessageBox* alert = confirmation();
        ASSERT_NE(alert, nullptr);
        click(alert->findChild<QPushButton*>(QString::fromLatin1(buttonName)));
        QCoreApplication::processEvents();
    }

    // Captures standard output so tests can compare the exact lines the view prints; calling
    // clear() just before an action isolates that action's lines.
    CapturedStdout console;
};

} // namespace

// Starts from an empty library: open() shows the no-recordings page until setList fills the list.
TEST_F(RecordingsBrowser, SearchesTitlesAndTranscriptsFiltersByCategoryAndSaysWhenNothingIsThere)
{
    MacRecordingsListView& list = open();
    // Opening loads and syncs exactly once each; the later sync counts of 2 and 3 build on this
    // starting value.
    EXPECT_EQ(library->loadCalls, 1);
    EXPECT_EQ(library->syncCalls, 1);
    auto* listPane = find<QStackedWidget>("recordingsListPane");
    auto* noRecordings = find("noRecordingsState");
    auto* noMatches = find("noMatchesState");
    EXPECT_EQ(listPane->currentWidget(), noRecordings);
    EXPECT_EQ(emptyStateTitle(noRecordings), QStringLiteral("Žiadne nahrávky"));
    EXPECT_EQ(emptyStateSubtitle(noRecordings), QStringLiteral("Začni nahrávaním"));
    EXPECT_EQ(child<design::PNGradientIcon>(*noRecordings, "emptyStateIcon")->systemName(), QStringLiteral("mic.slash"));
    EXPECT_EQ(find<QLabel>("recordingsCount")->text(), QStringLiteral("0 recordings"));
    EXPECT_TRUE(find("noSelectionView")->isVisible());
    EXPECT_EQ(find<QLabel>("noSelectionText")->text(), QStringLiteral("Vyber nahrávku"));

    // setList on an already open view updates the rows with no second open(), so the view follows
    // library changes.
    library->setList(samples());
    EXPECT_EQ(listPane->currentWidget(), list.listView());
    EXPECT_EQ(listedTitles().size(), 6);
    EXPECT_EQ(find<QLabel>("recordingsCount")->text(), QStringLiteral("6 recordings"));

    // Capitals find a title, and a transcript where the title does not match; newest first.
    auto* clear = find<QToolButton>("clearSearchButton");
    EXPECT_FALSE(clear->isVisible());
    // Typing with keyClicks shows that the field and searchText stay in step; later setSearchText
    // calls drive the same search directly.
    QTest::keyClicks(find<QLineEdit>("searchField"), QStringLiteral("BUDGET"));
    EXPECT_EQ(list.searchText(), QStringLiteral("BUDGET"));
    EXPECT_TRUE(clear->isVisible());
    EXPECT_EQ(listedTitles(), (QStringList{QStringLiteral("Q3 Budget Review"), QStringLiteral("Grocery List")}));
    ASSERT_EQ(list.filteredRecordings().size(), 2);
    // Index 1 checks that filteredRecordings keeps the same newest-first order as the shown rows,
    // not just the same set.
    EXPECT_EQ(list.filteredRecordings()[1].title, QStringLiteral("Grocery List"));
    EXPECT_EQ(find<QLabel>("recordingsCount")->text(), QStringLiteral("2 recordings"));
    list.setSearchText(QStringLiteral("stand"));
    // The count label uses the plural form even for a single match, so one hit reads "1
    // recordings".
    EXPECT_EQ(find<QLabel>("recordingsCount")->text(), QStringLiteral("1 recordings"));

    // A search with no hits switches to the no-matches page rather than the no-recordings page,
    // and the count drops to zero.
    list.setSearchText(QStringLiteral("zzz"));
    EXPECT_EQ(listPane->currentWidget(), noMatches);
    EXPECT_EQ(emptyStateTitle(noMatches), QStringLiteral("Nič sa nenašlo"));
    EXPECT_EQ(emptyStateSubtitle(noMatches), QStringLiteral("Skús iné vyhľadávanie"));
    EXPECT_EQ(child<design::PNGradientIcon>(*noMatches, "emptyStateIcon")->systemName(), QStringLiteral("magnifyingglass"));
    EXPECT_EQ(find<QLabel>("recordingsCount")->text(), QStringLiteral("0 recordings"));
    // Clearing the search hides the clear button again and brings back all six rows.
    click(clear);
    EXPECT_TRUE(list.searchText().isEmpty());
    EXPECT_FALSE(clear->isVisible());
    EXPECT_EQ(listedTitles().size(), 6);

    // "All" is the filter's own first entry and never a category of its own: the six categories
    // follow it once each. A recording stored as All long ago shows under no filter only. An empty
    // category with no search says there are no recordings, not that nothing was found.
    auto* filter = find<QComboBox>("categoryFilter");
    ASSERT_EQ(filter->count(), 8);
    EXPECT_EQ(filter->itemText(0), QStringLiteral("All"));
    EXPECT_EQ(filter->findText(QStringLiteral("All")), 0);
    EXPECT_EQ(filter->itemText(2), QStringLiteral("Work"));
    EXPECT_EQ(filter->itemText(7), QStringLiteral("Task"));
    // Picking by text rather than by a fixed index keeps the test independent of where Meeting
    // sits in the filter.
    pickFilter(filter->findText(QStringLiteral("Meeting")));
    EXPECT_EQ(list.selectedRecordingCategory(), RecordingCategory::meeting);
    EXPECT_EQ(listedTitles(), QStringList{QStringLiteral("Team Standup")});
    pickFilter(filter->findText(QStringLiteral("Task")));
    // No sample is a Task, so with an empty search this category shows the no-recordings page.
    EXPECT_EQ(listPane->currentWidget(), noRecordings);
    // Any non-empty search in that same empty category flips the page to no-matches.
    list.setSearchText(QStringLiteral("x"));
    EXPECT_EQ(listPane->currentWidget(), noMatches);
    list.setSearchText(QString());
    // Index 0 removes the category filter, so selectedRecordingCategory becomes nullopt rather
    // than holding an All value.
    pickFilter(0);
    EXPECT_FALSE(list.selectedRecordingCategory().has_value());
    EXPECT_EQ(listedTitles().size(), 6);

    // The toolbar: a sync, and hooks for the help and feedback sheets.
    QSignalSpy help(&list, &MacRecordingsListView::helpRequested);
    QSignalSpy feedback(&list, &MacRecordingsListView::feedbackRequested);
    click(find("syncButton"));
    click(find("helpButton"));
    click(find("feedbackButton"));
    // The count goes from 1 at open to 2 after one sync click; the help and feedback clicks do not
    // sync.
    EXPECT_EQ(library->syncCalls, 2);
    // Each sync click says how it went, or why there was nothing to sync with.
    QCoreApplication::processEvents();
    // processEvents lets the sync result reach the status notice, which StatusNotice::of finds for
    // the list.
    ASSERT_NE(StatusNotice::of(list), nullptr);
    EXPECT_EQ(StatusNotice::of(list)->message(), QStringLiteral("Recordings synced with cloud"));
    // nextSyncFailure makes the next sync fail, so that click raises the count to 3 and the notice
    // shows the failure message.
    library->nextSyncFailure = QStringLiteral("offline");
    click(find("syncButton"));
    QCoreApplication::processEvents();
    EXPECT_EQ(StatusNotice::of(list)->message(), QStringLiteral("Sync with cloud failed"));
    // With no cloud store the click makes no sync call: the count stays at the 3 reached by the
    // failing click, and the notice is set at once, with no processEvents needed.
    library->cloudAvailable = false;
    click(find("syncButton"));
    EXPECT_EQ(library->syncCalls, 3);
    EXPECT_EQ(StatusNotice::of(list)->message(),
        QStringLiteral("No cloud store is set up: recordings stay on this computer"));
    EXPECT_EQ(help.count(), 1);
    EXPECT_EQ(feedback.count(), 1);
    EXPECT_EQ(find("syncButton")->toolTip(), QStringLiteral("Sync with cloud"));
    EXPECT_EQ(find("helpButton")->toolTip(), QStringLiteral("Show help"));
    EXPECT_EQ(find("feedbackButton")->toolTip(), QStringLiteral("Send feedback"));
}

// A search through more text than is read at once (here one very long transcript) is answered on a
// worker: the list stays as it was until then, only the latest search is shown, and a recording saved
// meanwhile is found too.
TEST_F(RecordingsBrowser, ASearchThroughMuchTextAnswersLaterWithOnlyTheLatestSearch)
{
    // Prepends a work recording whose transcript is longer than searchedAtOnce, so searches over
    // this list go to the worker.
    QList<Recording> list = samples();
    // Filler of exactly searchedAtOnce characters puts the matching words past that length.
    QString talk(RecordingsSearch::searchedAtOnce, QLatin1Char('a'));
    talk += QStringLiteral(" and at last the budget for standing desks");
    list.prepend(sample(QStringLiteral("Long talk"), talk, RecordingCategory::work, QStringLiteral("2025-03-15T09:00:00Z"), 3600));
    library->setList(list);
    MacRecordingsListView& pane = open();
    // A selected recording that the later answer excludes lets the test see the detail pane empty
    // when that answer arrives.
    clickRow(QStringLiteral("Grocery List"));
    ASSERT_EQ(listedTitles().size(), 7);

    // While the worker runs, the list and the count keep all seven rows.
    pane.setSearchText(QStringLiteral("budget"));
    EXPECT_TRUE(pane.isSearching());
    EXPECT_EQ(listedTitles().size(), 7);
    EXPECT_EQ(find<QLabel>("recordingsCount")->text(), QStringLiteral("7 recordings"));
    // A second search replaces the first before either has been answered; only the stand result
    // may appear.
    pane.setSearchText(QStringLiteral("stand"));
    QList<Recording> saved = library->recordings();
    saved.prepend(sample(QStringLiteral("Standing order"), QString(), RecordingCategory::note, QStringLiteral("2025-03-16T09:00:00Z"), 5));
    // A recording saved while the search is running must still show up in its answer.
    library->setList(saved);
    EXPECT_TRUE(pane.isSearching());
    // waitFor polls until the worker's answer is applied; ASSERT_TRUE stops the test if it never
    // comes.
    ASSERT_TRUE(waitFor([&] { return !pane.isSearching(); }));
    // Standing order carries the newest timestamp and matches by title, Long talk matches through
    // its standing desks transcript, and Team Standup matches by title, in newest-first order.
    EXPECT_EQ(listedTitles(), (QStringList {QStringLiteral("Standing order"), QStringLiteral("Long talk"), QStringLiteral("Team Standup")}));
    EXPECT_EQ(find<QLabel>("recordingsCount")->text(), QStringLiteral("3 recordings"));
    // After the late answer, the shown rows and filteredRecordings agree in size.
    EXPECT_EQ(listedTitles().size(), pane.filteredRecordings().size());
    // The recording shown is no longer listed, so the detail pane empties.
    EXPECT_FALSE(pane.selectedRecordingID().has_value());

    // No search at all is answered at once.
    pane.setSearchText(QString());
    // An empty search needs no worker, so isSearching is false at once and all eight recordings
    // show.
    EXPECT_FALSE(pane.isSearching());
    EXPECT_EQ(listedTitles().size(), 8);
}

TEST_F(RecordingsBrowser, TheDetailShowsTheSelectedRecordingAsTheLibraryHoldsItAndSavesTheTitleOnReturn)
{
    library->setList(samples());
    MacRecordingsListView& list = open();
    // clickRow selects by title, and selectedRecordingID follows that row's id.
    clickRow(QStringLiteral("Team Standup"));
    const QUuid standup = byTitle(QStringLiteral("Team Standup")).id;
    EXPECT_EQ(list.selectedRecordingID(), standup);
    EXPECT_TRUE(detail().isVisible());
    EXPECT_EQ(shownTitle(), QStringLiteral("Team Standup"));
    EXPECT_EQ(find<QLabel>("detailDuration")->text(), QStringLiteral("3:05"));
    EXPECT_EQ(find<QLabel>("detailCategory")->text(), QStringLiteral("Meeting"));
    // startsWith allows any text after the time, and the streamed label text shows the actual
    // value if the check fails.
    EXPECT_TRUE(find<QLabel>("detailDate")->text().startsWith(QStringLiteral("March 13, 2025, 10:05")))
        << find<QLabel>("detailDate")->text().toStdString();
    EXPECT_TRUE(find("sendToAICard")->isVisible());
    EXPECT_FALSE(find("noTranscription")->isVisible());

    // What the library changes, the pane shows, and Copy and the AI buttons use.
    Recording changed = byTitle(QStringLiteral("Team Standup"));
    // A transcript changed in the library reaches the detail pane without reselecting the row.
    library->updateTranscription(changed, QStringLiteral("Beta ships Monday & not Friday"));
    EXPECT_EQ(find<QLabel>("detailTranscript")->text(), QStringLiteral("Beta ships Monday & not Friday"));
    // Plain text format keeps the ampersand, and any markup, literal.
    EXPECT_EQ(find<QLabel>("detailTranscript")->textFormat(), Qt::PlainText);
    click(button("copyButton"));
    EXPECT_EQ(clipboard.text(), QStringLiteral("Beta ships Monday & not Friday"));
    // Under the default launch method the AI button also puts the current transcript on the
    // clipboard.
    click(button("aiAppGemini"));
    EXPECT_EQ(clipboard.text(), QStringLiteral("Beta ships Monday & not Friday"));

    // Editing begun on one recording never lands on another.
    click(find("detailTitle"));
    auto* field = find<QLineEdit>("detailTitleField");
    EXPECT_TRUE(detail().isEditingTitle());
    EXPECT_EQ(field->text(), QStringLiteral("Team Standup"));
    field->setText(QStringLiteral("Meant for the standup"));
    // Selecting another recording ends the edit and drops the typed text.
    clickRow(QStringLiteral("Grocery List"));
    EXPECT_FALSE(detail().isEditingTitle());
    EXPECT_FALSE(field->isVisible());
    // A Return sent to the now hidden field must not save the stale text onto Grocery List, so
    // titleUpdates stays 0.
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(library->titleUpdates, 0);
    // The other recording's transcript is untouched as well.
    EXPECT_EQ(byTitle(QStringLiteral("Grocery List")).transcription.left(4), QStringLiteral("Milk"));

    // Losing the focus saves nothing; Return does.
    click(find("detailTitle"));
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("Weekend <b>shopping</b>"));
    // Moving focus to the search field keeps the edit open and saves nothing.
    find<QLineEdit>("searchField")->setFocus();
    QCoreApplication::processEvents();
    EXPECT_EQ(library->titleUpdates, 0);
    EXPECT_TRUE(detail().isEditingTitle());
    console.clear();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_FALSE(detail().isEditingTitle());
    EXPECT_EQ(library->titleUpdates, 1);
    // The angle brackets show literally because the title label uses plain text, and the list
    // picks up the new title.
    EXPECT_EQ(shownTitle(), QStringLiteral("Weekend <b>shopping</b>"));
    EXPECT_EQ(find<QLabel>("detailTitle")->textFormat(), Qt::PlainText);
    EXPECT_TRUE(listedTitles().contains(QStringLiteral("Weekend <b>shopping</b>")));
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("✅ Title updated: Weekend <b>shopping</b>")});

    // An empty title is refused and the next edit starts from the stored one.
    click(find("detailTitle"));
    // An emptied field with Return is refused with one warning line, and titleUpdates stays at 1.
    field->clear();
    console.clear();
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("⚠️ Title cannot be empty")});
    EXPECT_EQ(library->titleUpdates, 1);
    click(find("detailTitle"));
    // The refused text does not linger: the next edit starts from the stored title.
    EXPECT_EQ(field->text(), QStringLiteral("Weekend <b>shopping</b>"));
    QTest::keyClick(field, Qt::Key_Return);

    // The category picker offers the six categories, never All; picking the same one changes nothing.
    click(find("detailCategoryItem"));
    auto* picker = find<QComboBox>("detailCategoryPicker");
    EXPECT_TRUE(detail().isEditingCategory());
    // Six entries and no All, so a recording can only be moved to a real category.
    EXPECT_EQ(picker->count(), 6);
    EXPECT_EQ(picker->findText(QStringLiteral("All")), -1);
    // The picker opens on the selected recording's current category.
    EXPECT_EQ(picker->currentText(), QStringLiteral("Personal"));
    // Re-picking the current index emits no change in Qt, so the picker stays open and nothing is
    // saved.
    picker->setCurrentIndex(picker->findText(QStringLiteral("Personal")));
    EXPECT_TRUE(detail().isEditingCategory());
    console.clear();
    // A different category closes the picker, stores the change and prints one line.
    picker->setCurrentIndex(picker->findText(QStringLiteral("Idea")));
    EXPECT_FALSE(detail().isEditingCategory());
    // Reading the library record by the selected id shows the change was stored, not only
    // displayed.
    EXPECT_EQ(library->recording(list.selectedRecordingID().value())->category, RecordingCategory::idea);
    EXPECT_EQ(find<QLabel>("detailCategory")->text(), QStringLiteral("Idea"));
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("✅ Category updated: Idea")});

    // Without a transcript: no AI card, the placeholder text, and Copy takes the title.
    clickRow(QStringLiteral("Voice Memo"));
    EXPECT_FALSE(find("sendToAICard")->isVisible());
    EXPECT_TRUE(find("noTranscription")->isVisible());
    EXPECT_EQ(find<QLabel>("noTranscription")->text(), QStringLiteral("No transcription available"));
    console.clear();
    click(button("copyButton"));
    EXPECT_EQ(clipboard.text(), QStringLiteral("Voice Memo"));
    // Three clipboard writes so far (Copy, the AI button, and this Copy) give three clears.
    EXPECT_EQ(clipboard.clears, 3);
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("✅ Copied title to clipboard (no transcription)")});

    // The launch method stays for every later click until it is changed, even on another recording.
    clickRow(QStringLiteral("Q3 Budget Review"));
    auto* method = find<QComboBox>("launchMethodPicker");
    // The pane starts with the clipboard launch method.
    EXPECT_EQ(detail().aiLaunchMethod(), AILaunchMethod::clipboard);
    ASSERT_EQ(method->count(), 4);
    EXPECT_EQ(method->itemText(3), QStringLiteral("Shortcut"));
    method->setCurrentIndex(method->findText(QStringLiteral("Web Browser")));
    click(button("aiAppCopilot"));
    clickRow(QStringLiteral("App Idea: Voice Journal"));
    click(button("aiAppGrok"));
    // Each AI click opens one URL whatever the method: opened[0] comes from the earlier click
    // under the clipboard method, then one for each web click.
    ASSERT_EQ(urlOpener.opened.size(), 3u);
    EXPECT_EQ(urlOpener.opened[1], QUrl(QStringLiteral("https://copilot.microsoft.com/")));
    EXPECT_EQ(urlOpener.opened[2], QUrl(QStringLiteral("https://x.com/i/grok")));
    // The web method still copies the transcript of the recording shown at the time.
    EXPECT_EQ(clipboard.text(), byTitle(QStringLiteral("App Idea: Voice Journal")).transcription);

    // A recording that goes, by any road, leaves the pane; a fresh pane starts with Copy to Clipboard.
    library->deleteRecording(byTitle(QStringLiteral("App Idea: Voice Journal")));
    EXPECT_FALSE(list.selectedRecordingID().has_value());
    EXPECT_TRUE(find("noSelectionView")->isVisible());
    clickRow(QStringLiteral("Team Standup"));
    EXPECT_EQ(detail().aiLaunchMethod(), AILaunchMethod::clipboard);
    EXPECT_EQ(method->currentText(), QStringLiteral("Copy to Clipboard"));
}

TEST_F(RecordingsBrowser, PlayAndStopFollowThePlayerAndDeletingAsksFirst)
{
    library->setList(samples());
    // As wide as the browser is in the main window on a 1280 x 720 screen.
    MacRecordingsListView& list = open(QSize(870, 672));
    clickRow(QStringLiteral("Q3 Budget Review"));
    const Recording budget = byTitle(QStringLiteral("Q3 Budget Review"));
    auto* play = button("playButton");
    EXPECT_EQ(play->title(), QStringLiteral("Play"));
    // Maps each widget's origin into view coordinates so places can be compared before and after
    // playback starts.
    const auto placeOf = [&](const char* name) {
        QWidget* widget = find(name);
        return QRect(widget->mapTo(view.get(), QPoint(0, 0)), widget->size());
    };
    const QRect deleteWas = placeOf("deleteButton");
    const QRect aiCardWas = placeOf("sendToAICard");
    // Delete shares its top edge with Play, so both sit on one line of buttons.
    EXPECT_EQ(deleteWas.top(), placeOf("playButton").top());
    click(play);
    // plays records the id passed to each play, here the selected recording.
    ASSERT_EQ(audioPlayer.plays.size(), 1u);
    EXPECT_EQ(audioPlayer.plays[0], budget.id);
    EXPECT_EQ(play->title(), QStringLiteral("Stop"));
    EXPECT_EQ(play->symbol(), QStringLiteral("stop.fill"));
    // The position runs with the playback and never past the recording's length.
    auto* position = find<QLabel>("playbackPosition");
    EXPECT_TRUE(position->isVisible());
    EXPECT_EQ(position->text(), QStringLiteral("0:00 / 5:12"));
    // Advancing the fake timer by 12.1 s moves the label to 0:12 of the 5:12 length.
    timer.advance(std::chrono::milliseconds(12'100));
    EXPECT_EQ(position->text(), QStringLiteral("0:12 / 5:12"));
    // Playing moves nothing: Delete stays on the buttons' line and what is below stays put.
    QCoreApplication::processEvents();
    // processEvents and a clock step let layout and any animation run before the places are
    // compared.
    clock.advance(0.5);
    EXPECT_EQ(placeOf("deleteButton"), deleteWas);
    EXPECT_EQ(placeOf("sendToAICard"), aiCardWas);
    saveScreenshot(*view, QStringLiteral("recording-detail-playing"));

    // The Stop button and the position belong to the recording that plays, also after a look elsewhere.
    clickRow(QStringLiteral("Grocery List"));
    // Another recording is not the one playing, so it shows Play and hides the position.
    EXPECT_EQ(play->title(), QStringLiteral("Play"));
    EXPECT_FALSE(find("playbackPosition")->isVisible());
    clickRow(QStringLiteral("Q3 Budget Review"));
    EXPECT_EQ(play->title(), QStringLiteral("Stop"));
    EXPECT_EQ(find<QLabel>("playbackPosition")->text(), QStringLiteral("0:12 / 5:12"));
    // 400 s runs past the 312 s length, yet the label stops at 5:12.
    timer.advance(std::chrono::seconds(400));
    EXPECT_EQ(find<QLabel>("playbackPosition")->text(), QStringLiteral("5:12 / 5:12"));
    click(play);
    EXPECT_EQ(audioPlayer.stops, 1);
    EXPECT_EQ(play->title(), QStringLiteral("Play"));
    EXPECT_FALSE(find("playbackPosition")->isVisible());
    click(play);
    // finish() ends playback from the player's side; the button returns to Play, and no stop call
    // is counted.
    audioPlayer.finish();
    EXPECT_EQ(play->title(), QStringLiteral("Play"));

    // A play that fails changes nothing here; the player has said why.
    audioPlayer.nextFailure = QStringLiteral("Cannot open audio file");
    console.clear();
    click(play);
    QCoreApplication::processEvents();
    EXPECT_EQ(play->title(), QStringLiteral("Play"));
    EXPECT_TRUE(console.lines().isEmpty());

    // Deleting asks; Cancel keeps everything.
    click(play);
    click(button("deleteButton"));
    ASSERT_NE(confirmation(), nullptr);
    EXPECT_TRUE(hasSheetFrame(*confirmation()));
    EXPECT_EQ(confirmation()->text(), QStringLiteral("Delete “Q3 Budget Review”?"));
    EXPECT_EQ(confirmation()->textFormat(), Qt::PlainText);
    answer("cancelDeleteButton");
    EXPECT_TRUE(library->recording(budget.id).has_value());
    // stops stays at 1: cancelling leaves the playback running.
    EXPECT_EQ(audioPlayer.stops, 1);

    // Delete from the context menu of the playing recording: the playback ends, the pane leaves.
    list.showContextMenu(budget, list.listView()->visualRect(list.listView()->model()->index(0, 0)).center());
    QMenu* menu = list.contextMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_EQ(menu->actions().size(), 2);
    EXPECT_EQ(menu->actions()[0]->text(), QStringLiteral("Play"));
    EXPECT_EQ(menu->actions()[1]->text(), QStringLiteral("Delete"));
    menu->actions()[1]->trigger();
    menu->close();
    answer("confirmDeleteButton");
    EXPECT_FALSE(library->recording(budget.id).has_value());
    // Deleting the recording that plays stops it, raising stops to 2, and clears the selection.
    EXPECT_EQ(audioPlayer.stops, 2);
    EXPECT_FALSE(list.selectedRecordingID().has_value());
    EXPECT_TRUE(find("noSelectionView")->isVisible());

    // The context menu's Play plays that row; deleting another row keeps the selection.
    clickRow(QStringLiteral("Team Standup"));
    const Recording grocery = byTitle(QStringLiteral("Grocery List"));
    // The point is arbitrary; the menu acts on the recording passed in.
    list.showContextMenu(grocery, QPoint(20, 20));
    list.contextMenu()->actions()[0]->trigger();
    list.contextMenu()->close();
    EXPECT_EQ(audioPlayer.plays.back(), grocery.id);
    // The detail still shows Team Standup, which is not playing, so its button reads Play.
    EXPECT_EQ(play->title(), QStringLiteral("Play"));
    list.showContextMenu(grocery, QPoint(20, 20));
    list.contextMenu()->actions()[1]->trigger();
    list.contextMenu()->close();
    answer("confirmDeleteButton");
    EXPECT_FALSE(library->recording(grocery.id).has_value());
    // Grocery List was playing when deleted, so stops reaches 3 while Team Standup stays selected.
    EXPECT_EQ(audioPlayer.stops, 3);
    EXPECT_EQ(list.selectedRecordingID(), byTitle(QStringLiteral("Team Standup")).id);
    EXPECT_EQ(shownTitle(), QStringLiteral("Team Standup"));
}

TEST_F(RecordingsBrowser, ANewRecordingIsSelectedAndTheDetailShowsOnlyWhatTheListShows)
{
    library->setList(samples());
    MacRecordingsListView& list = open();
    // A real file under the library's documents folder gives saveRecording audio to store.
    const std::filesystem::path audio = library->documentsURL() / "new.m4a";
    std::ofstream(audio) << "audio";
    // The view is showing, so the new save is selected at once and the library's pending
    // latest-saved id is cleared.
    const Recording saved = library->saveRecording({audio, QStringLiteral("Fresh words"), 4, QStringLiteral("Fresh")});
    EXPECT_EQ(list.selectedRecordingID(), saved.id);
    EXPECT_FALSE(library->latestSavedRecordingID().has_value());
    EXPECT_EQ(shownTitle(), QStringLiteral("Fresh"));
    ASSERT_FALSE(list.listView()->selectionModel()->selectedRows().isEmpty());
    EXPECT_EQ(list.listView()->selectionModel()->selectedRows().front().data().toString(), QStringLiteral("Fresh"));

    // A search or a filter that hides the shown recording empties the detail pane.
    list.setSearchText(QStringLiteral("budget"));
    EXPECT_FALSE(list.selectedRecordingID().has_value());
    EXPECT_TRUE(find("noSelectionView")->isVisible());
    clickRow(QStringLiteral("Q3 Budget Review"));
    list.setSearchText(QString());
    // The Meeting filter hides Q3 Budget Review, which empties the selection again.
    list.setSelectedRecordingCategory(RecordingCategory::meeting);
    EXPECT_FALSE(list.selectedRecordingID().has_value());
    clickRow(QStringLiteral("Team Standup"));
    list.setSelectedRecordingCategory(std::nullopt);
    EXPECT_EQ(shownTitle(), QStringLiteral("Team Standup")) << "a recording still listed stays shown";

    // A save made while the pane is away (the record screen's stop) is selected when it comes
    // back, and a filter that would hide it gives way.
    list.setSelectedRecordingCategory(RecordingCategory::meeting);
    // With the view hidden, the save waits in latestSavedRecordingID until the view is shown.
    list.hide();
    const Recording unseen = library->saveRecording({audio, QString(), 4, QStringLiteral("Unseen")});
    EXPECT_EQ(library->latestSavedRecordingID(), unseen.id);
    // On show the view selects the pending save, clears the pending id and drops the Meeting
    // filter that would hide it.
    list.show();
    EXPECT_EQ(list.selectedRecordingID(), unseen.id);
    EXPECT_FALSE(library->latestSavedRecordingID().has_value());
    EXPECT_FALSE(list.selectedRecordingCategory().has_value());
    EXPECT_EQ(shownTitle(), QStringLiteral("Unseen"));
}

TEST_F(RecordingsBrowser, RowsShowTheirMetadataOnTwoOrThreeLinesAndGrowUnderThePointer)
{
    const QList<Recording> list = samples();
    // Rows are built straight from samples, without a view, to test their text layout.
    const RecordingRow board(list[5]);
    EXPECT_EQ(board.recording().category.icon(), QStringLiteral("square.grid.2x2"));
    // The time of day tells apart the recordings of one day.
    const auto at = [](int hour, int minute) { return QLocale().toString(QTime(hour, minute), QLocale::ShortFormat); };
    EXPECT_EQ(board.metadataText(), QStringLiteral("March 8, 2025, ") + at(16, 20) + QStringLiteral(" • 1:15 • All"));
    Recording silent = list[4];
    silent.duration = 0;
    const RecordingRow memo(silent);
    EXPECT_EQ(memo.metadataText(), QStringLiteral("March 9, 2025, ") + at(8, 0) + QStringLiteral(" • 0:00 • Note"));
    // In a narrow row the line ends in an ellipsis instead of a name cut mid-word.
    const QStringList whole = memo.metadataLine(1000);
    EXPECT_EQ(whole.join(QLatin1Char(' ')), memo.metadataText());
    const QFontMetricsF caption(design::Font::captionText());
    // The width fits the first four parts, four 8 px gaps, the text "No…" and one spare pixel, so
    // only the last part, Note, is cut short.
    const double narrow = caption.horizontalAdvance(whole.mid(0, 4).join(QString())) + 4 * 8
        + caption.horizontalAdvance(QStringLiteral("No…")) + 1;
    const QStringList cut = memo.metadataLine(narrow);
    ASSERT_EQ(cut.size(), 5);
    EXPECT_EQ(cut.mid(0, 4), whole.mid(0, 4));
    EXPECT_TRUE(cut.back().endsWith(QChar(0x2026))) << cut.back().toStdString();
    // With no preview the row shows no preview lines at any width and is shorter than the board
    // row.
    EXPECT_FALSE(memo.showsPreview());
    EXPECT_TRUE(memo.previewLines(300).isEmpty());
    EXPECT_LT(memo.height(), board.height());

    Recording wordy = list[0];
    wordy.title = QStringLiteral("A title far too long to stand on one line of a narrow list, however wide the font");
    // Repeating a sentence with a line break 4000 times gives a very long transcript; the preview
    // keeps two lines, with the break folded and an ellipsis at the end.
    wordy.transcription = QString(QStringLiteral("Many words follow here\nand more after a break. ")).repeated(4000);
    const RecordingRow row(wordy);
    EXPECT_TRUE(row.titleLine(200).endsWith(QChar(0x2026)));
    const QStringList preview = row.previewLines(240);
    ASSERT_EQ(preview.size(), 2);
    EXPECT_FALSE(preview[0].contains(QLatin1Char('\n')));
    EXPECT_TRUE(preview[1].endsWith(QChar(0x2026)));
    // A long preview adds no height beyond two lines, so this row matches the board row's height.
    EXPECT_EQ(row.height(), board.height());

    library->setList(list);
    open();
    QListView* listView = view->listView();
    // The delegate tracks which recording is hovered and a scale for each recording id.
    auto* delegate = qobject_cast<RecordingRowDelegate*>(listView->itemDelegate());
    ASSERT_NE(delegate, nullptr);
    const QModelIndex second = listView->model()->index(1, 0);
    QTest::mouseMove(listView->viewport(), listView->visualRect(second).center());
    const QUuid standup = byTitle(QStringLiteral("Team Standup")).id;
    EXPECT_EQ(delegate->hoveredRecording(), standup);
    // After 0.05 s the scale lies between 1.0 and hoverScale, so it grows over time; by 0.25 s it
    // has reached hoverScale.
    clock.advance(0.05);
    EXPECT_GT(delegate->scaleOf(standup), 1.0);
    EXPECT_LT(delegate->scaleOf(standup), RecordingRowDelegate::hoverScale);
    clock.advance(0.2);
    EXPECT_DOUBLE_EQ(delegate->scaleOf(standup), RecordingRowDelegate::hoverScale);
    // Moving to row 0 shrinks Team Standup back to 1.0 and grows Q3 Budget Review to hoverScale.
    QTest::mouseMove(listView->viewport(), listView->visualRect(listView->model()->index(0, 0)).center());
    clock.advance(0.2);
    EXPECT_DOUBLE_EQ(delegate->scaleOf(standup), 1.0);
    EXPECT_DOUBLE_EQ(delegate->scaleOf(byTitle(QStringLiteral("Q3 Budget Review")).id), RecordingRowDelegate::hoverScale);
}
