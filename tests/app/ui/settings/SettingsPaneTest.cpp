/*
 * Tests the settings pane: the order of its sections, the tables it shows, how its pickers,
 * switches and buttons read and write defaults and drive the recorder, the model download states,
 * the push-to-talk status, the hotkey, storage and export rows, and its layout at several widths,
 * looks and text scales. The SettingsPane fixture builds the pane with a folder chooser that
 * returns nextFolder, so a test sets that before clicking a choose button. reopen destroys and
 * rebuilds the pane to check what was kept. writeRecording puts an audio file and a sidecar on
 * disk and adds a matching Recording to the library's list.
 */
#include "app/ui/support/UiTestFixture.hpp"

#include "app/ui/StatusNotice.hpp"
#include "app/ui/shell/MacMainView.hpp"
#include "app/ui/settings/MacSettingsView.hpp"
#include "app/dictation/SettingsKeys.hpp"
#include "app/ui/settings/SettingsSection.hpp"
#include "app/ui/settings/ShortcutFieldView.hpp"
#include "app/ui/design/ElidedLabel.hpp"
#include "app/ui/design/Font.hpp"
#include "app/ui/design/MenuPicker.hpp"
#include "app/ui/design/SwitchToggle.hpp"
#include "app/ui/design/Theme.hpp"

#include "support/TemporaryDirectory.hpp"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScopeGuard>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

#include <algorithm>

using namespace parlino;
using namespace uitest;

namespace {

// Turns the C-string key constants into the QString keys the defaults store takes.
QString key(const char* name)
{
    return QString::fromLatin1(name);
}

class SettingsPane : public UiTest {
protected:
    MacSettingsView& open()
    {
        // The folder chooser returns nextFolder; an empty value acts as a cancelled choice, which
        // changes nothing.
        pane = std::make_unique<MacSettingsView>(services(), [this](QWidget*) { return nextFolder; });
        showAt(*pane, QSize(900, 900));
        return *pane;
    }

    void reopen()
    {
        // The old pane is destroyed before the new one reads the defaults, so only stored settings
        // carry over.
        pane.reset();
        open();
    }

    template <typename T = QWidget>
    T* find(const char* name)
    {
        return child<T>(*pane, name);
    }

    QString text(const char* name) { return find<QLabel>(name)->text(); }
    design::SwitchToggle* toggle(const char* name) { return find<design::SwitchToggle>(name); }

    // The user picks a row of a picker, as a click in its menu does.
    static void choose(QComboBox* picker, const QString& value)
    {
        // Looks the row up by its stored value (a language code or model id), not by its text; an
        // unknown value fails the test here.
        const int index = picker->findData(value);
        ASSERT_GE(index, 0) << value.toStdString();
        picker->setCurrentIndex(index);
        // setCurrentIndex alone does not emit activated, and the pane writes settings only on
        // activated, so the user's pick is reproduced by emitting it.
        emit picker->activated(index);
    }

    // The sidecar holds only "{}". Each recording gets a new id and the current UTC time, and
    // setList replaces the whole list, so recordings keeps every one added so far.
    std::filesystem::path writeRecording(const std::string& name)
    {
        const std::filesystem::path audio = library->documentsURL() / (name + ".m4a");
        testsupport::writeFile(audio, "audio of " + name);
        testsupport::writeFile(library->documentsURL() / (name + ".json"), "{}");
        Recording recording;
        recording.id = QUuid::createUuid();
        recording.audioURL = audio;
        recording.title = QString::fromStdString(name);
        recording.date = QDateTime::currentDateTimeUtc();
        recordings.push_back(recording);
        library->setList(recordings);
        return audio;
    }

    std::unique_ptr<MacSettingsView> pane;
    std::optional<std::filesystem::path> nextFolder;
    QList<Recording> recordings;
    CapturedStdout console;
};

} // namespace

