/*
 * Drives the whole main window in UI tests: each test builds the app over the fixture's fake
 * defaults, recorder, library, clipboard, clocks and hotkey, then acts through buttons, hotkey
 * presses or direct calls and checks widgets, console lines and stored recordings. The local
 * MainWindow fixture marks onboarding as seen, and open() must run before find(), since find()
 * looks inside the window that open() creates. The tests cover the record, stop, transcribe and
 * complete path, the after-recording settings, the hotkey path, the accessibility alert, the
 * dictation pill and the status notices. Widgets are reached by object name, so renaming one in
 * the view breaks the matching lookup here.
 */
#include "app/ui/support/UiTestFixture.hpp"

#include "app/recorder/RecordingError.hpp"
#include "app/ui/shell/MacMainView.hpp"
#include "app/ui/shell/MacRecordView.hpp"
#include "app/ui/shell/Parlino_macOS.hpp"
#include "app/ui/shell/PushToTalkPill.hpp"
#include "app/ui/shell/TranscriptSheet.hpp"
#include "app/ui/StatusNotice.hpp"
#include "app/dictation/SettingsKeys.hpp"
#include "app/ui/design/PNButton.hpp"
#include "app/ui/design/PNGradientText.hpp"
#include "app/ui/design/PNShimmerModifier.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QWindow>
#include <QPushButton>
#include <QShowEvent>
#include <QTest>

#include <fstream>

using namespace parlino;
using namespace uitest;
using Selection = MacMainView::MainViewSelection;

namespace {

// Turns a settings key constant into a QString for the defaults store; the constants are read as
// Latin-1.
QString key(const char* name)
{
    return QString::fromLatin1(name);
}

class MainWindow : public UiTest {
protected:
    // Every test starts with the onboarding flag already set in the shared defaults, before any
    // window exists, so each window is built from that state.
    MainWindow() { defaults->setBool(key(SettingsKeys::hasSeenOnboarding), true); }

    // Builds and shows the window, then returns its main view; tests that change defaults for
    // start-up must do so before calling this.
    MacMainView& open()
    {
        // The lambda defers to the fixture's services() each time the app asks, rather than
        // handing over a fixed reference at construction.
        app = std::make_unique<Parlino_macOS>(*defaults, clock, [this]() -> AppServices& { return services(); });
        app->show();
        // Makes our window the active one, which the hotkey tests rely on to tell their own window
        // from another application.
        QApplication::setActiveWindow(app->window());
        // Lets the show and activation events be handled before the first check.
        QCoreApplication::processEvents();
        // Moves the test clock on so time-driven changes from showing the window have run.
        clock.advance(1.0);
        return *app->mainView();
    }

    // Creates a small real file in the test folder so completion code has an audio path and the
    // test can check whether it was kept or deleted.
    std::filesystem::path audioFile(const std::string& name)
    {
        const std::filesystem::path path = folder / name;
        // The temporary stream is flushed and closed at the end of this statement, so the file is
        // complete when the path is returned.
        std::ofstream(path) << "audio";
        return path;
    }

    // Looks up a named widget anywhere in the window; app must already be set by open().
    template <typename T = QWidget>
    T* find(const char* name)
    {
        return child<T>(*app->window(), name);
    }

    // Owns the window for the test's lifetime; tests reach the main view and widgets through it.
    std::unique_ptr<Parlino_macOS> app;
    // Collects printed lines so tests can compare console.lines() against exact messages; tests
    // clear it before the step they check.
    CapturedStdout console;
};

} // namespace

