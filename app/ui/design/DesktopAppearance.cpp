/*
 * Tracks the desktop's light or dark preference and applies the matching theme to the application.
 * The constructor first picks a fallback appearance, from the start palette's window lightness or,
 * on Qt 6.5 and later, from the toolkit's colour scheme, and applies it at once. If the bus is
 * connected, it then subscribes to the portal's SettingChanged and sends an asynchronous Read.
 * Both portal paths go through takeColorScheme, then want, which only records the wanted
 * appearance and hooks the next clock tick if none is pending. Several changes within one frame
 * therefore end in a single applyWanted, and apply re-themes and emits only on a real change.
 */
#include "app/ui/design/DesktopAppearance.hpp"

#include "app/ui/design/AnimationClock.hpp"
#include "app/ui/design/Theme.hpp"

#include <QApplication>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QPalette>
#include <QStyleHints>

namespace parlino::design {

namespace {

constexpr uint prefersDark = 1;
constexpr uint prefersLight = 2;
// Past this the start-up read is given up and the palette's appearance stays.
constexpr int portalTimeoutMs = 2000;

QString latin(const char* text)
{
    return QString::fromLatin1(text);
}

// Read wraps the value in one variant more than the signal does; take off every layer.
QVariant unwrapped(QVariant value)
{
    // The loop stops at the first value whose type is not QDBusVariant, such as the uint inside.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>()) {
        value = value.value<QDBusVariant>().variant();
    }
    return value;
}

} // namespace

DesktopAppearance::DesktopAppearance(QApplication& application, AnimationClock& frames, QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , application_(application)
    , frames_(frames)
    , bus_(std::move(bus))
    , fallback_(QApplication::palette().color(QPalette::Window).lightness() < 128 ? Appearance::dark : Appearance::light)
    , appearance_(fallback_)
    , wanted_(fallback_)
{
    // This runs before the first Theme::apply, so the initial theme can come from the toolkit's
    // scheme rather than the lightness test, where lightness below 128 counts as dark.
    followToolkitScheme();
    Theme::apply(application_, appearance_);
    // Without a connected bus, the fallback appearance stays and no portal call is made.
    if (!bus_.isConnected()) {
        return;
    }
    // The subscription is made before the Read, so a change the portal signals while the Read is
    // pending still arrives.
    bus_.connect(latin(portalService), latin(portalPath), latin(settingsInterface), QStringLiteral("SettingChanged"),
        this, SLOT(settingChanged(QDBusMessage)));
    readColorScheme();
}

void DesktopAppearance::followToolkitScheme()
{
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // From Qt 6.5 on the toolkit knows the desktop's scheme itself; it speaks where the portal is silent.
    const auto fromScheme = [this](Qt::ColorScheme scheme) {
        // An unknown scheme keeps whatever fallback_ holds when the lambda runs.
        return scheme == Qt::ColorScheme::Dark ? Appearance::dark
            : scheme == Qt::ColorScheme::Light ? Appearance::light
                                               : fallback_;
    };
    fallback_ = fromScheme(QGuiApplication::styleHints()->colorScheme());
    appearance_ = fallback_;
    wanted_ = fallback_;
    connect(QGuiApplication::styleHints(), &QStyleHints::colorSchemeChanged, this,
        [this, fromScheme](Qt::ColorScheme scheme) {
            fallback_ = fromScheme(scheme);
            // Once the portal has stated dark or light, toolkit changes only update fallback_,
            // which is used again if the portal later reports no preference.
            if (!portalAnswered_) {
                want(fallback_);
            }
        });
#endif
}

DesktopAppearance::~DesktopAppearance()
{
    // A frame still awaited holds a clock activity begun in want, so it must be ended to keep the
    // clock's begin and end calls paired.
    if (nextFrame_) {
        disconnect(nextFrame_);
        frames_.endActivity();
    }
}

void DesktopAppearance::readColorScheme()
{
    QDBusMessage read = QDBusMessage::createMethodCall(
        latin(portalService), latin(portalPath), latin(settingsInterface), QStringLiteral("Read"));
    read << latin(appearanceNamespace) << latin(colorSchemeKey);
    auto* watcher = new QDBusPendingCallWatcher(bus_.asyncCall(read, portalTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        // On an error or a timeout nothing changes and the fallback stays.
        if (!reply.isError()) {
            takeColorScheme(unwrapped(QVariant::fromValue(reply.value())).toUInt());
            // The answer at start is taken at once, so that the first paint has its colours.
            if (nextFrame_) {
                // want always hooks a frame when none is pending, so this applies the answer now
                // and drops that tick.
                applyWanted();
            }
        }
    });
}

void DesktopAppearance::settingChanged(const QDBusMessage& change)
{
    const QList<QVariant> arguments = change.arguments();
    // A setting change carries three arguments: namespace, key and value. Any other setting is
    // ignored.
    if (arguments.size() == 3 && arguments[0].toString() == latin(appearanceNamespace)
        && arguments[1].toString() == latin(colorSchemeKey)) {
        takeColorScheme(unwrapped(arguments[2]).toUInt());
    }
}

void DesktopAppearance::takeColorScheme(uint scheme)
{
    // A value such as 0 clears portalAnswered_, so toolkit scheme changes take effect again.
    portalAnswered_ = scheme == prefersDark || scheme == prefersLight;
    want(scheme == prefersDark ? Appearance::dark : scheme == prefersLight ? Appearance::light : fallback_);
}

void DesktopAppearance::want(Appearance appearance)
{
    wanted_ = appearance;
    // A frame is already awaited, so only wanted_ changes and the last value wins.
    if (nextFrame_) {
        return;
    }
    frames_.beginActivity();
    nextFrame_ = connect(&frames_, &AnimationClock::ticked, this, &DesktopAppearance::applyWanted);
}

void DesktopAppearance::applyWanted()
{
    // The pending state is cleared before apply, so a want reached during apply hooks a fresh
    // frame.
    disconnect(nextFrame_);
    nextFrame_ = {};
    frames_.endActivity();
    apply(wanted_);
}

void DesktopAppearance::apply(Appearance appearance)
{
    if (appearance == appearance_) {
        return;
    }
    appearance_ = appearance;
    Theme::apply(application_, appearance_);
    emit appearanceChanged(appearance_);
}

} // namespace parlino::design
