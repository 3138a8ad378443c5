// Syncs recordings between clients through private PostgreSQL servers and prints what the sync
// costs: seconds and MB/s (10^6 bytes) of each step, the peak resident size of this process during
// the first upload and the first download, the most disk the download's scratch files held at once,
// the longest time the main thread was held, and the merge of 10,000 downloads into a library that
// holds 10,000 recordings already.
#include "app/library/CloudKitSyncManager.hpp"
#include "app/library/CloudScratchFiles.hpp"
#include "app/library/RecordingsListModel.hpp"
#include "app/library/RecordingsManager.hpp"
#include "app/ui/recordings/RecordingsFilter.hpp"
#include "support/PostgresTestServer.hpp"
#include "support/TemporaryDirectory.hpp"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// Written into each client's root as its entitlements file before its sync manager is built.
constexpr char entitlements[] = R"({"com.apple.developer.icloud-container-identifiers": ["iCloud.com.OrvandaNote"]})";

// The library's own lines go to standard output; the report alone should.
class QuietConsole {
public:
    // Flushing first sends any buffered report text to the real output before descriptor 1 is
    // pointed at /dev/null; stderr is left alone, so logged failures still show.
    QuietConsole()
    {
        std::fflush(stdout);
        saved_ = ::dup(1);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        ::dup2(null, 1);
        ::close(null);
    }
    // Flushing before restoring sends text the library buffered while quiet into /dev/null rather
    // than into the report.
    ~QuietConsole()
    {
        std::fflush(stdout);
        ::dup2(saved_, 1);
        ::close(saved_);
    }
    // A copy would close the same saved descriptor twice.
    QuietConsole(const QuietConsole&) = delete;
    QuietConsole& operator=(const QuietConsole&) = delete;

private:
    int saved_ = -1;
};

// One sync client: its settings, library, list model and manager, all rooted in its own folder.
struct Client {
    std::unique_ptr<platform::UserDefaults> defaults;
    std::unique_ptr<parlino::RecordingsManager> library;
    // As the window's list follows the library.
    std::unique_ptr<parlino::RecordingsListModel> model;
    std::shared_ptr<parlino::CloudKitSyncManager> manager;
    fs::path cache;
    fs::path uploads;
    // Shared so the log callback and the Client count the same failures, even after the Client is
    // moved out of makeClient.
    std::shared_ptr<std::atomic<int>> failures = std::make_shared<std::atomic<int>>(0);
};

Client makeClient(const fs::path& root, const std::string& url)
{
    // Quiet while the library and manager are built, since they may print.
    const QuietConsole quiet;
    fs::create_directories(root);
    testsupport::writeFile(root / "parlino.entitlements.json", entitlements);
    Client client;
    client.defaults = std::make_unique<platform::UserDefaults>(root / "parlino.conf");
    client.library = std::make_unique<parlino::RecordingsManager>(root / "Documents" / "Parlino");
    client.model = std::make_unique<parlino::RecordingsListModel>(*client.library);
    client.cache = root / "cache";
    client.uploads = root / "uploads";
    parlino::CloudKitSyncManager::Environment environment;
    environment.configuration.url = url;
    environment.configuration.assetCacheFolder = client.cache;
    environment.entitlementsFile = root / "parlino.entitlements.json";
    environment.defaults = client.defaults.get();
    environment.temporaryFolder = client.uploads;
    // The sync's clock gives UTC times.
    environment.clock = [] { return QDateTime::currentDateTimeUtc(); };
    // Only failures are worth showing among thousands of lines.
    environment.log = [failures = client.failures](const std::string& line) {
        // Only lines starting with the ❌ mark are counted and printed; main treats any count above
        // zero as a failed run.
        if (line.starts_with("❌")) {
            failures->fetch_add(1);
            std::fprintf(stderr, "%s\n", line.c_str());
        }
    };
    client.manager = std::make_shared<parlino::CloudKitSyncManager>(std::move(environment));
    // From here the library syncs through this manager.
    client.library->setCloudSync(client.manager);
    return client;
}

