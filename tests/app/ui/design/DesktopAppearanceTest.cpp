/*
 * Tests that the app's colours follow the desktop's colour scheme as a settings portal reports it,
 * fall back to the palette it started with where no portal answers, repaint standard controls
 * through the palette alone, and take a flood of changes once per frame. The DesktopColours
 * fixture joins a FakeSettingsPortal and the DesktopAppearance under test to one private session
 * bus under two connection names. The portal publishes itself and `say` announces a scheme (1
 * dark, 2 light, 0 no preference); the appearance applies it as the clock advances frames.
 * Screenshots record how the dark screens read.
 */
#include "app/ui/RecordingsFixture.hpp"
#include "app/ui/support/FakeSettingsPortal.hpp"

#include "app/ui/StatusNotice.hpp"
#include "app/ui/settings/FeedbackView.hpp"
#include "app/ui/settings/HelpView.hpp"
#include "app/ui/shell/MacMainView.hpp"
#include "app/ui/shell/Parlino_macOS.hpp"
#include "app/dictation/SettingsKeys.hpp"
#include "app/ui/design/DesktopAppearance.hpp"
#include "app/ui/design/Theme.hpp"

#include "app/dictation/support/PrivateSessionBus.hpp"

#include <QApplication>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QSignalSpy>
#include <QVBoxLayout>

using namespace parlino;
using namespace uitest;
using design::Appearance;
using design::DesktopAppearance;
using Selection = MacMainView::MainViewSelection;

namespace {

// Reads the application palette, the one Theme::apply and the appearance change.
QColor windowColour()
{
    return QApplication::palette().color(QPalette::Window);
}

// Counts the re-styles a widget hears: a style sheet set on the application restyles every widget.
class RestyleCount final : public QObject {
public:
    int count = 0;

protected:
    // Counts both style changes and polishes, since either means the widget was restyled;
    // returning false lets the event go on to the widget.
    bool eventFilter(QObject*, QEvent* event) override
    {
        count += event->type() == QEvent::StyleChange || event->type() == QEvent::Polish ? 1 : 0;
        return false;
    }
};

// The fill just inside a control's left edge, halfway down, and its top edge in the middle.
QColor fillOf(QWidget& control)
{
    // Four pixels in from the left clears the control's edge, so the sample is its fill.
    const QImage image = control.grab().toImage();
    return image.pixelColor(4, image.height() / 2);
}

QColor edgeOf(QWidget& control)
{
    const QImage image = control.grab().toImage();
    // The top row at the middle column, where the control's border runs.
    return image.pixelColor(image.width() / 2, 0);
}

class DesktopColours : public RecordingsTest {
protected:
    // Every test needs the private bus; an empty address ends the test with the bus's own failure
    // text.
    void SetUp() override { ASSERT_FALSE(privateBus.address().isEmpty()) << privateBus.failure(); }

    // The window is destroyed first, then the appearance, then the portal, the reverse of how a
    // test sets them up; the theme is then reset for later tests.
    void TearDown() override
    {
        app.reset();
        appearance.reset();
        portal.reset();
        design::Theme::apply(*qApp);
    }

    // Only what the test publishes answers there: no service of the machine's is started on demand.
    QDBusConnection bus(const QString& name) { return privateBus.connect(name); }

    // Builds the appearance under test on its own connection, so portal messages cross the bus to
    // reach it; assigning a new one drops any earlier one.
    void followDesktop()
    {
        appearance = std::make_unique<DesktopAppearance>(*qApp, clock, bus(QStringLiteral("application-side")));
    }

    // Frames pass until the window has taken the appearance.
    bool turns(Appearance expected)
    {
        // Each poll advances one 60 Hz frame, so a change waiting for the next frame gets applied
        // while the test waits.
        return waitFor([&] {
            clock.advance(1.0 / 60);
            return appearance->appearance() == expected;
        });
    }