TEST_F(MainWindow, RecordStopTranscribeSaveAndLandInRecordings)
{
    // Set before open() so the window is built with saving on, a Work category and a pending title
    // containing markup.
    defaults->setBool(key(SettingsKeys::saveToRecordings), true);
    defaults->setString(key(SettingsKeys::selectedRecordingCategory), QStringLiteral("Work"));
    defaults->setString(key(SettingsKeys::recordingTitle), QStringLiteral("Roadmap <b>review</b>"));
    MacMainView& main = open();
    EXPECT_EQ(main.selectedView(), Selection::record);
    // Opening the window loads and syncs the library once each.
    EXPECT_EQ(library->loadCalls, 1);
    EXPECT_EQ(library->syncCalls, 1);

    click(find("startRecordingButton"));
    click(find("startRecordingButton")); // a second click while the first start runs
    // Starting is asynchronous, so the test waits for the recorder instead of checking right after
    // the clicks.
    ASSERT_TRUE(waitFor([&] { return recorder->isRecording(); }));
    // Only one start reached the recorder despite the double click.
    EXPECT_EQ(recorder->startCalls, 1);
    auto* record = find<MacRecordView>("recordView");
    EXPECT_EQ(record->currentScreen(), MacRecordView::Screen::inProgress);
    EXPECT_TRUE(find("listeningText")->isVisible());
    EXPECT_FALSE(find("liveTranscript")->isVisible());
    EXPECT_EQ(find<design::PNGradientText>("recordingTimer")->text(), QStringLiteral("00:00"));
    // 65.9 s shows as 01:05: 65 whole seconds are 1 minute 5 seconds, and the fraction is dropped
    // rather than rounded up.
    recorder->setRecordingDuration(65.9);
    EXPECT_EQ(find<design::PNGradientText>("recordingTimer")->text(), QStringLiteral("01:05"));

    // The transcript holds tags and an ampersand to prove the live label shows them literally.
    recorder->setTranscription(QStringLiteral("Ship the <i>beta</i> on Friday & tell sales"));
    EXPECT_TRUE(find("liveTranscript")->isVisible());
    EXPECT_FALSE(find("listeningText")->isVisible());
    auto* live = find<QLabel>("liveTranscriptText");
    // Plain text format keeps the tags from being rendered as markup.
    EXPECT_EQ(live->textFormat(), Qt::PlainText);
    EXPECT_EQ(live->text(), QStringLiteral("Ship the <i>beta</i> on Friday & tell sales"));
    // An empty transcription swaps the live text back for the listening text.
    recorder->setTranscription(QString());
    EXPECT_TRUE(find("listeningText")->isVisible());

    click(find("stopRecordingButton"));
    EXPECT_EQ(recorder->stopCalls, 1);
    // The status string carries angle brackets so the label is shown to keep them verbatim.
    recorder->publishPreprocessing(QStringLiteral("Normalising <volume>"));
    EXPECT_EQ(record->currentScreen(), MacRecordView::Screen::preprocessing);
    EXPECT_EQ(find<QLabel>("preprocessingStatus")->text(), QStringLiteral("Normalising <volume>"));
    // 0.37 is shown as 37%.
    recorder->publishTranscribing(0.37, QStringLiteral("~3s remaining"));
    EXPECT_EQ(record->currentScreen(), MacRecordView::Screen::transcribing);
    EXPECT_EQ(find<design::PNGradientText>("transcribingPercent")->text(), QStringLiteral("37%"));
    EXPECT_TRUE(find("transcriptionETA")->isVisible());
    EXPECT_EQ(find<QLabel>("transcriptionETA")->text(), QStringLiteral("~3s remaining"));
    // 0.999 shows 99%, not 100%, so the percentage is truncated; an empty ETA hides its label.
    recorder->publishTranscribing(0.999, QString());
    EXPECT_EQ(find<design::PNGradientText>("transcribingPercent")->text(), QStringLiteral("99%"));
    EXPECT_FALSE(find("transcriptionETA")->isVisible());

    // The file must exist so the later check proves it was kept rather than never written.
    const std::filesystem::path audio = audioFile("2025-03-02_0915_Ship the beta.m4a");
    // Cleared so only the completion's console lines are compared.
    console.clear();
    recorder->finishStop(RecordingResult{audio, QStringLiteral("Ship the beta on Friday"), 65.9,
        QStringLiteral("Ship the beta")});

    // With default settings the finished transcription lands on the clipboard.
    EXPECT_EQ(clipboard.text(), QStringLiteral("Ship the beta on Friday"));
    ASSERT_EQ(library->recordings().size(), 1);
    const Recording saved = library->recordings().front();
    // The pending title is stored as typed, tags included.
    EXPECT_EQ(saved.title, QStringLiteral("Roadmap <b>review</b>"));
    EXPECT_EQ(saved.category, RecordingCategory::work);
    // The title key stays in the defaults but is emptied, and the field is cleared: a title is
    // used by one saved recording.
    EXPECT_TRUE(defaults->contains(key(SettingsKeys::recordingTitle)));
    EXPECT_EQ(defaults->stringValue(key(SettingsKeys::recordingTitle)), QString());
    EXPECT_TRUE(find<QLineEdit>("recordingTitleField")->text().isEmpty());
    EXPECT_TRUE(std::filesystem::exists(audio));
    // The completion logs its steps in this order: clipboard, save, then the audio note.
    EXPECT_EQ(console.lines(), (QStringList{
        QStringLiteral("📋 Transcription copied to clipboard"),
        QStringLiteral("✅ Recording saved (category: Work)"),
        QStringLiteral("📝 Saved text-only (audio kept for recording entry)"),
    }));
    // After a save the view switches to the recordings list, the auto-start request is cleared and
    // the record screen is back to ready.
    EXPECT_EQ(main.selectedView(), Selection::recordings);
    EXPECT_FALSE(main.shouldAutoStartRecording());
    EXPECT_EQ(record->currentScreen(), MacRecordView::Screen::ready);

    // The stop finished once: a late second stop click does not reach the completion again.
    EXPECT_EQ(library->saveCalls, 1);
}

