// What the desktop's light and dark changes cost the main window: the settings portal on a private
// session bus says the colour scheme, and the program's window (on Qt's offscreen platform, over the
// real library with COUNT recordings and the UI tests' stand-ins for the rest) follows it. Figures on
// standard error; the library's own lines go to standard output.
//
// - One change at a time, RUNS times: from the portal's signal to the end of the paint in the new
//   colours, and the longest time the main thread could not turn its event loop meanwhile.
// - A flood: SIGNALS changes sent at once, dark and light in turn: until the last one is painted,
//   the longest hold, and how many times the window was re-styled.
#include "BenchServices.hpp"
#include "FakeSettingsPortal.hpp"

#include "app/library/RecordingsManager.hpp"
#include "app/recorder/RecordingCoding.hpp"
#include "app/ui/design/AnimationClock.hpp"
#include "app/ui/design/DesktopAppearance.hpp"
#include "app/ui/design/Theme.hpp"
#include "app/ui/shell/Parlino_macOS.hpp"
#include "platform/settings/UserDefaults.hpp"
#include "support/AudioFixtures.hpp"
#include "qtsupport/MainThreadHeartbeat.hpp"
#include "support/BenchFigures.hpp"
#include "support/ChildProcess.hpp"
#include "support/TemporaryDirectory.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QPalette>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using parlino::design::Appearance;
using parlino::design::DesktopAppearance;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Notes paints in any of the windows once they are in the colours awaited.
class PaintWatch final : public QObject {
public:
    std::function<bool()> awaited = [] { return false; };
    bool painted = false;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && awaited()) {
            painted = true;
        }
        return false;
    }
};

struct Change {
    double longestBlock = 0;
    double toPaint = 0;
    // What the main thread spent once the desktop had spoken, which a loaded machine changes less
    // than the times.
    double mainThreadCpu = 0;
};

double threadCpuSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// Runs `say` (the desktop's part) and turns the event loop until `heard` holds and the window is
// `target` and painted, noting the longest time the main thread was held by the window's part.
Change timeChange(const DesktopAppearance& appearance, PaintWatch& watch, Appearance target, const std::function<void()>& say,
    const std::function<bool()>& heard)
{
    Change change;
    testsupport::MainThreadHeartbeat heartbeat;
    const auto start = Clock::now();
    watch.painted = false;
    watch.awaited = [&] { return appearance.appearance() == target; };
    // A change of appearance paints again: a paint before it does not count.
    const QMetaObject::Connection restyled
        = QObject::connect(&appearance, &DesktopAppearance::appearanceChanged, [&watch] { watch.painted = false; });
    say();
    heartbeat.skip();
    const double cpuStart = threadCpuSeconds();
    // The window may have painted the last change before the count of signals heard caught up.
    while (!(watch.painted && heard())) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        // The signal's delivery to the window's side may still be queued behind the count's.
        QCoreApplication::sendPostedEvents();
        if (secondsSince(start) > 1800) {
            std::fprintf(stderr, "colour-scheme-bench: the window never turned\n");
            std::exit(2);
        }
    }
    change.toPaint = secondsSince(start);
    change.mainThreadCpu = threadCpuSeconds() - cpuStart;
    change.longestBlock = heartbeat.longestBlock();
    watch.awaited = [] { return false; };
    QObject::disconnect(restyled);
    return change;
}

uint schemeOf(Appearance appearance)
{
    return appearance == Appearance::dark ? 1 : 2;
}

Appearance opposite(Appearance appearance)
{
    return appearance == Appearance::dark ? Appearance::light : Appearance::dark;
}

} // namespace

