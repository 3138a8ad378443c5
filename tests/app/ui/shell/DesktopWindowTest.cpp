/*
 * Drives the macOS-style desktop window through a fake clock, recorder, library and audio player
 * from the recordings fixture, and checks layout, window placement, keyboard shortcuts, focus
 * drawing and record-screen transitions. Each test builds the app with launch() and inspects it
 * through the main view and named child widgets. Time-driven motion only moves when the fixture
 * clock is advanced, so every check that needs a settled screen advances the clock first. Font
 * scale and theme are global to the QApplication, so the fixture puts them back to scale 1 after
 * each test.
 */
#include "app/ui/RecordingsFixture.hpp"

#include "app/ui/settings/FeedbackView.hpp"
#include "app/ui/settings/HelpView.hpp"
#include "app/ui/shell/MacMainView.hpp"
#include "app/ui/shell/MacRecordView.hpp"
#include "app/ui/shell/Parlino_macOS.hpp"
#include "app/ui/shell/WindowPlacement.hpp"
#include "app/dictation/SettingsKeys.hpp"
#include "app/ui/design/ElidedLabel.hpp"
#include "app/ui/design/Font.hpp"
#include "app/ui/design/ScaleFadeEffect.hpp"
#include "app/ui/design/Theme.hpp"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace parlino;
using namespace uitest;
using Selection = MacMainView::MainViewSelection;

namespace {

// Fixture that owns at most one app at a time; tests call app.reset() before launching again so
// the old window is gone first.
class DesktopWindow : public RecordingsTest {
protected:
    // Marks onboarding as seen so launch() opens on the main view; the onboarding check clears
    // this flag to reach the onboarding pages instead.
    DesktopWindow() { defaults->setBool(QString::fromLatin1(SettingsKeys::hasSeenOnboarding), true); }
    ~DesktopWindow() override
    {
        // The window goes first, then the scale goes back to 1 and the theme is reapplied, so the
        // next test starts from default fonts whatever this one set.
        app.reset();
        design::Font::setScale(1);
        design::Theme::apply(*qApp);
    }

    Parlino_macOS& launch()
    {
        // The services lambda hands out the fixture's shared services, so the fake recorder and
        // library the tests drive are the ones the window uses.
        app = std::make_unique<Parlino_macOS>(*defaults, clock, [this]() -> AppServices& { return services(); });
        app->show();
        // Making the window active lets the key clicks in the shortcut and focus tests reach its
        // shortcuts and focus chain.
        QApplication::setActiveWindow(app->window());
        QCoreApplication::processEvents();
        // One second on the fake clock lets opening motion finish before the caller looks at the
        // window.
        clock.advance(1.0);
        return *app;
    }

    MacMainView& main() { return *app->mainView(); }
    QWidget& window() { return *app->window(); }

    template <typename T = QWidget>
    T* inWindow(const char* name)
    {
        // Finds a named descendant of the window, cast to T; the onboarding pages and main screens
        // are both reached this way.
        return child<T>(window(), name);
    }

