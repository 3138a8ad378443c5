/*
 * Drives the app's shell through its states and saves a screenshot of each, checking a few pixel
 * properties so each picture is a finished, fully drawn screen. Each step sets defaults or the
 * fixture's recorder state directly, advances the test clock so time-driven drawing settles, then
 * grabs the window. distinctColours checks that an image has detail, and shareOfPixels checks that
 * a control's area carries its expected colour. LaptopScreens repeats the main screens at three
 * screen sizes in light and dark, sizing the window to what WindowPlacement::firstFrame picks. It
 * resets the theme when it is destroyed.
 */
#include "app/ui/RecordingsFixture.hpp"

#include "app/ui/shell/MacMainView.hpp"
#include "app/ui/shell/MacOnboardingView.hpp"
#include "app/ui/shell/MacRecordView.hpp"
#include "app/ui/settings/MacSettingsView.hpp"
#include "app/ui/shell/Parlino_macOS.hpp"
#include "app/dictation/SettingsKeys.hpp"
#include "app/ui/design/PNButton.hpp"
#include "app/ui/design/Theme.hpp"
#include "app/ui/settings/FeedbackView.hpp"
#include "app/ui/settings/HelpView.hpp"
#include "app/ui/StatusNotice.hpp"
#include "app/ui/shell/WindowPlacement.hpp"

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>

using namespace parlino;
using namespace uitest;

namespace {

// Takes the fixture unchanged; it only groups the single-size screenshot tests.
class ScreensLook : public UiTest {};

// Screenshot fixture for the loop that switches the whole application's theme between light and
// dark.
class LaptopScreens : public RecordingsTest {
protected:
    // Theme::apply with no appearance restores the default theme, so a test that ran after the
    // dark pass does not inherit it.
    ~LaptopScreens() override { design::Theme::apply(*qApp); }
};

} // namespace

TEST_F(ScreensLook, EveryRecordScreenIsAFinishedPicture)
{
    // The app reaches the fixture's services through this callback rather than taking them as a
    // constructor argument.
    Parlino_macOS app(*defaults, clock, [this]() -> AppServices& { return services(); });
    app.show();
    // Lets the events posted by show() run before the clock moves, so the first picture is of a
    // laid-out window.
    QCoreApplication::processEvents();
    // One second of clock time lets time-driven animation finish before the picture is taken.
    clock.advance(1.0);
    const QImage onboarding = saveScreenshot(*app.window(), QStringLiteral("onboarding"));
    // The onboarding window is expected at exactly 500 x 400, whatever the screen.
    EXPECT_EQ(onboarding.size(), QSize(500, 400));
    // More than 20 colours rules out a blank or half-painted window; the ready screen below must
    // reach 40.
    EXPECT_GT(distinctColours(onboarding), 20);

    // Marking onboarding as seen while the app runs is expected to swap in the main view, which
    // the next line requires to exist.
    defaults->setBool(QString::fromLatin1(SettingsKeys::hasSeenOnboarding), true);
    ASSERT_NE(app.mainView(), nullptr);
    QCoreApplication::processEvents();
    clock.advance(1.5);
    // The window fits the 1280 x 720 screen; the button may lie below its fold.
    auto* start = child<design::PNButton>(*app.window(), "startRecordingButton");
    auto* scroll = child<QScrollArea>(*app.window(), "recordScroll");
    // Scrolls the record screen so the start button is inside the visible part that the screenshot
    // captures.
    scroll->ensureWidgetVisible(start);
    const QImage ready = saveScreenshot(*app.window(), QStringLiteral("ready"));
    EXPECT_GT(distinctColours(ready), 40);
    // buttonRect is in the button's own coordinates; moving its top-left into window coordinates
    // lines it up with the window screenshot.
    const QRect startArea(start->mapTo(app.window(), start->buttonRect().topLeft()), start->buttonRect().size());
    // More than half of the button's drawn rectangle must be brand blue, so its fill was painted.
    EXPECT_GT(shareOfPixels(ready, startArea, isBrandBlue), 0.5);

    click(start);
    // Recording starts after the click is processed; waitFor polls until the recorder reports it,
    // and the test stops if it never does, since the stop button and recording pictures depend on
    // it.
    ASSERT_TRUE(waitFor([&] { return recorder->isRecording(); }));
    // A duration past one minute, set directly on the recorder, so the timer in the picture is not
    // at zero.
    recorder->setRecordingDuration(65.9);
    clock.advance(1.5);
    auto* stop = child<design::PNButton>(*app.window(), "stopRecordingButton");
    scroll->ensureWidgetVisible(stop);
    const QImage recording = saveScreenshot(*app.window(), QStringLiteral("recording"));
    const QRect stopArea(stop->mapTo(app.window(), stop->buttonRect().topLeft()), stop->buttonRect().size());
    // The stop button is checked the same way as start, in the danger red.
    EXPECT_GT(shareOfPixels(recording, stopArea, isDangerRed), 0.5);

    // A long live transcription, including '&', which Qt labels can read as a shortcut marker, so
    // the picture shows how it wraps and is drawn.
    recorder->setTranscription(QStringLiteral(
        "Tomorrow at nine we meet the design team to review the new onboarding flow, then we write up the "
        "notes & decisions for everyone who could not join."));
    clock.advance(0.5);
    saveScreenshot(*app.window(), QStringLiteral("recording-live"));

    click(stop);
    // Each pipeline stage is published on the recorder and photographed once: preprocessing with
    // its step text, then transcribing at 37% with a time estimate.
    recorder->publishPreprocessing(QStringLiteral("Resampling to 16 kHz, high-pass 80 Hz, normalising to -3 dB"));
    clock.advance(1.2);
    saveScreenshot(*app.window(), QStringLiteral("preprocessing"));
    recorder->publishTranscribing(0.37, QStringLiteral("~4s remaining"));
    clock.advance(1.2);
    saveScreenshot(*app.window(), QStringLiteral("transcribing"));

    // The model is reported as still initialising at 42% while the stop finishes with an empty
    // result, giving the ready screen with a download in progress.
    recorder->setIsInitializingAuris(true);
    recorder->setAurisInitProgress(0.42);
    recorder->finishStop(RecordingResult{});
    // Selecting the record view explicitly makes the last picture show that screen after the stop.
    app.mainView()->setSelectedView(MacMainView::MainViewSelection::record);
    clock.advance(1.5);
    saveScreenshot(*app.window(), QStringLiteral("ready-downloading"));
}