// With the first-launch settings (copied, not saved) the transcript stays on the record screen
// after the stop's notice has gone, until the user closes it or records again; a saved recording
// is shown in the list instead.
TEST_F(MainWindow, ATranscriptThatGoesToNoListStaysReadableUntilTheUserMovesOn)
{
    // Uses the first-launch settings: no save to Recordings.
    MacMainView& main = open();
    // Runs a full start, stop and finish with a 4 s take and no title, then moves the clock past
    // transitions.
    const auto record = [&](const QString& transcript) {
        click(find("startRecordingButton"));
        EXPECT_TRUE(waitFor([&] { return recorder->isRecording(); }));
        click(find("stopRecordingButton"));
        recorder->finishStop(RecordingResult{audioFile("take.m4a"), transcript, 4, std::nullopt});
        clock.advance(1.5);
    };
    // The last-transcript card is hidden before any recording.
    auto* card = find("lastTranscript");
    EXPECT_FALSE(card->isVisible());

    const QString first = QStringLiteral("Call the bank at nine about the <b>mortgage</b> & the car loan.");
    record(first);
    EXPECT_EQ(main.selectedView(), Selection::record);
    EXPECT_EQ(StatusNotice::of(main)->message(), QStringLiteral("Transcript copied to clipboard"));
    // Advances well past a notice's lifetime so the card is checked once the notice has gone.
    timer.advance(StatusNotice::shownFor * 5);
    clock.advance(1.0);
    EXPECT_EQ(StatusNotice::of(main)->message(), QString());
    EXPECT_TRUE(card->isVisible());
    EXPECT_EQ(find<QLabel>("lastTranscriptText")->text(), first);
    // The card shows the transcript as plain text, so the tags in it stay literal.
    EXPECT_EQ(find<QLabel>("lastTranscriptText")->textFormat(), Qt::PlainText);
    // Still there after a look at another screen.
    main.setSelectedView(Selection::settings);
    // Coming back from Settings keeps the card.
    main.setSelectedView(Selection::record);
    EXPECT_TRUE(card->isVisible());
    // The clipboard is changed first so the copy button is seen to write the transcript again.
    clipboard.contents = QStringLiteral("something else");
    click(find("copyLastTranscriptButton"));
    EXPECT_EQ(clipboard.text(), first);
    EXPECT_EQ(StatusNotice::of(main)->message(), QStringLiteral("Transcript copied to clipboard"));
    // Dismissing hides the card.
    click(find("dismissLastTranscriptButton"));
    EXPECT_FALSE(card->isVisible());

    // A new recording is moving on: the old transcript goes as it starts.
    record(QStringLiteral("Second thought"));
    // A finished take replaces the card's text with the newest transcript.
    EXPECT_EQ(find<QLabel>("lastTranscriptText")->text(), QStringLiteral("Second thought"));
    // Starting another recording hides the card before its stop.
    click(find("startRecordingButton"));
    ASSERT_TRUE(waitFor([&] { return recorder->isRecording(); }));
    EXPECT_FALSE(card->isVisible());
    click(find("stopRecordingButton"));
    // Turned on after the stop but before it finishes, so the completion reads the setting when it
    // runs.
    defaults->setBool(key(SettingsKeys::saveToRecordings), true);
    recorder->finishStop(RecordingResult{audioFile("kept.m4a"), QStringLiteral("Kept one"), 2, std::nullopt});
    // A saved result goes to the list, and the card stays hidden on the record screen afterwards.
    EXPECT_EQ(main.selectedView(), Selection::recordings);
    main.setSelectedView(Selection::record);
    EXPECT_FALSE(card->isVisible());
}