TEST_F(SettingsPane, TenSectionsInOrderAndTheTablesAsGiven)
{
    // Stored as an empty string, which is not the same as no stored value.
    defaults->setString(QStringLiteral("shortcut_Grok"), QString());
    MacSettingsView& settings = open();
    QStringList titles;
    for (const SettingsSection* section : settings.sections()) {
        titles << section->title();
    }
    EXPECT_EQ(titles, (QStringList{"Transcription", "Current Configuration", "Audio Processing (v6)", "After Recording",
                          "AI Shortcuts", "Push-to-Talk Dictation", "Global Hotkey", "Storage", "Export (Optional)",
                          "About"}));

    // Each AI app's Shortcut name: the stored one, else the default; an empty edit forgets it.
    auto* chatgpt = find<QLineEdit>("shortcutField_ChatGPT");
    // The first app's field shows its default when nothing is stored; an app with no default shows
    // an empty field.
    EXPECT_EQ(chatgpt->text(), QStringLiteral("Ask ChatGPT"));
    EXPECT_EQ(find<QLineEdit>("shortcutField_Claude")->text(), QString());
    // A name stored empty elsewhere is shown as it is, not as the default.
    EXPECT_EQ(find<QLineEdit>("shortcutField_Grok")->text(), QString());
    // Each keystroke writes the field at once, so the stored name ends with " now".
    QTest::keyClick(chatgpt, Qt::Key_End);
    QTest::keyClicks(chatgpt, QStringLiteral(" now"));
    EXPECT_EQ(defaults->stringValue(QStringLiteral("shortcut_ChatGPT")), QStringLiteral("Ask ChatGPT now"));
    // Clearing the field removes the key instead of storing an empty name, so reopening shows the
    // default again.
    chatgpt->selectAll();
    QTest::keyClick(chatgpt, Qt::Key_Backspace);
    EXPECT_FALSE(defaults->contains(QStringLiteral("shortcut_ChatGPT")));
    reopen();
    EXPECT_EQ(find<QLineEdit>("shortcutField_ChatGPT")->text(), QStringLiteral("Ask ChatGPT"));
    QStringList hints;
    for (const QLabel* label : find("aiShortcutsSection")->findChildren<QLabel*>()) {
        if (label->text().startsWith(QStringLiteral("(default: "))) {
            hints << label->text();
        }
    }
    // One hint per app that has a default; the app without a default has no hint line.
    EXPECT_EQ(hints, (QStringList{"(default: Ask ChatGPT)", "(default: Type Gemini prompt)", "(default: Open Grok)",
                         "(default: Ask Perplexity)", "(default: Talk to Copilot)"}));

    const auto& languages = MacSettingsView::supportedLanguages();
    // 99 rows: Auto-Detect first, then 98 languages.
    ASSERT_EQ(languages.size(), 99u);
    EXPECT_EQ(languages.front().code, QString());
    EXPECT_EQ(languages.front().name, QStringLiteral("Auto-Detect (any language)"));
    QStringList names;
    for (std::size_t i = 1; i < languages.size(); ++i) {
        const QString& code = languages[i].code;
        // Codes have two letters, except the two three-letter codes allowed here.
        EXPECT_TRUE(code.size() == 2 || code == QLatin1String("yue") || code == QLatin1String("haw")) << code.toStdString();
        names << languages[i].name;
    }
    // Alphabetical by English name, but Turkmen before Turkish.
    QStringList sorted = names;
    std::sort(sorted.begin(), sorted.end());
    // A plain sort puts Turkish first; swapping the pair gives the pane's order, which the next
    // check pins down.
    sorted.swapItemsAt(sorted.indexOf(QStringLiteral("Turkish")), sorted.indexOf(QStringLiteral("Turkmen")));
    EXPECT_EQ(names, sorted);
    EXPECT_EQ(names.indexOf(QStringLiteral("Turkmen")) + 1, names.indexOf(QStringLiteral("Turkish")));
    EXPECT_EQ(find<QComboBox>("languagePicker")->count(), 99);

    auto* models = find<QComboBox>("modelPicker");
    QStringList labels;
    for (int i = 0; i < models->count(); ++i) {
        // Each row is listed as its id, "=", then its label, so ids and labels are checked
        // together.
        labels << models->itemData(i).toString() + QLatin1Char('=') + models->itemText(i);
    }
    EXPECT_EQ(labels, (QStringList{"tiny=tiny (~40 MB) - Najrýchlejší", "base=base (~75 MB) - Rýchly",
                          "small=small (~150 MB) - Odporúčaný", "medium=medium (~400 MB) - Presný",
                          "large-v3=large-v3 (~1.5 GB) - Najpresnejší"}));
    // A known id gets its size; an unknown one, here a different case of a known id, comes back as
    // given.
    EXPECT_EQ(MacSettingsView::modelDisplayName(QStringLiteral("large-v3")), QStringLiteral("large-v3 (~1.5 GB)"));
    EXPECT_EQ(MacSettingsView::modelDisplayName(QStringLiteral("Small")), QStringLiteral("Small"));
    // The percentage is cut off, not rounded: 0.999 gives 99 rather than 100, and NaN gives 0.
    EXPECT_EQ(MacSettingsView::downloadedText(0.999), QStringLiteral("99% stiahnuté"));
    EXPECT_EQ(MacSettingsView::downloadedText(1.0), QStringLiteral("100% stiahnuté"));
    EXPECT_EQ(MacSettingsView::downloadedText(std::nan("")), QStringLiteral("0% stiahnuté"));
}

