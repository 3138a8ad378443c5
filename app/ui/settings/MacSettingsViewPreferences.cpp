// The pane's sections for audio processing, after-recording behaviour and AI shortcuts.
#include "app/ui/settings/MacSettingsView.hpp"

#include "app/dictation/SettingsKeys.hpp"
#include "app/ui/settings/SettingsSection.hpp"
#include "app/ui/settings/SettingsToggle.hpp"
#include "app/ui/design/BesideOrBelowLayout.hpp"
#include "app/ui/design/Labels.hpp"
#include "app/ui/design/SwitchToggle.hpp"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

namespace parlino {

using namespace design;

namespace {

// Converts a Latin-1 settings key name into the QString the defaults store takes, so the writer in
// afterRecordingSection and the readers in showAfterRecording build identical keys.
QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// Width the Shortcut name field asks for through sizeHint; with the Maximum horizontal policy set
// in aiShortcutsSection the layout never grows it past this, but may shrink it down to
// shortcutFieldLeast.
constexpr int shortcutFieldWidth = 250;
// The narrowest a Shortcut name field gets in a short row.
constexpr int shortcutFieldLeast = 120;

// A Shortcut name field of its design width where the row has room, narrower where it has not.
class ShortcutNameField final : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

    // Only the width is replaced; the height stays the line edit's own, so the field keeps the
    // normal row height.
    QSize sizeHint() const override { return {shortcutFieldWidth, QLineEdit::sizeHint().height()}; }
};

// A labelled row whose label starts under the controls of the rows above.
QWidget* indentedLabelledRow(const QString& label, QWidget* control, QWidget* parent, int labelWidth)
{
    QWidget* row = SettingsSection::labelledRow(label, {control}, parent, labelWidth);
    // A left margin of indent() shifts the whole row, label included, by the label column plus the
    // row spacing, so the label begins where the controls of the unindented rows above begin.
    row->layout()->setContentsMargins(SettingsSection::indent(), 0, 0, 0);
    return row;
}

} // namespace

// Builds the preprocessing master switch and its three step switches, storing each in a member
// pointer that showPreprocessing later fills and enables. Flipping a switch only writes to the
// recorder service; the steps are greyed out or re-enabled only when showPreprocessing runs.
SettingsSection* MacSettingsView::audioProcessingSection()
{
    auto* section = new SettingsSection(QStringLiteral("Audio Processing (v6)"), this);
    section->setObjectName(QStringLiteral("audioProcessingSection"));
    // The lambdas below capture this service object by reference rather than capturing this.
    RecorderService& recorder = services_.recorder;
    preprocessing_ = new SettingsToggle(services_.clock, QStringLiteral("Enabled"), section);
    preprocessing_->toggle()->setObjectName(QStringLiteral("preprocessingSwitch"));
    preprocessing_->setToolTip(QStringLiteral("Enable audio preprocessing for better transcription quality"));
    connect(preprocessing_, &SettingsToggle::flipped, this,
        [&recorder](bool on) { recorder.setAudioPreprocessingEnabled(on); });
    section->addRow(SettingsSection::labelledRow(QStringLiteral("Preprocessing:"), {preprocessing_}, section));
    section->addRow(SettingsSection::indentedRow({wrapped(formText(QStringLiteral("Improves transcription accuracy by 15-30%"),
                                                     TextStyle::caption, Color::textSecondary(), section))},
        0, section));
    section->addDivider();

    // Table of the three processing steps: toggle is a reference to the member pointer, so the
    // loop can assign the new widget straight into noiseSuppression_, volumeNormalization_ and
    // resample16kHz_, and write is the recorder setter that switch calls.
    const struct {
        SettingsToggle*& toggle;
        const char* label;
        const char* help;
        const char* objectName;
        void (RecorderService::*write)(bool);
    } steps[] = {
        {noiseSuppression_, "Noise Suppression:", "Remove background noise", "noiseSuppressionSwitch",
            &RecorderService::setNoiseSuppression},
        {volumeNormalization_, "Volume Normalization:", "Normalize audio volume", "volumeNormalizationSwitch",
            &RecorderService::setVolumeNormalization},
        {resample16kHz_, "16kHz Resampling:", "Optimize for Auris (faster transcription)", "resample16kHzSwitch",
            &RecorderService::setResample16kHz},
    };
    // The labels are gathered before any row is built, because the shared width must be known
    // first.
    QStringList labels;
    for (const auto& step : steps) {
        labels << QString::fromLatin1(step.label);
    }
    // The step labels are longer than the usual column; they share one so their switches line up.
    const int labelWidth = SettingsSection::labelWidthFor(labels);
    for (const auto& step : steps) {
        // Empty title: the visible text is the row label, so the accessible name is set from that
        // label instead.
        step.toggle = new SettingsToggle(services_.clock, QString(), section);
        step.toggle->toggle()->setObjectName(QString::fromLatin1(step.objectName));
        step.toggle->setToolTip(QString::fromLatin1(step.help));
        step.toggle->toggle()->setAccessibleName(QString::fromLatin1(step.label));
        connect(step.toggle, &SettingsToggle::flipped, this,
            [&recorder, write = step.write](bool on) { (recorder.*write)(on); });
        section->addRow(indentedLabelledRow(QString::fromLatin1(step.label), step.toggle, section, labelWidth));
    }
    return section;
}