// CPU time of the calling thread only; every caller here runs on the main thread.
double mainThreadCPUSeconds()
{
    timespec now {};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

// The longest stretch the main thread went without running its timers, and how much of it the
// thread spent computing (the rest it waited: for the disk, or for a core on a busy machine).
class MainThreadHold {
public:
    // The 1 ms timer fires only when the main thread returns to its event loop, so the widest gap
    // between ticks is the longest hold. For example, with ticks at 0, 1 and 41 ms and thread CPU
    // at 0, 0.5 and 30.5 ms, the result is 40 ms with 30 ms computing.
    MainThreadHold()
    {
        timer_.setInterval(1);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            const auto now = Clock::now();
            const double cpu = mainThreadCPUSeconds();
            if (now - last_ > longest_) {
                longest_ = now - last_;
                longestCPU_ = cpu - lastCPU_;
            }
            last_ = now;
            lastCPU_ = cpu;
        });
    }
    // This must be called before each timed run; one object is reused, so the previous longest
    // values are cleared.
    void start()
    {
        longest_ = {};
        longestCPU_ = 0;
        last_ = Clock::now();
        lastCPU_ = mainThreadCPUSeconds();
        timer_.start();
    }
    // "<wall> ms (<cpu> ms computing)"
    std::string stop()
    {
        timer_.stop();
        char text[64];
        std::snprintf(text, sizeof text, "%6.1f ms (%.1f ms computing)",
                      std::chrono::duration<double, std::milli>(longest_).count(), longestCPU_ * 1000);
        return text;
    }

private:
    QTimer timer_;
    Clock::time_point last_;
    double lastCPU_ = 0;
    Clock::duration longest_ {};
    double longestCPU_ = 0;
};

// Blocks in the event loop until the sync's callback runs; timer ticks and the sync's queued work
// are served there, so the hold watcher sees each stretch the sync keeps the thread busy.
double timedSync(Client& client, MainThreadHold* hold = nullptr)
{
    bool done = false;
    if (hold) {
        hold->start();
    }
    const auto start = Clock::now();
    client.library->syncWithCloud([&] { done = true; });
    while (!done) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Peak resident size since the last reset, in MiB.
double peakResidentMiB()
{
    // The VmHWM line is in kB, for example "VmHWM:  123456 kB", which gives about 120.6 MiB; -1 is
    // returned if the line is absent.
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
        }
    }
    return -1;
}

