/*
 * The main window's content: a sidebar of three destinations beside a stack of their screens, with
 * the push-to-talk pill floating over the stack. Record's screen is built at once; Recordings and
 * Settings are built on first selection through `destinations_`, which `withDefaultScreens` fills
 * before the constructor stores it. A finished recording takes one of two roads, from the Record
 * screen (`handleRecordingComplete`) or from the global hotkey's second press
 * (`handleHotkeyTranscript`). Both go through `afterRecording` then `tell`. Each non-spontaneous
 * appearance runs `handleAppear` once. The accessibility alert is shown at most once at a time and
 * waits for the main window to be on screen.
 */
#include "app/ui/shell/MacMainView.hpp"

#include "app/ui/ConsoleLog.hpp"
#include "app/ui/settings/FeedbackView.hpp"
#include "app/ui/settings/HelpView.hpp"
#include "app/ui/shell/MacRecordView.hpp"
#include "app/ui/recordings/MacRecordingsListView.hpp"
#include "app/ui/settings/MacSettingsView.hpp"
#include "app/ui/shell/PushToTalkPill.hpp"
#include "app/ui/shell/TranscriptSheet.hpp"
#include "app/ui/StatusNotice.hpp"
#include "app/dictation/AfterRecordingActions.hpp"
#include "app/ui/design/SheetWindow.hpp"
#include "app/ui/design/AppearanceFollower.hpp"
#include "app/ui/design/Color.hpp"
#include "app/ui/design/Font.hpp"
#include "app/ui/design/Labels.hpp"
#include "app/ui/design/PNEmptyState.hpp"
#include "app/ui/design/Painting.hpp"
#include "app/ui/design/Symbol.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QListWidget>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace parlino {

using namespace design;

namespace {

// The splitter's first pane never gets narrower than this; `resizeEvent` shrinks the sidebar
// toward it as the window narrows.
constexpr int sidebarMinimumWidth = 180;
constexpr int sidebarIdealWidth = 250;
// The window width at which the sidebar is at its minimum.
constexpr int narrowWindowWidth = 900;

// Sidebar rows: a rounded highlight in the brand colour for the chosen destination.
class SidebarDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Every row has the same fixed height; the width is only a hint, since the list sets the row
    // width.
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override { return {160, 34}; }

    // Draws the whole row itself, so the style's own selection and hover look never show.
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        // The highlight is inset 10 points on each side and 2 above and below, so rows never touch
        // each other or the list's edges.
        const QRectF row = QRectF(option.rect).adjusted(10, 2, -10, -2);
        const bool selected = option.state & QStyle::State_Selected;
        const bool hovered = option.state & QStyle::State_MouseOver;
        if (selected) {
            painter->fillPath(roundedRect(row, 8), Color::brandBlue().resolved());
        } else if (hovered) {
            painter->fillPath(roundedRect(row, 8), Color::surfaceTertiary().opacity(0.7).resolved());
        }
        // The focus ring shows only while the list itself holds keyboard focus, not whenever the
        // item state carries HasFocus.
        if ((option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus()) {
            QPen ring(Color::brandBlue().opacity(0.45).resolved(), 2);
            painter->setPen(ring);
            painter->drawPath(roundedRect(row.adjusted(-2, -1, 2, 1), 9));
        }
        // On the brand-coloured selection both icon and text turn white; otherwise the icon keeps
        // the brand colour and the text the primary ink.
        const QColor ink = selected ? QColor(Qt::white) : Color::textPrimary().resolved();
        const QColor iconInk = selected ? QColor(Qt::white) : Color::brandBlue().resolved();
        // The symbol name is the one `sidebar()` stores under UserRole + 1 for each row.
        const QString symbol = index.data(Qt::UserRole + 1).toString();
        painter->fillPath(symbolPath(symbol, 15, QPointF(row.left() + 20, row.center().y())), iconInk);
        const QFont font = Font::textStyle(TextStyle::body, QFont::Medium);
        const QFontMetricsF metrics(font);
        // The baseline is the row's centre plus half of (ascent − descent). With ascent 13 and
        // descent 3 it sits 5 points below the centre, which centres the glyphs vertically.
        painter->fillPath(textPath(index.data(Qt::DisplayRole).toString(), font,
                              QPointF(row.left() + 38, row.center().y() + (metrics.ascent() - metrics.descent()) / 2)),
            ink);
        painter->restore();
    }
};

