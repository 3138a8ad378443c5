/*
 * Builds the settings pane as one scrolling column of sections and keeps each control in step with
 * the stored settings, the recorder, the push-to-talk service and the export manager. Each control
 * writes straight to one of these. Their change signals lead to show methods that read the current
 * state back into the widgets under a signal blocker, so filling a control never writes anything.
 * Model switches run only while the pane is on screen: appeared_ and shownModel_ gate them.
 * Recorder operations that a click or a change starts are posted through later, so they run after
 * the current handler has returned.
 */
#include "app/ui/settings/MacSettingsView.hpp"

#include "app/library/ConsoleLine.hpp"
#include "app/ui/StatusNotice.hpp"
#include "app/dictation/SettingsKeys.hpp"
#include "app/ui/settings/SettingsSection.hpp"
#include "app/ui/settings/SettingsToggle.hpp"
#include "app/ui/design/SheetWindow.hpp"
#include "app/ui/design/AppearanceFollower.hpp"
#include "app/ui/design/Labels.hpp"
#include "app/ui/design/MenuPicker.hpp"
#include "app/ui/design/Symbol.hpp"
#include "app/ui/design/Theme.hpp"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QHideEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace parlino {

using namespace design;

namespace {

// Plain C strings so the whole table can be constexpr; supportedLanguages turns each row into
// QStrings once.
struct LanguageRow {
    const char* code;
    const char* name;
};

// Row order is picker order. The first row has an empty code, which is how the code marks the
// automatic choice; languageDisplayName and the picker's findData both rely on that row.
constexpr LanguageRow languageTable[] = {
        {"", "Auto-Detect (any language)"}, {"af", "Afrikaans"}, {"sq", "Albanian"}, {"am", "Amharic"},
        {"ar", "Arabic"}, {"hy", "Armenian"}, {"as", "Assamese"}, {"az", "Azerbaijani"}, {"ba", "Bashkir"},
        {"eu", "Basque"}, {"be", "Belarusian"}, {"bn", "Bengali"}, {"bs", "Bosnian"}, {"br", "Breton"},
        {"bg", "Bulgarian"}, {"my", "Burmese"}, {"yue", "Cantonese"}, {"ca", "Catalan"}, {"zh", "Chinese"},
        {"hr", "Croatian"}, {"cs", "Czech"}, {"da", "Danish"}, {"nl", "Dutch"}, {"en", "English"},
        {"et", "Estonian"}, {"fo", "Faroese"}, {"fi", "Finnish"}, {"fr", "French"}, {"gl", "Galician"},
        {"ka", "Georgian"}, {"de", "German"}, {"el", "Greek"}, {"gu", "Gujarati"}, {"ha", "Hausa"},
        {"haw", "Hawaiian"}, {"he", "Hebrew"}, {"hi", "Hindi"}, {"hu", "Hungarian"}, {"is", "Icelandic"},
        {"id", "Indonesian"}, {"it", "Italian"}, {"ja", "Japanese"}, {"jw", "Javanese"}, {"kn", "Kannada"},
        {"kk", "Kazakh"}, {"km", "Khmer"}, {"ko", "Korean"}, {"la", "Latin"}, {"lv", "Latvian"}, {"ln", "Lingala"},
        {"lt", "Lithuanian"}, {"lb", "Luxembourgish"}, {"mk", "Macedonian"}, {"mg", "Malagasy"}, {"ms", "Malay"},
        {"ml", "Malayalam"}, {"mt", "Maltese"}, {"mi", "Maori"}, {"mr", "Marathi"}, {"mn", "Mongolian"},
        {"ne", "Nepali"}, {"no", "Norwegian"}, {"nn", "Nynorsk"}, {"oc", "Occitan"}, {"ps", "Pashto"},
        {"fa", "Persian"}, {"pl", "Polish"}, {"pt", "Portuguese"}, {"pa", "Punjabi"}, {"ro", "Romanian"},
        {"ru", "Russian"}, {"sa", "Sanskrit"}, {"sr", "Serbian"}, {"sn", "Shona"}, {"sd", "Sindhi"},
        {"si", "Sinhala"}, {"sk", "Slovak"}, {"sl", "Slovenian"}, {"so", "Somali"}, {"es", "Spanish"},
        {"su", "Sundanese"}, {"sw", "Swahili"}, {"sv", "Swedish"}, {"tl", "Tagalog"}, {"tg", "Tajik"},
        {"ta", "Tamil"}, {"tt", "Tatar"}, {"te", "Telugu"}, {"th", "Thai"}, {"bo", "Tibetan"}, {"tk", "Turkmen"},
        {"tr", "Turkish"}, {"uk", "Ukrainian"}, {"ur", "Urdu"}, {"uz", "Uzbek"}, {"vi", "Vietnamese"},
        {"cy", "Welsh"}, {"yi", "Yiddish"}, {"yo", "Yoruba"},
};

// Turns a settings key constant into the QString that UserDefaults takes.
QString key(const char* name)
{
    return QString::fromLatin1(name);
}

// Runs a recorder operation once the handler that asked for it has returned; dropped when the
// pane is gone by then.
void later(QObject* context, std::function<void()> work)
{
    // The queued connection posts the call to the context's event queue, so it runs only after the
    // slot or signal emission that asked for it has finished.
    QMetaObject::invokeMethod(context, std::move(work), Qt::QueuedConnection);
}

} // namespace

