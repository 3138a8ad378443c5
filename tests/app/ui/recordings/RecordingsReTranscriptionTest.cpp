/*
 * Tests the recordings pane against a real RecordingsManager kept in a temporary folder:
 * re-transcription that waits on the speech engine, deletion after confirmation, and edits the
 * disk refuses. RealLibraryBrowser builds the library first, wires it into the services the pane
 * uses, saves each recording as audio plus a JSON sidecar through the library, and only then opens
 * the pane. Tests move time with the fixture's clock and timer and steer the engine through the
 * fixture's recorder. They read results back from the library, from the sidecar on disk and from
 * the captured console lines.
 */
#include "app/ui/RecordingsFixture.hpp"

#include "app/library/RecordingsManager.hpp"
#include "app/recorder/RecordingCoding.hpp"
#include "app/recorder/RecordingError.hpp"
#include "app/ui/StatusNotice.hpp"
#include "platform/system/AtomicFileWriter.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>

using namespace parlino;
using namespace uitest;

namespace {

// One second, so the fake timer can be stepped in whole seconds and a test can count the waits a
// run makes.
constexpr std::chrono::seconds second{1};

// The pane over the real library in a temporary folder, with titles made from the first word.
class RealLibraryBrowser : public RecordingsTest {
protected:
    // realLibrary is declared before realServices, so it is built first; servicesWith takes the
    // library by reference and would otherwise see an empty pointer.
    RealLibraryBrowser()
        : realLibrary(std::make_unique<RecordingsManager>(folder / "Library"))
        , realServices(servicesWith(*realLibrary))
    {
        // Titles come from the first space-separated word, so they are predictable: "travel plans
        // for May" gives section(' ', 0, 0) = "travel" and the title "About travel".
        realLibrary->setTitleGenerator(
            [](const QString& transcript) { return QStringLiteral("About ") + transcript.section(' ', 0, 0); });
    }

    // The view belongs to the base fixture, and members of this class are destroyed before the
    // base's. Resetting it here ends the pane before the library and services it shows are gone.
    ~RealLibraryBrowser() override { view.reset(); }

    // Opens the pane at 1100 by 720 after the recordings are saved, so it lists all of them on
    // first show.
    MacRecordingsListView& openReal()
    {
        // The recordings were there before the pane: none of them is the one just saved.
        realLibrary->clearLatestSavedRecordingID();
        view = std::make_unique<MacRecordingsListView>(realServices);
        showAt(*view, {1100, 720});
        clock.advance(1.0);
        return *view;
    }

    // Writes a small audio file into the library's documents folder and saves it through the
    // library. The returned Recording carries the id and audio path the tests look up later.
    Recording save(const std::string& fileName, const QString& transcript, const QString& title)
    {
        const std::filesystem::path audio = realLibrary->documentsURL() / fileName;
        std::ofstream(audio) << "audio";
        return realLibrary->saveRecording({audio, transcript, 12.5, title});
    }

    // Reads the sidecar beside the audio (same stem, .json) and decodes it, so a check sees what
    // reached the disk rather than the library's memory.
    Recording sidecarOf(const Recording& recording)
    {
        std::filesystem::path sidecar = recording.audioURL;
        sidecar.replace_extension(".json");
        const std::string json = testsupport::readFile(sidecar);
        return decodeRecording(QByteArray::fromStdString(json));
    }

    // An id the library no longer knows gives a default Recording, and so an empty title, rather
    // than a failure.
    QString titleOf(const Recording& recording) { return realLibrary->recording(recording.id).value_or(Recording{}).title; }

    // Lets the title work after a transcript edit come back.
    void waitForTitle(QSignalSpy& titles, int count) { ASSERT_TRUE(waitFor([&] { return titles.count() >= count; })); }

    // Owned here so the destructor order above holds; the pane sees it only through realServices.
    std::unique_ptr<RecordingsManager> realLibrary;
    AppServices realServices;
    // Collects what the code prints, line by line; tests clear it before each step whose output
    // they compare.
    CapturedStdout console;
};

} // namespace