// The screens of the destinations the caller left open: the recordings browser, whose toolbar
// opens the help and feedback sheets, and the settings pane.
MacMainView::Destinations withDefaultScreens(MacMainView::Destinations destinations)
{
    // The helpRequested and feedbackRequested connections use `list` as their context, so they go
    // away when the list is destroyed.
    if (!destinations.recordings) {
        destinations.recordings = [](AppServices& services, QWidget* parent) -> QWidget* {
            auto* list = new MacRecordingsListView(services, parent);
            QObject::connect(list, &MacRecordingsListView::helpRequested, list, [list] { HelpView::present(list); });
            QObject::connect(list, &MacRecordingsListView::feedbackRequested, list,
                [list, &services] { FeedbackView::present(services.urlOpener, list); });
            return list;
        };
    }
    if (!destinations.settings) {
        destinations.settings = [](AppServices& services, QWidget* parent) -> QWidget* {
            return new MacSettingsView(services, MacSettingsView::chooseFolderWithPanel, parent);
        };
    }
    return destinations;
}

} // namespace

// `destinations` passes through `withDefaultScreens`, so both factories are set before any screen
// is built.
MacMainView::MacMainView(AppServices& services, Destinations destinations, QWidget* parent)
    : QWidget(parent)
    , services_(services)
    , destinations_(withDefaultScreens(std::move(destinations)))
    , shouldAutoStartRecording_(new BoolBinding(this))
{
    setObjectName(QStringLiteral("mainView"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    // Children may not collapse, so neither the sidebar nor the screens can be dragged to zero
    // width.
    auto* split = new QSplitter(Qt::Horizontal, this);
    split_ = split;
    split->setObjectName(QStringLiteral("mainSplit"));
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    layout->addWidget(split);

    sidebar_ = sidebar();
    split->addWidget(sidebar_);

    detail_ = new QWidget(split);
    detail_->setObjectName(QStringLiteral("detail"));
    auto* detailLayout = new QHBoxLayout(detail_);
    detailLayout->setContentsMargins(0, 0, 0, 0);
    screens_ = new QStackedWidget(detail_);
    detailLayout->addWidget(screens_);
    split->addWidget(detail_);
    // Stretch 0 for the sidebar and 1 for the detail: growth the splitter hands out goes to the
    // screens.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({sidebarIdealWidth, 900});
    // Once the user drags the handle, `resizeEvent` stops sizing the sidebar automatically for the
    // rest of this view's life.
    connect(split, &QSplitter::splitterMoved, this, [this] { sidebarMovedByUser_ = true; });

    // Record's screen reads the auto-start binding; `handleHotkeyPressed` sets it and
    // `handleRecordingComplete` clears it.
    recordView_ = new MacRecordView(services_, *shouldAutoStartRecording_,
        [this](const RecordingResult& result) { handleRecordingComplete(result); }, screens_);
    screens_->addWidget(recordView_);

    // The pill is a child of `detail_`, not of the stack, so it stays over whichever screen is
    // current. The filter on `detail_` repositions it on each resize.
    pill_ = new PushToTalkPill(services_.clock, detail_);
    detail_->installEventFilter(this);
    connect(&services_.globeDictation, &GlobeDictationService::isActiveChanged, this,
        [this] { pill_->setActive(services_.globeDictation.isActive()); });
    pill_->setActive(services_.globeDictation.isActive());
    // Seen when the user comes back; the desktop's notification tells it meanwhile.
    connect(&services_.dictationHelper, &DictationHelperService::pasteFailed, this,
        [this](const QString& message) { StatusNotice::post(*this, services_.timer, message, StatusNotice::Kind::problem); });

    // Shortcuts are added after `recordView_` exists, since the Ctrl R action calls into it.
    addShortcuts();

    // When permission turns out to be needed and a trigger is on, the alert opens (or starts
    // waiting for the window). Otherwise a pending wait is dropped and an open alert is closed.
    connect(&services_.globeDictation, &GlobeDictationService::needsAccessibilityPermissionChanged, this, [this] {
        if (services_.globeDictation.needsAccessibilityPermission() && services_.globeDictation.isAnyTriggerEnabled()) {
            presentAccessibilityAlert();
            return;
        }
        // Dictation works now: the question is answered.
        alertWaitsForWindow_ = false;
        if (accessibilityAlert_) {
            accessibilityAlert_->close();
        }
    });
}

MacMainView::~MacMainView() = default;

// Rows are added in the order of MainViewSelection (record, recordings, settings). That order lets
// a row index be cast directly to a selection and back.
QListWidget* MacMainView::sidebar()
{
    auto* list = new QListWidget;
    list->setObjectName(QStringLiteral("sidebar"));
    list->setMinimumWidth(sidebarMinimumWidth);
    list->setMaximumWidth(300);
    list->setFrameShape(QFrame::NoFrame);
    list->setItemDelegate(new SidebarDelegate(list));
    list->setMouseTracking(true);
    // A Tab stop of its own; the arrow keys move between the destinations.
    list->setFocusPolicy(Qt::StrongFocus);
    AppearanceFollower::follow(list, [list] {
        list->setStyleSheet(QStringLiteral("QListWidget { background: %1; border: none; padding-top: 14px; }")
                .arg(Color::surfaceSecondary().resolved().name()));
    });
    const struct {
        const char* text;
        const char* symbol;
        const char* objectName;
    } rows[] = {
        {"Record", "mic.circle.fill", "sidebarRecord"},
        {"Recordings", "list.bullet", "sidebarRecordings"},
        {"Settings", "gearshape", "sidebarSettings"},
    };
    for (const auto& row : rows) {
        auto* item = new QListWidgetItem(QString::fromUtf8(row.text), list);
        item->setData(Qt::UserRole + 1, QString::fromLatin1(row.symbol));
        item->setData(Qt::AccessibleTextRole, QString::fromUtf8(row.text));
    }
    // Row 0 is made current before the change signal is connected, so building the sidebar does
    // not trigger `setSelectedView`.
    list->setCurrentRow(0);
    connect(list, &QListWidget::currentRowChanged, this, [this](int row) {
        // A row of −1 means the list has no current row, which maps to no destination.
        if (row >= 0) {
            setSelectedView(static_cast<MainViewSelection>(row));
        }
    });
    return list;
}

void MacMainView::addShortcuts()
{
    // Text fields take their own keys first (the toolkit asks them before any shortcut fires);
    // none of these keys is one a field uses.
    const auto add = [this](QKeySequence keys, const char* name, auto action) {
        // The shortcut's context is the whole window, so the keys work from any screen and from
        // the sidebar.
        auto* shortcut = new QShortcut(keys, this, action);
        shortcut->setObjectName(QString::fromLatin1(name));
        shortcut->setContext(Qt::WindowShortcut);
    };
    add(QKeySequence(Qt::CTRL | Qt::Key_R), "recordShortcut", [this] { toggleRecording(); });
    add(QKeySequence(Qt::CTRL | Qt::Key_Comma), "settingsShortcut",
        [this] { setSelectedView(MainViewSelection::settings); });
    // Switches to Recordings (building it if needed) and then focuses its search field. The cast
    // fails for a screen that is not a MacRecordingsListView, and then only the switch happens.
    add(QKeySequence(Qt::CTRL | Qt::Key_F), "searchShortcut", [this] {
        setSelectedView(MainViewSelection::recordings);
        if (auto* list = qobject_cast<MacRecordingsListView*>(recordingsScreen_)) {
            list->focusSearch();
        }
    });
}

void MacMainView::toggleRecording()
{
    // A running recording is stopped through the Record screen even while another destination is
    // shown.
    if (services_.recorder.isRecording()) {
        recordView_->stopRecording();
        return;
    }
    // While an earlier take is still being preprocessed or transcribed, Ctrl R does nothing.
    if (services_.recorder.isPreprocessing() || services_.recorder.isTranscribing()) {
        return;
    }
    setSelectedView(MainViewSelection::record);
    recordView_->startRecording();
}

QWidget* MacMainView::currentScreen() const
{
    return screens_->currentWidget();
}

void MacMainView::setSelectedView(MainViewSelection selection)
{
    // Builds a screen the first time its destination is chosen and stores it in the given member,
    // so later selections reuse the same widget.
    const auto screenOf = [this](QWidget*& screen, const ScreenFactory& factory, const QString& icon,
                              const QString& title) {
        if (!screen) {
            screen = factory ? factory(services_, screens_)
                             : new PNEmptyState(services_.clock, icon, title, QString(), std::nullopt, {}, screens_);
            screens_->addWidget(screen);
        }
        return screen;
    };
    selectedView_ = selection;
    switch (selection) {
    case MainViewSelection::record: screens_->setCurrentWidget(recordView_); break;
    case MainViewSelection::recordings:
        screens_->setCurrentWidget(screenOf(recordingsScreen_, destinations_.recordings, QStringLiteral("list.bullet"),
            QStringLiteral("Recordings")));
        break;
    case MainViewSelection::settings:
        screens_->setCurrentWidget(screenOf(
            settingsScreen_, destinations_.settings, QStringLiteral("gearshape"), QStringLiteral("Settings")));
        break;
    }
    const int row = static_cast<int>(selection);
    // The signal blocker keeps `currentRowChanged` from calling `setSelectedView` again when the
    // change came from code or a shortcut.
    if (sidebar_->currentRow() != row) {
        const QSignalBlocker blocker(sidebar_);
        sidebar_->setCurrentRow(row);
    }
    placePill();
    // Emitted on every call, including when the selection did not change.
    emit selectedViewChanged(selection);
}

void MacMainView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Restoring a minimised window shows it again but is no new appearance.
    if (!appeared_) {
        appeared_ = true;
        handleAppear();
    }
}

void MacMainView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // Only a hide the program asked for counts as leaving. A spontaneous hide, such as minimising,
    // keeps `appeared_` set, so the later show does not repeat `handleAppear`.
    if (!event->spontaneous()) {
        appeared_ = false;
    }
}