TEST_F(MainWindow, CompletionFollowsTheAfterRecordingSettings)
{
    MacMainView& main = open();
    // One row per combination of after-recording settings, with everything the completion is
    // expected to print and leave behind.
    struct Case {
        const char* name;
        bool copy, save, keepAudio;
        const char* category;
        bool withAudio;
        const char* transcript;
        // Passed to the library's next save; every row here leaves it empty.
        std::optional<std::string> saveError;
        // Console lines expected in order.
        QStringList lines;
        // Checked only when the row has an audio file.
        bool audioRemains;
        QString clipboardAfter;
        // What the window says afterwards; none: the transcript stays on screen in a sheet.
        std::optional<QString> notice;
    };
    // Traced examples: "save fails" has save on but no audio file, so a save is attempted, logs
    // invalidAudioFile, and nothing counts as saved; "Nonsense" and "All" are not stored as given
    // but as Personal.
    const std::vector<Case> cases = {
        {"text only", true, false, false, "Personal", true, "hello", std::nullopt,
            {"📋 Transcription copied to clipboard", "🗑️ Audio file deleted (text-only mode)"}, false, "hello",
            QStringLiteral("Transcript copied to clipboard")},
        {"keep audio, no save", false, false, true, "Personal", true, "hello", std::nullopt, {}, true, "before",
            std::nullopt},
        {"no file to delete", true, false, false, "Personal", false, "", std::nullopt,
            {"🗑️ Audio file deleted (text-only mode)"}, false, "before", QStringLiteral("No speech was recognised")},
        {"save fails", true, true, false, "Idea", false, "", std::nullopt,
            {"❌ Save failed: invalidAudioFile", "📝 Saved text-only (audio kept for recording entry)"}, false,
            "before", QStringLiteral("The recording could not be saved: invalidAudioFile")},
        {"save with audio kept", false, true, true, "Nonsense", true, "remember milk", std::nullopt,
            {"✅ Recording saved (category: Personal)"}, true, "before", QStringLiteral("Transcript saved to Recordings")},
        {"stored All", true, true, true, "All", true, "x", std::nullopt,
            {"📋 Transcription copied to clipboard", "✅ Recording saved (category: Personal)"}, true, "x",
            QStringLiteral("Transcript copied to clipboard and saved to Recordings")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        defaults->setBool(key(SettingsKeys::copyToClipboardAfterRecording), c.copy);
        defaults->setBool(key(SettingsKeys::saveToRecordings), c.save);
        defaults->setBool(key(SettingsKeys::saveAudioFile), c.keepAudio);
        defaults->setString(key(SettingsKeys::selectedRecordingCategory), QString::fromUtf8(c.category));
        // Each row starts with a pending title and a known clipboard so consumption and copying
        // can be seen.
        defaults->setString(key(SettingsKeys::recordingTitle), QStringLiteral("Pending"));
        clipboard.contents = QStringLiteral("before");
        library->nextSaveError = c.saveError;
        // Saves are counted as a difference because the library persists across rows.
        const int savesBefore = library->saveCalls;
        RecordingResult result;
        std::filesystem::path audio;
        // Rows without audio leave audioURL unset.
        if (c.withAudio) {
            audio = audioFile(std::string(c.name) + ".m4a");
            result.audioURL = audio;
        }
        result.transcription = QString::fromUtf8(c.transcript);
        // Starts from Settings so the test sees whether the completion moves the view.
        main.setSelectedView(Selection::settings);
        console.clear();

        // Calls the completion directly, bypassing the recorder's stop.
        main.handleRecordingComplete(result);

        QStringList expected;
        for (const QString& line : c.lines) {
            expected << line;
        }
        EXPECT_EQ(console.lines(), expected);
        EXPECT_EQ(clipboard.text(), c.clipboardAfter);
        if (c.withAudio) {
            EXPECT_EQ(std::filesystem::exists(audio), c.audioRemains);
        }
        // A save is attempted whenever saving is on, even with no audio file.
        EXPECT_EQ(library->saveCalls - savesBefore, c.save ? 1 : 0);
        // Counted as saved only with both saving on and an audio file.
        const bool saved = c.save && c.withAudio;
        // The pending title is used up only by a save that went through.
        EXPECT_EQ(defaults->stringValue(key(SettingsKeys::recordingTitle)), saved ? QString() : QStringLiteral("Pending"));
        if (saved) {
            EXPECT_EQ(library->recordings().front().title, QStringLiteral("Pending"));
            EXPECT_EQ(library->recordings().front().category, RecordingCategory::personal);
        }
        // A saved recording is shown in the list; anything else is where it was made.
        EXPECT_EQ(main.selectedView(), saved ? Selection::recordings : Selection::record);
        // The transcript sheet appears only when no notice is expected.
        auto* sheet = app->window()->findChild<TranscriptSheet*>();
        if (c.notice) {
            ASSERT_TRUE(StatusNotice::of(main));
            EXPECT_EQ(StatusNotice::of(main)->message(), *c.notice);
            EXPECT_FALSE(sheet);
        } else {
            // Nothing would keep the text: it stays on screen until copied.
            ASSERT_TRUE(sheet);
            EXPECT_EQ(sheet->transcript(), QString::fromUtf8(c.transcript));
            // Copying from the sheet puts the transcript on the clipboard, raises the copied
            // notice and closes the sheet.
            click(child<QPushButton>(*sheet, "copyTranscriptButton"));
            EXPECT_EQ(clipboard.text(), QString::fromUtf8(c.transcript));
            EXPECT_EQ(StatusNotice::of(main)->message(), QStringLiteral("Transcript copied to clipboard"));
            // Lets the sheet's closing be processed before checking it is gone.
            QCoreApplication::processEvents();
            EXPECT_FALSE(app->window()->findChild<TranscriptSheet*>());
            // Restored for the next row, whose expectations start from "before".
            clipboard.contents = QStringLiteral("before");
        }
        // The notice goes by itself.
        timer.advance(StatusNotice::shownFor);
        EXPECT_EQ(StatusNotice::of(main)->message(), QString());
    }

    // Not transcribed (no model, an engine failure) or not wholly written: kept and listed under
    // the text-only settings too.
    defaults->setBool(key(SettingsKeys::saveToRecordings), false);
    defaults->setBool(key(SettingsKeys::saveAudioFile), false);
    defaults->setString(key(SettingsKeys::selectedRecordingCategory), QStringLiteral("Personal"));
    for (const bool writeFailed : {false, true}) {
        SCOPED_TRACE(writeFailed ? "write failed" : "no transcript");
        // No model yet for the first; the second had one and still could not finish.
        recorder->setAurisReady(writeFailed);
        RecordingResult result;
        const auto audio = audioFile(writeFailed ? "cut.m4a" : "pending.m4a");
        result.audioURL = audio;
        // A pending transcript makes the completion keep the file and save an entry even though
        // saving is off.
        result.transcriptPending = true;
        if (writeFailed) {
            // A write failure is set only on the second pass, together with a ready model.
            result.writeFailure = QStringLiteral("No space left on device");
        }
        const int savesBefore = library->saveCalls;
        console.clear();
        main.handleRecordingComplete(result);
        // The first line names the kept file by its file name only.
        EXPECT_EQ(console.lines(), (QStringList {
            QStringLiteral("💾 Keeping the recording without a transcript: ") + QString::fromStdString(audio.filename().string()),
            QStringLiteral("✅ Recording saved (category: Personal)")}));
        EXPECT_TRUE(std::filesystem::exists(audio));
        EXPECT_EQ(library->saveCalls - savesBefore, 1);
        // The saved entry has an empty transcription.
        EXPECT_EQ(library->recordings().front().transcription, QString());
        EXPECT_EQ(StatusNotice::of(main)->message(),
            (writeFailed ? QStringLiteral("Saved without transcript. ")
                         : QStringLiteral("No speech model is ready yet: saved without transcript. "))
                + QStringLiteral("Use 'ReTranscribe' button later to add transcription"));
    }
}

TEST_F(MainWindow, TheCategoryGoesToTheRecordingJustSavedEvenWhenAnotherLandsFirst)
{
    MacMainView& main = open();
    defaults->setBool(key(SettingsKeys::saveToRecordings), true);
    defaults->setBool(key(SettingsKeys::saveAudioFile), true);
    defaults->setString(key(SettingsKeys::selectedRecordingCategory), QStringLiteral("Meeting"));
    defaults->setString(key(SettingsKeys::recordingTitle), QStringLiteral("Weekly sync"));
    // A recording that the fake library inserts during the next save, ahead of ours.
    Recording synced;
    synced.id = QUuid::createUuid();
    synced.title = QStringLiteral("From the other computer");
    synced.category = RecordingCategory::idea;
    library->arrivesWithNextSave = synced;

    main.handleRecordingComplete(RecordingResult{audioFile("a.m4a"), QStringLiteral("notes"), 3, std::nullopt});

    // Ours sits second, so applying the category to the front entry would tag the synced one
    // instead.
    ASSERT_EQ(library->recordings().size(), 2);
    const Recording& front = library->recordings()[0];
    const Recording& ours = library->recordings()[1];
    EXPECT_EQ(front.id, synced.id);
    EXPECT_EQ(front.category, RecordingCategory::idea);
    EXPECT_EQ(front.title, QStringLiteral("From the other computer"));
    // The category and title go to the entry just saved; the synced one keeps its own.
    EXPECT_EQ(ours.category, RecordingCategory::meeting);
    EXPECT_EQ(ours.title, QStringLiteral("Weekly sync"));
}

TEST_F(MainWindow, HotkeyStartsOnTheShownRecordScreenAndItsStopSavesCopiesAndPastesElsewhere)
{
    MacMainView& main = open();
    // The Record screen is already on display: the press alone must start the recording.
    hotkey.press();
    // The press plays the start sound once.
    EXPECT_EQ(dictationHelper.sounds, std::vector<FeedbackSound>{FeedbackSound::start});
    EXPECT_EQ(main.selectedView(), Selection::record);
    ASSERT_TRUE(waitFor([&] { return recorder->isRecording(); }));
    // The auto-start request is cleared once the recording has started.
    EXPECT_TRUE(waitFor([&] { return !main.shouldAutoStartRecording(); }));
    EXPECT_EQ(recorder->startCalls, 1);

    // The user went to another application to dictate into it.
    QApplication::setActiveWindow(nullptr);
    ASSERT_TRUE(waitFor([] { return QApplication::activeWindow() == nullptr; }));
    console.clear();
    hotkey.press();
    hotkey.press(); // pressed again before the first stop has finished
    // Two presses during one stop reach the recorder's stop only once.
    EXPECT_EQ(recorder->stopCalls, 1);
    // No audio file: the save fails with invalidAudioFile, but the transcript is still pasted and
    // copied.
    recorder->finishStop(RecordingResult{std::nullopt, QStringLiteral("Dear team"), 2, std::nullopt});
    EXPECT_EQ(dictationHelper.sounds.back(), FeedbackSound::stop);
    EXPECT_EQ(dictationHelper.pastes, std::vector<QString>{QStringLiteral("Dear team")});
    EXPECT_EQ(clipboard.text(), QStringLiteral("Dear team"));
    EXPECT_EQ(console.lines(), (QStringList{
        QStringLiteral("❌ Save failed: invalidAudioFile"),
        QStringLiteral("📋 Transcription copied to clipboard (hotkey)"),
    }));
    // Nothing was saved, so the view stays on Record.
    EXPECT_EQ(main.selectedView(), Selection::record);

    // With our own window in front the transcript is copied, never typed into our own fields.
    // The category and pending title the record screen shows go to the recording, as on the
    // in-window road, and the title is used up.
    defaults->setString(key(SettingsKeys::selectedRecordingCategory), QStringLiteral("Meeting"));
    defaults->setString(key(SettingsKeys::recordingTitle), QStringLiteral("Standup"));
    // Marks the recorder as recording directly so the next press acts as a stop.
    recorder->setIsRecording(true);
    QApplication::setActiveWindow(app->window());
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == app->window(); }));
    hotkey.press();
    recorder->finishStop(RecordingResult{audioFile("b.m4a"), QStringLiteral("Second"), 1, std::nullopt});
    // With our window active nothing new is pasted; the count stays at one from before.
    EXPECT_EQ(dictationHelper.pastes.size(), 1u);
    EXPECT_EQ(clipboard.text(), QStringLiteral("Second"));
    ASSERT_EQ(library->recordings().size(), 1u); // the hotkey road always saves
    EXPECT_EQ(library->recordings().front().category, RecordingCategory::meeting);
    EXPECT_EQ(library->recordings().front().title, QStringLiteral("Standup"));
    // The hotkey save uses up the pending title as the in-window one does.
    EXPECT_EQ(defaults->stringValue(key(SettingsKeys::recordingTitle)), QString());

    // Copying turned off: our own window in front still leaves the transcript on the clipboard.
    defaults->setBool(key(SettingsKeys::copyToClipboardAfterRecording), false);
    recorder->setIsRecording(true);
    console.clear();
    hotkey.press();
    recorder->finishStop(RecordingResult{audioFile("c.m4a"), QStringLiteral("Third"), 1, std::nullopt});
    EXPECT_EQ(dictationHelper.pastes.size(), 1u);
    // Even with copying off, the transcript reaches the clipboard when our window is in front, and
    // only the saved line is printed.
    EXPECT_EQ(clipboard.text(), QStringLiteral("Third"));
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("✅ Recording saved to computer")});

    // Pressed while transcribing: nothing at all.
    recorder->setIsTranscribing(true);
    // The sound count before the press, to show the press plays nothing.
    const std::size_t sounds = dictationHelper.sounds.size();
    hotkey.press();
    EXPECT_EQ(dictationHelper.sounds.size(), sounds);
    // Still the single start from the beginning of the test.
    EXPECT_EQ(recorder->startCalls, 1);
}

