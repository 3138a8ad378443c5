/*
 * Builds the hotkey row of the settings pane: a label, a ShortcutFieldView and a clear button,
 * with an error line, a hint and an active-hotkey line indented below. The field's callbacks drive
 * it: starting a capture pauses the global hotkey, and each recorded combination is checked,
 * registered through the hotkey service and followed by resumeHotkey. refresh redraws every part
 * from the service's current shortcut and enabled state plus the stored error message. It runs on
 * each change signal from the service and on each error update.
 */
#include "app/ui/settings/ShortcutRecorderView.hpp"

#include "app/dictation/GlobalHotkeyManager.hpp"
#include "app/ui/settings/SettingsSection.hpp"
#include "app/ui/settings/ShortcutFieldView.hpp"
#include "app/ui/design/AppearanceFollower.hpp"
#include "app/ui/design/Color.hpp"
#include "app/ui/design/Font.hpp"
#include "app/ui/design/Labels.hpp"
#include "app/ui/design/Symbol.hpp"
#include "app/ui/design/Theme.hpp"
#include "platform/input/KeyCodeMapping.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace parlino {

using namespace design;
namespace flag = platform::input::modifierFlag;

namespace {

constexpr int rowSpacing = 12;

// Under the field, lined up with the controls of the settings pane's other rows. A text that may
// wrap takes the whole width.
QWidget* indented(QWidget* child, QWidget* parent)
{
    auto* holder = new QWidget(parent);
    auto* layout = new QHBoxLayout(holder);
    layout->setContentsMargins(SettingsSection::indent(), 0, 0, 0);
    // An Expanding child gets the stretch and the holder's full width past the indent; any other
    // child keeps its own width with the free space after it.
    const bool fills = child->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding;
    layout->addWidget(child, fills ? 1 : 0);
    if (!fills) {
        layout->addStretch();
    }
    return holder;
}

} // namespace