void MacMainView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A narrow window gives the sidebar's room to the screens, down to the sidebar's minimum.
    if (!sidebarMovedByUser_) {
        // Example: at width 1000 the sum is 280, clamped to the ideal 250. At 950 it is 230. At
        // 800 it is 80, clamped to the minimum 180. The detail takes the rest minus the handle.
        const int sidebar = std::clamp(width() - narrowWindowWidth + sidebarMinimumWidth, sidebarMinimumWidth,
            sidebarIdealWidth);
        split_->setSizes({sidebar, std::max(0, width() - sidebar - split_->handleWidth())});
    }
    placePill();
}

bool MacMainView::eventFilter(QObject* watched, QEvent* event)
{
    // This filter is installed on the main QWindow only while `presentAccessibilityAlert` waits
    // for it to be exposed.
    if (alertWaitsForWindow_ && event->type() == QEvent::Expose && watched == window()->windowHandle()
        && window()->windowHandle()->isExposed()) {
        // The flag must be cleared first: `presentAccessibilityAlert` returns at once while it is
        // set.
        alertWaitsForWindow_ = false;
        watched->removeEventFilter(this);
        // The alert is deferred to the next event-loop turn, and the conditions are checked again
        // there, since permission or triggers may have changed while waiting.
        QTimer::singleShot(0, this, [this] {
            if (services_.globeDictation.needsAccessibilityPermission() && services_.globeDictation.isAnyTriggerEnabled()) {
                presentAccessibilityAlert();
            }
        });
    }
    // `detail_` is also watched, so the pill is re-centred whenever the screen area changes width.
    if (watched == detail_ && event->type() == QEvent::Resize) {
        placePill();
    }
    return QWidget::eventFilter(watched, event);
}

