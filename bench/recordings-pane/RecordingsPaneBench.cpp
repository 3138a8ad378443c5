// What opening the Recordings pane costs in a large library, and what oversized files cost at
// start-up. Figures on standard error; the library's own lines go to standard output.
//
// The pane: COUNT (default 50,000) recordings with sidecars, loaded once as at start-up. Then each
// opening as the pane used to make it (a load on the main thread) and as it makes it now (a
// refresh scanned on a worker), with nothing changed and with one new recording. For each: the
// longest time the main thread could not turn its event loop, and the time until the list stood.
//
// Then typing in the pane's search: for each key, the longest time the main thread could not turn
// its event loop until the list showed the key's result, and that time. The pane runs on Qt's
// offscreen platform over the real library, with the UI tests' stand-ins for the rest.
//
// The files: a settings file of 100 MB and a sidecar of 200 MB (a 200 MB transcript), each read
// in a process of its own, with its time and that process's peak resident memory.
#include "BenchServices.hpp"

#include "app/library/RecordingsManager.hpp"
#include "app/recorder/RecordingCoding.hpp"
#include "app/ui/design/AnimationClock.hpp"
#include "app/ui/design/Theme.hpp"
#include "app/ui/recordings/MacRecordingsListView.hpp"
#include "platform/settings/UserDefaults.hpp"
#include "support/AudioFixtures.hpp"
#include "qtsupport/MainThreadHeartbeat.hpp"
#include "support/BenchFigures.hpp"
#include "support/TemporaryDirectory.hpp"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Opening {
    double longestBlock = 0;
    double toList = 0;
};

// Runs `open` and turns the event loop until the library has loaded, noting the longest time the
// main thread was held.
Opening timeOpening(parlino::RecordingsManager& library, const std::function<void()>& open)
{
    Opening opening;
    const testsupport::MainThreadHeartbeat heartbeat;
    const auto start = Clock::now();
    open();
    while (library.isLoading()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    opening.toList = secondsSince(start);
    opening.longestBlock = heartbeat.longestBlock();
    return opening;
}

// Speech-like text of 30 to 300 words, the same for the same seed.
QString transcriptOf(std::uint32_t seed)
{
    static const char* const words[] = {"so", "the", "budget", "review", "we", "agreed", "on", "Friday", "and", "then",
        "moved", "to", "hiring", "Anna", "finished", "onboarding", "flow", "Peter", "is", "blocked", "API", "keys",
        "ship", "beta", "next", "week", "customer", "call", "notes", "idea", "for", "a", "journal", "app", "that",
        "turns", "voice", "into", "summary", "with", "mood", "tags", "milk", "eggs", "bread", "spinach", "dinner",
        "meeting", "offsite", "October", "marketing", "flat", "engineering", "two", "more", "hires"};
    std::mt19937 random(seed);
    const int count = std::uniform_int_distribution<int>(30, 300)(random);
    QString text;
    for (int word = 0; word < count; ++word) {
        text += QString::fromLatin1(words[std::uniform_int_distribution<std::size_t>(0, std::size(words) - 1)(random)]);
        text += word % 12 == 11 ? QStringLiteral(". ") : QStringLiteral(" ");
    }
    return text.trimmed();
}

struct Keystroke {
    double longestBlock = 0;
    double toList = 0;
};

// Types `key` into the search field and turns the event loop until the search has answered, the
// count shows `expected` recordings and what changed is painted, and 0.2 s more, noting the longest
// hold as above.
Keystroke timeKeystroke(parlino::MacRecordingsListView& pane, QLineEdit& field, QLabel& count, Qt::Key key,
    QChar character, qsizetype expected)
{
    Keystroke keystroke;
    const testsupport::MainThreadHeartbeat heartbeat;
    const auto start = Clock::now();
    if (character.isNull()) {
        QTest::keyClick(&field, key);
    } else {
        QTest::keyClick(&field, character.toLatin1());
    }
    const QString shown = QStringLiteral("%1 recordings").arg(expected);
    while (pane.isSearching() || count.text() != shown) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        if (secondsSince(start) > 600) {
            std::fprintf(stderr, "recordings-pane-bench: the count never showed %s\n", qPrintable(shown));
            std::exit(2);
        }
    }
    // The paint of the new list.
    for (int pass = 0; pass < 3; ++pass) {
        QCoreApplication::processEvents();
    }
    keystroke.toList = secondsSince(start);
    // The list lays out the rows below a batch at a time and paints again when it is done: the
    // holds of that count too.
    const auto shownAt = Clock::now();
    while (secondsSince(shownAt) < 0.2) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    keystroke.longestBlock = heartbeat.longestBlock();
    return keystroke;
}