const std::vector<MacSettingsView::Language>& MacSettingsView::supportedLanguages()
{
    // A function-local static is built once, on the first call, with thread-safe initialisation;
    // later calls return the same vector, so callers can keep references to it.
    static const std::vector<Language> languages = [] {
        std::vector<Language> rows;
        for (const LanguageRow& row : languageTable) {
            // Codes are ASCII, so Latin-1 suffices for them; names are read as UTF-8.
            rows.push_back({QString::fromLatin1(row.code), QString::fromUtf8(row.name)});
        }
        return rows;
    }();
    return languages;
}

const std::vector<MacSettingsView::Model>& MacSettingsView::models()
{
    // Each entry holds the id handed to the recorder, the longer label shown in the picker and the
    // short name used in the status lines. The order here is the picker's order.
    static const std::vector<Model> models = {
        {QStringLiteral("tiny"), QStringLiteral("tiny (~40 MB) - Najrýchlejší"), QStringLiteral("tiny (~40 MB)")},
        {QStringLiteral("base"), QStringLiteral("base (~75 MB) - Rýchly"), QStringLiteral("base (~75 MB)")},
        {QStringLiteral("small"), QStringLiteral("small (~150 MB) - Odporúčaný"), QStringLiteral("small (~150 MB)")},
        {QStringLiteral("medium"), QStringLiteral("medium (~400 MB) - Presný"), QStringLiteral("medium (~400 MB)")},
        {QStringLiteral("large-v3"), QStringLiteral("large-v3 (~1.5 GB) - Najpresnejší"),
            QStringLiteral("large-v3 (~1.5 GB)")},
    };
    return models;
}

// Linear search over the five models; an id none of them has, such as "custom", comes back as
// "custom".
QString MacSettingsView::modelDisplayName(const QString& modelId)
{
    for (const Model& model : models()) {
        if (model.id == modelId) {
            return model.displayName;
        }
    }
    return modelId;
}

QString MacSettingsView::downloadedText(double progress)
{
    // Progress is 0 to 1 by contract; anything else must not reach the integer conversion.
    const double bounded = std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0;
    // The cast truncates. For example, 0.456 gives 45.6 and then "45%", 1.7 is clamped to 100, and
    // NaN becomes 0.
    return QString::number(static_cast<int>(bounded * 100)) + QStringLiteral("% stiahnuté");
}