int main(int argc, char** argv)
{
    int count = 500;
    int runs = 9;
    int changes = 1000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::max(1, std::atoi(argv[i + 1]));
        if (option == "--library") {
            count = value;
        } else if (option == "--runs") {
            runs = value;
        } else if (option == "--signals") {
            changes = value;
        } else {
            std::fprintf(stderr, "usage: colour-scheme-bench [--library COUNT] [--runs RUNS] [--signals SIGNALS]\n");
            return 2;
        }
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    parlino::design::Theme::apply(application);

    std::string whyNot;
    auto busDaemon = testsupport::ChildProcess::start({"dbus-daemon", "--session", "--nofork", "--print-address"}, whyNot);
    const auto address = busDaemon ? busDaemon->waitForLine([](const std::string& line) { return line.rfind("unix:", 0) == 0; },
                                         std::chrono::seconds(10))
                                   : std::nullopt;
    if (!address) {
        std::fprintf(stderr, "colour-scheme-bench: no private session bus: %s\n", whyNot.c_str());
        return 2;
    }
    const QString busAddress = QString::fromStdString(*address);
    uitest::FakeSettingsPortal portal(QDBusConnection::connectToBus(busAddress, QStringLiteral("portal-side")));
    portal.scheme = 2;
    if (!portal.publish()) {
        std::fprintf(stderr, "colour-scheme-bench: the portal could not be published\n");
        return 2;
    }

    testsupport::TemporaryDirectory root;
    const std::filesystem::path folder = root.path() / "Parlino";
    std::filesystem::create_directories(folder);
    const std::filesystem::path model = root.path() / "model.m4a";
    testsupport::writeAudioFile(model, 16000, {testsupport::noise(16000, 0.3f)});
    const QDateTime firstDate(QDate(2025, 1, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "2025-01-%02d_%02d%02d_Recording-%05d", 1 + i % 28, i / 60 % 24, i % 60, i);
        std::filesystem::create_hard_link(model, folder / (std::string(name) + ".m4a"));
        parlino::Recording recording;
        recording.id = QUuid::createUuidV5(QUuid(), QString::number(i));
        recording.audioURL = folder / (std::string(name) + ".m4a");
        recording.title = QStringLiteral("Weekly sync %1").arg(i);
        recording.transcription = QStringLiteral("We went through the budget line by line and agreed to ship on Friday.");
        recording.duration = 1;
        recording.date = firstDate.addSecs(60LL * i);
        std::ofstream(folder / (std::string(name) + ".json"), std::ios::binary) << parlino::encodeRecording(recording).toStdString();
    }
    const std::string loadBefore = testsupport::loadAverage();

    parlino::RecordingsManager library(folder);
    platform::UserDefaults defaults(root.path() / "parlino.conf");
    defaults.setBool(QStringLiteral("parlino_hasSeenOnboarding"), true);
    parlino::design::SystemAnimationClock clock;
    uitest::BenchServices services(defaults, library, clock);
    DesktopAppearance appearance(application, clock, QDBusConnection::connectToBus(busAddress, QStringLiteral("application-side")));
    parlino::Parlino_macOS app(defaults, clock, [&services]() -> parlino::AppServices& { return services.services(); });
    app.show();
    app.window()->resize(1180, 720);
    QApplication::setActiveWindow(app.window());
    const auto settle = [](double seconds) {
        const auto start = Clock::now();
        while (secondsSince(start) < seconds) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
    };
    // Every screen built, the Recordings pane shown with its list.
    using Selection = parlino::MacMainView::MainViewSelection;
    for (const Selection selection : {Selection::settings, Selection::record, Selection::recordings}) {
        app.mainView()->setSelectedView(selection);
        settle(1.0);
    }
    PaintWatch watch;
    application.installEventFilter(&watch);
    uitest::SettingChangeCount heard;
    heard.listen(QDBusConnection::connectToBus(busAddress, QStringLiteral("application-side")));

    std::vector<double> holds;
    std::vector<double> paints;
    std::vector<double> cpu;
    for (int run = 0; run < runs; ++run) {
        const Appearance target = opposite(appearance.appearance());
        const int before = heard.count;
        const Change change = timeChange(appearance, watch, target, [&] { portal.say(schemeOf(target)); },
            [&] { return heard.count > before; });
        holds.push_back(change.longestBlock);
        paints.push_back(change.toPaint);
        cpu.push_back(change.mainThreadCpu);
        settle(0.2);
    }
    std::sort(holds.begin(), holds.end());
    std::sort(paints.begin(), paints.end());
    std::sort(cpu.begin(), cpu.end());
    std::fprintf(stderr, "%lld recordings listed, the Recordings pane shown\n", static_cast<long long>(library.recordings().size()));
    std::fprintf(stderr, "one change (%d runs): main thread held %.3f s median, %.3f s at most; painted after %.3f s median, %.3f s at most;"
        " main thread's processor time %.3f s median\n",
        runs, holds[holds.size() / 2], holds.back(), paints[paints.size() / 2], paints.back(), cpu[cpu.size() / 2]);

    int restyles = 0;
    QObject::connect(&appearance, &DesktopAppearance::appearanceChanged, [&restyles] { ++restyles; });
    // Dark and light in turn, the last one the opposite of now.
    const Appearance start = appearance.appearance();
    const Appearance final = opposite(start);
    const int before = heard.count;
    const Change settled = timeChange(appearance, watch, final, [&] {
        for (int signal = 0; signal < changes; ++signal) {
            portal.say(schemeOf((changes - 1 - signal) % 2 == 0 ? final : start));
        }
    }, [&] { return heard.count >= before + changes; });
    std::fprintf(stderr, "a flood of %d changes: main thread held %.3f s at most, the last painted after %.3f s, %d re-styles,"
        " main thread's processor time %.3f s\n",
        changes, settled.longestBlock, settled.toPaint, restyles, settled.mainThreadCpu);
    std::fprintf(stderr, "peak resident %.0f MiB; load average before: %s, after: %s\n", testsupport::peakResidentMiB(),
        loadBefore.c_str(), testsupport::loadAverage().c_str());
    busDaemon->terminate();
    // Goal: a change goes unnoticed (no hold over a frame and a half) and a flood never holds longer.
    return holds.back() < 0.025 && settled.longestBlock < 0.025 ? 0 : 1;
}