ShortcutRecorderView::ShortcutRecorderView(GlobalHotkeyService& hotkeyManager, QWidget* parent)
    : QWidget(parent)
    , hotkeyManager_(hotkeyManager)
{
    setObjectName(QStringLiteral("shortcutRecorder"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(rowSpacing);

    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(SettingsSection::rowSpacing);
    const QString title = QStringLiteral("Global Hotkey:");
    auto* label = new PlainLabel(title, Font::textStyle(TextStyle::body), Color::textPrimary(), row);
    // The label gets the column width that the other labelled rows use for this text,
    // right-aligned, so the field starts where their controls do.
    label->setFixedWidth(SettingsSection::labelWidthFor({title}));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    rowLayout->addWidget(label);
    field_ = new ShortcutFieldView(row);
    // Its own width where the row has room, narrower in a short one.
    field_->setFixedHeight(32);
    field_->setMinimumWidth(160);
    // Maximum lets the field shrink from its 250-pixel size hint down to the 160 minimum, but
    // never grow past the hint.
    field_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    field_->onShortcutRecorded = [this](std::uint32_t modifiers, std::uint16_t keyCode) { shortcutRecorded(modifiers, keyCode); };
    field_->onRecordingChanged = [this](bool recording) { recordingChanged(recording); };
    rowLayout->addWidget(field_);
    clearButton_ = new QToolButton(row);
    clearButton_->setObjectName(QStringLiteral("clearHotkeyButton"));
    clearButton_->setAutoRaise(true);
    clearButton_->setCursor(Qt::PointingHandCursor);
    AppearanceFollower::follow(clearButton_, [button = clearButton_] {
        button->setIcon(symbolIcon(QStringLiteral("xmark.circle.fill"), Color::textSecondary().resolved(), 16));
    });
    clearButton_->setToolTip(QStringLiteral("Clear hotkey"));
    clearButton_->setStyleSheet(Theme::borderlessToolButtonSheet());
    connect(clearButton_, &QToolButton::clicked, this, &ShortcutRecorderView::clear);
    rowLayout->addWidget(clearButton_);
    rowLayout->addStretch();
    column->addWidget(row);

    error_ = wrapped(new PlainLabel(QString(), Font::textStyle(TextStyle::caption), Color::dangerRed(), this));
    error_->setObjectName(QStringLiteral("hotkeyErrorMessage"));
    // The error label sits in a holder made by indented, and refresh hides that holder, so an
    // empty error line takes no space.
    column->addWidget(indented(error_, this));

    auto* hint = wrapped(new PlainLabel(QStringLiteral("Click to record a new shortcut, then press your desired key combination"),
                                Font::textStyle(TextStyle::caption), Color::textSecondary(), this));
    column->addWidget(indented(hint, this));

    auto* active = new QWidget(this);
    auto* activeLayout = new QHBoxLayout(active);
    activeLayout->setContentsMargins(0, 0, 0, 0);
    auto* check = new QLabel(active);
    check->setPixmap(symbolIcon(QStringLiteral("checkmark.circle.fill"), Color::successGreen().resolved(), 14).pixmap(14, 14));
    activeLayout->addWidget(check);
    activeText_ = new PlainLabel(QString(), Font::textStyle(TextStyle::caption), Color::successGreen(), active);
    activeText_->setObjectName(QStringLiteral("hotkeyActiveText"));
    activeLayout->addWidget(activeText_);
    activeLine_ = indented(active, this);
    activeLine_->setObjectName(QStringLiteral("hotkeyActiveLine"));
    column->addWidget(activeLine_);

    connect(&hotkeyManager_, &GlobalHotkeyService::currentShortcutChanged, this, &ShortcutRecorderView::refresh);
    connect(&hotkeyManager_, &GlobalHotkeyService::isHotkeyEnabledChanged, this, &ShortcutRecorderView::refresh);
    // One refresh at the end shows the state the service already has, before any signal arrives.
    refresh();
}

ShortcutRecorderView::~ShortcutRecorderView()
{
    // A capture cut short gives the hotkey back.
    if (field_->isRecording()) {
        // The callback is dropped first so that ending the capture does not call recordingChanged
        // and refresh while the view is being torn down. resumeHotkey then undoes the pause taken
        // when the capture began.
        field_->onRecordingChanged = nullptr;
        field_->endCapture();
        hotkeyManager_.resumeHotkey();
    }
}

void ShortcutRecorderView::refresh()
{
    const QString shortcut = hotkeyManager_.currentShortcut();
    // With no shortcut the field shows the placeholder, the clear button is hidden, and the active
    // line stays hidden whatever the enabled state.
    field_->setShortcutText(shortcut.isEmpty() ? QString::fromLatin1(ShortcutFieldView::placeholderText) : shortcut);
    clearButton_->setVisible(!shortcut.isEmpty());
    error_->parentWidget()->setVisible(errorMessage_.has_value());
    error_->setText(errorMessage_.value_or(QString()));
    // Only a combination the desktop has really given us is called active.
    activeLine_->setVisible(!shortcut.isEmpty() && hotkeyManager_.isHotkeyEnabled());
    activeText_->setText(QStringLiteral("Hotkey active: ") + shortcut);
}

void ShortcutRecorderView::recordingChanged(bool recording)
{
    isRecording_ = recording;
    if (recording) {
        // Only the start of a capture pauses the hotkey; resumeHotkey is called by
        // shortcutRecorded and by the destructor.
        hotkeyManager_.pauseHotkey();
    }
    refresh();
}

void ShortcutRecorderView::shortcutRecorded(std::uint32_t modifiers, std::uint16_t keyCode)
{
    constexpr std::uint32_t anyModifier = flag::command | flag::control | flag::option | flag::shift;
    // Checks run in order. A system shortcut is refused first, then a combination without command,
    // control, option or shift, where the keypad flag alone does not count; only then is
    // registration tried. Shift+F5 reaches registration, while a bare keypad key gets the modifier
    // message.
    if (GlobalHotkeyManager::isSystemShortcut(modifiers, keyCode)) {
        setErrorMessage(QStringLiteral("⚠️ This shortcut is used by the system"));
    } else if ((modifiers & anyModifier) == 0) {
        setErrorMessage(QStringLiteral("⚠️ Please use at least one modifier key (Super, Ctrl, Alt, Shift)"));
    } else if (hotkeyManager_.registerHotkey(modifiers, keyCode)) {
        setErrorMessage(std::nullopt);
        isRecording_ = false;
    } else {
        setErrorMessage(QStringLiteral("❌ Failed to register hotkey. Try a different combination."));
    }
    // A refused combination leaves the former hotkey in place.
    hotkeyManager_.resumeHotkey();
}

void ShortcutRecorderView::clear()
{
    // The error message is cleared as well, and the refresh inside setErrorMessage updates the
    // row.
    hotkeyManager_.clearHotkey();
    setErrorMessage(std::nullopt);
}

void ShortcutRecorderView::setErrorMessage(std::optional<QString> message)
{
    // Every change of message redraws through refresh; nullopt hides the error line.
    errorMessage_ = std::move(message);
    refresh();
}

} // namespace parlino