    // The window starts light, the desktop's portal answering with `scheme`.
    bool followPortalSaying(uint scheme)
    {
        // Starting light means a dark answer from the portal shows as a real change.
        design::Theme::apply(*qApp, Appearance::light);
        portal = std::make_unique<FakeSettingsPortal>(bus(QStringLiteral("portal-side")));
        // Publishing can fail, and the caller's assert reports it as false.
        if (!portal->publish()) {
            return false;
        }
        // Set before the appearance exists, so its first question to the portal already gets this
        // answer.
        portal->scheme = scheme;
        followDesktop();
        // Scheme 1 is expected to give dark; the callers' other value, 2, light.
        return waitFor([&] { return appearance->appearance() == (scheme == 1 ? Appearance::dark : Appearance::light); });
    }

    void openMainWindow()
    {
        defaults->setBool(QString::fromLatin1(SettingsKeys::hasSeenOnboarding), true);
        app = std::make_unique<Parlino_macOS>(*defaults, clock, [this]() -> AppServices& { return services(); });
        app->show();
        // A fixed size makes the pictures comparable, and activating the window has it drawn as
        // the active window.
        app->window()->resize(1180, 720);
        QApplication::setActiveWindow(app->window());
        clock.advance(1.5);
    }

    QColor sidebarColour()
    {
        const QImage sidebar = child(*app->window(), "sidebar")->grab().toImage();
        // Samples the middle of the sidebar four pixels above its bottom.
        return sidebar.pixelColor(sidebar.width() / 2, sidebar.height() - 4);
    }

    void shoot(const QString& name)
    {
        clock.advance(1.5);
        saveScreenshot(*app->window(), name);
    }

    // Declared first, so it is destroyed after the members that hold connections to it.
    dictationtest::PrivateSessionBus privateBus;
    std::unique_ptr<FakeSettingsPortal> portal;
    std::unique_ptr<DesktopAppearance> appearance;
    std::unique_ptr<Parlino_macOS> app;
};

} // namespace

