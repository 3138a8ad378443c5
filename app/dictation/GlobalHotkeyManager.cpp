/*
 * Keeps the single system-wide hotkey in step with the desktop grab, the stored settings and the
 * shown shortcut text. Each registration goes through grab, which turns the stored virtual key
 * code into a keysym and the modifier flags into X modifiers. It only writes the settings after
 * the grab succeeds. The pause and resume pair lets go of the grab and takes it back without
 * touching the stored values. Presses from HotkeyInput are queued onto the event loop before
 * hotkeyPressed runs the service's action.
 */
#include "app/dictation/GlobalHotkeyManager.hpp"

#include "app/support/SharedInstance.hpp"

#include "app/dictation/SettingsKeys.hpp"
#include "platform/input/KeyCodeMapping.hpp"

#include <QPointer>

#include <limits>
#include <stdexcept>
#include <utility>

namespace parlino {

namespace flag = platform::input::modifierFlag;
using platform::input::KeyCodeMapping;

namespace {

// Linear lookup table for keyName, keyed by virtual key code. Codes not listed here (18, for
// example) have no name and are shown by number.
constexpr std::pair<std::uint16_t, const char*> keyNames[] {
    {0, "A"}, {1, "S"}, {2, "D"}, {3, "F"}, {4, "H"}, {5, "G"}, {6, "Z"}, {7, "X"}, {8, "C"}, {9, "V"},
    {11, "B"}, {12, "Q"}, {13, "W"}, {14, "E"}, {15, "R"}, {16, "Y"}, {17, "T"}, {31, "O"}, {32, "U"},
    {34, "I"}, {35, "P"}, {36, "Return"}, {37, "L"}, {38, "J"}, {40, "K"}, {45, "N"}, {46, "M"},
    {48, "Tab"}, {49, "Space"}, {51, "Delete"}, {53, "Escape"}, {123, "←"}, {124, "→"}, {125, "↓"}, {126, "↑"},
};

QString settingKey(const char* key)
{
    return QString::fromLatin1(key);
}

} // namespace

// The saved combination is registered before the press callback is installed. The QPointer lets a
// queued press that arrives after destruction find a null pointer and do nothing.
GlobalHotkeyManager::GlobalHotkeyManager(Dependencies dependencies, QObject* parent)
    : GlobalHotkeyService(parent)
    , dependencies_(std::move(dependencies))
{
    loadSavedHotkey();
    dependencies_.input.setOnPressed([self = QPointer(this)] {
        // The action runs after the desktop's dispatch has returned.
        QMetaObject::invokeMethod(self, [self] {
            if (self) {
                self->hotkeyPressed();
            }
        }, Qt::QueuedConnection);
    });
}

GlobalHotkeyManager::~GlobalHotkeyManager()
{
    // The callback is cleared first, so that a press reported during teardown no longer reaches
    // this object.
    dependencies_.input.setOnPressed({});
    if (registered_) {
        dependencies_.input.ungrab();
        dependencies_.log(QStringLiteral("🗑️ Hotkey unregistered"));
    }
}

GlobalHotkeyManager& GlobalHotkeyManager::shared()
{
    return SharedInstance<GlobalHotkeyManager>::get();
}

void GlobalHotkeyManager::grab(const Combination& combination)
{
    // The Caps Lock flag is masked off before the modifiers are converted, so the grab does not
    // depend on whether the lock is lit.
    const auto keysym = KeyCodeMapping::keysymForKeyCode(combination.keyCode);
    // Without a key the grab would take every key of the keyboard.
    if (!keysym) {
        throw std::runtime_error("this keyboard has no key for key code " + std::to_string(combination.keyCode));
    }
    dependencies_.input.grab(*keysym, KeyCodeMapping::xModifiers(combination.modifiers & ~flag::capsLock));
}

// The settings, the enabled flag and the shown text change only after grab succeeds. A failed call
// therefore returns false and leaves all of them as they were.
bool GlobalHotkeyManager::registerHotkey(std::uint32_t modifiers, std::uint16_t keyCode)
{
    const Combination combination {modifiers, keyCode};
    if (paused_) {
        // The former combination comes back if the new one is refused.
        resumeHotkey();
    }
    try {
        grab(combination);
    } catch (const std::exception& error) {
        dependencies_.log(QStringLiteral("❌ Failed to register hotkey: ") + QString::fromUtf8(error.what()));
        return false;
    }
    // The old combination is only logged as gone here: no separate ungrab is issued before it is
    // replaced.
    if (registered_) {
        dependencies_.log(QStringLiteral("🗑️ Hotkey unregistered"));
    }
    registered_ = combination;
    auto& defaults = dependencies_.defaults;
    defaults.setInteger(settingKey(SettingsKeys::globalHotkeyModifiers), modifiers);
    defaults.setInteger(settingKey(SettingsKeys::globalHotkeyKeyCode), keyCode);
    setIsHotkeyEnabled(true);
    setCurrentShortcut(shortcutDescription(modifiers, keyCode));
    dependencies_.log(QStringLiteral("✅ Global hotkey registered: ") + currentShortcut());
    return true;
}

// The stored modifiers and key code stay in the settings, so loadSavedHotkey brings the same
// combination back.
void GlobalHotkeyManager::unregisterHotkey()
{
    if (!registered_) {
        return;
    }
    // Clearing paused_ as well makes a later resumeHotkey a no-op rather than a grab of a reset
    // optional.
    dependencies_.input.ungrab();
    registered_.reset();
    paused_ = false;
    setIsHotkeyEnabled(false);
    dependencies_.log(QStringLiteral("🗑️ Hotkey unregistered"));
}

void GlobalHotkeyManager::clearHotkey()
{
    unregisterHotkey();
    dependencies_.defaults.remove(settingKey(SettingsKeys::globalHotkeyModifiers));
    dependencies_.defaults.remove(settingKey(SettingsKeys::globalHotkeyKeyCode));
    setCurrentShortcut(QString());
    dependencies_.log(QStringLiteral("🧹 Hotkey cleared from settings"));
}

// Both keys must be present. A value of -1 is used as the default when reading, so a missing or
// unreadable value fails the range check below. For example, a stored key code of 70000 is over
// 65535 and is skipped.
void GlobalHotkeyManager::loadSavedHotkey()
{
    const auto& defaults = dependencies_.defaults;
    const QString modifiersKey = settingKey(SettingsKeys::globalHotkeyModifiers);
    const QString keyCodeKey = settingKey(SettingsKeys::globalHotkeyKeyCode);
    if (!defaults.contains(modifiersKey) || !defaults.contains(keyCodeKey)) {
        return;
    }
    // Values that are no modifier mask or no virtual key code are ignored.
    const qint64 modifiers = defaults.integerValue(modifiersKey, -1);
    const qint64 keyCode = defaults.integerValue(keyCodeKey, -1);
    if (modifiers < 0 || modifiers > std::numeric_limits<std::uint32_t>::max() || keyCode < 0
        || keyCode > std::numeric_limits<std::uint16_t>::max()) {
        return;
    }
    registerHotkey(static_cast<std::uint32_t>(modifiers), static_cast<std::uint16_t>(keyCode));
}

// The grab is dropped but registered_ is kept, so resumeHotkey knows which combination to take
// back.
void GlobalHotkeyManager::pauseHotkey()
{
    if (!registered_ || paused_) {
        return;
    }
    dependencies_.input.ungrab();
    paused_ = true;
    setIsHotkeyEnabled(false);
}

void GlobalHotkeyManager::resumeHotkey()
{
    if (!paused_) {
        return;
    }
    // paused_ is cleared before the grab, so a failure does not leave the manager waiting to
    // resume a combination it no longer holds. isHotkeyEnabled stays false in that case.
    paused_ = false;
    try {
        grab(*registered_);
        setIsHotkeyEnabled(true);
    } catch (const std::exception& error) {
        // Someone took the combination meanwhile: it is no longer ours.
        registered_.reset();
        dependencies_.log(QStringLiteral("❌ Failed to register hotkey: ") + QString::fromUtf8(error.what()));
    }
}

std::optional<QString> GlobalHotkeyManager::keyName(std::uint16_t keyCode)
{
    for (const auto& [code, name] : keyNames) {
        if (code == keyCode) {
            return QString::fromUtf8(name);
        }
    }
    return std::nullopt;
}

// Example: control and shift flags with key code 49 give "Ctrl+Shift+Space"; no flags with code 18
// give "Key 18".
QString GlobalHotkeyManager::shortcutDescription(std::uint32_t modifiers, std::uint16_t keyCode)
{
    QString text;
    if (modifiers & flag::control) {
        text += QStringLiteral("Ctrl+");
    }
    if (modifiers & flag::option) {
        text += QStringLiteral("Alt+");
    }
    if (modifiers & flag::shift) {
        text += QStringLiteral("Shift+");
    }
    if (modifiers & flag::command) {
        text += QStringLiteral("Super+");
    }
    return text + keyName(keyCode).value_or(QStringLiteral("Key ") + QString::number(keyCode));
}

bool GlobalHotkeyManager::isSystemShortcut(std::uint32_t modifiers, std::uint16_t keyCode)
{
    // True only when the flags equal the command flag exactly. The codes 12, 13, 48 and 49 are Q,
    // W, Tab and Space in keyNames.
    return modifiers == flag::command && (keyCode == 12 || keyCode == 13 || keyCode == 48 || keyCode == 49);
}

} // namespace parlino