std::optional<std::filesystem::path> MacSettingsView::chooseFolderWithPanel(QWidget* parent)
{
    // Runs as a modal dialog; exec blocks until the user closes it.
    QFileDialog panel(parent, QStringLiteral("Choose a folder to export recordings"));
    panel.setFileMode(QFileDialog::Directory);
    panel.setOption(QFileDialog::ShowDirsOnly);
    panel.setLabelText(QFileDialog::Accept, QStringLiteral("Select"));
    // Not wherever the program happened to be started from.
    panel.setDirectory(QDir::homePath());
    // Cancelling, or accepting with nothing selected, both give nullopt.
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) {
        return std::nullopt;
    }
    // Only the first selected entry is used.
    return std::filesystem::path(panel.selectedFiles().front().toStdString());
}

MacSettingsView::MacSettingsView(AppServices& services, FolderChooser chooseFolder, QWidget* parent)
    : QWidget(parent)
    , services_(services)
    , chooseFolder_(std::move(chooseFolder))
{
    setObjectName(QStringLiteral("settingsView"));
    // Zero margins let the scroll area fill the whole pane.
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    // Tab goes to the controls inside, and the area follows the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setFrameShape(QFrame::NoFrame);
    // The form follows the viewport's width, so rows lay themselves out to the visible width
    // rather than to their own size hint.
    scroll->setWidgetResizable(true);
    // The rows wrap, shrink or go under one another to fit the pane; only at a text size too
    // large for the window does it scroll sideways rather than cut them.
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    layout->addWidget(scroll);

    // setWidget below moves the form into the scroll area's viewport.
    auto* form = new QWidget(scroll);
    form->setObjectName(QStringLiteral("settingsForm"));
    auto* formLayout = new QVBoxLayout(form);
    formLayout->setContentsMargins(28, 24, 28, 28);
    formLayout->setSpacing(22);
    // A braced list is evaluated from left to right, so transcriptionSection runs before
    // configurationSection. The constructor's fill calls below need every widget pointer these
    // builders set, including activeLanguage_, so none of them may move above this line.
    sections_ = {transcriptionSection(), configurationSection(), audioProcessingSection(), afterRecordingSection(),
        aiShortcutsSection(), pushToTalkSection(), hotkeySection(), storageSection(), exportSection(), aboutSection()};
    for (SettingsSection* section : sections_) {
        formLayout->addWidget(section);
    }
    // The stretch keeps the sections at the top when the viewport is taller than the form.
    formLayout->addStretch(1);
    scroll->setWidget(form);
    // With no fill on the form or the viewport, the window's own background shows through.
    form->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);

    // Every change of any setting arrives here; readSetting picks out the ones the pane shows.
    connect(&services_.defaults, &platform::UserDefaults::changed, this, &MacSettingsView::readSetting);
    RecorderService& recorder = services_.recorder;
    connect(&recorder, &RecorderService::whisperModelChanged, this, &MacSettingsView::whisperModelChanged);
    // All four signals lead to the same full redraw of the model status, so the order in which
    // they fire does not matter.
    for (auto signal : {&RecorderService::isInitializingAurisChanged, &RecorderService::aurisReadyChanged,
             &RecorderService::aurisInitProgressChanged, &RecorderService::modelFailureChanged}) {
        connect(&recorder, signal, this, &MacSettingsView::showModelState);
    }
    connect(&recorder, &RecorderService::preprocessingSettingsChanged, this, &MacSettingsView::showPreprocessing);
    GlobeDictationService& dictation = services_.globeDictation;
    // Each of the four dictation signals redraws the whole push-to-talk section.
    connect(&dictation, &GlobeDictationService::triggersChanged, this, &MacSettingsView::showPushToTalk);
    connect(&dictation, &GlobeDictationService::needsAccessibilityPermissionChanged, this,
        &MacSettingsView::showPushToTalk);
    connect(&dictation, &GlobeDictationService::missingPermissionTextChanged, this, &MacSettingsView::showPushToTalk);
    connect(&dictation, &GlobeDictationService::triggerNoticeTextChanged, this, &MacSettingsView::showPushToTalk);
    FolderExportManager& exporter = services_.exportManager;
    // Folder, auto-export and error changes all redraw the export section as a whole.
    for (auto signal : {&FolderExportManager::exportFolderURLChanged, &FolderExportManager::autoExportEnabledChanged,
             &FolderExportManager::exportErrorChanged}) {
        connect(&exporter, signal, this, &MacSettingsView::showExport);
    }

    // Seeds the comparison whisperModelChanged uses, so that a signal for the model already loaded
    // starts no switch.
    shownModel_ = recorder.whisperModel();
    // Fills every control once from the current state; after this, the connected signals keep them
    // current.
    showLanguage();
    showModel();
    showModelState();
    showPreprocessing();
    showAfterRecording();
    showAiShortcuts();
    showPushToTalk();
    showExport();
}