void resetPeakResident()
{
    // Writing 5 to clear_refs resets the process's peak resident size to its current size on
    // Linux.
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Not recursive: a missing folder or an iteration error returns what was counted so far, and a
// file whose size cannot be read adds 0. In the library folder only download temporaries are
// counted.
std::uintmax_t bytesIn(const fs::path& folder, bool onlyDownloadTemporaries)
{
    std::uintmax_t total = 0;
    std::error_code error;
    for (fs::directory_iterator entries(folder, error), end; !error && entries != end; entries.increment(error)) {
        std::error_code sizeError;
        if (onlyDownloadTemporaries
            && !parlino::CloudScratchFiles::isDownloadTemporary(entries->path().filename().string())) {
            continue;
        }
        const auto size = entries->file_size(sizeError);
        total += sizeError ? 0 : size;
    }
    return total;
}

// The most bytes the sync's scratch files held at once: the asset cache, the upload copies and the
// hidden files written into the library before their rename.
class ScratchWatch {
public:
    // The thread starts in the initializer, so stop_ and most_ are declared before thread_ and are
    // set up first. It samples every 20 ms, and peaks shorter than that can be missed.
    explicit ScratchWatch(const Client& client)
        : thread_([this, cache = client.cache, uploads = client.uploads, library = client.library->documentsURL()] {
            while (!stop_) {
                const auto now = bytesIn(cache, false) + bytesIn(uploads, false) + bytesIn(library, true);
                most_ = std::max<std::uintmax_t>(most_, now);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        })
    {
    }
    ~ScratchWatch() { stop(); }
    double stopMegabytes()
    {
        stop();
        // Bytes are reported as MB of 10^6.
        return static_cast<double>(most_.load()) / 1e6;
    }

private:
    void stop()
    {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }

    std::atomic<bool> stop_ {false};
    std::atomic<std::uintmax_t> most_ {0};
    std::thread thread_;
};

// Each byte is the low byte of one generator output; main's seed 1 makes the data the same on
// every run.
std::string randomBytes(std::mt19937& random, std::size_t bytes)
{
    std::string data(bytes, '\0');
    for (char& byte : data) {
        byte = static_cast<char>(random());
    }
    return data;
}

// Each call gets a new id; the date is `index` seconds in the past, so no two dates are the same.
parlino::Recording makeRecording(const fs::path& file, int index)
{
    parlino::Recording recording;
    recording.id = QUuid::createUuid();
    recording.audioURL = file;
    recording.title = QStringLiteral("Recording %1").arg(index);
    recording.transcription = QStringLiteral("Words of recording %1").arg(index);
    recording.duration = 6.25;
    recording.date = QDateTime::currentDateTimeUtc().addSecs(-index);
    return recording;
}

// Fills a library with recordings whose audio is `bytesEach` random bytes (and one of `largeBytes`
// when not 0), in one change of its list.
void fillLibrary(Client& client, int count, std::size_t bytesEach, std::size_t largeBytes, std::mt19937& random)
{
    std::vector<parlino::RecordingsManager::DownloadedRecording> recordings;
    for (int index = 0; index < count + (largeBytes > 0 ? 1 : 0); ++index) {
        const fs::path file = client.library->documentsURL() / ("recording-" + std::to_string(index) + ".m4a");
        testsupport::writeFile(file, randomBytes(random, index < count ? bytesEach : largeBytes));
        recordings.push_back({makeRecording(file, index)});
    }
    client.library->appendDownloadedRecordings(recordings);
}

// True when both libraries hold the same number of recordings and each of from's recordings is
// found in to by id with an audio file of equal size; a missing file in to fails the check.
bool complete(const Client& from, const Client& to)
{
    if (to.library->recordings().size() != from.library->recordings().size()) {
        return false;
    }
    for (const parlino::Recording& recording : from.library->recordings()) {
        const auto there = to.library->recording(recording.id);
        std::error_code error;
        if (!there || fs::file_size(there->audioURL, error) != fs::file_size(recording.audioURL) || error) {
            return false;
        }
    }
    return true;
}

// MB/s is printed only for steps given a byte count above zero.
void report(const char* step, double seconds, double megabytes)
{
    std::printf("%-34s %8.2f s", step, seconds);
    if (megabytes > 0) {
        std::printf("  %8.2f MB/s", megabytes / seconds);
    }
    std::printf("\n");
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

// As the sync hands a batch to the library.
constexpr int mergeSlice = 200;

struct MergeTimes {
    double seconds = 0;
    double longestMilliseconds = 0;
};

// The library's part alone, without network or disk, with the recordings pane's filtered list
// following it: `count` downloaded recordings go into a library of as many, a slice at a time. The library's own are in local time as the program saves
// them, the downloaded ones in UTC as the sync makes them, their dates interleaved.
MergeTimes timeMerge(const fs::path& root, int count)
{
    parlino::RecordingsManager library(root);
    parlino::RecordingsListModel model(library);
    // The recordings pane's list: its filter follows every change of the library and filters again.
    parlino::RecordingsFilter filter(model, nullptr);
    // Every change of the library resets the filter's found set and makes it count its rows, so
    // each appended slice also pays for filtering.
    QObject::connect(&library, &parlino::LibraryService::recordingsChanged, &filter,
                     [&filter] {
                         filter.setFound(std::nullopt);
                         // As the pane's count line asks, which makes the filter run.
                         filter.rowCount();
                     });
    const QDateTime start = QDateTime::currentDateTime();
    const auto recording = [&](int index, const QDateTime& date) {
        parlino::Recording made = makeRecording(library.documentsURL() / ("r-" + std::to_string(index) + ".m4a"), index);
        made.date = date;
        return parlino::RecordingsManager::DownloadedRecording {made, parlino::RecordingsManager::DownloadedSidecar::written};
    };
    std::vector<parlino::RecordingsManager::DownloadedRecording> local;
    for (int index = 0; index < count; ++index) {
        local.push_back(recording(index, start.addSecs(-2 * index)));
    }
    library.appendDownloadedRecordings(local);
    std::vector<parlino::RecordingsManager::DownloadedRecording> downloaded;
    for (int index = 0; index < count; ++index) {
        downloaded.push_back(recording(count + index, start.addSecs(-2 * index - 1).toUTC()));
    }
    MergeTimes times;
    const auto begin = Clock::now();
    // 10,000 downloads make 50 slices of 200; min() trims the last slice when the count is not a
    // multiple of mergeSlice.
    for (std::size_t from = 0; from < downloaded.size(); from += mergeSlice) {
        const auto sliceStart = Clock::now();
        library.appendDownloadedRecordings(
            {downloaded.begin() + static_cast<std::ptrdiff_t>(from),
             downloaded.begin() + static_cast<std::ptrdiff_t>(std::min(downloaded.size(), from + mergeSlice))});
        times.longestMilliseconds = std::max(
            times.longestMilliseconds, std::chrono::duration<double, std::milli>(Clock::now() - sliceStart).count());
    }
    times.seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // A library not holding exactly both sets marks the result with -1 seconds, which main counts
    // as a failure.
    if (library.recordings().size() != 2 * static_cast<qsizetype>(count)) {
        times.seconds = -1;
    }
    return times;
}

} // namespace

int main(int argc, char** argv)
{
    // std::atoi gives 0 for text that is not a number, which the check below rejects for count and
    // kilobytes; large-megabytes 0 means no large file, and merge-recordings 0 skips the merge
    // part.
    const int count = argc > 1 ? std::atoi(argv[1]) : 2500;
    const int kilobytes = argc > 2 ? std::atoi(argv[2]) : 100;
    const int largeMegabytes = argc > 3 ? std::atoi(argv[3]) : 250;
    const int mergeCount = argc > 4 ? std::atoi(argv[4]) : 10000;
    if (count <= 0 || kilobytes <= 0 || largeMegabytes < 0 || mergeCount < 0) {
        std::fprintf(stderr, "usage: cloud-sync-bench [recordings=2500] [kilobytes=100] [large-megabytes=250] "
                             "[merge-recordings=10000]\n");
        return 2;
    }
    std::string whyNot;
    // Without a usable PostgreSQL server the bench reports why and exits 0.
    if (!testsupport::PostgresTestServer::available(whyNot)) {
        std::fprintf(stderr, "skipped: %s\n", whyNot.c_str());
        return 0;
    }
    QCoreApplication application(argc, argv);
    testsupport::TemporaryDirectory temporary;
    std::mt19937 random(1);
    MainThreadHold hold;
    bool allWell = true;

    {
        // Each part has its own server, destroyed at the end of its block.
        const auto server = testsupport::PostgresTestServer::start();
        Client a = makeClient(temporary / "a", server->url());
        Client b = makeClient(temporary / "b", server->url());
        const std::size_t bytes = static_cast<std::size_t>(kilobytes) * 1000;
        // KB and MB here are powers of 1000, matching the MB/s figures.
        const std::size_t largeBytes = static_cast<std::size_t>(largeMegabytes) * 1000 * 1000;
        double upload = 0, download = 0, idleA = 0, idleB = 0, peakUpload = 0, peakDownload = 0, scratch = 0;
        std::string downloadHold;
        {
            // Everything timed runs while stdout is silenced; the report is printed only after
            // this block restores it.
            const QuietConsole quiet;
            fillLibrary(a, count, bytes, largeBytes, random);
            // The peak is reset before the upload and again before the download, so each figure
            // covers one sync.
            resetPeakResident();
            upload = timedSync(a);
            peakUpload = peakResidentMiB();
            resetPeakResident();
            // The watch starts before B's download and stops right after it, so only that sync's
            // scratch files are counted.
            ScratchWatch watch(b);
            download = timedSync(b, &hold);
            downloadHold = hold.stop();
            scratch = watch.stopMegabytes();
            peakDownload = peakResidentMiB();
            // Second syncs of both clients, with nothing new on either side.
            idleA = timedSync(a);
            idleB = timedSync(b);
        }
        const bool whole = complete(a, b) && *a.failures == 0 && *b.failures == 0;
        allWell = allWell && whole;
        // Example: 2500 × 100,000 bytes plus 250,000,000 bytes gives 500.0 MB.
        const double megabytes = (static_cast<double>(bytes) * count + static_cast<double>(largeBytes)) / 1e6;
        std::printf("\n%d recordings of %d KB and one of %d MB (%.1f MB) between two clients; load average %s\n", count,
                    kilobytes, largeMegabytes, megabytes, loadAverage().c_str());
        report("A first sync (uploads)", upload, megabytes);
        report("B first sync (downloads)", download, megabytes);
        report("A sync, nothing new", idleA, 0);
        report("B sync, nothing new", idleB, 0);
        std::printf("peak resident, A's uploads           %8.1f MiB\n", peakUpload);
        std::printf("peak resident, B's downloads         %8.1f MiB\n", peakDownload);
        std::printf("most scratch disk during B's sync    %8.1f MB\n", scratch);
        std::printf("longest main-thread hold, B's sync   %s\n", downloadHold.c_str());
        std::printf("B holds %lld recordings%s\n", static_cast<long long>(b.library->recordings().size()),
                    whole ? ", every file complete" : ", INCOMPLETE");
    }

    if (mergeCount > 0) {
        const auto server = testsupport::PostgresTestServer::start();
        Client source = makeClient(temporary / "source", server->url());
        Client empty = makeClient(temporary / "empty", server->url());
        Client full = makeClient(temporary / "full", server->url());
        double fill = 0, intoEmpty = 0, intoFull = 0, fullMainCPU = 0;
        std::string emptyHold, fullHold;
        MergeTimes mergeAlone;
        {
            const QuietConsole quiet;
            // 1000-byte files with no large one, so the merge is timed rather than transfer.
            fillLibrary(source, mergeCount, 1000, 0, random);
            fill = timedSync(source);
            intoEmpty = timedSync(empty, &hold);
            emptyHold = hold.stop();
            // A library of as many recordings of its own, none of them in the cloud: only what
            // comes down is timed, so it syncs without its own list to upload.
            fillLibrary(full, mergeCount, 1, 0, random);
            bool done = false;
            hold.start();
            const double cpuBefore = mainThreadCPUSeconds();
            const auto start = Clock::now();
            // The exception passed to the callback is ignored; success is judged afterwards from
            // counts and logged failures.
            full.manager->performFullSync({}, full.library.get(), [&](std::exception_ptr) { done = true; });
            while (!done) {
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            }
            intoFull = std::chrono::duration<double>(Clock::now() - start).count();
            fullHold = hold.stop();
            // Main-thread CPU used over the whole sync into the full library.
            fullMainCPU = mainThreadCPUSeconds() - cpuBefore;
            mergeAlone = timeMerge(temporary / "merge", mergeCount);
        }
        // The full library must end with its own recordings plus every downloaded one; the empty
        // one must match the source file by file.
        const bool merged = full.library->recordings().size() == 2 * static_cast<qsizetype>(mergeCount)
            && complete(source, empty) && *full.failures == 0 && *empty.failures == 0;
        allWell = allWell && merged && mergeAlone.seconds >= 0;
        std::printf("\n%d recordings of 1 KB merged into libraries; load average %s\n", mergeCount, loadAverage().c_str());
        report("uploads to fill the store", fill, 0);
        report("download into an empty library", intoEmpty, 0);
        report("download into a full library", intoFull, 0);
        std::printf("longest main-thread hold, empty      %s\n", emptyHold.c_str());
        std::printf("longest main-thread hold, full       %s\n", fullHold.c_str());
        std::printf("main-thread CPU, full                %8.2f s\n", fullMainCPU);
        std::printf("merge alone, %d into %d        %8.2f s (slices of %d, longest %.1f ms)\n", mergeCount,
                    mergeCount, mergeAlone.seconds, mergeSlice, mergeAlone.longestMilliseconds);
        std::printf("the full library holds %lld recordings%s\n", static_cast<long long>(full.library->recordings().size()),
                    merged ? "" : ", WRONG");
    }
    // Exit 1 if either part was incomplete, logged a failure, or merged to a wrong count.
    return allWell ? 0 : 1;
}