void MacMainView::placePill()
{
    const QSize size = pill_->sizeHint();
    // Centred horizontally at the top of the detail area. `raise()` keeps it above screens added
    // to the stack later.
    pill_->setGeometry((detail_->width() - size.width()) / 2, 0, size.width(), size.height());
    pill_->raise();
}

void MacMainView::handleAppear()
{
    // Runs on each appearance: reloads the recordings and syncs them, then installs the hotkey
    // callback again.
    services_.library.loadRecordings();
    services_.library.syncWithCloud();
    // The callback holds a QPointer, so a hotkey press after this view is destroyed does nothing.
    services_.hotkey.setOnHotkeyPressed([self = QPointer(this)] {
        if (self) {
            self->handleHotkeyPressed();
        }
    });
    if (services_.globeDictation.isAnyTriggerEnabled() && services_.globeDictation.needsAccessibilityPermission()) {
        presentAccessibilityAlert();
    }
}

QString MacMainView::accessibilityAlertMessage(const QString& grant)
{
    QStringList lines = {
        QStringLiteral("Parlino uses Right Ctrl, Caps Lock, and Right Shift for instant voice-to-text in any app."),
        QString(),
        QStringLiteral("To detect these keys, Linux requires an X11 session (RECORD and XTEST)."),
        QString(),
        QStringLiteral("What Parlino does:"),
        QStringLiteral("• Listens ONLY for Right Ctrl / Caps Lock / Right Shift"),
        QStringLiteral("• Pastes transcribed text at your cursor"),
        QStringLiteral("• Each trigger can be individually enabled/disabled"),
        QString(),
        QStringLiteral("What Parlino does NOT do:"),
        QStringLiteral("• Does NOT log keystrokes or monitor typing"),
        QStringLiteral("• Does NOT send any data to the internet"),
        QStringLiteral("• 100% local transcription (Auris)"),
        QString(),
        QStringLiteral("After clicking \"Allow\":"),
        QStringLiteral("1. Log out of this desktop session"),
        QStringLiteral("2. Choose an X11 (Xorg) session at login"),
        QStringLiteral("3. Start Parlino again"),
        QStringLiteral("4. Enable the toggle — done!"),
    };
    if (!grant.isEmpty()) {
        // Off X11: the desktop's own way, in place of the X11 session's.
        lines[2] = QStringLiteral("To detect these keys, Parlino needs access to them on this desktop.");
        const auto steps = lines.indexOf(QStringLiteral("After clicking \"Allow\":"));
        lines = lines.mid(0, steps);
        lines << QStringLiteral("To allow it:") << grant;
    }
    return lines.join(QLatin1Char('\n'));
}