MacSettingsView::~MacSettingsView() = default;

// Returns a copy of the pointers; the sections themselves belong to the pane through Qt parenting.
std::vector<SettingsSection*> MacSettingsView::sections() const
{
    return sections_;
}

void MacSettingsView::showEvent(QShowEvent* event)
{
    // The base handler runs first, whichever way the flag goes.
    QWidget::showEvent(event);
    // Restoring a minimised window shows the pane again but is no new appearance.
    if (!appeared_) {
        appeared_ = true;
        appear();
    }
}

void MacSettingsView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // A spontaneous hide comes from the window system, such as minimising, and keeps appeared_
    // set. A hide the program asks for ends the appearance, so the next show calls appear again.
    if (!event->spontaneous()) {
        appeared_ = false;
    }
}

void MacSettingsView::appear()
{
    // Reseeding here means a model stored while the pane was off screen is taken as already seen,
    // so appearing starts no switch by itself.
    shownModel_ = services_.recorder.whisperModel();
    showModel();
    showAiShortcuts();
    // The export folder is loaded again on each appearance.
    services_.exportManager.loadExportBookmark();
}

void MacSettingsView::readSetting(const QString& changedKey)
{
    // Only four keys matter here: the language and the three after-recording toggles. Changes to
    // any other key are ignored.
    if (changedKey == QLatin1String(RecorderService::preferredTranscriptionLanguageKey)) {
        showLanguage();
    } else if (changedKey == QLatin1String(SettingsKeys::copyToClipboardAfterRecording)
        || changedKey == QLatin1String(SettingsKeys::autoEnterAfterPaste)
        || changedKey == QLatin1String(SettingsKeys::soundFeedbackEnabled)) {
        showAfterRecording();
    }
}

QString MacSettingsView::preferredLanguage() const
{
    return services_.defaults.stringValue(key(RecorderService::preferredTranscriptionLanguageKey));
}

QString MacSettingsView::languageDisplayName() const
{
    const QString code = preferredLanguage();
    // The empty code is shown as the device language, although the picker row for it reads as
    // auto-detect.
    if (code.isEmpty()) {
        return QStringLiteral("Auto (Device Language)");
    }
    for (const Language& language : supportedLanguages()) {
        if (language.code == code) {
            return language.name;
        }
    }
    // A stored code the table lacks, such as "xx", is shown as "xx".
    return code;
}

SettingsSection* MacSettingsView::transcriptionSection()
{
    auto* section = new SettingsSection(QStringLiteral("Transcription"), this);
    section->setObjectName(QStringLiteral("transcriptionSection"));
    section->addRow(SettingsSection::labelledRow(QStringLiteral("Method:"),
        {formSymbol(QStringLiteral("lock.shield.fill"), Color::successGreen(), 15, section),
            formText(QStringLiteral("Local (Auris) - Offline"), TextStyle::body, Color::successGreen(), section)},
        section));
    section->addRow(SettingsSection::indentedRow(
        {formSymbol(QStringLiteral("lock.shield.fill"), Color::successGreen(), 11, section),
            wrapped(formText(QStringLiteral("Audio stays on device. No internet needed."), TextStyle::caption,
                Color::textSecondary(), section))},
        4, section));
    section->addDivider();

    // Each item carries its code as data; showLanguage finds the row by that data, not by its
    // name.
    languagePicker_ = new MenuPicker(section);
    languagePicker_->setObjectName(QStringLiteral("languagePicker"));
    languagePicker_->setDesignWidth(250);
    languagePicker_->setMaxVisibleItems(16);
    for (const Language& language : supportedLanguages()) {
        languagePicker_->addItem(language.name, language.code);
    }
    // Only a choice of the user stores a code; showing the stored one never writes it back.
    connect(languagePicker_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) {
            services_.defaults.setString(key(RecorderService::preferredTranscriptionLanguageKey),
                languagePicker_->itemData(index).toString());
        }
    });
    section->addRow(SettingsSection::labelledRow(QStringLiteral("Language:"), {languagePicker_}, section));
    section->addRow(SettingsSection::indentedRow({wrapped(formText(QStringLiteral("Choose the language for voice transcription"),
                                                     TextStyle::caption, Color::textSecondary(), section))},
        4, section));
    return section;
}