    // Each screen the window can show, checked where it stands.
    void expectEveryScreenFits(const QString& when)
    {
        // Advances 1.5 s so every transition settles, then pumps events four times, since one
        // relayout can post more layout events, before asking misplacedControls for controls that
        // fall outside the window.
        const auto check = [&](const QString& screen) {
            clock.advance(1.5);
            for (int pass = 0; pass < 4; ++pass) {
                QCoreApplication::processEvents();
            }
            const QStringList problems = misplacedControls(window());
            EXPECT_TRUE(problems.isEmpty()) << (when + QLatin1Char(' ') + screen + QStringLiteral(":\n  ")
                + problems.join(QStringLiteral("\n  "))).toStdString();
        };
        // The record screens' main button is in view as they come, with no scrolling: the panel
        // above it scrolls in its own box instead.
        const auto expectButtonInView = [&](const char* name, const QString& screen) {
            clock.advance(1.5);
            QCoreApplication::processEvents();
            auto* scroll = inWindow<QScrollArea>("recordScroll");
            // A vertical maximum of 0 means the record scroll area has nothing to scroll at this
            // window size.
            EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0) << (when + QLatin1Char(' ') + screen).toStdString();
            QWidget* button = inWindow(name);
            const QRect own(button->mapTo(&window(), QPoint(0, 0)), button->size());
            QRect shown = own.intersected(window().rect());
            // Clips the button's rectangle by the window and by each ancestor in turn; if any
            // parent cuts part of it off, the result no longer equals the button's own rectangle.
            for (QWidget* above = button->parentWidget(); above && above != &window(); above = above->parentWidget()) {
                shown = shown.intersected(QRect(above->mapTo(&window(), QPoint(0, 0)), above->size()));
            }
            EXPECT_EQ(shown, own) << (when + QLatin1Char(' ') + screen + QLatin1Char(' ') + QLatin1String(name)).toStdString();
        };
        main().setSelectedView(Selection::record);
        expectButtonInView("startRecordingButton", QStringLiteral("ready"));
        check(QStringLiteral("ready"));
        // The ready screen is checked a second time with the model download in progress, since
        // that state adds progress content above the start button.
        recorder->setIsInitializingAuris(true);
        recorder->setAurisInitProgress(0.4);
        expectButtonInView("startRecordingButton", QStringLiteral("ready while downloading"));
        check(QStringLiteral("ready while downloading"));
        recorder->setIsInitializingAuris(false);
        recorder->setIsRecording(true);
        // A transcript long enough to wrap, so the panel above the stop button has to scroll in
        // its own box.
        recorder->setTranscription(QStringLiteral("A long live transcript that runs over several lines of the "
                                                  "recording screen so that it has to wrap and maybe scroll."));
        expectButtonInView("stopRecordingButton", QStringLiteral("recording"));
        check(QStringLiteral("recording"));
        recorder->setIsRecording(false);
        // Preprocessing and transcribing are only checked for fit, not for the button, because the
        // start and stop buttons are the ones this test names.
        recorder->publishPreprocessing(QStringLiteral("Resampling to 16 kHz, high-pass 80 Hz, normalising to -3 dB"));
        check(QStringLiteral("preprocessing"));
        recorder->publishTranscribing(0.5, QStringLiteral("~4s remaining"));
        check(QStringLiteral("transcribing"));
        recorder->setIsTranscribing(false);

        main().setSelectedView(Selection::recordings);
        auto* list = qobject_cast<MacRecordingsListView*>(main().currentScreen());
        list->setSelectedRecording(library->recordings().front().id);
        check(QStringLiteral("recording detail"));
        // The screenshot is only taken at the largest scale, the tightest case for the detail
        // screen.
        if (design::Font::scale() == 1.5) {
            saveScreenshot(window(), QStringLiteral("detail-900x600-large-font"));
        }
        // Opening the category chooser adds a popup or list that must also fit inside the window.
        click(inWindow("detailCategoryItem"));
        check(QStringLiteral("recording detail choosing a category"));
        main().setSelectedView(Selection::settings);
        check(QStringLiteral("settings"));

        // Help and feedback open as separate sheets, so each is checked within its own bounds and
        // closed before the next one opens.
        const auto checkSheet = [&](QWidget* sheet, const QString& name) {
            clock.advance(1.0);
            const QStringList problems = misplacedControls(*sheet);
            EXPECT_TRUE(problems.isEmpty()) << (when + QLatin1Char(' ') + name + QStringLiteral(":\n  ")
                + problems.join(QStringLiteral("\n  "))).toStdString();
            sheet->close();
        };
        checkSheet(HelpView::present(&main()), QStringLiteral("help"));
        checkSheet(FeedbackView::present(urlOpener, &main()), QStringLiteral("feedback"));
    }

    void expectEveryOnboardingPageFits(const QString& when)
    {
        // Clearing the flag makes launch() open on onboarding; the flag is set back after the app
        // is dropped so later launches skip it again.
        defaults->setBool(QString::fromLatin1(SettingsKeys::hasSeenOnboarding), false);
        launch();
        for (int page = 0; page < 4; ++page) {
            clock.advance(1.0);
            const QStringList problems = misplacedControls(window());
            EXPECT_TRUE(problems.isEmpty()) << (when + QStringLiteral(" onboarding page %1:\n  ").arg(page)
                + problems.join(QStringLiteral("\n  "))).toStdString();
            // Pages 0 to 2 are left with the onboarding button; page 3 is the last, so it is only
            // checked and, at 1.5x, saved as a screenshot.
            if (page < 3) {
                click(inWindow("onboardingButton"));
            } else if (design::Font::scale() == 1.5) {
                saveScreenshot(window(), QStringLiteral("onboarding-large-font"));
            }
        }
        app.reset();
        defaults->setBool(QString::fromLatin1(SettingsKeys::hasSeenOnboarding), true);
    }

    std::unique_ptr<Parlino_macOS> app;
};

} // namespace