// Needs audioProcessingSection to have run first, since it dereferences the four switch pointers
// that function assigns.
void MacSettingsView::showPreprocessing()
{
    const RecorderService& recorder = services_.recorder;
    const bool enabled = recorder.audioPreprocessingEnabled();
    preprocessing_->showValue(enabled);
    noiseSuppression_->showValue(recorder.noiseSuppression());
    volumeNormalization_->showValue(recorder.volumeNormalization());
    resample16kHz_->showValue(recorder.resample16kHz());
    // The steps keep their values while preprocessing is off; they only cannot be changed.
    for (SettingsToggle* step : {noiseSuppression_, volumeNormalization_, resample16kHz_}) {
        step->setEnabled(enabled);
    }
}

SettingsSection* MacSettingsView::afterRecordingSection()
{
    auto* section = new SettingsSection(QStringLiteral("After Recording"), this);
    section->setObjectName(QStringLiteral("afterRecordingSection"));
    const struct {
        SettingsToggle*& toggle;
        const char* label;
        const char* title;
        const char* key;
        const char* explanation;
        const char* objectName;
    } groups[] = {
        {copyToClipboard_, "Clipboard:", "Copy transcription to clipboard", SettingsKeys::copyToClipboardAfterRecording,
            "Automatically copy transcribed text to clipboard after recording stops.", "copyToClipboardSetting"},
        {autoEnter_, "Auto-Enter:", "Press Enter after paste", SettingsKeys::autoEnterAfterPaste,
            "Automatically press Enter after pasting text (useful for chat apps like Slack, Teams).",
            "autoEnterSetting"},
        {soundFeedback_, "Sound feedback:", "Play sounds (Ping, Pop, Glass)", SettingsKeys::soundFeedbackEnabled,
            "Audio feedback when recording starts, stops, and transcription completes.", "soundFeedbackSetting"},
    };
    // Dividers go only between groups: three groups give two dividers and none after the last.
    bool first = true;
    for (const auto& group : groups) {
        if (!first) {
            section->addDivider();
        }
        first = false;
        group.toggle = new SettingsToggle(services_.clock, QString::fromUtf8(group.title), section);
        group.toggle->toggle()->setObjectName(QString::fromLatin1(group.objectName));
        connect(group.toggle, &SettingsToggle::flipped, this,
            [this, settingsKey = key(group.key)](bool on) { services_.defaults.setBool(settingsKey, on); });
        section->addRow(SettingsSection::labelledRow(QString::fromUtf8(group.label), {group.toggle}, section));
        auto* explanation
            = wrapped(formText(QString::fromUtf8(group.explanation), TextStyle::caption, Color::textSecondary(), section));
        section->addRow(SettingsSection::indentedRow({explanation}, 0, section));
    }
    return section;
}