TEST_F(ScreensLook, EverySettingsSectionIsAFinishedPicture)
{
    // Set before the app is built, so it opens straight on the main view instead of onboarding.
    defaults->setBool(QString::fromLatin1(SettingsKeys::hasSeenOnboarding), true);
    Parlino_macOS app(*defaults, clock, [this]() -> AppServices& { return services(); });
    app.show();
    QCoreApplication::processEvents();
    app.mainView()->setSelectedView(MacMainView::MainViewSelection::settings);
    QCoreApplication::processEvents();
    // qobject_cast yields null unless the current screen really is the settings view; the assert
    // ends the test there rather than crashing below.
    auto* settings = qobject_cast<MacSettingsView*>(app.mainView()->currentScreen());
    ASSERT_NE(settings, nullptr);

    // Every section is given its fullest state before the first picture: caps-lock trigger on with
    // permission needed, a hotkey with its shown text, a chosen language, a very long export path,
    // an export error and a ready model.
    globeDictation.setCapsLockTriggerEnabled(true);
    globeDictation.setNeedsAccessibilityPermission(true);
    hotkey.shownText = QStringLiteral("Ctrl+Alt+Space");
    hotkey.registerHotkey(0x0C0000, 49);
    defaults->setString(QString::fromLatin1(RecorderService::preferredTranscriptionLanguageKey), QStringLiteral("sk"));
    // The nested folder names are long enough that the path cannot fit on one line.
    exportManager->setExportFolderURL(folder / "Exports" / "Shared drives" / "Team recordings & transcripts"
        / "A rather long folder name that does not fit on one line at all" / "2025" / "Parlino");
    exportManager->setExportError(QStringLiteral("Export failed: The export folder cannot be the recordings folder, lie inside it or contain it"));
    recorder->setAurisReady(true);
    clock.advance(1.0);
    // Only what the window's viewport shows at the top of the form.
    const QImage top = saveScreenshot(*app.window(), QStringLiteral("settings"));
    EXPECT_GT(distinctColours(top), 40);

    auto* form = child<QWidget>(*settings, "settingsForm");
    // Grabbing the form itself renders its full height, past the viewport; the next check requires
    // it to be taller, so the form does scroll.
    const QImage whole = saveScreenshot(*form, QStringLiteral("settings-all-sections"));
    EXPECT_GT(whole.height(), top.height());

    // Switches the model section from ready to downloading at 42% for its own picture.
    recorder->setAurisReady(false);
    recorder->setIsInitializingAuris(true);
    recorder->setAurisInitProgress(0.42);
    clock.advance(0.5);
    saveScreenshot(*app.window(), QStringLiteral("settings-model-downloading"));

    auto* scroll = child<QScrollArea>(*settings, "settingsScroll");
    // Margins of zero put the push-to-talk section's top edge at the top of the viewport.
    scroll->ensureWidgetVisible(child<QWidget>(*settings, "pushToTalkSection"), 0, 0);
    clock.advance(0.5);
    saveScreenshot(*app.window(), QStringLiteral("settings-push-to-talk"));
    // The scroll bar's maximum brings the last sections of the form into view.
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    clock.advance(0.5);
    saveScreenshot(*app.window(), QStringLiteral("settings-export-about"));
}