TEST_F(MainWindow, HotkeyFromAnotherDestinationBringsBackTheRecordScreenAndStarts)
{
    MacMainView& main = open();
    // Hides the window while another destination is selected.
    main.setSelectedView(Selection::recordings);
    app->window()->hide();
    hotkey.press();
    // The press shows the window again, selects Record and starts a recording.
    EXPECT_TRUE(app->window()->isVisible());
    EXPECT_EQ(main.selectedView(), Selection::record);
    ASSERT_TRUE(waitFor([&] { return recorder->isRecording(); }));
    // The auto-start request is consumed by that start.
    EXPECT_FALSE(main.shouldAutoStartRecording());
}

TEST_F(MainWindow, OneAppearanceRunsTheStartUpStepOnceAndAsksForPermissionWhenNeeded)
{
    // A Caps Lock trigger plus missing permission is what raises the alert on opening.
    globeDictation.setCapsLockTriggerEnabled(true);
    globeDictation.setNeedsAccessibilityPermission(true);
    MacMainView& main = open();
    // The start-up step ran once for this appearance.
    EXPECT_EQ(library->loadCalls, 1);
    auto* alert = app->window()->findChild<QMessageBox*>(QStringLiteral("accessibilityAlert"));
    ASSERT_NE(alert, nullptr);
    // A dialog of the main window, which the desktop keeps above it.
    EXPECT_EQ(alert->parentWidget(), app->window());
    EXPECT_EQ(alert->windowHandle()->transientParent(), app->window()->windowHandle());
    EXPECT_EQ(alert->text(), QStringLiteral("Enable Push-to-Talk Dictation?"));
    // Checks only the informative text's line count.
    EXPECT_EQ(alert->informativeText().split(QLatin1Char('\n')).size(), 19);
    EXPECT_EQ(alert->textFormat(), Qt::PlainText);
    auto* allow = alert->findChild<QPushButton*>(QStringLiteral("allowAccessibilityButton"));
    ASSERT_NE(allow, nullptr);
    // The doubled ampersand is Qt's escape for one literal ampersand in a button label.
    EXPECT_EQ(allow->text(), QStringLiteral("Allow && Open Settings"));
    saveScreenshot(*alert, QStringLiteral("accessibility-alert"));
    click(allow);
    // Allow asks for permission once and closes the alert.
    EXPECT_EQ(globeDictation.permissionRequests, 1);
    EXPECT_TRUE(waitFor([&] { return !main.showAccessibilityAlert(); }));

    // Another show event of the same appearance (a window restored) runs nothing again.
    QShowEvent again;
    QCoreApplication::sendEvent(&main, &again);
    EXPECT_EQ(library->loadCalls, 1);
    EXPECT_FALSE(main.showAccessibilityAlert());

    // The permission lost again raises the alert; dictation working again closes it.
    globeDictation.setNeedsAccessibilityPermission(false);
    // Permission becoming available leaves the alert closed; losing it again raises it.
    EXPECT_FALSE(main.showAccessibilityAlert());
    globeDictation.setNeedsAccessibilityPermission(true);
    ASSERT_TRUE(main.showAccessibilityAlert());
    globeDictation.setNeedsAccessibilityPermission(false);
    EXPECT_TRUE(waitFor([&] { return !main.showAccessibilityAlert(); }));
    // Closing because dictation works again asks for nothing.
    EXPECT_EQ(globeDictation.permissionRequests, 1);
    // "Not Now" only closes it.
    globeDictation.setNeedsAccessibilityPermission(true);
    ASSERT_TRUE(main.showAccessibilityAlert());
    // Not Now closes without a permission request.
    click(app->window()->findChild<QPushButton*>(QStringLiteral("notNowButton")));
    EXPECT_TRUE(waitFor([&] { return !main.showAccessibilityAlert(); }));
    EXPECT_EQ(globeDictation.permissionRequests, 1);
    // Found missing again (a retry, a trigger switched) is no change: "Not Now" holds.
    globeDictation.setNeedsAccessibilityPermission(true, QStringLiteral("the X server has no RECORD extension"));
    EXPECT_FALSE(main.showAccessibilityAlert());

    // A new appearance (the window closed and shown again) runs the step again.
    app->window()->hide();
    app->window()->show();
    EXPECT_EQ(library->loadCalls, 2);
    EXPECT_TRUE(main.showAccessibilityAlert());
}