// Reads with the same keys the switches write and falls back to each key's declared default when
// nothing is stored.
void MacSettingsView::showAfterRecording()
{
    const platform::UserDefaults& defaults = services_.defaults;
    copyToClipboard_->showValue(defaults.boolValue(
        key(SettingsKeys::copyToClipboardAfterRecording), SettingsKeys::copyToClipboardAfterRecordingDefault));
    autoEnter_->showValue(
        defaults.boolValue(key(SettingsKeys::autoEnterAfterPaste), SettingsKeys::autoEnterAfterPasteDefault));
    soundFeedback_->showValue(
        defaults.boolValue(key(SettingsKeys::soundFeedbackEnabled), SettingsKeys::soundFeedbackEnabledDefault));
}

QString MacSettingsView::aiShortcut(const AIApp& app) const
{
    // Unlike the launcher, a stored empty name is shown as it is.
    const QString settingsKey = app.shortcutKey();
    if (services_.defaults.contains(settingsKey)) {
        return services_.defaults.stringValue(settingsKey);
    }
    // With nothing stored, the app's own shortcut name is used, or an empty string when the app
    // has none.
    return app.shortcutName.value_or(QString());
}

void MacSettingsView::setAiShortcut(const AIApp& app, const QString& value)
{
    const QString settingsKey = app.shortcutKey();
    // Clearing the field removes the key rather than storing an empty string, so aiShortcut falls
    // back to the app's default again on the next refresh.
    if (value.isEmpty()) {
        services_.defaults.remove(settingsKey);
    } else {
        services_.defaults.setString(settingsKey, value);
    }
}

// One row per entry of AIApp::allApps(); each field is paired with its app in shortcutFields_,
// which showAiShortcuts walks to fill the fields.
SettingsSection* MacSettingsView::aiShortcutsSection()
{
    auto* section = new SettingsSection(QStringLiteral("AI Shortcuts"), this);
    section->setObjectName(QStringLiteral("aiShortcutsSection"));
    section->setRowSpacing(8);
    for (const AIApp& app : AIApp::allApps()) {
        auto* field = new ShortcutNameField(section);
        field->setObjectName(QStringLiteral("shortcutField_") + app.name);
        field->setPlaceholderText(QStringLiteral("Shortcut name"));
        field->setMinimumWidth(shortcutFieldLeast);
        // Maximum keeps the field from growing past its sizeHint width while leaving its vertical
        // policy as it was.
        field->setSizePolicy(QSizePolicy::Maximum, field->sizePolicy().verticalPolicy());
        // textEdited fires only for user edits, not for setText, so showAiShortcuts filling the
        // field does not write back into the defaults.
        connect(field, &QLineEdit::textEdited, this, [this, &app](const QString& text) { setAiShortcut(app, text); });
        QWidget* row = SettingsSection::labelledRow(app.name, {field}, section);
        if (app.shortcutName) {
            // The default beside the field where it fits, else under it.
            auto* hint = new WrappingLabel(QStringLiteral("(default: ") + *app.shortcutName + QLatin1Char(')'),
                Font::textStyle(TextStyle::caption), Color::textSecondary(), section);
            hint->setObjectName(QStringLiteral("shortcutDefault_") + app.name);
            auto* line = new QWidget(section);
            auto* layout = new BesideOrBelowLayout(row, hint, SettingsSection::rowSpacing, 2, line);
            // When the hint drops below, it starts at the control column instead of under the app
            // label.
            layout->setBelowIndent(SettingsSection::indent());
            // The container holding the row and its hint is what goes into the section in place of
            // the bare row.
            row = line;
        }
        section->addRow(row);
        // The app's address is kept so showAiShortcuts can look up its stored value later.
        shortcutFields_.emplace_back(&app, field);
    }
    section->addRow(SettingsSection::indentedRow(
        {wrapped(formText(QStringLiteral("Customize which Shortcut to run per AI app. Text is sent as input."),
            TextStyle::caption, Color::textSecondary(), section))},
        0, section));
    return section;
}

void MacSettingsView::showAiShortcuts()
{
    for (const auto& [app, field] : shortcutFields_) {
        const QString value = aiShortcut(*app);
        // setText moves the cursor to the end and clears undo history, so it runs only when the
        // value differs, for example after a cleared field falls back to the app's default.
        if (field->text() != value) {
            field->setText(value);
        }
    }
}

} // namespace parlino