void MacSettingsView::showLanguage()
{
    // The blocker silences the picker while it is set. findData gives -1 for a code the table
    // lacks, which clears the selection, while activeLanguage_ still shows the raw code.
    const QSignalBlocker blocker(languagePicker_);
    languagePicker_->setCurrentIndex(languagePicker_->findData(preferredLanguage()));
    activeLanguage_->setText(languageDisplayName());
}

SettingsSection* MacSettingsView::configurationSection()
{
    auto* section = new SettingsSection(QStringLiteral("Current Configuration"), this);
    section->setObjectName(QStringLiteral("configurationSection"));
    // Created empty here; only showLanguage sets its text.
    activeLanguage_ = formText(QString(), TextStyle::body, Color::textSecondary(), section);
    activeLanguage_->setObjectName(QStringLiteral("activeLanguage"));
    section->addRow(SettingsSection::labelledRow(QStringLiteral("Active Language:"), {activeLanguage_}, section));
    section->addRow(SettingsSection::labelledRow(QStringLiteral("Transcription:"),
        {formText(QStringLiteral("Local (Auris) - Offline"), TextStyle::body, Color::textSecondary(), section)},
        section));

    modelPicker_ = new MenuPicker(section);
    modelPicker_->setObjectName(QStringLiteral("modelPicker"));
    modelPicker_->setDesignWidth(300);
    for (const Model& model : models()) {
        modelPicker_->addItem(model.pickerLabel, model.id);
    }
    // Choosing a model only stores it. The recorder's whisperModelChanged signal then reaches
    // whisperModelChanged, which decides whether to switch.
    connect(modelPicker_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) {
            services_.recorder.setWhisperModel(modelPicker_->itemData(index).toString());
        }
    });
    deleteModel_ = new QToolButton(section);
    deleteModel_->setObjectName(QStringLiteral("deleteModelButton"));
    deleteModel_->setAutoRaise(true);
    deleteModel_->setCursor(Qt::PointingHandCursor);
    // A red cross beside the status would read as an error; this fetches the model again.
    deleteModel_->setIcon(symbolIcon(QStringLiteral("arrow.clockwise"), Color::textSecondary().resolved(), 18));
    deleteModel_->setIconSize(QSize(18, 18));
    deleteModel_->setToolTip(QStringLiteral("Vymazať model a stiahnuť nanovo"));
    deleteModel_->setAccessibleName(deleteModel_->toolTip());
    deleteModel_->setStyleSheet(Theme::borderlessToolButtonSheet());
    // Opens a confirmation; nothing is deleted until the user agrees.
    connect(deleteModel_, &QToolButton::clicked, this, &MacSettingsView::confirmDeleteAndRedownload);
    section->addRow(SettingsSection::labelledRow(QStringLiteral("Model:"), {modelPicker_, deleteModel_}, section));
    section->addRow(modelStatusBlock());
    return section;
}