TEST_F(DesktopColours, FollowTheSettingsPortalLiveAndThePaletteWhereNoneAnswers)
{
    // No portal on the bus: the palette the application started with decides, dark or light.
    design::Theme::apply(*qApp, Appearance::dark);
    followDesktop();
    EXPECT_EQ(appearance->appearance(), Appearance::dark);
    // The first appearance is dropped before the theme changes, so the second reads the light
    // palette when it is built.
    appearance.reset();
    design::Theme::apply(*qApp, Appearance::light);
    followDesktop();
    EXPECT_EQ(appearance->appearance(), Appearance::light);
    EXPECT_GT(windowColour().lightness(), 200);
    appearance.reset();

    portal = std::make_unique<FakeSettingsPortal>(bus(QStringLiteral("portal-side")));
    ASSERT_TRUE(portal->publish());
    portal->scheme = 1;
    followDesktop();
    // The portal's answer reaches the appearance over the bus, so the switch to dark is waited
    // for.
    ASSERT_TRUE(waitFor([&] { return appearance->appearance() == Appearance::dark; }));
    EXPECT_LT(windowColour().lightness(), 60);
    // The design colours resolve against the current appearance; primary text takes its dark
    // value.
    EXPECT_EQ(design::Color::textPrimary().resolved(), QColor(0xF2, 0xF2, 0xF7));

    library->setList(samples());
    openMainWindow();
    // Within 3 per channel of the dark sidebar colour; on failure the actual colour is printed.
    EXPECT_TRUE(near(sidebarColour(), QColor(0x2C, 0x2C, 0x2E), 3)) << sidebarColour().name().toStdString();
    shoot(QStringLiteral("dark-ready"));
    // Recording and transcribing states are set on the recorder directly, without clicking, for
    // each dark picture.
    recorder->setIsRecording(true);
    recorder->setRecordingDuration(12.4);
    recorder->setTranscription(QStringLiteral("Tomorrow at nine we meet the design team to review the new onboarding flow."));
    shoot(QStringLiteral("dark-recording"));
    recorder->setIsRecording(false);
    recorder->publishTranscribing(0.62, QStringLiteral("~2s remaining"));
    shoot(QStringLiteral("dark-transcribing"));
    recorder->setIsTranscribing(false);
    app->mainView()->setSelectedView(Selection::recordings);
    // Selecting the first recording fills the detail pane for the picture.
    qobject_cast<MacRecordingsListView*>(app->mainView()->currentScreen())
        ->setSelectedRecording(library->recordings().front().id);
    shoot(QStringLiteral("dark-recordings"));
    app->mainView()->setSelectedView(Selection::settings);
    shoot(QStringLiteral("dark-settings"));
    HelpView* help = HelpView::present(app->mainView());
    clock.advance(1.0);
    saveScreenshot(*help, QStringLiteral("dark-help"));
    help->close();

    // What the user is told when something did not work reads as well in dark.
    FeedbackView* feedback = FeedbackView::present(urlOpener, app->mainView());
    clock.advance(1.0);
    saveScreenshot(*feedback, QStringLiteral("dark-feedback-no-address"));
    feedback->close();
    // A problem notice is posted, photographed, then cleared by advancing the timer past
    // StatusNotice::shownFor, so it does not cover the pictures after it.
    StatusNotice::post(
        *app->mainView(), timer, QStringLiteral("Could not open the recordings folder"), StatusNotice::Kind::problem);
    shoot(QStringLiteral("dark-failure-notice"));
    timer.advance(StatusNotice::shownFor);
    recorder->setAurisReady(true);
    // A model switch that failed because the model was not found, then a missing current model
    // with no connection, each seen on its screen.
    recorder->setModelFailure(ModelFailure {QStringLiteral("tiny"), ModelFailure::Reason::notFound});
    shoot(QStringLiteral("dark-settings-model-switch-failed"));
    recorder->setAurisReady(false);
    recorder->setModelFailure(ModelFailure {recorder->whisperModel(), ModelFailure::Reason::noConnection});
    app->mainView()->setSelectedView(Selection::record);
    shoot(QStringLiteral("dark-ready-model-missing"));

    // The desktop turns light, then dark again, while the window is open.
    portal->say(2);
    // turns advances frames until the appearance is light, and the light sidebar colour must
    // follow half a second later.
    ASSERT_TRUE(turns(Appearance::light));
    EXPECT_GT(windowColour().lightness(), 200);
    clock.advance(0.5);
    EXPECT_TRUE(near(sidebarColour(), QColor(0xF2, 0xF2, 0xF7), 3)) << sidebarColour().name().toStdString();
    portal->say(1);
    ASSERT_TRUE(turns(Appearance::dark));
    clock.advance(0.5);
    EXPECT_TRUE(near(sidebarColour(), QColor(0x2C, 0x2C, 0x2E), 3)) << sidebarColour().name().toStdString();

    // "No preference" leaves it to the palette the application started with.
    portal->say(0);
    // Light because the palette was light when this appearance was built, after the theme was set
    // light earlier in this test.
    ASSERT_TRUE(turns(Appearance::light));
}