// The main screens as the first window shows them on the usual laptop and desktop screens, in both
// appearances, for a person to look over: build/test-artifacts/ui/laptop-<screen>-<appearance>-<name>.png.
TEST_F(LaptopScreens, EveryMainScreenOnEveryScreenSizeInBothAppearances)
{
    defaults->setBool(QString::fromLatin1(SettingsKeys::hasSeenOnboarding), true);
    library->setList(samples());
    recorder->setAurisReady(true);
    // Two appearances times three screens give six passes, each with a fresh app so each starts
    // from its first window.
    for (const design::Appearance appearance : {design::Appearance::light, design::Appearance::dark}) {
        design::Theme::apply(*qApp, appearance);
        const QString look = appearance == design::Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
        for (const QSize screen : {QSize(1280, 720), QSize(1366, 768), QSize(1920, 1080)}) {
            // For example 1366 x 768 in dark gives the prefix "laptop-1366x768-dark-".
            const QString prefix = QStringLiteral("laptop-%1x%2-%3-").arg(screen.width()).arg(screen.height()).arg(look);
            // Every failure in this pass carries the prefix, so it names the screen and
            // appearance.
            SCOPED_TRACE(prefix.toStdString());
            Parlino_macOS app(*defaults, clock, [this]() -> AppServices& { return services(); });
            app.show();
            QWidget& window = *app.window();
            // Gives the window the size WindowPlacement::firstFrame picks for 1120 x 960 and 900 x
            // 600 on a screen of this size at the origin.
            window.resize(WindowPlacement::firstFrame(QSize(1120, 960), QSize(900, 600), QRect(QPoint(), screen)).size());
            app.mainView()->setSelectedView(MacMainView::MainViewSelection::record);
            clock.advance(1.5);
            const QImage ready = saveScreenshot(window, prefix + QStringLiteral("ready"));
            EXPECT_GT(distinctColours(ready), 40);
            // The microphone in the emblem is white in both appearances; on a short screen the
            // emblem is drawn smaller, so that the options below it stay whole.
            auto* hero = child<QWidget>(window, "heroIcon");
            const QPoint middle = hero->mapTo(&window, hero->rect().center());
            // The box scales with the emblem's height over 250, capped at 1: an emblem 200 high
            // gives 0.8 and a 32 x 64 box, one 300 high keeps 40 x 80.
            const QSize micBox = QSize(40, 80) * std::min(1.0, hero->height() / 250.0);
            // More than a tenth of the box centred on the emblem must be near white.
            EXPECT_GT(shareOfPixels(ready, QRect(middle - QPoint(micBox.width() / 2, micBox.height() / 2), micBox),
                          [](QColor c) { return c.lightness() > 230; }),
                0.1);
            // The options are whole, the keywords row too, also while it has the focus.
            auto* options = child<QScrollArea>(window, "readyOptionsScroll");
            // The options area being exactly as tall as its content means none of it is scrolled
            // out of sight.
            EXPECT_EQ(options->height(), options->widget()->height());
            auto* keywords = child<QWidget>(*options, "recordingKeywordsField");
            // Focus can change how the field is drawn; it must still lie inside the options
            // viewport while focused.
            keywords->setFocus(Qt::MouseFocusReason);
            clock.advance(0.5);
            saveScreenshot(window, prefix + QStringLiteral("ready-keywords-focused"));
            // The field's rectangle in viewport coordinates, comparable with the viewport's own
            // rect.
            const QRect keywordsArea(keywords->mapTo(options->viewport(), QPoint(0, 0)), keywords->size());
            EXPECT_TRUE(options->viewport()->rect().contains(keywordsArea));
            // Focus is dropped so it does not carry into the recording pictures.
            keywords->clearFocus();

            click(child<design::PNButton>(window, "startRecordingButton"));
            ASSERT_TRUE(waitFor([&] { return recorder->isRecording(); }));
            recorder->setRecordingDuration(65.9);
            recorder->setTranscription(QStringLiteral("Tomorrow at nine we meet the design team to review the new "
                                                      "onboarding flow."));
            clock.advance(1.5);
            saveScreenshot(window, prefix + QStringLiteral("recording"));

            click(child<design::PNButton>(window, "stopRecordingButton"));
            recorder->publishTranscribing(0.37, QStringLiteral("~4s remaining"));
            clock.advance(1.2);
            saveScreenshot(window, prefix + QStringLiteral("transcribing"));
            // The stop finishes with a long transcript, so the record screen must show it without
            // pushing the options or start button out.
            recorder->finishStop(RecordingResult{std::nullopt,
                QStringLiteral("Tomorrow at nine we meet the design team to review the new onboarding flow, then we "
                               "write up the notes and decisions for everyone who could not join, and send them by noon."),
                6, std::nullopt});
            clock.advance(1.5);
            // The stop's notice has its own screenshots; the screens after it are seen once it has gone.
            timer.advance(StatusNotice::shownFor);
            clock.advance(0.5);
            // The transcript stays on the record screen, with the options and the start button whole.
            saveScreenshot(window, prefix + QStringLiteral("after-stop"));
            EXPECT_TRUE(child<QWidget>(window, "lastTranscript")->isVisible());
            auto* afterStopOptions = child<QScrollArea>(window, "readyOptionsScroll");
            EXPECT_EQ(afterStopOptions->height(), afterStopOptions->widget()->height());
            auto* recordScroll = child<QScrollArea>(window, "recordScroll");
            // A maximum of zero means the whole record screen fits without scrolling.
            EXPECT_EQ(recordScroll->verticalScrollBar()->maximum(), 0);

            app.mainView()->setSelectedView(MacMainView::MainViewSelection::recordings);
            clock.advance(1.5);
            saveScreenshot(window, prefix + QStringLiteral("recordings"));
            // Null unless the current screen is the recordings list, which the assert stops on.
            auto* list = qobject_cast<MacRecordingsListView*>(app.mainView()->currentScreen());
            ASSERT_NE(list, nullptr);
            list->setSelectedRecording(byTitle(QStringLiteral("Team Standup")).id);
            clock.advance(1.5);
            saveScreenshot(window, prefix + QStringLiteral("detail"));
            // Playing moves nothing in the pane: Delete stays on the buttons' line.
            auto* deleteButton = child<QWidget>(window, "deleteButton");
            // Delete's position in window coordinates before playing, compared after the play
            // click.
            const QPoint deleteWas = deleteButton->mapTo(&window, QPoint(0, 0));
            click(child<QWidget>(window, "playButton"));
            clock.advance(0.5);
            saveScreenshot(window, prefix + QStringLiteral("detail-playing"));
            EXPECT_EQ(deleteButton->mapTo(&window, QPoint(0, 0)), deleteWas);
            // The second click on the play button ends playback before the pass moves on.
            click(child<QWidget>(window, "playButton"));

            click(child<QWidget>(window, "helpButton"));
            // A QPointer becomes null once the dialog is deleted, which lets the test wait for
            // close to get rid of it before opening the next one.
            QPointer<HelpView> help = window.findChild<HelpView*>();
            ASSERT_TRUE(help);
            ASSERT_TRUE(waitFor([&] { return help->isVisible(); }));
            clock.advance(0.5);
            // The help dialog is its own window, so it is grabbed directly rather than through the
            // main window.
            saveScreenshot(*help, prefix + QStringLiteral("help"));
            help->close();
            ASSERT_TRUE(waitFor([&] { return help.isNull(); }));

            click(child<QWidget>(window, "feedbackButton"));
            QPointer<FeedbackView> feedback = window.findChild<FeedbackView*>();
            ASSERT_TRUE(feedback);
            ASSERT_TRUE(waitFor([&] { return feedback->isVisible(); }));
            clock.advance(0.5);
            saveScreenshot(*feedback, prefix + QStringLiteral("feedback"));
            feedback->close();
            ASSERT_TRUE(waitFor([&] { return feedback.isNull(); }));

            app.mainView()->setSelectedView(MacMainView::MainViewSelection::settings);
            clock.advance(1.5);
            saveScreenshot(window, prefix + QStringLiteral("settings"));
            // Closes the window before the app is destroyed at the end of the pass.
            window.close();
        }
    }
}