TEST_F(MainWindow, NoTriggerNoAlertAndThePillFollowsDictation)
{
    // Without an enabled trigger, missing permission never raises the alert.
    globeDictation.setNeedsAccessibilityPermission(true);
    MacMainView& main = open();
    EXPECT_FALSE(main.showAccessibilityAlert());
    globeDictation.setNeedsAccessibilityPermission(false);
    globeDictation.setNeedsAccessibilityPermission(true);
    EXPECT_FALSE(main.showAccessibilityAlert());

    // The pill follows dictation activity, shown while active and hidden after.
    auto* pill = find<PushToTalkPill>("pushToTalkPill");
    EXPECT_FALSE(pill->isVisible());
    globeDictation.setIsActive(true);
    // Clock advances let the pill's appearance and fade finish before checking.
    clock.advance(1.0);
    EXPECT_TRUE(pill->isVisible());
    // Presence near 1 means the pill has fully appeared.
    EXPECT_NEAR(pill->presence(), 1, 0.01);
    saveScreenshot(*app->window(), QStringLiteral("push-to-talk"));
    globeDictation.setIsActive(false);
    clock.advance(1.5);
    EXPECT_FALSE(pill->isVisible());
}

// A dictation's paste that did not go through is told at the bottom of the window, where the user
// finds it on coming back, for as long as a notice stays.
TEST_F(MainWindow, AFailedPasteIsToldAtTheBottomOfTheWindow)
{
    MacMainView& main = open();
    const QString message = QStringLiteral("Not pasted: the window you dictated into did not come back to the front. "
                                           "The text is on the clipboard.");
    // The helper's failure signal alone must raise a problem-kind notice with its message.
    emit dictationHelper.pasteFailed(message);
    ASSERT_TRUE(StatusNotice::of(main));
    EXPECT_EQ(StatusNotice::of(main)->message(), message);
    EXPECT_EQ(StatusNotice::of(main)->kind(), StatusNotice::Kind::problem);
    saveScreenshot(*app->window(), QStringLiteral("paste-failed"));
    // The notice clears after one lifetime.
    timer.advance(StatusNotice::shownFor);
    EXPECT_EQ(StatusNotice::of(main)->message(), QString());
}