TEST_F(RealLibraryBrowser, ReTranscriptionWaitsForTheEngineShowsTheNewTextAndKeepsATypedTitle)
{
    // "first draft" is 11 characters, the length the re-transcription log reports for the current
    // text.
    const Recording budget = save("2025-03-14_0930_Budget.m4a", QStringLiteral("first draft"), QStringLiteral("Budget"));
    const Recording standup = save("2025-03-13_1000_Standup.m4a", QStringLiteral("standup notes"), QStringLiteral("Standup"));
    // Counts each re-titling the library finishes after a transcript change; waitForTitle waits
    // until the count is reached.
    QSignalSpy titles(realLibrary.get(), &RecordingsManager::titleUpdateFinished);
    MacRecordingsListView& list = openReal();
    // Renames Budget by hand, so the later re-titling must keep this typed title.
    clickRow(QStringLiteral("Budget"));
    click(find("detailTitle"));
    auto* field = find<QLineEdit>("detailTitleField");
    field->setText(QStringLiteral("Quarterly numbers"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(titleOf(budget), QStringLiteral("Quarterly numbers"));

    // Engine not ready and still starting: the run has to wait instead of transcribing at once.
    recorder->setAurisReady(false);
    recorder->setIsInitializingAuris(true);
    console.clear();
    auto* reTranscribe = button("reTranscribeButton");
    click(reTranscribe);
    EXPECT_TRUE(detail().isReTranscribing());
    EXPECT_FALSE(reTranscribe->isEnabled());
    EXPECT_TRUE(reTranscribe->isBusy());
    EXPECT_EQ(reTranscribe->title(), QStringLiteral("Transcribing..."));
    // A second start while one runs is refused; it only adds the "already in progress" line to the
    // log.
    detail().reTranscribe();
    QCoreApplication::processEvents();
    // The run waits for the engine being set up, not by looking again and again.
    timer.advance(std::chrono::milliseconds(1500));
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->awaitEngineCalls, 1);
    EXPECT_FALSE(recorder->hasPendingTranscription());

    // Another recording shows its own button: not busy, but no second run while one goes.
    clickRow(QStringLiteral("Standup"));
    EXPECT_FALSE(reTranscribe->isBusy());
    EXPECT_EQ(reTranscribe->title(), QStringLiteral("ReTranscribe"));
    // Disabled because a run is going, even though this recording shows the idle title.
    EXPECT_FALSE(reTranscribe->isEnabled());
    // The row now shows the typed title, and going back to it shows the busy button again.
    clickRow(QStringLiteral("Quarterly numbers"));
    EXPECT_TRUE(reTranscribe->isBusy());

    timer.advance(second);
    // 1.5 s plus 1 s have passed; the log below reports the wait in whole seconds as "2s".
    recorder->setAurisReady(true);
    recorder->setIsInitializingAuris(false);
    QCoreApplication::processEvents();
    ASSERT_TRUE(recorder->hasPendingTranscription());
    // The file transcribed is Budget's, the recording the run began on, not Standup, which was
    // selected meanwhile.
    EXPECT_EQ(recorder->transcribedFiles.back(), budget.audioURL);
    recorder->finishTranscription(QStringLiteral("budget is final and approved"));

    // 28 is the length of "budget is final and approved": 6+1+2+1+5+1+3+1+8. The log shows the
    // typed title, the audio file name and the old and new text with a preview.
    EXPECT_EQ(console.lines(), (QStringList{
        QStringLiteral("🔄 Re-transcribing recording: Quarterly numbers"),
        QStringLiteral("   Audio file: 2025-03-14_0930_Budget.m4a"),
        QStringLiteral("   Current transcription length: 11 chars"),
        QStringLiteral("⚠️ Re-transcription already in progress"),
        QStringLiteral("🎤 Using WhisperRecorder.shared"),
        QStringLiteral("   Auris ready: false"),
        QStringLiteral("⏳ Waiting for Auris to initialize..."),
        QStringLiteral("✅ Auris ready after 2s"),
        QStringLiteral("🎯 Starting transcription..."),
        QStringLiteral("📝 Transcription result: 28 chars"),
        QStringLiteral("   Preview: budget is final and approved..."),
        QStringLiteral("💾 Updating RecordingsManager..."),
        QStringLiteral("📝 Updating transcription at index 1"),
        QStringLiteral("   Old: first draft..."),
        QStringLiteral("   New: budget is final and approved..."),
        QStringLiteral("✅ Re-transcription completed successfully!"),
        QStringLiteral("   New transcription: budget is final and approved..."),
    }));
    EXPECT_FALSE(detail().isReTranscribing());
    EXPECT_TRUE(reTranscribe->isEnabled());
    EXPECT_FALSE(reTranscribe->isBusy());
    EXPECT_EQ(find<QLabel>("detailTranscript")->text(), QStringLiteral("budget is final and approved"));
    // The half-minute limit of the wait has no say once the engine was ready. (The library's
    // re-titling may still print meanwhile, from its worker.)
    console.clear();
    // Advancing past the 30-second wait limit must not start the waiting or the transcription
    // again.
    timer.advance(30 * second);
    QCoreApplication::processEvents();
    for (const QString& line : console.lines()) {
        EXPECT_FALSE(line.contains(QStringLiteral("Auris")) || line.contains(QStringLiteral("Starting transcription"))) << line.toStdString();
    }

    // The title the user typed survives the library's re-titling; the sidecar has the new text.
    waitForTitle(titles, 1);
    EXPECT_EQ(titleOf(budget), QStringLiteral("Quarterly numbers"));
    EXPECT_EQ(find<QLabel>("detailTitle")->text(), QStringLiteral("Quarterly numbers"));
    EXPECT_EQ(sidecarOf(budget).transcription, QStringLiteral("budget is final and approved"));
    EXPECT_EQ(sidecarOf(budget).title, QStringLiteral("Quarterly numbers"));

    // A title the program made is replaced, and the pane and the list show the new one.
    clickRow(QStringLiteral("Standup"));
    console.clear();
    // The engine is ready since the first run, so this run starts without any waiting line.
    click(reTranscribe);
    QCoreApplication::processEvents();
    EXPECT_TRUE(console.lines().contains(QStringLiteral("   Auris ready: true")));
    EXPECT_FALSE(console.lines().contains(QStringLiteral("⏳ Waiting for Auris to initialize...")));
    recorder->finishTranscription(QStringLiteral("travel plans for May"));
    waitForTitle(titles, 2);
    // The generated title replaced the old one: "travel plans for May" gives "About travel".
    EXPECT_EQ(titleOf(standup), QStringLiteral("About travel"));
    EXPECT_EQ(find<QLabel>("detailTitle")->text(), QStringLiteral("About travel"));
    EXPECT_TRUE(listedTitles().contains(QStringLiteral("About travel")));
    // Re-titling renames the row but keeps Standup selected.
    EXPECT_EQ(list.selectedRecordingID(), standup.id);
}

TEST_F(RealLibraryBrowser, ReTranscriptionGivesUpAfterThirtySecondsAndKeepsTheTextOnEmptyResultsAndErrors)
{
    const Recording memo = save("2025-03-14_0930_Memo.m4a", QStringLiteral("keep me"), QStringLiteral("Memo"));
    openReal();
    clickRow(QStringLiteral("Memo"));
    auto* reTranscribe = button("reTranscribeButton");

    // Empty text when the view has no notice, so a check can compare messages without testing for
    // null first.
    const auto notice = [&] { return StatusNotice::of(*view) ? StatusNotice::of(*view)->message() : QString(); };

    // Never ready: the window says at once what the run waits for; thirty one-second waits, then
    // the run gives up and says so.
    recorder->setAurisReady(false);
    click(reTranscribe);
    QCoreApplication::processEvents();
    EXPECT_EQ(notice(), QStringLiteral("Waiting for the speech model to load..."));
    console.clear();
    int sleeps = 0;
    // Capped at 40 steps so a run that never gives up ends the test instead of hanging; the run
    // should end after exactly 30.
    while (detail().isReTranscribing() && sleeps < 40) {
        timer.advance(second);
        ++sleeps;
    }
    EXPECT_EQ(sleeps, 30);
    // Only the final line appears: the one-second waits print nothing.
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("❌ FATAL: Auris not ready after 30s")});
    EXPECT_EQ(notice(), QStringLiteral("The speech model is still not ready. Use ReTranscribe again once it is"));
    EXPECT_FALSE(recorder->hasPendingTranscription());
    EXPECT_TRUE(reTranscribe->isEnabled());

    // A model that failed is not coming: the run ends at once and says why.
    recorder->setModelFailure(ModelFailure {QStringLiteral("small"), ModelFailure::Reason::noConnection});
    console.clear();
    click(reTranscribe);
    QCoreApplication::processEvents();
    // mid(3) skips the first three lines (title, audio file, current length) and checks the engine
    // lines.
    EXPECT_EQ(console.lines().mid(3), (QStringList {QStringLiteral("🎤 Using WhisperRecorder.shared"),
        QStringLiteral("   Auris ready: false"), QStringLiteral("❌ FATAL: Auris not ready (no speech model is loading)")}));
    const ModelFailure failure {QStringLiteral("small"), ModelFailure::Reason::noConnection};
    EXPECT_EQ(notice(), QStringLiteral("Cannot transcribe: no speech model is ready (") + failure.reasonText()
            + QStringLiteral("). Get one in Settings, then use ReTranscribe again"));
    EXPECT_FALSE(detail().isReTranscribing());
    EXPECT_TRUE(reTranscribe->isEnabled());
    // Cleared so the failure does not end the waits of the later runs early.
    recorder->setModelFailure(std::nullopt);

    // While the model downloads the run waits, saying so; a cancelled download ends the wait.
    recorder->setIsInitializingAuris(true);
    click(reTranscribe);
    QCoreApplication::processEvents();
    EXPECT_EQ(notice(), QStringLiteral("Waiting for the speech model to finish downloading..."));
    timer.advance(3 * second);
    EXPECT_FALSE(reTranscribe->isEnabled());
    recorder->setIsInitializingAuris(false);
    // A cancelled download ends the wait; this notice carries no reason part, unlike the failed
    // model above.
    recorder->setModelDownloadCancelled(true);
    QCoreApplication::processEvents();
    EXPECT_EQ(notice(), QStringLiteral("Cannot transcribe: no speech model is ready. Get one in Settings, then use ReTranscribe again"));
    EXPECT_FALSE(detail().isReTranscribing());
    EXPECT_TRUE(reTranscribe->isEnabled());
    recorder->setModelDownloadCancelled(false);

    // Ready only after the last wait: no "ready after" line, and the transcription starts. An
    // empty result keeps the old text.
    click(reTranscribe);
    QCoreApplication::processEvents();
    // Ready during the 30th wait: the last check finds the engine ready, so the run starts without
    // a "ready after" line.
    timer.advance(29 * second);
    recorder->setAurisReady(true);
    console.clear();
    timer.advance(second);
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("🎯 Starting transcription...")});
    console.clear();
    // An empty result counts as a failure: the stored transcript stays as it was and the button is
    // usable again.
    recorder->finishTranscription(QString());
    EXPECT_EQ(console.lines(), (QStringList{
        QStringLiteral("📝 Transcription result: 0 chars"),
        QStringLiteral("   Preview: ..."),
        QStringLiteral("❌ FATAL: Empty transcription returned"),
    }));
    EXPECT_EQ(notice(), QStringLiteral("No speech was recognised; the transcript was left as it was"));
    EXPECT_EQ(realLibrary->recording(memo.id)->transcription, QStringLiteral("keep me"));
    EXPECT_TRUE(reTranscribe->isEnabled());

    click(reTranscribe);
    QCoreApplication::processEvents();
    // The engine's error is reported in three lines.
    console.clear();
    // An engine error also leaves the transcript unchanged, and its text goes into the notice.
    recorder->finishTranscription(QString(), std::make_exception_ptr(RecordingError(RecordingError::aurisNotInitialized)));
    EXPECT_EQ(console.lines(), (QStringList{
        QStringLiteral("❌ Re-transcription failed with error:"),
        QStringLiteral("   Error: Auris not initialized. Please wait..."),
        QStringLiteral("   Localized: Auris not initialized. Please wait..."),
    }));
    EXPECT_EQ(notice(), QStringLiteral("Re-transcription failed: Auris not initialized. Please wait..."));
    EXPECT_EQ(realLibrary->recording(memo.id)->transcription, QStringLiteral("keep me"));
    EXPECT_TRUE(reTranscribe->isEnabled());

    // The library takes the result also when the pane has gone meanwhile.
    click(reTranscribe);
    QCoreApplication::processEvents();
    // The pane is destroyed while the run is pending; the result still reaches the library.
    view.reset();
    recorder->finishTranscription(QStringLiteral("kept after all"));
    EXPECT_EQ(realLibrary->recording(memo.id)->transcription, QStringLiteral("kept after all"));
}