QWidget* MacSettingsView::modelStatusBlock()
{
    // The status line, then the Apply or Download button, always at the same place: a download it
    // starts shows its progress and its Cancel button below it, so a second click where the
    // button was never lands on Cancel.
    auto* block = new QWidget(this);
    block->setObjectName(QStringLiteral("modelStatus"));
    auto* layout = new QVBoxLayout(block);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    // Holds three alternative status lines; showModelState shows exactly one of them at a time.
    auto* status = new QWidget(block);
    status->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* statusLayout = new QVBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(0);
    // Set to the model's short name by showModelState.
    downloadingModel_ = formText(QString(), TextStyle::body, Color::warningAmber(), status);
    downloadingLine_ = SettingsSection::horizontal(
        {downloadingModel_,
            formText(QStringLiteral("- Downloading..."), TextStyle::caption, Color::warningAmber(), status)},
        6, status);
    downloadingLine_->setObjectName(QStringLiteral("modelDownloadingLine"));
    statusLayout->addWidget(downloadingLine_);
    readyModel_ = formText(QString(), TextStyle::body, Color::successGreen(), status);
    ready_ = SettingsSection::horizontal(
        {readyModel_, formSymbol(QStringLiteral("checkmark.circle.fill"), Color::successGreen(), 15, status)}, 6,
        status);
    ready_->setObjectName(QStringLiteral("modelReady"));
    statusLayout->addWidget(ready_);
    notDownloaded_ = formText(QString(), TextStyle::body, Color::textSecondary(), status);
    notDownloaded_->setObjectName(QStringLiteral("modelNotDownloaded"));
    statusLayout->addWidget(notDownloaded_);
    // One line of the same height whichever it says, so that nothing below it moves.
    const int lineHeight = std::max(
        {downloadingLine_->sizeHint().height(), ready_->sizeHint().height(), notDownloaded_->sizeHint().height()});
    // The heights are measured here, while the labels are still empty. For example, hints of 20,
    // 18 and 17 pixels give all three lines a minimum height of 20.
    for (QWidget* line : {downloadingLine_, ready_, static_cast<QWidget*>(notDownloaded_)}) {
        line->setMinimumHeight(lineHeight);
    }
    layout->addWidget(SettingsSection::labelledRow(QStringLiteral("Status:"), {status}, block));

    // Its text comes from showModelState; clicking it always asks the recorder to set up the
    // stored model again.
    applyModel_ = formButton(QString(), ButtonProminence::prominent, block);
    applyModel_->setObjectName(QStringLiteral("applyModelButton"));
    connect(applyModel_, &QPushButton::clicked, this, &MacSettingsView::runManualDownload);
    layout->addWidget(SettingsSection::indentedRow({applyModel_}, 0, block));

    downloadHintText_ = formText(QString(), TextStyle::caption2, Color::warningAmber(), block);
    downloadHintText_->setObjectName(QStringLiteral("modelDownloadHint"));
    // Shown only while the model is neither loading nor ready.
    downloadHint_ = SettingsSection::indentedRow({downloadHintText_}, 0, block);
    layout->addWidget(downloadHint_);

    modelFailure_ = wrapped(formText(QString(), TextStyle::caption, Color::warningText(), block));
    modelFailure_->setObjectName(QStringLiteral("modelFailure"));
    // Shown and hidden as a whole row, so a hidden failure leaves no empty space behind.
    modelFailureRow_ = SettingsSection::indentedRow({modelFailure_}, 0, block);
    layout->addWidget(modelFailureRow_);

    // The progress bar, the percentage and Cancel; shown only while the model is being set up.
    downloading_ = new QWidget(block);
    downloading_->setObjectName(QStringLiteral("modelDownloading"));
    auto* downloadingLayout = new QVBoxLayout(downloading_);
    downloadingLayout->setContentsMargins(0, 0, 0, 0);
    downloadingLayout->setSpacing(4);
    downloadProgress_ = new QProgressBar(downloading_);
    downloadProgress_->setObjectName(QStringLiteral("modelDownloadProgress"));
    // A thousand steps give tenths of a percent; showModelState scales the progress by this
    // maximum.
    downloadProgress_->setRange(0, 1000);
    downloadProgress_->setTextVisible(false);
    downloadProgress_->setFixedSize(200, 6);
    // The colours are resolved inside the callback, each time it runs, rather than once when the
    // bar is built.
    AppearanceFollower::follow(downloadProgress_, [bar = downloadProgress_] {
        bar->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 3px; }"
                                          "QProgressBar::chunk { background: %2; border-radius: 3px; }")
                .arg(Color::surfaceTertiary().resolved().name(), Color::brandBlue().resolved().name()));
    });
    downloadingLayout->addWidget(downloadProgress_);
    downloadedPercent_ = formText(QString(), TextStyle::caption2, Color::textSecondary(), downloading_);
    downloadedPercent_->setObjectName(QStringLiteral("modelDownloadedPercent"));
    downloadingLayout->addWidget(SettingsSection::horizontal(
        {downloadedPercent_,
            formText(QStringLiteral("This may take 2-10 minutes"), TextStyle::caption2, Color::warningAmber(),
                downloading_)},
        8, downloading_));
    QPushButton* cancel = formButton(QStringLiteral("Cancel Download"), ButtonProminence::standard, downloading_);
    cancel->setObjectName(QStringLiteral("cancelDownloadButton"));
    Theme::setButtonTextColour(*cancel, Color::dangerRed().resolved());
    // Cancelling goes to the recorder at once, not through later.
    connect(cancel, &QPushButton::clicked, this, [this] { services_.recorder.cancelModelDownload(); });
    downloadingLayout->addSpacing(2);
    downloadingLayout->addWidget(SettingsSection::horizontal({cancel}, 0, downloading_));
    layout->addWidget(SettingsSection::indentedRow({downloading_}, 0, block));
    return block;
}