TEST_F(SettingsPane, PickersShowTheSettingsAndOnlyTheUsersChoiceWritesThem)
{
    open();
    // Filling and showing the pickers stores nothing.
    EXPECT_FALSE(defaults->contains(key(RecorderService::preferredTranscriptionLanguageKey)));
    EXPECT_FALSE(defaults->contains(key(RecorderService::whisperModelKey)));
    auto* languages = find<QComboBox>("languagePicker");
    EXPECT_EQ(languages->currentText(), QStringLiteral("Auto-Detect (any language)"));
    EXPECT_EQ(text("activeLanguage"), QStringLiteral("Auto (Device Language)"));
    EXPECT_EQ(find<QComboBox>("modelPicker")->currentText(), QStringLiteral("small (~150 MB) - Odporúčaný"));

    // The wheel over a picker changes nothing and is left to the pane around it, which scrolls.
    const QPoint onPicker = languages->rect().center();
    // One wheel notch downward (angle delta -120) over the language picker.
    QWheelEvent wheel(onPicker, languages->mapToGlobal(onPicker), QPoint(), QPoint(0, -120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(languages, &wheel);
    // Not accepted, so the event goes on to the scroll area; the picker's row and the defaults
    // stay as they were.
    EXPECT_FALSE(wheel.isAccepted());
    EXPECT_EQ(languages->currentIndex(), 0);
    EXPECT_FALSE(defaults->contains(key(RecorderService::preferredTranscriptionLanguageKey)));

    choose(languages, QStringLiteral("sk"));
    EXPECT_EQ(defaults->stringValue(key(RecorderService::preferredTranscriptionLanguageKey)), QStringLiteral("sk"));
    EXPECT_EQ(text("activeLanguage"), QStringLiteral("Slovak"));
    // A code not in the table is shown as given and the picker selects no row (-1); an empty code
    // selects Auto-Detect again.
    defaults->setString(key(RecorderService::preferredTranscriptionLanguageKey), QStringLiteral("xx-Klingon"));
    EXPECT_EQ(text("activeLanguage"), QStringLiteral("xx-Klingon"));
    EXPECT_EQ(languages->currentIndex(), -1);
    defaults->setString(key(RecorderService::preferredTranscriptionLanguageKey), QString());
    EXPECT_EQ(languages->currentIndex(), 0);

    // A new model starts a switch once the handler has returned; the same one again starts none.
    auto* models = find<QComboBox>("modelPicker");
    // The switch is queued: nothing has started when the handler returns, only after the event
    // loop turns.
    choose(models, QStringLiteral("medium"));
    EXPECT_TRUE(recorder->switchedModels.empty());
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->switchedModels, (std::vector<QString>{"medium"}));
    // Choosing the model already selected starts no second switch.
    choose(models, QStringLiteral("medium"));
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->switchedModels.size(), 1u);
    // A change made elsewhere while the pane is shown switches too.
    recorder->setWhisperModel(QStringLiteral("tiny"));
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->switchedModels, (std::vector<QString>{"medium", "tiny"}));
    EXPECT_EQ(models->currentText(), QStringLiteral("tiny (~40 MB) - Najrýchlejší"));

    // Off screen the pane starts nothing, and coming back is no change.
    pane->hide();
    recorder->setWhisperModel(QStringLiteral("base"));
    pane->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->switchedModels.size(), 2u);

    // An id outside the five is shown as it is.
    defaults->setString(key(RecorderService::whisperModelKey), QStringLiteral("distil-xl"));
    recorder->switchedModels.clear();
    QCoreApplication::processEvents();
    EXPECT_EQ(models->currentIndex(), -1);
    EXPECT_EQ(text("modelNotDownloaded"), QStringLiteral("distil-xl - Not downloaded"));
    EXPECT_EQ(text("modelDownloadHint"), QStringLiteral("Click to download distil-xl"));
    EXPECT_EQ(defaults->stringValue(key(RecorderService::whisperModelKey)), QStringLiteral("distil-xl"));
}

TEST_F(SettingsPane, ModelStatusFollowsTheDownloadAndItsButtons)
{
    open();
    auto* apply = find<QPushButton>("applyModelButton");
    // With the engine not ready and not loading, the status reads not downloaded and Apply offers
    // a download.
    EXPECT_TRUE(find("modelNotDownloaded")->isVisible());
    EXPECT_EQ(text("modelNotDownloaded"), QStringLiteral("small (~150 MB) - Not downloaded"));
    EXPECT_EQ(apply->text(), QStringLiteral("Download Model Now"));
    EXPECT_TRUE(find("modelDownloadHint")->isVisible());
    EXPECT_EQ(text("modelDownloadHint"), QStringLiteral("Click to download small (~150 MB)"));

    console.clear();
    // The download button starts a switch to the current model.
    click(apply);
    QCoreApplication::processEvents();
    EXPECT_EQ(console.lines(), QStringList{QStringLiteral("🔽 Manual model download triggered")});
    EXPECT_EQ(recorder->switchedModels, (std::vector<QString>{"small"}));

    recorder->setIsInitializingAuris(true);
    // 0.999 sets the bar to 999, so the bar counts thousandths while the text shows a whole 99%.
    recorder->setAurisInitProgress(0.999);
    EXPECT_TRUE(find("modelDownloading")->isVisible());
    EXPECT_FALSE(find("modelNotDownloaded")->isVisible());
    // During a download the picker, Apply and delete are disabled and the hint is hidden.
    EXPECT_FALSE(apply->isEnabled());
    EXPECT_FALSE(find("modelDownloadHint")->isVisible());
    EXPECT_FALSE(find("modelPicker")->isEnabled());
    EXPECT_FALSE(find("deleteModelButton")->isEnabled());
    EXPECT_EQ(text("modelDownloadedPercent"), QStringLiteral("99% stiahnuté"));
    EXPECT_EQ(find<QProgressBar>("modelDownloadProgress")->value(), 999);
    recorder->setAurisInitProgress(1.0);
    EXPECT_EQ(text("modelDownloadedPercent"), QStringLiteral("100% stiahnuté"));

    // Cancelling calls the recorder once and returns to the not-downloaded state with the picker
    // usable.
    click(find("cancelDownloadButton"));
    EXPECT_EQ(recorder->cancelCalls, 1);
    EXPECT_TRUE(find("modelNotDownloaded")->isVisible());
    EXPECT_EQ(apply->text(), QStringLiteral("Download Model Now"));
    EXPECT_TRUE(find("modelPicker")->isEnabled());

    recorder->setAurisReady(true);
    EXPECT_TRUE(find("modelReady")->isVisible());
    EXPECT_FALSE(find("modelNotDownloaded")->isVisible());
    EXPECT_FALSE(find("modelDownloadHint")->isVisible());
    EXPECT_EQ(apply->text(), QStringLiteral("Apply Model Change"));
    // With the model ready, Apply switches to the same model again, unlike choosing it in the
    // picker.
    click(apply);
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->switchedModels, (std::vector<QString>{"small", "small"}));
}