TEST_F(DesktopWindow, EveryControlOfEveryScreenStaysInsideTheSmallestWindowAtLargerFonts)
{
    QList<Recording> recordings = samples();
    // A long title on the first recording makes the list and detail views cope with text that has
    // to be elided at larger fonts.
    recordings.front().title = QStringLiteral("Quarterly planning with the regional sales leads and the finance team");
    library->setList(recordings);
    // Each scale gets a fresh app, since the scale and theme are set before launch; 900 by 600 is
    // the smallest window the test expects controls to fit.
    for (const double scale : {1.0, 1.25, 1.5}) {
        design::Font::setScale(scale);
        design::Theme::apply(*qApp);
        launch();
        window().resize(900, 600);
        expectEveryScreenFits(QStringLiteral("at %1x").arg(scale));
        app.reset();
        expectEveryOnboardingPageFits(QStringLiteral("at %1x").arg(scale));
    }
    // Back at scale 1, one more launch saves a reference screenshot of the detail screen at the
    // same size.
    design::Font::setScale(1);
    design::Theme::apply(*qApp);
    launch();
    window().resize(900, 600);
    main().setSelectedView(Selection::recordings);
    qobject_cast<MacRecordingsListView*>(main().currentScreen())->setSelectedRecording(library->recordings().front().id);
    clock.advance(1.5);
    saveScreenshot(window(), QStringLiteral("detail-900x600"));
}

TEST_F(DesktopWindow, FirstWindowFitsTheScreenAndItsPlaceSurvivesARestart)
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    // The placement numbers below depend on a 1280 by 720 available area, so the test stops here
    // on any other screen.
    ASSERT_EQ(screen.size(), QSize(1280, 720));
    launch();
    EXPECT_TRUE(screen.contains(window().frameGeometry())) << "first frame off the screen";
    EXPECT_GE(window().width(), 900);
    EXPECT_GE(window().height(), 600);
    saveScreenshot(window(), QStringLiteral("record-on-1280x720"));

    // A placement set here must come back unchanged after the app is dropped and launched again.
    window().setGeometry(120, 40, 1000, 640);
    QCoreApplication::processEvents();
    app.reset();
    launch();
    EXPECT_EQ(window().geometry(), QRect(120, 40, 1000, 640));
    EXPECT_FALSE(window().isMaximized());

    window().showMaximized();
    QCoreApplication::processEvents();
    app.reset();
    launch();
    EXPECT_TRUE(window().isMaximized());
    // The maximized window keeps the size it had before maximizing as its normal geometry, so
    // showing it normal returns it to 1000 by 640 at 120, 40.
    EXPECT_EQ(window().normalGeometry(), QRect(120, 40, 1000, 640));
    window().showNormal();
    QCoreApplication::processEvents();
    app.reset();

    // Left on a screen that is gone: it comes back whole on the one there is.
    defaults->setInteger(QString::fromLatin1(WindowPlacement::frameXKey), 2400);
    // Stored x of 2400 lies past the 1280-wide screen and a height of 2000 exceeds 720; the window
    // must still come back wholly on screen with its stored width of 1000.
    defaults->setInteger(QString::fromLatin1(WindowPlacement::frameHeightKey), 2000);
    launch();
    EXPECT_TRUE(screen.contains(window().frameGeometry()));
    EXPECT_EQ(window().width(), 1000);

    const QList<QRect> twoScreens = {QRect(0, 0, 1280, 720), QRect(1280, 0, 1920, 1080)};
    // Mostly on the second screen: kept there, moved up to fit; on none: centred on the first, made to fit.
    EXPECT_EQ(WindowPlacement::fittedFrame(QRect(1900, 900, 1000, 700), QSize(900, 600), twoScreens),
        QRect(1900, 356, 1000, 700));
    // With no screen under it, the frame is centred on the first screen: (1280 - 1000) / 2 = 140
    // across, and its height is cut to 672 with (720 - 672) / 2 = 24 above. The first case keeps x
    // 1900 on the second screen and lifts y to 356, which leaves 1080 - 1056 = 24 below its bottom
    // edge.
    EXPECT_EQ(WindowPlacement::fittedFrame(QRect(-3000, 10, 1000, 700), QSize(900, 600), twoScreens),
        QRect(140, 24, 1000, 672));
}