TEST_F(RealLibraryBrowser, DeletingAfterConfirmationRemovesTheFilesAndClearsThePane)
{
    const Recording memo = save("2025-03-14_0930_Memo.m4a", QStringLiteral("to be removed"), QStringLiteral("Memo"));
    const Recording other = save("2025-03-14_0931_Other.m4a", QStringLiteral("stays"), QStringLiteral("Other"));
    MacRecordingsListView& list = openReal();
    clickRow(QStringLiteral("Memo"));
    std::filesystem::path sidecar = memo.audioURL;
    sidecar.replace_extension(".json");
    ASSERT_TRUE(std::filesystem::exists(sidecar));

    // The delete button only asks first; the audio file is still there while the question is open.
    click(button("deleteButton"));
    QMessageBox* alert = list.deleteConfirmation();
    ASSERT_NE(alert, nullptr);
    EXPECT_TRUE(std::filesystem::exists(memo.audioURL));
    click(alert->findChild<QPushButton*>(QStringLiteral("confirmDeleteButton")));
    QCoreApplication::processEvents();

    // Confirming removes the audio and its sidecar, leaves the other recording, clears the
    // selection and shows the empty pane.
    EXPECT_FALSE(std::filesystem::exists(memo.audioURL));
    EXPECT_FALSE(std::filesystem::exists(sidecar));
    EXPECT_TRUE(std::filesystem::exists(other.audioURL));
    EXPECT_FALSE(list.selectedRecordingID().has_value());
    EXPECT_TRUE(find("noSelectionView")->isVisible());
    EXPECT_EQ(listedTitles(), QStringList{QStringLiteral("Other")});
}