TEST_F(MainWindow, RecordScreenPicksItsScreenAndReportsStartAndWriteFailures)
{
    open();
    auto* record = find<MacRecordView>("recordView");
    // Preprocessing takes priority over transcribing.
    recorder->setIsPreprocessing(true);
    recorder->setIsTranscribing(true);
    EXPECT_EQ(record->currentScreen(), MacRecordView::Screen::preprocessing);
    // Recording takes priority over both.
    recorder->setIsRecording(true);
    EXPECT_EQ(record->currentScreen(), MacRecordView::Screen::inProgress);
    recorder->setIsRecording(false);
    recorder->setIsPreprocessing(false);
    // With only transcribing left, that screen shows; with nothing, ready.
    EXPECT_EQ(record->currentScreen(), MacRecordView::Screen::transcribing);
    recorder->setIsTranscribing(false);
    EXPECT_EQ(record->currentScreen(), MacRecordView::Screen::ready);

    // The recorder's next start throws a microphone error.
    recorder->nextStartError = std::make_exception_ptr(RecordingError(RecordingError::microphoneAccessDenied));
    console.clear();
    click(find("startRecordingButton"));
    // Waits because the start runs asynchronously and reports its failure later.
    ASSERT_TRUE(waitFor([&] { return !console.lines().isEmpty(); }));
    EXPECT_EQ(console.lines(),
        QStringList{QStringLiteral("Failed to start recording: Microphone access denied. Enable in Settings.")});
    // A failed start leaves the ready screen and raises the problem alert with the error's text.
    EXPECT_EQ(record->currentScreen(), MacRecordView::Screen::ready);
    auto* alert = find<QMessageBox>("recordingProblemAlert");
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), QStringLiteral("Recording could not start: Microphone access denied. Enable in Settings."));
    alert->close();

    // The disk fills mid-recording: the recording ends with the recorder's message on screen, and
    // what reached the disk is kept although only text is kept otherwise.
    const QString full = QStringLiteral("Recording stopped: the audio could not be written (No space left on device). "
                                        "What was recorded until then is kept in recording_cut.m4a.");
    recorder->setIsRecording(true);
    // An interruption during recording requests a stop and shows the recorder's message in the
    // same alert.
    emit recorder->recordingInterrupted(full);
    ASSERT_TRUE(recorder->hasPendingStop());
    alert = find<QMessageBox>("recordingProblemAlert");
    ASSERT_TRUE(alert);
    EXPECT_TRUE(alert->isVisible());
    EXPECT_EQ(alert->text(), full);
    // The cut take has audio, a write failure and a pending transcript.
    RecordingResult cut;
    cut.audioURL = audioFile("recording_cut.m4a");
    cut.writeFailure = QStringLiteral("No space left on device");
    cut.transcriptPending = true;
    const int saves = library->saveCalls;
    recorder->finishStop(cut);
    // It is saved and its file kept under the default settings.
    EXPECT_EQ(library->saveCalls, saves + 1);
    EXPECT_TRUE(std::filesystem::exists(*cut.audioURL));
    alert->close();

    // Asked to auto-start while a transcription runs: nothing starts and the request waits.
    recorder->setIsTranscribing(true);
    const int starts = recorder->startCalls;
    hotkey.press(); // ignored while transcribing
    // Neither the hotkey nor an explicit auto-start check starts while transcribing.
    record->checkAutoStart();
    EXPECT_EQ(recorder->startCalls, starts);
}