void MacSettingsView::showModel()
{
    // Blocked for the same reason as in showLanguage: filling the picker must not look like a
    // choice.
    const QSignalBlocker blocker(modelPicker_);
    // An id the picker lacks gives -1 and clears the selection.
    modelPicker_->setCurrentIndex(modelPicker_->findData(services_.recorder.whisperModel()));
}

void MacSettingsView::showModelState()
{
    const RecorderService& recorder = services_.recorder;
    const bool initializing = recorder.isInitializingAuris();
    const bool ready = recorder.aurisReady();
    const QString model = modelDisplayName(recorder.whisperModel());
    // No other model can be picked, and nothing can be deleted, while one is being set up.
    modelPicker_->setEnabled(!initializing);
    deleteModel_->setEnabled(!initializing);

    // What goes is hidden before what comes is shown, so the status never takes two lines.
    for (QWidget* line : {downloadingLine_, ready_, static_cast<QWidget*>(notDownloaded_)}) {
        line->hide();
    }
    (initializing ? downloadingLine_ : ready ? ready_ : static_cast<QWidget*>(notDownloaded_))->show();
    downloading_->setVisible(initializing);
    downloadingModel_->setText(model);
    const double progress = recorder.aurisInitProgress();
    // Clamped in the same way as downloadedText, but rounded rather than truncated. For example,
    // 0.996 fills the bar to 996 while the text reads 99%.
    downloadProgress_->setValue(static_cast<int>(std::lround(
        (std::isfinite(progress) ? std::clamp(progress, 0.0, 1.0) : 0.0) * downloadProgress_->maximum())));
    downloadedPercent_->setText(downloadedText(progress));
    readyModel_->setText(model);
    notDownloaded_->setText(model + QStringLiteral(" - Not downloaded"));
    const auto& failure = recorder.modelFailure();
    // A failure recorded for a model other than the stored one, while the recorder is ready, is
    // shown as a failed switch.
    const bool failedSwitch = failure && ready && failure->model != recorder.whisperModel();
    // For example, a failure recorded for the stored model while the recorder is ready keeps the
    // row hidden; the same failure while it is not ready shows it.
    modelFailureRow_->setVisible(!initializing && failure && (!ready || failedSwitch));
    if (failure) {
        const QString reason = failure->reasonText();
        // Otherwise only the first letter is raised: "network error" becomes "Network error", and
        // an empty reason stays empty.
        modelFailure_->setText(failedSwitch
                ? QStringLiteral("Could not switch to ") + modelDisplayName(failure->model) + QStringLiteral(": ") + reason
                : reason.left(1).toUpper() + reason.mid(1));
    }

    // Kept in place, out of use, while a download runs.
    applyModel_->setEnabled(!initializing);
    // The wording depends on readiness; the same click handler runs either way.
    applyModel_->setText(escapedMnemonic(ready ? QStringLiteral("Apply Model Change") : QStringLiteral("Download Model Now")));
    downloadHint_->setVisible(!initializing && !ready);
    downloadHintText_->setText(QStringLiteral("Click to download ") + model);
}