TEST_F(DesktopColours, TheToolkitsControlsRepaintInTheNewColoursWithoutBeingRestyled)
{
    // The portal says 2, so the form starts light.
    ASSERT_TRUE(followPortalSaying(2));

    QWidget form;
    auto* layout = new QVBoxLayout(&form);
    auto* field = new QLineEdit(QStringLiteral("Budget"), &form);
    auto* button = new QPushButton(QStringLiteral("Choose..."), &form);
    auto* defaultButton = new QPushButton(QStringLiteral("Save"), &form);
    defaultButton->setDefault(true);
    auto* picker = new QComboBox(&form);
    picker->addItems({QStringLiteral("English"), QStringLiteral("Slovak")});
    for (QWidget* control : std::initializer_list<QWidget*> {field, button, defaultButton, picker}) {
        layout->addWidget(control);
    }
    showAt(form, QSize(240, 200));
    // No control may show a focus edge while the unfocused colours are sampled.
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->clearFocus();
    }
    RestyleCount restyles;
    // The filter goes on every child, including inner widgets such as the combo box's parts.
    for (QWidget* control : form.findChildren<QWidget*>()) {
        control->installEventFilter(&restyles);
    }

    const QColor blue = design::Color::brandBlue().resolved();
    const struct {
        uint scheme;
        Appearance appearance;
        QColor field;
        QColor edge;
    } looks[] = {{1, Appearance::dark, QColor(0x2C, 0x2C, 0x2E), QColor(0x48, 0x48, 0x4A)},
        {2, Appearance::light, QColor(0xFF, 0xFF, 0xFF), QColor(0xD1, 0xD1, 0xD6)}};
    for (const auto& look : looks) {
        SCOPED_TRACE(look.scheme);
        portal->say(look.scheme);
        ASSERT_TRUE(turns(look.appearance));
        // The default button is left out here because its fill is the brand blue, checked on its
        // own below.
        for (QWidget* control : std::initializer_list<QWidget*> {field, button, picker}) {
            SCOPED_TRACE(control->metaObject()->className());
            EXPECT_TRUE(near(fillOf(*control), look.field, 2)) << fillOf(*control).name().toStdString();
            EXPECT_TRUE(near(edgeOf(*control), look.edge, 2)) << edgeOf(*control).name().toStdString();
        }
        EXPECT_TRUE(near(fillOf(*defaultButton), blue, 2)) << fillOf(*defaultButton).name().toStdString();
        // The field with the focus shows it in its edge, in the brand colour.
        field->setFocus();
        EXPECT_TRUE(near(edgeOf(*field), blue, 2)) << edgeOf(*field).name().toStdString();
        // Focus is cleared so the next scheme starts with no control focused.
        field->clearFocus();
    }
    // Only the palette changed: no widget was polished or restyled, and no application style sheet is set.
    EXPECT_EQ(restyles.count, 0);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
}

TEST_F(DesktopColours, AFloodOfChangesIsTakenOnTheNextFrameOnceWithTheLastOneWinning)
{
    // The portal says 1, so the window starts dark.
    ASSERT_TRUE(followPortalSaying(1));
    library->setList(samples());
    openMainWindow();
    app->mainView()->setSelectedView(Selection::recordings);
    clock.advance(1.0);

    // heard counts the setting changes arriving on the application's connection; the spy counts
    // the appearance changes actually applied.
    SettingChangeCount heard;
    ASSERT_TRUE(heard.listen(bus(QStringLiteral("application-side"))));
    QSignalSpy restyles(appearance.get(), &DesktopAppearance::appearanceChanged);
    // Light and dark in turn, as fast as the bus carries them, ending light; then a second flood
    // ending dark.
    for (const int floods : {1, 2}) {
        SCOPED_TRACE(floods);
        // The first flood ends on 2 (light), the second on 1 (dark).
        const uint last = floods == 1 ? 2 : 1;
        const int sent = 1001;
        const int before = heard.count;
        for (int change = 0; change < sent; ++change) {
            // With 1001 changes, the first and the last (indices 0 and 1000) both send `last`: 501
            // of it alternating with 500 of the other, 3 - last, which is 1 when last is 2.
            portal->say((sent - 1 - change) % 2 == 0 ? last : 3 - last);
        }
        // All 1001 changes must have arrived on the bus before the frame is counted.
        ASSERT_TRUE(waitFor([&] { return heard.count == before + sent; })) << heard.count;
        // Delivered to the window's side as well, and nothing applied before the next frame.
        QCoreApplication::sendPostedEvents();
        // No new change yet: zero after the first flood, still one after the second.
        EXPECT_EQ(restyles.count(), floods - 1);
        EXPECT_EQ(appearance->appearance(), floods == 1 ? Appearance::dark : Appearance::light);

        // One frame applies the flood exactly once, with its last value.
        clock.advance(1.0 / 60);
        EXPECT_EQ(restyles.count(), floods);
        EXPECT_EQ(appearance->appearance(), floods == 1 ? Appearance::light : Appearance::dark);
        // Half a second more brings no further change from the earlier values in the flood.
        clock.advance(0.5);
        EXPECT_EQ(restyles.count(), floods);
        const QColor sidebar = floods == 1 ? QColor(0xF2, 0xF2, 0xF7) : QColor(0x2C, 0x2C, 0x2E);
        EXPECT_TRUE(near(sidebarColour(), sidebar, 3)) << sidebarColour().name().toStdString();
    }
    saveScreenshot(*app->window(), QStringLiteral("dark-after-a-flood-of-changes"));
}

