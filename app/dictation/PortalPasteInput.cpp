/*
 * Types paste keys and text through the remote desktop portal, starting its session when needed.
 * Each key request goes through send, where requireSession lets it out, queues it in waiting_
 * while a start is under way, or throws the last failure after starting again. The portal's start
 * and failure handlers drain or drop that queue, save or remove the restore token, and call
 * onChange_. Before sending, placed turns keysyms into evdev codes through the injected layout
 * readers, so the desktop presses real keys where it can.
 */
#include "app/dictation/PortalPasteInput.hpp"

#include "platform/input/EvdevKeyCodes.hpp"
#include "platform/input/InputError.hpp"
#include "platform/input/KeymapPlaces.hpp"
#include "platform/input/Keys.hpp"
#include "platform/input/SeatKeymap.hpp"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

namespace parlino {

namespace keysym = platform::input::keysym;

namespace {

int keysymOf(char32_t character)
{
    // The keysym layouts put on their keys: the named one where X11 has it (ň is ncaron, П is
    // Cyrillic_PE), which is what the desktop looks for (GNOME finds no key for U+0148's Unicode
    // keysym on a Slovak layout); Unicode keysyms for the rest.
    return character == U'\n' ? int(keysym::returnKey) : int(xkb_utf32_to_keysym(character));
}

} // namespace

PortalPasteInput::KeyMissing PortalPasteInput::seatLayout(std::string displayName)
{
    // The layout is read again on every call. An InputError while reading means the layout cannot
    // be asked, so nothing is reported missing. For {Control_L, v} on a layout that has both, the
    // result is nothing.
    return [displayName = std::move(displayName)](const std::vector<int>& keysyms) -> std::optional<int> {
        try {
            const platform::input::SeatKeymap layout(displayName);
            for (const int keysym : keysyms) {
                if (!layout.hasKey(platform::input::Keysym(keysym))) {
                    return keysym;
                }
            }
        } catch (const platform::input::InputError&) {
        }
        return std::nullopt;
    };
}

PortalPasteInput::KeyPlaces PortalPasteInput::seatKeyPlaces(std::string displayName)
{
    return [displayName = std::move(displayName)](const std::vector<int>& keysyms) {
        // Starts with one empty entry per keysym, so a failed read sends every key by keysym and
        // the result always has the input's length.
        std::vector<std::optional<unsigned>> places(keysyms.size());
        try {
            const auto text = platform::input::SeatKeymap::read(displayName);
            if (const auto keymap = text ? platform::input::KeymapPlaces::compile(*text) : std::nullopt) {
                std::transform(keysyms.begin(), keysyms.end(), places.begin(),
                               [&](int keysym) { return keymap->evdevCodeOf(std::uint32_t(keysym)); });
            }
        } catch (const platform::input::InputError&) {
        }
        return places;
    };
}

PortalPasteInput::PortalPasteInput(QDBusConnection bus, Clock& clock, platform::UserDefaults& defaults, WaylandFrontWindow& front,
                                   bool withClipboard, TextToType textToType, KeyMissing keyMissing, KeyPlaces keyPlaces,
                                   QObject* parent)
    : QObject(parent)
    , defaults_(defaults)
    , front_(front)
    , withClipboard_(withClipboard)
    , textToType_(std::move(textToType))
    , keyMissing_(std::move(keyMissing))
    , keyPlaces_(std::move(keyPlaces))
    , portal_(std::move(bus),
              [&clock](std::chrono::milliseconds delay, QObject* context, std::function<void()> action) {
                  clock.schedule(delay, context, std::move(action));
              },
              {
                  .onStarted = [this](bool) {
                      starting_ = false;
                      failure_.clear();
                      // exchange takes the whole queue out first, so the loop sends the queued
                      // batches in order from its own copy.
                      for (auto& keys : std::exchange(waiting_, {})) {
                          send(std::move(keys));
                      }
                      if (onChange_) {
                          onChange_();
                      }
                  },
                  .onRestoreToken = [this](const QString& token) {
                      defaults_.setString(QString::fromLatin1(restoreTokenKey), token);
                  },
                  .onFailed = [this](const QString& reason) {
                      starting_ = false;
                      failure_ = reason;
                      // Keys that waited for this start are not typed; that is said, not kept quiet.
                      if (!std::exchange(waiting_, {}).empty()) {
                          lateFailure(reason);
                      }
                      // A token the desktop no longer honours would fail every start; the next one asks.
                      defaults_.remove(QString::fromLatin1(restoreTokenKey));
                      if (onChange_) {
                          onChange_();
                      }
                  },
              },
              this)
{
}

PortalPasteInput::~PortalPasteInput() = default;

void PortalPasteInput::start()
{
    if (portal_.isStarted() || starting_) {
        return;
    }
    starting_ = true;
    failure_.clear();
    // The saved restore token lets the desktop start without asking. After a failure the handler
    // has removed it, so that start asks the user again.
    portal_.start(defaults_.stringValue(QString::fromLatin1(restoreTokenKey)), withClipboard_);
}

std::optional<platform::input::FrontWindow> PortalPasteInput::frontmost()
{
    return front_.current();
}

bool PortalPasteInput::activate(platform::input::WindowId window)
{
    return front_.activate(window);
}

unsigned PortalPasteInput::heldModifiers()
{
    // No held modifiers are reported on this road.
    return 0;
}

bool PortalPasteInput::requireSession()
{
    if (portal_.isStarted()) {
        return true;
    }
    // With no failure recorded, a start is under way or begins now, and the keys wait for it.
    // After a failure the start is tried again first, so that later keys may succeed, while these
    // keys fail with the old reason.
    if (failure_.isEmpty()) {
        start();
        return false;
    }
    const QString reason = failure_;
    start();
    throw std::runtime_error(reason.toStdString());
}

PortalPasteInput::Keys PortalPasteInput::tap(Keys keys)
{
    // Presses Ctrl, V become Ctrl down, V down, V up, Ctrl up. Releasing in reverse keeps the
    // modifier held while V goes up.
    const auto presses = keys.size();
    keys.reserve(2 * presses);
    // Counting down from presses reads only the original entries. The reserve keeps the reference
    // from keys[key] valid while push_back appends.
    for (auto key = presses; key-- > 0;) {
        keys.push_back(keys[key]);
        keys.back().pressed = false;
    }
    return keys;
}

void PortalPasteInput::send(Keys keys)
{
    if (!requireSession()) {
        waiting_.push_back(std::move(keys));
        return;
    }
    // The completion gets an empty string on success. Any other text is a failure found after the
    // caller returned, so it goes to the late-failure handler.
    portal_.sendKeys(std::move(keys), [this](const QString& failure) {
        if (!failure.isEmpty()) {
            lateFailure(failure);
        }
    });
}

void PortalPasteInput::lateFailure(const QString& reason)
{
    if (onLateFailure_) {
        onLateFailure_(reason.toStdString());
    }
}

void PortalPasteInput::paste(std::initializer_list<int> modifiers)
{
    // When the text source gives text it is typed key by key instead, and no Ctrl+V is sent.
    if (const auto text = textToType_ ? textToType_() : std::nullopt) {
        typeText(*text);
        return;
    }
    std::vector<int> keysyms(modifiers);
    keysyms.push_back(int(keysym::v));
    send(tap(placed(keysyms)));
}

PortalPasteInput::Keys PortalPasteInput::placed(const std::vector<int>& keysyms) const
{
    // Without a places reader every entry is empty, so each key goes by keysym. at throws if the
    // reader returns fewer entries than there are keysyms.
    const auto places = keyPlaces_ ? keyPlaces_(keysyms) : std::vector<std::optional<unsigned>>(keysyms.size());
    Keys keys;
    for (std::size_t key = 0; key < keysyms.size(); ++key) {
        if (places.at(key)) {
            // These events carry the key's evdev code and leave the keysym 0, so the desktop
            // presses that key whatever its own copy of the layout says.
            keys.push_back({0, true, int(*places[key])});
        } else if (keysyms[key] == int(keysym::v) && keyMissing_ && keyMissing_({keysyms[key]})) {
            // A layout with no V (a Russian one) leaves the desktop no key to type its keysym
            // through. Its user presses Ctrl with the key a US keyboard has V on, which Qt and GTK
            // programs take as Ctrl+V.
            keys.push_back({0, true, int(*platform::input::EvdevKeyCodes::codeForKeysym(keysym::v))});
        } else {
            keys.push_back({keysyms[key], true});
        }
    }
    return keys;
}

void PortalPasteInput::postPaste()
{
    paste({int(keysym::controlLeft)});
}

void PortalPasteInput::postTerminalPaste()
{
    paste({int(keysym::controlLeft), int(keysym::shiftLeft)});
}

void PortalPasteInput::postReturn()
{
    send(tap(placed({int(keysym::returnKey)})));
}

void PortalPasteInput::typeText(const QString& text)
{
    std::vector<int> keysyms;
    for (const char32_t character : text.toUcs4()) {
        keysyms.push_back(keysymOf(character));
    }
    // All or nothing: half a transcript typed reads as if it were all of it.
    if (const auto missing = keyMissing_ ? keyMissing_(keysyms) : std::nullopt) {
        // find locates the first occurrence of the missing keysym. keysyms has one entry per UCS-4
        // code point, so the same index in the text gives the character to name.
        const auto position = std::find(keysyms.begin(), keysyms.end(), *missing) - keysyms.begin();
        const char32_t character = text.toUcs4().at(position);
        throw std::runtime_error(QStringLiteral("the desktop's remote keyboard cannot type “%1”: the keyboard layout has no key for it")
                                     .arg(QString::fromUcs4(&character, 1))
                                     .toStdString());
    }
    Keys keys;
    // Each character is pressed and released before the next one, unlike tap, so a doubled letter
    // comes out as two keystrokes.
    for (const int key : keysyms) {
        keys.push_back({key, true});
        keys.push_back({key, false});
    }
    send(std::move(keys));
}

} // namespace parlino