TEST_F(RealLibraryBrowser, AnEditTheDiskCannotTakeIsUndoneAndSaidAndALongTranscriptIsLaidOutInPieces)
{
    QString transcript;
    // 40000 words make a transcript far longer than one piece, so the pane must lay it out in
    // parts.
    for (int word = 0; word < 40000; ++word) {
        transcript += QStringLiteral("word%1 ").arg(word);
    }
    const Recording talk = save("2025-03-14_0930_Talk.m4a", transcript, QStringLiteral("Long talk"));
    save("2025-03-13_1000_Standup.m4a", QStringLiteral("standup notes"), QStringLiteral("Standup"));
    openReal();
    clickRow(QStringLiteral("Long talk"));

    // A bounded first piece, ended between words; the next comes at the end of the scroll.
    const QString first = find<QLabel>("detailTranscript")->text();
    // The first piece is between 90% and 100% of transcriptPieceLength and is cut just after a
    // space, never inside a word.
    EXPECT_LE(first.size(), RecordingDetailView::transcriptPieceLength);
    EXPECT_GT(first.size(), RecordingDetailView::transcriptPieceLength * 9 / 10);
    EXPECT_TRUE(transcript.startsWith(first));
    EXPECT_TRUE(first.endsWith(QLatin1Char(' ')));
    // No second piece exists until the scroll reaches the end.
    EXPECT_EQ(view->findChildren<QLabel*>(QStringLiteral("detailTranscriptMore")).size(), 0);
    auto* scroll = find<QScrollArea>("recordingDetailScroll")->verticalScrollBar();
    // Scrolling to the bottom adds one piece label that continues exactly where the first ended.
    scroll->setValue(scroll->maximum());
    const auto more = view->findChildren<QLabel*>(QStringLiteral("detailTranscriptMore"));
    ASSERT_EQ(more.size(), 1);
    EXPECT_TRUE(transcript.startsWith(first + more[0]->text()));
    // Copy takes the whole stored transcript, not just the pieces shown.
    click(button("copyButton"));
    EXPECT_EQ(clipboard.text(), transcript);

    // The disk is full: the title goes back to the stored one, in the pane and in the list.
    realLibrary->setSidecarWriter([](const std::filesystem::path& sidecar, std::string_view) {
        throw std::filesystem::filesystem_error("Cannot write the file", sidecar, std::make_error_code(std::errc::no_space_on_device));
    });
    click(find("detailTitle"));
    auto* field = find<QLineEdit>("detailTitleField");
    field->setText(QStringLiteral("Keynote"));
    console.clear();
    QTest::keyClick(field, Qt::Key_Return);
    // The failed rename is undone: the pane, the library, the list and the sidecar all keep "Long
    // talk".
    EXPECT_EQ(find<QLabel>("detailTitle")->text(), QStringLiteral("Long talk"));
    EXPECT_EQ(titleOf(talk), QStringLiteral("Long talk"));
    EXPECT_TRUE(listedTitles().contains(QStringLiteral("Long talk")));
    EXPECT_FALSE(listedTitles().contains(QStringLiteral("Keynote")));
    EXPECT_EQ(sidecarOf(talk).title, QStringLiteral("Long talk"));
    auto* error = find<QLabel>("detailSaveError");
    EXPECT_TRUE(error->isVisible());
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("❌ Failed to update title: "))) << error->text().toStdString();
    EXPECT_TRUE(error->text().contains(QStringLiteral("No space left on device"))) << error->text().toStdString();
    ASSERT_FALSE(console.lines().isEmpty());
    // The same error text is printed as the last console line.
    EXPECT_EQ(console.lines().last(), error->text());

    // So is a category; once the disk takes edits again the message goes.
    click(find("detailCategoryItem"));
    auto* picker = find<QComboBox>("detailCategoryPicker");
    picker->setCurrentIndex(picker->findText(QStringLiteral("Idea")));
    // The category shown stays the stored one, and the error line now names the category update.
    EXPECT_EQ(find<QLabel>("detailCategory")->text(), talk.category.rawValue());
    EXPECT_TRUE(error->text().startsWith(QStringLiteral("❌ Failed to update category: ")));
    // With the atomic file writer back, a rename succeeds, reaches the sidecar and hides the error
    // line.
    realLibrary->setSidecarWriter(&platform::AtomicFileWriter::writeFile);
    click(find("detailTitle"));
    field->setText(QStringLiteral("Keynote"));
    QTest::keyClick(field, Qt::Key_Return);
    EXPECT_EQ(sidecarOf(talk).title, QStringLiteral("Keynote"));
    EXPECT_FALSE(error->isVisible());
}