// The model choice starts its switch at once; a click that follows where Apply or Download was
// meets that button, out of use, and never the Cancel button the download brings.
TEST_F(SettingsPane, ASecondClickWhereApplyWasNeverUndoesTheSwitchItStarted)
{
    recorder->setAurisReady(true);
    open();
    auto* apply = find<QPushButton>("applyModelButton");
    // A widget's rectangle in pane coordinates, so places can be compared before and after the
    // layout changes.
    const auto placeOf = [&](const QWidget* widget) { return QRect(widget->mapTo(pane.get(), QPoint(0, 0)), widget->size()); };
    // Clicks whatever widget is under the point, as a real mouse would, instead of a chosen
    // widget.
    const auto clickAt = [&](QPoint point) {
        QWidget* target = pane->childAt(point);
        ASSERT_NE(target, nullptr);
        QTest::mouseClick(target, Qt::LeftButton, {}, target->mapFrom(pane.get(), point));
        QCoreApplication::processEvents();
    };
    // Starts a download at 10% as the recorder would report it.
    const auto download = [&] {
        recorder->setIsInitializingAuris(true);
        recorder->setAurisInitProgress(0.1);
        // The scrolling form settles its height over a few turns of the event loop.
        for (int turn = 0; turn < 5; ++turn) {
            QCoreApplication::processEvents();
        }
    };
    // Apply's place before the switch; the later clicks aim here.
    const QRect applyWas = placeOf(apply);
    EXPECT_EQ(apply->text(), QStringLiteral("Apply Model Change"));

    choose(find<QComboBox>("modelPicker"), QStringLiteral("base"));
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->switchedModels, (std::vector<QString>{"base"}));
    download();
    auto* cancel = find("cancelDownloadButton");
    EXPECT_TRUE(cancel->isVisible());
    // Cancel appears somewhere else, Apply keeps its place, and the widget under that place is
    // still Apply.
    EXPECT_FALSE(placeOf(cancel).intersects(applyWas));
    EXPECT_EQ(placeOf(apply), applyWas);
    EXPECT_EQ(pane->childAt(applyWas.center()), apply);
    saveScreenshot(*pane, QStringLiteral("settings-model-switch-started"));
    // The click lands on the disabled Apply: no cancel and no second switch.
    clickAt(applyWas.center());
    EXPECT_EQ(recorder->cancelCalls, 0);
    EXPECT_EQ(recorder->switchedModels.size(), 1u);
    EXPECT_TRUE(find("modelDownloading")->isVisible());

    // A double click on Download Model Now downloads once and cancels nothing.
    click(cancel);
    EXPECT_EQ(recorder->cancelCalls, 1);
    EXPECT_EQ(apply->text(), QStringLiteral("Download Model Now"));
    EXPECT_EQ(placeOf(apply), applyWas);
    clickAt(applyWas.center());
    EXPECT_EQ(recorder->switchedModels, (std::vector<QString>{"base", "base"}));
    download();
    // The second click of the pair comes during the download and again cancels nothing.
    clickAt(applyWas.center());
    EXPECT_EQ(recorder->cancelCalls, 1);
    EXPECT_EQ(recorder->switchedModels.size(), 2u);
}

TEST_F(SettingsPane, DeletingTheModelAsksFirstAndNeverDuringADownload)
{
    open();
    // Looked up each time because the dialog is gone once answered.
    const auto confirmation = [this] { return pane->findChild<QMessageBox*>(QStringLiteral("deleteModelConfirmation")); };

    click(find("deleteModelButton"));
    ASSERT_NE(confirmation(), nullptr);
    EXPECT_EQ(confirmation()->text(), QStringLiteral("Vymazať model small (~150 MB) a stiahnuť ho nanovo?"));
    click(child<QPushButton>(*confirmation(), "keepModelButton"));
    // The dialog may close after the click returns, so the test waits for it to go.
    ASSERT_TRUE(waitFor([&] { return confirmation() == nullptr; }));
    EXPECT_EQ(recorder->deleteCalls, 0);

    click(find("deleteModelButton"));
    ASSERT_NE(confirmation(), nullptr);
    click(child<QPushButton>(*confirmation(), "confirmDeleteModelButton"));
    ASSERT_TRUE(waitFor([&] { return recorder->deleteCalls == 1; }));

    // A download that starts while the question is open wins over the answer.
    click(find("deleteModelButton"));
    ASSERT_NE(confirmation(), nullptr);
    // A download starts while the question is open; confirming afterwards deletes nothing, and the
    // button then opens no new question.
    recorder->setIsInitializingAuris(true);
    click(child<QPushButton>(*confirmation(), "confirmDeleteModelButton"));
    ASSERT_TRUE(waitFor([&] { return confirmation() == nullptr; }));
    QCoreApplication::processEvents();
    EXPECT_EQ(recorder->deleteCalls, 1);
    click(find("deleteModelButton"));
    EXPECT_EQ(confirmation(), nullptr);
}