void MacMainView::presentAccessibilityAlert()
{
    // At most one alert exists at a time, whether open or waiting for the window.
    if (accessibilityAlert_ || alertWaitsForWindow_) {
        return;
    }
    QWindow* mainWindow = window()->windowHandle();
    // Without a native window yet there is nothing to place the alert above, and no wait is
    // started.
    if (!mainWindow) {
        return;
    }
    if (!mainWindow->isExposed()) {
        alertWaitsForWindow_ = true;
        mainWindow->installEventFilter(this);
        return;
    }
    auto* alert = new QMessageBox(window());
    design::SheetWindow::apply(*alert);
    alert->setObjectName(QStringLiteral("accessibilityAlert"));
    alert->setWindowTitle(QStringLiteral("Parlino"));
    alert->setTextFormat(Qt::PlainText);
    alert->setText(QStringLiteral("Enable Push-to-Talk Dictation?"));
    alert->setInformativeText(accessibilityAlertMessage(services_.globeDictation.permissionGrantText()));
    alert->setIconPixmap(symbolIcon(QStringLiteral("mic.circle.fill"), Color::brandBlue().resolved(), 56).pixmap(56, 56));
    auto* allow = alert->addButton(escapedMnemonic(QStringLiteral("Allow & Open Settings")), QMessageBox::AcceptRole);
    allow->setObjectName(QStringLiteral("allowAccessibilityButton"));
    auto* notNow = alert->addButton(escapedMnemonic(QStringLiteral("Not Now")), QMessageBox::RejectRole);
    notNow->setObjectName(QStringLiteral("notNowButton"));
    alert->setDefaultButton(allow);
    alert->setEscapeButton(notNow);
    // Deleting on close clears the QPointer `accessibilityAlert_`, which lets a later call open a
    // new alert.
    alert->setAttribute(Qt::WA_DeleteOnClose);
    connect(alert, &QMessageBox::buttonClicked, this, [this, allow](QAbstractButton* button) {
        if (button == allow) {
            services_.globeDictation.requestAccessibilityPermission();
        }
    });
    // `open()` only hides the box when it finishes; closing it on `finished` is what triggers the
    // delete-on-close.
    connect(alert, &QMessageBox::finished, alert, &QWidget::close);
    accessibilityAlert_ = alert;
    alert->open();
}