void report(const char* what, const Opening& opening)
{
    std::fprintf(stderr, "  %-44s main thread blocked at most %7.3f s, listed after %7.3f s\n", what,
        opening.longestBlock, opening.toList);
}

testsupport::ChildRun timedChild(const char* what, const std::function<void()>& work)
{
    const auto run = testsupport::runInChild([&] {
        const auto start = Clock::now();
        work();
        std::fprintf(stderr, "  %-44s %.2f s", what, secondsSince(start));
        return 0;
    });
    std::fprintf(stderr, ", peak resident %.0f MiB\n", run.peakResidentMiB);
    return run;
}

} // namespace

int main(int argc, char** argv)
{
    const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 50000;
    testsupport::TemporaryDirectory root;
    const std::filesystem::path folder = root.path() / "Parlino";
    std::filesystem::create_directories(folder);
    const std::filesystem::path model = root.path() / "model.m4a";
    testsupport::writeAudioFile(model, 16000, {testsupport::noise(16000, 0.3f)});
    const std::string loadBefore = testsupport::loadAverage();

    std::fprintf(stderr, "oversized files:\n");
    const std::filesystem::path settings = root.path() / "parlino.conf";
    {
        std::ofstream file(settings);
        file << "[General]\nwhisperModel=base\nfiller=" << std::string(100'000'000, 'x') << "\n";
    }
    const auto settingsRun = timedChild("settings file of 100 MB opened:", [&] {
        platform::UserDefaults defaults(settings);
        std::fprintf(stderr, "  (model read: %s)\n", defaults.stringValue(QStringLiteral("whisperModel"), QStringLiteral("default")).toStdString().c_str());
    });
    const std::filesystem::path big = root.path() / "Big";
    std::filesystem::create_directories(big);
    std::filesystem::copy_file(model, big / "2025-01-01_0900_Big.m4a");
    {
        std::ofstream file(big / "2025-01-01_0900_Big.json");
        file << R"({"id":"6F9619FF-8B86-D011-B42D-00C04FC964FF","audioURL":"file://)" << (big / "2025-01-01_0900_Big.m4a").string()
             << R"(","title":"Big","transcription":")" << std::string(200'000'000, 'w')
             << R"(","duration":1,"date":"2025-01-01T09:00:00Z","category":"Personal"})";
    }
    const auto sidecarRun = timedChild("library with a 200 MB sidecar loaded:", [&] {
        parlino::RecordingsManager library(big);
        library.loadRecordings();
        std::fprintf(stderr, "  (%lld listed)\n", static_cast<long long>(library.recordings().size()));
    });

    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication app(argc, argv);
    parlino::design::Theme::apply(app);
    // Links take no room: the names are what the library lists. Each has a sidecar with a title and
    // a transcript to search.
    static const char* const titles[] = {"Team Standup", "Q3 Budget Review", "Grocery List", "App Idea", "Customer Call",
        "Voice Memo", "Weekly Sync", "Hiring Plan"};
    const QDateTime firstDate(QDate(2025, 1, 1), QTime(9, 0), Qt::UTC);
    for (int i = 0; i < count; ++i) {
        char name[64];
        std::snprintf(name, sizeof name, "2025-01-%02d_%02d%02d_Recording-%05d", 1 + i % 28, i / 60 % 24, i % 60, i);
        const std::filesystem::path audio = folder / (std::string(name) + ".m4a");
        std::filesystem::create_hard_link(model, audio);
        parlino::Recording recording;
        recording.id = QUuid::createUuidV5(QUuid(), QString::number(i));
        recording.audioURL = audio;
        recording.title = QStringLiteral("%1 %2").arg(QString::fromLatin1(titles[i % std::size(titles)])).arg(i);
        recording.transcription = transcriptOf(static_cast<std::uint32_t>(i));
        recording.duration = 1;
        recording.date = firstDate.addSecs(60LL * i);
        recording.category = parlino::RecordingCategory::assignableCases()[static_cast<std::size_t>(i) % 6];
        std::ofstream(folder / (std::string(name) + ".json"), std::ios::binary) << parlino::encodeRecording(recording).toStdString();
    }
    parlino::RecordingsManager library(folder);
    library.loadRecordings();
    std::fprintf(stderr, "the Recordings pane opened in a library of %lld recordings:\n",
        static_cast<long long>(library.recordings().size()));
    Opening before;
    Opening after;
    for (int run = 0; run < 3; ++run) {
        const Opening loaded = timeOpening(library, [&] { library.loadRecordings(); });
        report("before (a load on the main thread):", loaded);
        const Opening refreshed = timeOpening(library, [&] { library.refreshRecordings(); });
        report("after, nothing changed (a refresh):", refreshed);
        if (run == 0 || loaded.longestBlock < before.longestBlock) {
            before = loaded;
        }
        if (run == 0 || refreshed.longestBlock < after.longestBlock) {
            after = refreshed;
        }
    }
    std::filesystem::create_hard_link(model, folder / "2025-02-01_0900_New-one.m4a");
    const Opening changed = timeOpening(library, [&] { library.refreshRecordings(); });
    report("after, one new recording (a refresh):", changed);

    platform::UserDefaults defaults(root.path() / "pane.conf");
    parlino::design::SystemAnimationClock clock;
    uitest::BenchServices services(defaults, library, clock);
    const auto paneStart = Clock::now();
    parlino::MacRecordingsListView pane(services.services());
    pane.resize(1100, 720);
    pane.show();
    QApplication::setActiveWindow(&pane);
    while (library.isLoading() || pane.findChild<QLabel*>(QStringLiteral("recordingsCount"))->text().isEmpty()) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    }
    for (int pass = 0; pass < 6; ++pass) {
        QCoreApplication::processEvents();
    }
    std::fprintf(stderr, "the Recordings pane shown in %.3f s; typing in its search:\n", secondsSince(paneStart));
    auto& field = *pane.findChild<QLineEdit*>(QStringLiteral("searchField"));
    auto& countLabel = *pane.findChild<QLabel*>(QStringLiteral("recordingsCount"));
    const auto expectedFor = [&](const QString& text) {
        return std::count_if(library.recordings().begin(), library.recordings().end(),
            [&](const parlino::Recording& recording) { return parlino::MacRecordingsListView::matches(recording, std::nullopt, text); });
    };
    Keystroke worst;
    double typedSeconds = 0;
    int keys = 0;
    const auto note = [&](const char* what, const Keystroke& keystroke) {
        std::fprintf(stderr, "  %-44s main thread blocked at most %7.3f s, listed after %7.3f s\n", what,
            keystroke.longestBlock, keystroke.toList);
        worst.longestBlock = std::max(worst.longestBlock, keystroke.longestBlock);
        worst.toList = std::max(worst.toList, keystroke.toList);
        typedSeconds += keystroke.toList;
        ++keys;
    };
    const QString typed = QStringLiteral("budget review");
    for (const QChar character : typed) {
        const QString text = field.text() + character;
        const std::string what = "typed \"" + text.toStdString() + "\":";
        note(what.c_str(), timeKeystroke(pane, field, countLabel, Qt::Key_unknown, character, expectedFor(text)));
    }
    while (!field.text().isEmpty()) {
        const QString text = field.text().chopped(1);
        const std::string what = "erased to \"" + text.toStdString() + "\":";
        note(what.c_str(), timeKeystroke(pane, field, countLabel, Qt::Key_Backspace, QChar(), expectedFor(text)));
    }
    std::fprintf(stderr, "  typing: %d keys, the longest hold %.3f s, the slowest list %.3f s, %.3f s a key on average\n",
        keys, worst.longestBlock, worst.toList, typedSeconds / keys);
    std::fprintf(stderr, "  listed: %lld, peak resident %.0f MiB\n", static_cast<long long>(library.recordings().size()),
        testsupport::peakResidentMiB());
    std::fprintf(stderr, "load average before: %s, after: %s\n", loadBefore.c_str(), testsupport::loadAverage().c_str());
    // Goals: an opening and a key typed in the search hold the main thread no longer than a frame
    // or two, and an oversized file costs no more memory than a small library.
    const bool met = after.longestBlock < 0.05 && changed.longestBlock < 0.5 && settingsRun.peakResidentMiB < 200
        && sidecarRun.peakResidentMiB < 200 && worst.longestBlock < 0.05;
    return met ? 0 : 1;
}