TEST_F(SettingsPane, SwitchesWriteTheirSettingsAndFollowThem)
{
    // Set before opening, so the switch shows the recorder's value, not a default.
    recorder->setNoiseSuppression(false);
    open();
    EXPECT_TRUE(toggle("preprocessingSwitch")->isChecked());
    EXPECT_FALSE(toggle("noiseSuppressionSwitch")->isChecked());
    EXPECT_TRUE(toggle("volumeNormalizationSwitch")->isChecked());

    // Turning preprocessing off disables the three step switches but keeps their values.
    click(toggle("preprocessingSwitch"));
    EXPECT_FALSE(recorder->audioPreprocessingEnabled());
    for (const char* step : {"noiseSuppressionSwitch", "volumeNormalizationSwitch", "resample16kHzSwitch"}) {
        EXPECT_FALSE(toggle(step)->isEnabled()) << step;
    }
    EXPECT_FALSE(toggle("noiseSuppressionSwitch")->isChecked());
    EXPECT_TRUE(toggle("resample16kHzSwitch")->isChecked());
    // Enabling it elsewhere re-enables the steps in the open pane.
    recorder->setAudioPreprocessingEnabled(true);
    EXPECT_TRUE(toggle("noiseSuppressionSwitch")->isEnabled());
    // Turning resampling off leaves noise suppression as it was.
    click(toggle("resample16kHzSwitch"));
    EXPECT_FALSE(recorder->resample16kHz());
    EXPECT_FALSE(recorder->noiseSuppression());

    EXPECT_TRUE(toggle("copyToClipboardSetting")->isChecked());
    EXPECT_FALSE(toggle("autoEnterSetting")->isChecked());
    EXPECT_TRUE(toggle("soundFeedbackSetting")->isChecked());
    click(toggle("autoEnterSetting"));
    // Each switch writes its key on click.
    EXPECT_TRUE(defaults->boolValue(key(SettingsKeys::autoEnterAfterPaste)));
    click(toggle("soundFeedbackSetting"));
    // Read with true as the default, so only a stored false passes this check.
    EXPECT_FALSE(defaults->boolValue(key(SettingsKeys::soundFeedbackEnabled), true));
    // A value written elsewhere is shown by the open pane.
    defaults->setBool(key(SettingsKeys::copyToClipboardAfterRecording), false);
    EXPECT_FALSE(toggle("copyToClipboardSetting")->isChecked());
    // No switch here writes this key.
    EXPECT_FALSE(defaults->contains(key(SettingsKeys::saveToRecordings)));
}

TEST_F(SettingsPane, PushToTalkStatusHotkeyStorageAndAbout)
{
    globeDictation.setNeedsAccessibilityPermission(true);
    open();
    // With the trigger off, the disabled status is shown even though permission is missing.
    EXPECT_TRUE(find("triggersDisabledStatus")->isVisible());
    EXPECT_FALSE(find("permissionMissingStatus")->isVisible());

    click(toggle("globeTriggerSwitch"));
    EXPECT_TRUE(globeDictation.globeTriggerEnabled());
    EXPECT_FALSE(find("triggersDisabledStatus")->isVisible());
    EXPECT_TRUE(find("permissionMissingStatus")->isVisible());
    QStringList texts;
    for (const QLabel* label : find("permissionMissingStatus")->findChildren<QLabel*>()) {
        if (!label->text().isEmpty()) {
            texts << label->text();
        }
    }
    EXPECT_EQ(texts, (QStringList{"X11 session with RECORD and XTEST required!",
                         "Log out → choose an X11 (Xorg) session at login → start Parlino"}));
    // The session check asks for permission and the retry button starts the event tap, once each.
    click(find("checkSessionButton"));
    click(find("retryEventTapButton"));
    EXPECT_EQ(globeDictation.permissionRequests, 1);
    EXPECT_EQ(globeDictation.eventTapStarts, 1);
    globeDictation.setNeedsAccessibilityPermission(false);
    EXPECT_TRUE(find("listeningStatus")->isVisible());
    EXPECT_FALSE(find("permissionMissingStatus")->isVisible());
    // Off X11 the status names what the desktop lacks and how to grant it.
    globeDictation.setNeedsAccessibilityPermission(true, QStringLiteral("evdev: not in the input group"),
        QStringLiteral("Add yourself to the input group"));
    EXPECT_TRUE(find("permissionMissingStatus")->isVisible());
    EXPECT_EQ(find<QLabel>("permissionMissingHeadline")->text(), QStringLiteral("evdev: not in the input group"));
    EXPECT_EQ(find<QLabel>("permissionGrantText")->text(), QStringLiteral("Add yourself to the input group"));
    globeDictation.setNeedsAccessibilityPermission(false);
    globeDictation.setGlobeTriggerEnabled(false);
    EXPECT_TRUE(find("triggersDisabledStatus")->isVisible());

    // The hotkey row is the shortcut recorder, on the shared hotkey.
    auto* field = find<ShortcutFieldView>("shortcutField");
    EXPECT_EQ(field->shortcutText(), QStringLiteral("Click to record..."));
    EXPECT_FALSE(find("clearHotkeyButton")->isVisible());
    hotkey.shownText = QStringLiteral("Ctrl+Alt+Space");
    // Registering a hotkey on the shared object updates the field to its shown text and shows the
    // active line.
    ASSERT_TRUE(hotkey.registerHotkey(0x0C0000, 49));
    EXPECT_EQ(field->shortcutText(), QStringLiteral("Ctrl+Alt+Space"));
    EXPECT_TRUE(find("hotkeyActiveLine")->isVisible());
    // Clearing asks the hotkey object once and hides the active line.
    click(find("clearHotkeyButton"));
    EXPECT_EQ(hotkey.clears, 1);
    EXPECT_FALSE(find("hotkeyActiveLine")->isVisible());

    EXPECT_EQ(find<design::ElidedLabel>("recordingsFolderPath")->text(),
        QString::fromStdString(library->documentsURL().string()));
    // The folder opens as a local file URL; when that works no notice appears.
    click(find("openRecordingsFolderButton"));
    ASSERT_EQ(urlOpener.opened.size(), 1u);
    EXPECT_EQ(urlOpener.opened.front(), QUrl::fromLocalFile(QString::fromStdString(library->documentsURL().string())));
    EXPECT_EQ(StatusNotice::of(*pane), nullptr);

    // No file manager: the window says so for a few seconds.
    urlOpener.opens = false;
    click(find("openRecordingsFolderButton"));
    StatusNotice* notice = StatusNotice::of(*pane);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->message(), QStringLiteral("Could not open the recordings folder"));
    EXPECT_TRUE(notice->isVisible());
    // The notice sits in the lower half of the pane and wholly inside it.
    EXPECT_GE(notice->geometry().top(), pane->height() / 2);
    EXPECT_TRUE(pane->rect().contains(notice->geometry()));
    saveScreenshot(*pane, QStringLiteral("failure-notice"));
    // A second failure 1 s before the first notice would end restarts the time, so the notice is
    // still up 1 s later and goes only after a full shownFor.
    timer.advance(StatusNotice::shownFor - std::chrono::milliseconds(1000));
    click(find("openRecordingsFolderButton")); // a second failure keeps it up for its own time
    timer.advance(std::chrono::milliseconds(1000));
    EXPECT_TRUE(notice->isVisible());
    timer.advance(StatusNotice::shownFor);
    EXPECT_FALSE(notice->isVisible());
    // Once hidden, the notice also drops its message.
    EXPECT_TRUE(notice->message().isEmpty());
    urlOpener.opens = true;

    QStringList about;
    for (const QLabel* label : find("aboutSection")->findChildren<QLabel*>()) {
        about << label->text();
    }
    // The About section's labels in order: the heading, then each name followed by its value.
    EXPECT_EQ(about, (QStringList{"About", "Version:", "4.0 (Linux)", "Build:", "2026.02.20", "Platform:", "Debian 12+"}));
}