void MacMainView::handleRecordingComplete(const RecordingResult& result)
{
    // The Record screen's completion always takes the window road.
    const RecordingOutcome outcome = afterRecording(result, AfterRecording::Road::window);
    // A saved recording is shown in its list; a transcript that went to no list stays readable
    // where it was made, not only in a notice that goes after a few seconds.
    setSelectedView(outcome.saved ? MainViewSelection::recordings : MainViewSelection::record);
    // An unsaved transcript stays in the Record screen's last-transcript card.
    if (!outcome.saved && outcome.hasTranscript) {
        recordView_->showLastTranscript(result.transcription);
    }
    // Clears the auto-start that a hotkey press may have set, so the Record screen does not start
    // again by itself.
    shouldAutoStartRecording_->setValue(false);
    tell(outcome, result.transcription);
}

RecordingOutcome MacMainView::afterRecording(const RecordingResult& result, AfterRecording::Road road)
{
    // Settings are read afresh for each recording. Model readiness and whether our own window is
    // in front both feed the decision.
    const AfterRecording plan = AfterRecording::decide(result, AfterRecording::Settings::read(services_.defaults),
        {road, services_.recorder.aurisReady(), ownWindowInFront()});
    AfterRecordingActions actions({services_.defaults, services_.library, services_.clipboard,
        services_.dictationHelper, [](const QString& line) { consoleLine(line); }});
    return actions.carryOut(plan, result);
}

void MacMainView::tell(const RecordingOutcome& outcome, const QString& transcript)
{
    // When nothing kept the transcript, a sheet shows it in place of a notice; copying from the
    // sheet posts its own notice.
    if (outcome.transcriptWouldBeLost()) {
        auto* sheet = TranscriptSheet::present(services_.clipboard, transcript, this);
        connect(sheet, &TranscriptSheet::copied, this, [this] {
            StatusNotice::post(*this, services_.timer, QStringLiteral("Transcript copied to clipboard"),
                StatusNotice::Kind::outcome);
        });
        return;
    }
    if (const auto notice = outcome.notice()) {
        // A good tone maps to an outcome notice and any other tone to a problem notice.
        StatusNotice::post(*this, services_.timer, notice->text,
            notice->tone == RecordingOutcome::Tone::good ? StatusNotice::Kind::outcome : StatusNotice::Kind::problem);
    }
}

void MacMainView::handleHotkeyPressed()
{
    // The second hotkey press, while recording, ends the take.
    if (services_.recorder.isRecording()) {
        handleHotkeyTranscript();
        return;
    }
    // A press while the stop is still on its way to a result belongs to that stop, not to a new
    // recording.
    if (services_.recorder.isTranscribing() || hotkeyStopInFlight_) {
        return;
    }
    // The first press brings the window forward and selects Record. Recording then starts through
    // the auto-start binding, not a direct call.
    QWidget* window = this->window();
    if (window->isMinimized() || !window->isVisible()) {
        window->showNormal();
    }
    window->raise();
    window->activateWindow();
    setSelectedView(MainViewSelection::record);
    shouldAutoStartRecording_->setValue(true);
    services_.dictationHelper.playFeedbackSound(FeedbackSound::start);
}

void MacMainView::handleHotkeyTranscript()
{
    if (hotkeyStopInFlight_) {
        return;
    }
    // The flag is set before the stop request, so a third press made before the result arrives is
    // ignored here and in `handleHotkeyPressed`.
    hotkeyStopInFlight_ = true;
    services_.recorder.stopRecording([self = QPointer(this)](RecordingResult result) {
        if (!self) {
            return;
        }
        self->hotkeyStopInFlight_ = false;
        self->services_.dictationHelper.playFeedbackSound(FeedbackSound::stop);
        // The hotkey road neither switches screens nor fills the last-transcript card; the outcome
        // is only told.
        const RecordingOutcome outcome = self->afterRecording(result, AfterRecording::Road::hotkey);
        self->tell(outcome, result.transcription);
    });
}

bool MacMainView::ownWindowInFront() const
{
    // Any active window of this application counts, not only the one holding this view.
    return QApplication::activeWindow() != nullptr;
}

} // namespace parlino