TEST_F(DesktopWindow, TheShortcutsHelpNamesDoWhatItSays)
{
    library->setList(samples());
    launch();
    QWidget* start = inWindow("startRecordingButton");

    // Return on the focused button presses it, like Space.
    start->setFocus(Qt::TabFocusReason);
    // Return on the focused start button must count as a press, just as Space does.
    QTest::keyClick(start, Qt::Key_Return);
    ASSERT_TRUE(waitFor([&] { return recorder->isRecording(); }));
    EXPECT_EQ(recorder->startCalls, 1);
    QTest::keyClick(&window(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_EQ(recorder->stopCalls, 1);
    // An empty result stands for a recording that saved nothing, so the window stays on Record
    // rather than moving on.
    recorder->finishStop(RecordingResult{});
    // Nothing was saved, so the window stays where the recording was made.
    EXPECT_EQ(main().selectedView(), Selection::record);

    // Ctrl R from another screen starts on the Record screen.
    main().setSelectedView(Selection::recordings);
    // Ctrl+R from the Recordings screen both switches to Record and starts recording.
    QTest::keyClick(&window(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(waitFor([&] { return recorder->isRecording(); }));
    EXPECT_EQ(main().selectedView(), Selection::record);
    recorder->setIsRecording(false);

    QTest::keyClick(&window(), Qt::Key_Comma, Qt::ControlModifier);
    EXPECT_EQ(main().selectedView(), Selection::settings);
    QTest::keyClick(&window(), Qt::Key_F, Qt::ControlModifier);
    EXPECT_EQ(main().selectedView(), Selection::recordings);
    auto* search = inWindow<QLineEdit>("searchField");
    // Ctrl+F goes to Recordings and puts the focus straight into the search field.
    EXPECT_EQ(QApplication::focusWidget(), search);

    // The search field keeps the keys it types with.
    QTest::keyClicks(search, QStringLiteral("the "));
    QTest::keyClick(search, Qt::Key_Backspace);
    QTest::keyClick(search, Qt::Key_Home);
    QTest::keyClick(search, Qt::Key_Delete);
    EXPECT_EQ(search->text(), QStringLiteral("he"));
    EXPECT_TRUE(audioPlayer.plays.empty());
    EXPECT_EQ(window().findChild<QMessageBox*>(QStringLiteral("deleteConfirmation")), nullptr);
    search->clear();

    auto* list = inWindow<QListView>("recordingsList");
    auto* pane = qobject_cast<MacRecordingsListView*>(main().currentScreen());
    pane->setSelectedRecording(library->recordings().front().id);
    list->setFocus(Qt::TabFocusReason);
    // Space on the list plays the selected recording; a second Space stops it, counted as one
    // stop.
    QTest::keyClick(list, Qt::Key_Space);
    ASSERT_EQ(audioPlayer.plays.size(), 1U);
    EXPECT_EQ(audioPlayer.plays.front(), library->recordings().front().id);
    QTest::keyClick(list, Qt::Key_Space);
    EXPECT_EQ(audioPlayer.stops, 1);

    const int before = library->recordings().size();
    // Delete only opens the confirmation; the count stays the same until the confirm button is
    // clicked.
    QTest::keyClick(list, Qt::Key_Delete);
    QMessageBox* confirmation = pane->deleteConfirmation();
    ASSERT_NE(confirmation, nullptr);
    EXPECT_EQ(library->recordings().size(), before);
    click(child(*confirmation, "confirmDeleteButton"));
    EXPECT_EQ(library->recordings().size(), before - 1);

    // The sidebar is a Tab stop that moves with the arrow keys.
    auto* sidebar = inWindow<QListWidget>("sidebar");
    EXPECT_NE(sidebar->focusPolicy() & Qt::TabFocus, 0);
    sidebar->setFocus(Qt::TabFocusReason);
    // The sidebar starts on Recordings here, so Down selects Settings and two Ups come back to
    // Record.
    QTest::keyClick(sidebar, Qt::Key_Down);
    EXPECT_EQ(main().selectedView(), Selection::settings);
    QTest::keyClick(sidebar, Qt::Key_Up);
    QTest::keyClick(sidebar, Qt::Key_Up);
    EXPECT_EQ(main().selectedView(), Selection::record);
}

TEST_F(DesktopWindow, EveryTabStopShowsItsFocus)
{
    library->setList(samples());
    launch();
    window().resize(1100, 700);
    const auto expectVisibleFocus = [&](const QString& screen) {
        clock.advance(1.5);
        QSet<QWidget*> seen;
        main().currentScreen()->setFocus();
        // Tabs through at most 80 stops and stops early when focus is lost or comes back to a stop
        // already seen, which means the cycle is complete.
        for (int step = 0; step < 80; ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            if (!focused || seen.contains(focused)) {
                break;
            }
            seen.insert(focused);
            clock.advance(0.5);
            // Each stop is grabbed with focus and again after focus is cleared, with half a second
            // between so any focus motion settles; identical images mean the focus draws nothing.
            const QImage withFocus = focused->grab().toImage();
            focused->clearFocus();
            clock.advance(0.5);
            const QImage without = focused->grab().toImage();
            focused->setFocus(Qt::TabFocusReason);
            EXPECT_NE(withFocus, without) << screen.toStdString() << ": no focus shown on "
                                          << focused->metaObject()->className() << " "
                                          << focused->objectName().toStdString();
        }
        // More than one stop is required, so a screen whose focus cannot move by Tab fails rather
        // than passing with nothing checked.
        EXPECT_GT(seen.size(), 1) << screen.toStdString();
    };
    expectVisibleFocus(QStringLiteral("record"));
    main().setSelectedView(Selection::recordings);
    qobject_cast<MacRecordingsListView*>(main().currentScreen())->setSelectedRecording(library->recordings().front().id);
    expectVisibleFocus(QStringLiteral("recordings"));
    main().setSelectedView(Selection::settings);
    expectVisibleFocus(QStringLiteral("settings"));
}

TEST_F(DesktopWindow, RecordScreensSwapWithTheSpringWhenRecordingOrTranscribingChanges)
{
    launch();
    QWidget* ready = inWindow("readyToRecordView");
    QWidget* inProgress = inWindow("recordingInProgressView");
    QWidget* preprocessing = inWindow("preprocessingPanel");
    QWidget* transcribing = inWindow("transcribingPanel");
    // Returns the current scale and opacity from a ScaleFadeEffect, or (1, 1) when a screen has no
    // effect, which is how these tests see a screen at rest.
    const auto motion = [](QWidget* screen) -> std::pair<double, double> {
        auto* effect = qobject_cast<design::ScaleFadeEffect*>(screen->graphicsEffect());
        return effect ? std::pair(effect->scale(), effect->opacity()) : std::pair(1.0, 1.0);
    };

    recorder->setIsRecording(true);
    // At 0.1 s both screens are still visible mid-swap, the incoming one growing towards 1 from
    // above 0.85 and fading in while the outgoing one shrinks and fades out.
    clock.advance(0.1);
    const auto [inScale, inOpacity] = motion(inProgress);
    const auto [outScale, outOpacity] = motion(ready);
    EXPECT_TRUE(inProgress->isVisible() && ready->isVisible());
    EXPECT_GT(inScale, 0.85);
    EXPECT_LT(inScale, 1.0);
    EXPECT_GT(inOpacity, 0.0);
    EXPECT_LT(inOpacity, 1.0);
    EXPECT_LT(outScale, 1.0);
    EXPECT_GT(outScale, 0.85 - 0.05);
    // The two opacities always add to 1, so the cross-fade never shows both screens fully or
    // neither.
    EXPECT_NEAR(outOpacity, 1 - inOpacity, 1e-9);
    clock.advance(1.5);
    EXPECT_FALSE(ready->isVisible());
    // Once the swap settles the leaving screen is hidden and the effect is removed from the
    // arriving one.
    EXPECT_EQ(inProgress->graphicsEffect(), nullptr);

    // The stop: the in-progress screen grows towards 1.1 as the ready screen grows in from 0.9.
    recorder->setIsRecording(false);
    clock.advance(0.1);
    EXPECT_GT(motion(inProgress).first, 1.0);
    EXPECT_GT(motion(ready).first, 0.9);
    EXPECT_LT(motion(ready).first, 1.0);
    clock.advance(1.5);

    // The transcribing panel only fades in; preprocessing coming and going alone swaps at once.
    recorder->setIsTranscribing(true);
    clock.advance(0.1);
    // The transcribing panel keeps scale 1 and only its opacity moves, while the ready screen
    // shrinks out behind it.
    EXPECT_EQ(motion(transcribing).first, 1.0);
    EXPECT_LT(motion(transcribing).second, 1.0);
    EXPECT_LT(motion(ready).first, 1.0);
    clock.advance(1.5);
    // No clock advance here: preprocessing turning on and off on its own swaps panels at once,
    // with no effect installed.
    recorder->setIsPreprocessing(true);
    EXPECT_TRUE(preprocessing->isVisible());
    EXPECT_FALSE(transcribing->isVisible());
    EXPECT_EQ(preprocessing->graphicsEffect(), nullptr);
    recorder->setIsPreprocessing(false);
    EXPECT_FALSE(preprocessing->isVisible());
    EXPECT_TRUE(transcribing->isVisible());

    recorder->setIsTranscribing(false);
    clock.advance(0.1);
    // Leaving transcribing brings the ready screen back growing from between 0.9 and 1, and once
    // settled the transcribing panel is hidden and ready has no effect left.
    EXPECT_LT(motion(ready).first, 1.0);
    EXPECT_GT(motion(ready).first, 0.9);
    clock.advance(1.5);
    EXPECT_FALSE(transcribing->isVisible());
    EXPECT_EQ(ready->graphicsEffect(), nullptr);
}