TEST_F(SettingsPane, ExportFolderIsCheckedExportsRunOneAtATimeAndErrorsClearOnSuccess)
{
    writeRecording("2025-03-01_0900_Standup");
    const std::filesystem::path second = writeRecording("2025-03-02_1000_Retro");
    open();
    EXPECT_EQ(find<design::ElidedLabel>("exportFolderPath")->text(), QStringLiteral("Not selected"));
    // With no export folder chosen, the auto-export switch, the export button and the error line
    // are hidden.
    EXPECT_FALSE(find("autoExportSwitch")->isVisible());
    EXPECT_FALSE(find("exportAllButton")->isVisible());
    EXPECT_FALSE(find("exportError")->isVisible());

    // The recordings folder, a folder in it and one that holds it are refused; cancelling changes nothing.
    std::filesystem::create_directories(library->documentsURL() / "sub");
    const QString refusal = QStringLiteral("Failed to save folder: ")
        + QString::fromUtf8(FolderExportManager::overlappingFolderText);
    // The recordings folder, a folder inside it and its parent all overlap the library; each is
    // refused with the same text, and no folder is kept.
    for (const std::filesystem::path& refused :
        {library->documentsURL(), library->documentsURL() / "sub", library->documentsURL().parent_path()}) {
        nextFolder = refused;
        click(find("chooseExportFolderButton"));
        EXPECT_EQ(text("exportError"), refusal) << refused;
        EXPECT_TRUE(find("exportError")->isVisible());
        EXPECT_EQ(find<design::ElidedLabel>("exportFolderPath")->text(), QStringLiteral("Not selected"));
    }
    // An empty answer is a cancelled choice: the stored export folder stays unset.
    nextFolder.reset();
    click(find("chooseExportFolderButton"));
    EXPECT_FALSE(services().exportManager.exportFolderURL());

    // A folder outside the recordings folder is accepted and shows the export button.
    const std::filesystem::path target = folder / "Exports";
    std::filesystem::create_directories(target);
    nextFolder = target;
    click(find("chooseExportFolderButton"));
    EXPECT_EQ(find<design::ElidedLabel>("exportFolderPath")->text(), QString::fromStdString(target.string()));
    EXPECT_FALSE(find("exportError")->isVisible());
    EXPECT_TRUE(find("exportAllButton")->isVisible());

    click(toggle("autoExportSwitch"));
    EXPECT_TRUE(defaults->boolValue(key(FolderExportManager::autoExportKey)));

    auto* exportAll = find<QPushButton>("exportAllButton");
    // The export runs in the background; the button stays disabled until it ends.
    click(exportAll);
    EXPECT_TRUE(pane->isExportRunning());
    EXPECT_FALSE(exportAll->isEnabled());
    ASSERT_TRUE(waitFor([&] { return !pane->isExportRunning(); }));
    EXPECT_TRUE(exportAll->isEnabled());
    EXPECT_TRUE(std::filesystem::exists(target / "2025-03-01_0900_Standup.m4a"));
    EXPECT_TRUE(std::filesystem::exists(target / "2025-03-02_1000_Retro.json"));
    ASSERT_NE(StatusNotice::of(*pane), nullptr);
    // Both recordings were copied, audio and sidecar, and the notice gives the count in the
    // plural.
    EXPECT_EQ(StatusNotice::of(*pane)->message(), QStringLiteral("Exported 2 recordings"));
    // Told as a success: green with a check mark, not red with a warning sign.
    EXPECT_EQ(StatusNotice::of(*pane)->kind(), StatusNotice::Kind::outcome);

    // A failed export shows its error until an export succeeds.
    const std::string audio = testsupport::readFile(second);
    std::filesystem::remove(second);
    click(exportAll);
    ASSERT_TRUE(waitFor([&] { return !pane->isExportRunning(); }));
    EXPECT_TRUE(find("exportError")->isVisible());
    EXPECT_TRUE(text("exportError").startsWith(QStringLiteral("Export failed: ")));
    // One missing audio file of two makes the export fail, and the notice counts the files not
    // written.
    EXPECT_EQ(StatusNotice::of(*pane)->message(), QStringLiteral("Export failed: 1 of 2 recordings not written"));
    EXPECT_EQ(StatusNotice::of(*pane)->kind(), StatusNotice::Kind::problem);
    testsupport::writeFile(second, audio);
    click(exportAll);
    ASSERT_TRUE(waitFor([&] { return !pane->isExportRunning(); }));
    EXPECT_FALSE(find("exportError")->isVisible());
    // One recording takes the singular form.
    EXPECT_EQ(MacSettingsView::exportNotice({.exported = 1}), QStringLiteral("Exported 1 recording"));

    // A long path keeps both ends and loses its middle.
    auto* path = find<design::ElidedLabel>("exportFolderPath");
    // A path with a 300-character folder name is too long for the label, so its middle is cut.
    path->setText(QString::fromStdString((target / std::string(300, 'x') / "last").string()));
    QCoreApplication::processEvents();
    EXPECT_LT(path->width(), path->sizeHint().width());
    EXPECT_TRUE(path->shownText().contains(QStringLiteral("…")));
    EXPECT_TRUE(path->shownText().startsWith(QStringLiteral("/")));
    EXPECT_TRUE(path->shownText().endsWith(QStringLiteral("xx/last")));

    // Coming back finds the folder and the auto-export choice again.
    reopen();
    EXPECT_EQ(find<design::ElidedLabel>("exportFolderPath")->text(), QString::fromStdString(target.string()));
    EXPECT_TRUE(toggle("autoExportSwitch")->isChecked());
}