TEST_F(MainWindow, ModelDownloadShowsItsProgressAndCancels)
{
    open();
    EXPECT_FALSE(find("modelDownloadSection")->isVisible());
    // The download section appears while initialising and shows progress as a whole percentage,
    // 0.1 as 10%.
    recorder->setIsInitializingAuris(true);
    recorder->setAurisInitProgress(0.1);
    EXPECT_TRUE(find("modelDownloadSection")->isVisible());
    EXPECT_EQ(find<design::PNGradientText>("modelDownloadPercent")->text(), QStringLiteral("10%"));
    recorder->setAurisInitProgress(0.9);
    EXPECT_EQ(find<design::PNGradientText>("modelDownloadPercent")->text(), QStringLiteral("90%"));
    // Cancel reaches the recorder once and hides the section.
    click(find("cancelDownloadButton"));
    EXPECT_EQ(recorder->cancelCalls, 1);
    EXPECT_FALSE(find("modelDownloadSection")->isVisible());
}

TEST_F(MainWindow, TheMicrophoneEmblemStartsARecordingAndThePulsingOneStopsIt)
{
    MacMainView& main = open();
    auto* emblem = find("heroIcon");
    // The pointing-hand cursor marks the emblem as clickable.
    EXPECT_EQ(emblem->cursor().shape(), Qt::PointingHandCursor);
    click(emblem);
    ASSERT_TRUE(waitFor([&] { return recorder->isRecording(); }));
    EXPECT_EQ(recorder->startCalls, 1);
    // The pulsing emblem shown while recording stops it.
    click(find("recordingPulse"));
    EXPECT_EQ(recorder->stopCalls, 1);
    // A press that leaves the emblem before its release is no click.
    recorder->finishStop(RecordingResult {audioFile("a.m4a"), QStringLiteral("hi"), 1, std::nullopt});
    ASSERT_TRUE(waitFor([&] { return !recorder->isRecording(); }));
    // Back on the ready record screen so the emblem is shown again before pressing it.
    main.setSelectedView(Selection::record);
    QCoreApplication::processEvents();
    QTest::mousePress(emblem, Qt::LeftButton, {}, emblem->rect().center());
    // Released at (-5, -5), outside the emblem's rectangle, so no start follows.
    QTest::mouseRelease(emblem, Qt::LeftButton, {}, QPoint(-5, -5));
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->startCalls, 1);
}