void MacSettingsView::whisperModelChanged()
{
    // The picker and the status follow the new model even off screen; only the switch below waits
    // for the pane to appear.
    showModel();
    showModelState();
    const QString model = services_.recorder.whisperModel();
    // Off screen the pane takes no part; it catches up with the stored model when it appears.
    if (!appeared_ || model == shownModel_) {
        return;
    }
    shownModel_ = model;
    // The id is captured by value, so the deferred switch loads the model seen here even if the
    // setting changes again before it runs.
    later(this, [this, model] { services_.recorder.switchModel(model); });
}

void MacSettingsView::runManualDownload()
{
    // Deferred so the click handler returns before the recorder starts its work.
    later(this, [this] {
        printLine(QStringLiteral("🔽 Manual model download triggered"));
        // Also when there was nothing to load the click says so; a failure shows in the status.
        services_.recorder.switchModel(services_.recorder.whisperModel(), [self = QPointer(this)] {
            if (self && self->services_.recorder.aurisReady() && !self->services_.recorder.modelFailure()) {
                StatusNotice::post(*self, self->services_.timer,
                    modelDisplayName(self->services_.recorder.whisperModel()) + QStringLiteral(" is ready and in use"),
                    StatusNotice::Kind::outcome);
            }
        });
    });
}

void MacSettingsView::confirmDeleteAndRedownload()
{
    // Nothing is asked while a model is being set up.
    if (services_.recorder.isInitializingAuris()) {
        return;
    }
    const QString model = modelDisplayName(services_.recorder.whisperModel());
    // Parented to the pane and deleted on close by the attribute below. open shows it without
    // blocking, so the answer arrives through buttonClicked.
    auto* confirmation = new QMessageBox(this);
    design::SheetWindow::apply(*confirmation);
    confirmation->setObjectName(QStringLiteral("deleteModelConfirmation"));
    confirmation->setWindowTitle(QStringLiteral("Parlino"));
    confirmation->setTextFormat(Qt::PlainText);
    confirmation->setIcon(QMessageBox::Warning);
    confirmation->setText(QStringLiteral("Vymazať model ") + model + QStringLiteral(" a stiahnuť ho nanovo?"));
    confirmation->setInformativeText(
        QStringLiteral("Stiahnuté súbory modelu sa vymažú z disku a model sa stiahne znova."));
    QPushButton* remove
        = confirmation->addButton(escapedMnemonic(QStringLiteral("Vymazať a stiahnuť")), QMessageBox::DestructiveRole);
    remove->setObjectName(QStringLiteral("confirmDeleteModelButton"));
    QPushButton* keep = confirmation->addButton(escapedMnemonic(QStringLiteral("Zrušiť")), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepModelButton"));
    // Both Enter and Escape land on the keeping button, so only an explicit click deletes the
    // model.
    confirmation->setDefaultButton(keep);
    confirmation->setEscapeButton(keep);
    confirmation->setAttribute(Qt::WA_DeleteOnClose);
    // The destructive button is recognised by its pointer, captured when it was created.
    connect(confirmation, &QMessageBox::buttonClicked, this, [this, remove](QAbstractButton* button) {
        // A download that began while the question was open is not interrupted.
        if (button != remove || services_.recorder.isInitializingAuris()) {
            return;
        }
        // Deferred so the dialog's signal has finished before the model files are deleted and
        // fetched again.
        later(this, [this] { services_.recorder.deleteAndRedownloadModel(); });
    });
    confirmation->open();
}

} // namespace parlino