TEST_F(SettingsPane, TheMainWindowShowsThePaneUnderSettings)
{
    // Selecting settings in the main window makes the settings pane the current screen.
    MacMainView main(services());
    showAt(main, QSize(1120, 900));
    main.setSelectedView(MacMainView::MainViewSelection::settings);
    ASSERT_NE(qobject_cast<MacSettingsView*>(main.currentScreen()), nullptr);
}

// Every section fits the pane at any window width from a half-screen tile up, in both appearances:
// no sideways scrolling and nothing cut. Texts wrap, among them the push-to-talk status with what a
// desktop's shortcuts portal tells; the pickers keep their widths where there is room and cut their
// choice with "…" where there is not; a default goes under its field, and the buttons under their
// message, where there is no room beside it. Where the desktop's shortcut stands in for Right Ctrl,
// its row says to hold that shortcut.
TEST_F(SettingsPane, EverySectionFitsThePaneAtAnyWidthAndNamesTheKeyToHold)
{
    // The desktop shortcut replaces Right Ctrl; the second argument is the key the row tells the
    // user to hold.
    globeDictation.setGlobeTriggerEnabled(true);
    globeDictation.setTriggerNoticeText(
        QStringLiteral("Hold Ctrl+Alt+D (the desktop's \"Dictate\" shortcut) to dictate; Right Shift and Caps Lock cannot be bound "
                       "as desktop shortcuts"),
        QStringLiteral("Ctrl+Alt+D"));
    // The longest model label, and a failure message, widen the model row.
    recorder->setWhisperModel(QStringLiteral("large-v3"));
    recorder->setModelFailure(ModelFailure{QStringLiteral("large-v3"), ModelFailure::Reason::noSpace});
    // A deep export folder and a long error line test the wrapping in the export section.
    exportManager->setExportFolderURL(folder / "Exports" / "Shared drives" / "Team recordings & transcripts" / "2025");
    exportManager->setExportError(
        QStringLiteral("Export failed: The export folder cannot be the recordings folder, lie inside it or contain it"));
    const QString missingText = QStringLiteral("global shortcuts portal: the desktop's global shortcuts were withdrawn by the "
                                               "desktop; evdev: no keyboard under /dev/input can be read (add yourself to the "
                                               "input group)");
    const QString grantText = QStringLiteral("Allow Parlino's \"Dictate\" shortcut when the desktop asks, or set it in the "
                                             "desktop's keyboard shortcut settings");
    // The look of the other tests comes back however this one ends.
    const auto lookBack = qScopeGuard([] {
        design::Font::setScale(1);
        design::Theme::apply(*qApp);
    });
    // 683: a half-screen tile of a 1366-px screen; 900: the window's own minimum.
    for (const design::Appearance appearance : {design::Appearance::light, design::Appearance::dark}) {
        design::Theme::apply(*qApp, appearance);
        const QString look = appearance == design::Appearance::dark ? QStringLiteral("dark") : QStringLiteral("light");
        MacMainView main(services());
        showAt(main, QSize(683, 800));
        main.setSelectedView(MacMainView::MainViewSelection::settings);
        auto* settings = qobject_cast<MacSettingsView*>(main.currentScreen());
        ASSERT_NE(settings, nullptr);
        auto* scroll = child<QScrollArea>(*settings, "settingsScroll");
        // A wrong key fills the hotkey's error line.
        click(child(*settings, "shortcutField"));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_K);
        EXPECT_EQ(child<QLabel>(*settings, "globeTriggerExplanation")->text(),
            QStringLiteral("Hold Ctrl+Alt+D → speak → release → text pasted at cursor"));
        for (const int width : {683, 900, 1120, 1366}) {
            const std::string where = std::to_string(width) + " px " + look.toStdString();
            showAt(main, QSize(width, 800));
            EXPECT_TRUE(child<QLabel>(*settings, "hotkeyErrorMessage")->isVisible()) << where;

            for (const bool missing : {false, true}) {
                globeDictation.setNeedsAccessibilityPermission(missing, missingText, grantText);
                // Four turns of the event loop let the wrapped texts and the scroll area settle
                // their sizes.
                for (int pass = 0; pass < 4; ++pass) {
                    QCoreApplication::processEvents();
                }
                // A horizontal maximum of 0 means no sideways scrolling; the form must also be no
                // wider than the viewport.
                EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0) << where;
                EXPECT_LE(child<QWidget>(*settings, "settingsForm")->width(), scroll->viewport()->width()) << where;
                // Every control and text, where the narrow widths put them (the appearance moves nothing).
                if (width <= 900 && appearance == design::Appearance::light) {
                    const QStringList problems = misplacedControls(main);
                    EXPECT_TRUE(problems.isEmpty()) << where << (missing ? " missing" : "") << ":\n  "
                                                    << problems.join(QStringLiteral("\n  ")).toStdString();
                }
            }
            // The last pass of the loop above set permission missing, so the status is still shown
            // here.
            EXPECT_TRUE(child<QWidget>(*settings, "permissionMissingStatus")->isVisible());
            saveScreenshot(*child<QWidget>(*settings, "settingsForm"), QStringLiteral("settings-%1px-%2").arg(width).arg(look));

            // The pickers have their own widths where there is room; in a tile they give way and cut
            // the choice with "…".
            auto* models = child<design::MenuPicker>(*settings, "modelPicker");
            auto* languages = child<design::MenuPicker>(*settings, "languagePicker");
            // From 900 px the pickers keep widths of 300 and 250 and show the full choice; below
            // that the model picker shrinks and ends with "…".
            if (width >= 900) {
                EXPECT_EQ(models->width(), 300) << where;
                EXPECT_EQ(languages->width(), 250) << where;
                EXPECT_EQ(models->shownText(), QStringLiteral("large-v3 (~1.5 GB) - Najpresnejší")) << where;
            } else {
                EXPECT_LT(models->width(), 300) << where;
                EXPECT_TRUE(models->shownText().startsWith(QStringLiteral("large-v3 (~1.5 GB)"))) << where;
                EXPECT_TRUE(models->shownText().endsWith(QStringLiteral("…"))) << where;
            }

            // A default stands beside its field where it fits and goes under it where it does not;
            // the buttons stand beside their message where it keeps room to read.
            const auto box = [&](const char* name) {
                QWidget* widget = child<QWidget>(*settings, name);
                return QRect(widget->mapTo(settings, QPoint(0, 0)), widget->size());
            };
            const QRect field = box("shortcutField_Gemini");
            const QRect hint = box("shortcutDefault_Gemini");
            const QRect message = box("permissionMissingHeadline");
            const QRect retry = box("retryEventTapButton");
            // The shortcut field keeps its width of 250 at every window width.
            EXPECT_EQ(field.width(), 250) << where;
            // From 1120 px the default and the retry button stand beside their field and message;
            // at 683 px they go under, aligned left. 900 px is checked for neither.
            if (width >= 1120) {
                EXPECT_GT(hint.left(), field.right()) << where;
                EXPECT_NEAR(hint.center().y(), field.center().y(), 1) << where;
                EXPECT_GT(retry.left(), message.right()) << where;
            } else if (width == 683) {
                EXPECT_GT(hint.top(), field.bottom()) << where;
                EXPECT_EQ(hint.left(), field.left()) << where;
                EXPECT_GT(retry.top(), message.bottom()) << where;
                EXPECT_EQ(box("checkSessionButton").left(), message.left()) << where;
            }
            // Reset so the next width starts without the missing-permission status.
            globeDictation.setNeedsAccessibilityPermission(false);
        }
    }
    // The window's minimum width also holds every section at the largest text.
    design::Font::setScale(1.5);
    design::Theme::apply(*qApp);
    {
        MacMainView main(services());
        showAt(main, QSize(900, 600));
        main.setSelectedView(MacMainView::MainViewSelection::settings);
        globeDictation.setNeedsAccessibilityPermission(true, missingText, grantText);
        for (int pass = 0; pass < 4; ++pass) {
            QCoreApplication::processEvents();
        }
        EXPECT_EQ(child<QScrollArea>(main, "settingsScroll")->horizontalScrollBar()->maximum(), 0);
        // Grown to the larger text, the pickers cut nothing.
        EXPECT_EQ(child<design::MenuPicker>(main, "languagePicker")->shownText(), QStringLiteral("Auto-Detect (any language)"));
        EXPECT_EQ(child<design::MenuPicker>(main, "modelPicker")->shownText(), QStringLiteral("large-v3 (~1.5 GB) - Najpresnejší"));
        const QStringList problems = misplacedControls(main);
        EXPECT_TRUE(problems.isEmpty()) << "900 px at 1.5x:\n  " << problems.join(QStringLiteral("\n  ")).toStdString();
        saveScreenshot(*child<QWidget>(main, "settingsForm"), QStringLiteral("settings-900px-large-text"));
    }
    design::Font::setScale(1);
    design::Theme::apply(*qApp);
    // Where Right Ctrl itself is heard, the row says so.
    globeDictation.setTriggerNoticeText({});
    MacSettingsView& settings = open();
    EXPECT_EQ(child<QLabel>(settings, "globeTriggerExplanation")->text(),
        QStringLiteral("Hold Right Ctrl → speak → release → text pasted at cursor"));
}
