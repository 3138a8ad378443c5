// The pane's sections for push-to-talk, the global hotkey, storage, export and about.
#include "app/ui/settings/MacSettingsView.hpp"

#include "app/ui/StatusNotice.hpp"

#include "app/ui/settings/SettingsSection.hpp"
#include "app/ui/settings/SettingsToggle.hpp"
#include "app/ui/settings/ShortcutRecorderView.hpp"
#include "app/ui/design/BesideOrBelowLayout.hpp"
#include "app/ui/design/ControlStyle.hpp"
#include "app/ui/design/ElidedLabel.hpp"
#include "app/ui/design/FlowLayout.hpp"
#include "app/ui/design/Labels.hpp"
#include "app/ui/design/SwitchToggle.hpp"
#include "app/ui/design/Symbol.hpp"

#include <QHBoxLayout>
#include <QMargins>
#include <QPointer>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace parlino {

using namespace design;

namespace {

// path::string() gives the platform's narrow encoding, and fromStdString reads those bytes as
// UTF-8.
QString pathText(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

// A standard form button shrunk for caption rows: caption font and tighter padding passed through
// the ControlStyle padding property.
QPushButton* captionButton(const QString& text, QWidget* parent)
{
    QPushButton* button = formButton(text, ButtonProminence::standard, parent);
    button->setFont(Font::textStyle(TextStyle::caption));
    button->setProperty(ControlStyle::paddingProperty, QVariant::fromValue(QMargins(10, 2, 10, 2)));
    return button;
}

// The width the missing-permission message keeps beside its buttons; narrower, they go under it.
constexpr int permissionMessageRoom = 260;

} // namespace

// What the desktop must grant for the keys to be heard (an X11 session whose server offers RECORD
// and XTEST, or on Wayland what InputSession names), with the ways to check again.
QWidget* MacSettingsView::permissionMissingStatus(SettingsSection& section)
{
    // Builds the warning block shown when triggers are on but the service reports missing access;
    // permissionMissing_, permissionHeadline_ and permissionGrant_ are set here and rewritten by
    // showPushToTalk.
    GlobeDictationService& dictation = services_.globeDictation;
    permissionMissing_ = new QWidget(&section);
    permissionMissing_->setObjectName(QStringLiteral("permissionMissingStatus"));
    auto* missingLayout = new QVBoxLayout(permissionMissing_);
    missingLayout->setContentsMargins(0, 0, 0, 0);
    missingLayout->setSpacing(4);
    // There are no system settings to open: the manager reports what the session lacks and starts
    // watching for it.
    QPushButton* checkSession = captionButton(QStringLiteral("Check Session"), permissionMissing_);
    checkSession->setObjectName(QStringLiteral("checkSessionButton"));
    connect(checkSession, &QPushButton::clicked, this, [&dictation] { dictation.requestAccessibilityPermission(); });
    QPushButton* retry = captionButton(QStringLiteral("Retry"), permissionMissing_);
    retry->setObjectName(QStringLiteral("retryEventTapButton"));
    // Retry only tries to start listening again; it does not ask the service to re-check the
    // session.
    connect(retry, &QPushButton::clicked, this, [&dictation] { dictation.startEventTap(); });
    QLabel* icon = formSymbol(QStringLiteral("xmark.circle.fill"), Color::dangerRed(), 12, permissionMissing_);
    // Starting text only; showPushToTalk replaces it on every refresh, from the service's text
    // when it supplies a grant text.
    permissionHeadline_ = wrapped(new PlainLabel(QStringLiteral("X11 session with RECORD and XTEST required!"),
        Font::textStyle(TextStyle::caption, QFont::DemiBold), Color::dangerRed(), permissionMissing_));
    QWidget* message = SettingsSection::horizontal({icon, permissionHeadline_}, 4, permissionMissing_);
    // Expanding lets the message take whatever width the buttons leave.
    message->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* buttons = new QWidget(permissionMissing_);
    // A flow layout lets the two buttons wrap onto separate lines when even the line below is too
    // narrow.
    auto* buttonsLayout = new FlowLayout(4, 4, buttons);
    buttonsLayout->addWidget(checkSession);
    buttonsLayout->addWidget(retry);
    // Beside the message where it keeps room to read, else under its text.
    auto* line = new QWidget(permissionMissing_);
    line->setObjectName(QStringLiteral("permissionMissingLine"));
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* lineLayout = new BesideOrBelowLayout(message, buttons, 4, 6, line);
    // The message keeps at least this many pixels beside the buttons; in a narrower line the
    // buttons move under it.
    lineLayout->setFirstRoom(permissionMessageRoom);
    // Below the message, the buttons start past the icon and the 4-pixel gap, under the message
    // text rather than the icon.
    lineLayout->setBelowIndent(icon->minimumWidth() + 4);
    missingLayout->addWidget(SettingsSection::indentedRow({line}, 0, permissionMissing_));
    permissionHeadline_->setObjectName(QStringLiteral("permissionMissingHeadline"));
    permissionGrant_ = wrapped(formText(QStringLiteral("Log out → choose an X11 (Xorg) session at login → start Parlino"),
        TextStyle::caption, Color::dangerRed(), permissionMissing_));
    permissionGrant_->setObjectName(QStringLiteral("permissionGrantText"));
    missingLayout->addWidget(SettingsSection::indentedRow({permissionGrant_}, 0, permissionMissing_));
    return permissionMissing_;
}

// Builds three trigger switches from one table, then the status rows (not listening, missing
// access, listening, notice) in that order; showPushToTalk fills the switches and decides which
// status rows appear.
SettingsSection* MacSettingsView::pushToTalkSection()
{
    auto* section = new SettingsSection(QStringLiteral("Push-to-Talk Dictation"), this);
    section->setObjectName(QStringLiteral("pushToTalkSection"));
    GlobeDictationService& dictation = services_.globeDictation;
    // Same table pattern as the preference sections: toggle references the member pointer to fill,
    // write is the service setter the switch calls.
    const struct {
        SettingsToggle*& toggle;
        const char* label;
        const char* title;
        const char* explanation;
        const char* objectName;
        void (GlobeDictationService::*write)(bool);
    } triggers[] = {
        {globeTrigger_, "Right Ctrl ⌃:", "Right Ctrl key (hold 0.7s+)",
            "Hold Right Ctrl → speak → release → text pasted at cursor", "globeTriggerSwitch",
            &GlobeDictationService::setGlobeTriggerEnabled},
        {capsLockTrigger_, "Caps Lock ⇪:", "Caps Lock (toggle on/off)",
            "Toggle ON → recording starts (LED on) → toggle OFF → transcribe & paste", "capsLockTriggerSwitch",
            &GlobeDictationService::setCapsLockTriggerEnabled},
        {rightShiftTrigger_, "Right Shift ⇧:", "Right Shift key (hold 0.3s+)",
            "Hold Right Shift → speak → release → text pasted at cursor", "rightShiftTriggerSwitch",
            &GlobeDictationService::setRightShiftTriggerEnabled},
    };
    for (const auto& trigger : triggers) {
        trigger.toggle = new SettingsToggle(services_.clock, QString::fromUtf8(trigger.title), section);
        trigger.toggle->toggle()->setObjectName(QString::fromLatin1(trigger.objectName));
        connect(trigger.toggle, &SettingsToggle::flipped, this,
            [&dictation, write = trigger.write](bool on) { (dictation.*write)(on); });
        section->addRow(SettingsSection::labelledRow(QString::fromUtf8(trigger.label), {trigger.toggle}, section));
        PlainLabel* explanation = wrapped(
            formText(QString::fromUtf8(trigger.explanation), TextStyle::caption, Color::textSecondary(), section));
        // Only the Right Ctrl explanation is kept, because showPushToTalk rewrites it with the
        // desktop's key name; comparing with globeTrigger_ works because that member was just
        // assigned through the reference.
        if (trigger.toggle == globeTrigger_) {
            globeExplanation_ = explanation;
            globeExplanation_->setObjectName(QStringLiteral("globeTriggerExplanation"));
        }
        section->addRow(SettingsSection::indentedRow({explanation}, 0, section));
        // A divider follows every trigger, the last included, which separates the triggers from
        // the status rows.
        section->addDivider();
    }

    notListening_ = SettingsSection::indentedRow(
        {formSymbol(QStringLiteral("pause.circle.fill"), Color::textSecondary(), 12, section),
            wrapped(formText(QStringLiteral("All triggers disabled — not listening"), TextStyle::caption,
                Color::textSecondary(), section))},
        4, section);
    notListening_->setObjectName(QStringLiteral("triggersDisabledStatus"));
    section->addRow(notListening_);

    section->addRow(permissionMissingStatus(*section));

    listening_ = SettingsSection::indentedRow(
        {formSymbol(QStringLiteral("checkmark.circle.fill"), Color::successGreen(), 12, section),
            wrapped(formText(QStringLiteral("Active — listening system-wide"), TextStyle::caption, Color::successGreen(),
                section))},
        4, section);
    listening_->setObjectName(QStringLiteral("listeningStatus"));
    section->addRow(listening_);
    // Empty until showPushToTalk fills it from the service.
    triggerNotice_ = wrapped(formText({}, TextStyle::caption, Color::textSecondary(), section));
    triggerNotice_->setObjectName(QStringLiteral("triggerNoticeText"));
    triggerNoticeRow_ = SettingsSection::indentedRow({triggerNotice_}, 0, section);
    section->addRow(triggerNoticeRow_);
    return section;
}

void MacSettingsView::showPushToTalk()
{
    const GlobeDictationService& dictation = services_.globeDictation;
    globeTrigger_->showValue(dictation.globeTriggerEnabled());
    capsLockTrigger_->showValue(dictation.capsLockTriggerEnabled());
    rightShiftTrigger_->showValue(dictation.rightShiftTriggerEnabled());
    const bool listening = dictation.isAnyTriggerEnabled();
    const bool missing = dictation.needsAccessibilityPermission();
    // Exactly one of the three status rows shows: no trigger on gives not listening; a trigger on
    // with access missing gives the warning; a trigger on with access present gives listening.
    notListening_->setVisible(!listening);
    permissionMissing_->setVisible(listening && missing);
    // Off X11 the desktop says what it lacks and how to grant it.
    const QString grant = dictation.permissionGrantText();
    // The headline follows the grant text: with no grant text both lines fall back to the X11
    // wording, otherwise the headline comes from missingPermissionText and the grant line from the
    // grant text.
    permissionHeadline_->setText(grant.isEmpty() ? QStringLiteral("X11 session with RECORD and XTEST required!")
                                                 : dictation.missingPermissionText());
    permissionGrant_->setText(grant.isEmpty() ? QStringLiteral("Log out → choose an X11 (Xorg) session at login → start Parlino")
                                              : grant);
    listening_->setVisible(listening && !missing);
    // Where the desktop's shortcut stands in for Right Ctrl, the row says what to hold.
    const QString globeKey = dictation.globeKeyName();
    // An empty key name keeps the Right Ctrl wording; a key name K gives "Hold K → speak → release
    // → text pasted at cursor".
    globeExplanation_->setText(globeKey.isEmpty() ? QStringLiteral("Hold Right Ctrl → speak → release → text pasted at cursor")
                                                  : QStringLiteral("Hold %1 → speak → release → text pasted at cursor").arg(globeKey));
    triggerNotice_->setText(dictation.triggerNoticeText());
    // The notice row appears only in the listening state and only when the service has notice
    // text, which is read a second time here.
    triggerNoticeRow_->setVisible(listening && !missing && !dictation.triggerNoticeText().isEmpty());
}

SettingsSection* MacSettingsView::hotkeySection()
{
    auto* section = new SettingsSection(QStringLiteral("Global Hotkey"), this);
    section->setObjectName(QStringLiteral("hotkeySection"));
    // The recorder view is handed the hotkey service itself and handles its own reads and writes.
    section->addRow(new ShortcutRecorderView(services_.hotkey, section));
    section->addRow(SettingsSection::indentedRow(
        {wrapped(formText(QStringLiteral("Press the global hotkey to activate Parlino and start recording instantly"),
            TextStyle::caption, Color::textSecondary(), section))},
        0, section));
    return section;
}

SettingsSection* MacSettingsView::storageSection()
{
    auto* section = new SettingsSection(QStringLiteral("Storage"), this);
    section->setObjectName(QStringLiteral("storageSection"));
    // Shows the folder path once, at build time; long paths are elided to fit the row.
    auto* path = new ElidedLabel(pathText(services_.library.documentsURL()), Font::textStyle(TextStyle::caption),
        Color::textSecondary(), section);
    path->setObjectName(QStringLiteral("recordingsFolderPath"));
    section->addRow(SettingsSection::labelledRow(QStringLiteral("Recordings:"), {path}, section));
    QPushButton* open = formButton(QStringLiteral("Open Recordings Folder"), ButtonProminence::standard, section);
    open->setObjectName(QStringLiteral("openRecordingsFolderButton"));
    connect(open, &QPushButton::clicked, this, [this] {
        // documentsURL is read again at click time rather than captured, and a false return from
        // openUrl posts a problem notice.
        if (!services_.urlOpener.openUrl(QUrl::fromLocalFile(pathText(services_.library.documentsURL())))) {
            StatusNotice::post(
                *this, services_.timer, QStringLiteral("Could not open the recordings folder"), StatusNotice::Kind::problem);
        }
    });
    section->addRow(SettingsSection::indentedRow({open}, 0, section));
    return section;
}

SettingsSection* MacSettingsView::exportSection()
{
    auto* section = new SettingsSection(QStringLiteral("Export (Optional)"), this);
    section->setObjectName(QStringLiteral("exportSection"));
    section->setRowSpacing(12);
    section->addRow(wrapped(formText(QStringLiteral("Export recordings to custom folder (Synology, Dropbox, Google Drive, etc.)"),
        TextStyle::caption, Color::textSecondary(), section)));

    // Empty until showExport sets the chosen folder or "Not selected".
    exportFolder_ = new ElidedLabel(QString(), Font::textStyle(TextStyle::caption), Color::textSecondary(), section);
    exportFolder_->setObjectName(QStringLiteral("exportFolderPath"));
    QPushButton* choose = formButton(QStringLiteral("Choose Folder..."), ButtonProminence::standard, section);
    choose->setObjectName(QStringLiteral("chooseExportFolderButton"));
    connect(choose, &QPushButton::clicked, this, &MacSettingsView::chooseExportFolder);
    // The nullptr becomes a stretch in addItems, so the button sits after a flexible gap following
    // the path label.
    section->addRow(
        SettingsSection::labelledRow(QStringLiteral("Export Folder:"), {exportFolder_, nullptr, choose}, section));

    autoExport_ = new SettingsToggle(services_.clock, QStringLiteral("Auto-export new recordings"), section);
    autoExport_->toggle()->setObjectName(QStringLiteral("autoExportSwitch"));
    // The switch row is only visible once a folder is chosen, as showExport decides.
    connect(autoExport_, &SettingsToggle::flipped, this, [this](bool on) { services_.exportManager.setAutoExport(on); });
    autoExportRow_ = SettingsSection::indentedRow({autoExport_}, 0, section);
    section->addRow(autoExportRow_);

    exportAll_ = formButton(QStringLiteral("Export All Existing Recordings"), ButtonProminence::standard, section);
    exportAll_->setObjectName(QStringLiteral("exportAllButton"));
    connect(exportAll_, &QPushButton::clicked, this, &MacSettingsView::exportAll);
    exportAllRow_ = SettingsSection::indentedRow({exportAll_}, 0, section);
    section->addRow(exportAllRow_);

    exportError_ = wrapped(formText(QString(), TextStyle::caption, Color::dangerRed(), section));
    exportError_->setObjectName(QStringLiteral("exportError"));
    exportErrorRow_ = SettingsSection::indentedRow({exportError_}, 0, section);
    section->addRow(exportErrorRow_);
    return section;
}

// With no folder, the label reads "Not selected" and both the auto-export and export-all rows are
// hidden; the error row shows only while the manager holds an error.
void MacSettingsView::showExport()
{
    const FolderExportManager& exporter = services_.exportManager;
    const std::optional<std::filesystem::path>& folder = exporter.exportFolderURL();
    exportFolder_->setText(folder ? pathText(*folder) : QStringLiteral("Not selected"));
    autoExportRow_->setVisible(folder.has_value());
    exportAllRow_->setVisible(folder.has_value());
    autoExport_->showValue(exporter.autoExportEnabled());
    // Greyed out while a bulk export started by exportAll is still running.
    exportAll_->setEnabled(!exportRunning_);
    const std::optional<QString>& error = exporter.exportError();
    exportErrorRow_->setVisible(error.has_value());
    exportError_->setText(error.value_or(QString()));
}

void MacSettingsView::chooseExportFolder()
{
    // chooseFolder_ may be empty, and then the button does nothing; an empty result from the
    // chooser leaves the folder unchanged.
    if (!chooseFolder_) {
        return;
    }
    if (const std::optional<std::filesystem::path> folder = chooseFolder_(this)) {
        services_.exportManager.selectExportFolder(*folder);
    }
}

QString MacSettingsView::exportNotice(FolderExportManager::Count count)
{
    // Failures take precedence: 8 exported and 2 failed gives "Export failed: 2 of 10 recordings
    // not written"; with no failures, 1 gives the singular and 0 gives "Exported 0 recordings".
    if (count.failed > 0) {
        return QStringLiteral("Export failed: %1 of %2 recordings not written")
            .arg(count.failed)
            .arg(count.exported + count.failed);
    }
    return count.exported == 1 ? QStringLiteral("Exported 1 recording")
                               : QStringLiteral("Exported %1 recordings").arg(count.exported);
}

void MacSettingsView::exportAll()
{
    // One bulk export at a time: a second would copy the same files again over the first.
    if (exportRunning_) {
        return;
    }
    // Set and shown before the export starts, so the button greys out at once even when the result
    // arrives later.
    exportRunning_ = true;
    showExport();
    // The QPointer becomes null if the view is destroyed before the export finishes, and the
    // callback then does nothing instead of touching a deleted widget.
    services_.exportManager.exportAllRecordings([self = QPointer(this)](FolderExportManager::Count count) {
        if (self) {
            self->exportRunning_ = false;
            self->showExport();
            StatusNotice::post(*self, self->services_.timer, exportNotice(count),
                count.failed > 0 ? StatusNotice::Kind::problem : StatusNotice::Kind::outcome);
        }
    });
}

SettingsSection* MacSettingsView::aboutSection()
{
    auto* section = new SettingsSection(QStringLiteral("About"), this);
    section->setObjectName(QStringLiteral("aboutSection"));
    // Label and value are C strings, read as Latin-1 below.
    const std::pair<const char*, const char*> rows[] = {
        {"Version:", versionText},
        {"Build:", buildText},
        {"Platform:", platformText},
    };
    for (const auto& [label, value] : rows) {
        section->addRow(SettingsSection::labelledRow(QString::fromLatin1(label),
            {formText(QString::fromLatin1(value), TextStyle::body, Color::textSecondary(), section)}, section));
    }
    return section;
}

} // namespace parlino
