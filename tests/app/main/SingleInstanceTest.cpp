#include "ParlinoAppFixture.hpp"

#include "platform/system/DirectoryLock.hpp"
#include "platform/system/FileBookmark.hpp"
#include "support/TemporaryDirectory.hpp"

#include <csignal>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

using namespace std::chrono_literals;

TEST_F(ParlinoApp, ASecondLaunchShowsTheRunningWindowAndAKilledRunLeavesNothingBehind)
{
    // What a killed run leaves, beside files of the user's that only look alike.
    const auto scratch = home / ".cache" / "parlino" / "tmp";
    const auto exportFolder = home / "Exported";
    // The cloud is off in this run: its upload copies go all the same.
    const auto uploads = home / ".cache" / "parlino" / "CloudUploads";
    for (const auto& folder : {library(), scratch, exportFolder, uploads}) {
        std::filesystem::create_directories(folder);
    }
    std::filesystem::permissions(scratch, std::filesystem::perms(0755));
    const std::vector<std::filesystem::path> leftovers {
        library() / ".2025-01-31_1430_Note.json.0123456789abcdef.tmp",
        scratch / "preprocessed_0F8FAD5B-D9CB-469F-A165-70867728950E.wav",
        exportFolder / ".2025-01-31_1430_Note.m4a.fedcba9876543210.tmp",
        uploads / "upload-0F8FAD5B-D9CB-469F-A165-70867728950E.m4a",
    };
    const std::vector<std::filesystem::path> kept {library() / "notes.tmp", scratch / "preprocessed_notes.wav",
        exportFolder / ".hidden.tmp"};
    for (const auto& file : leftovers) {
        testsupport::writeFile(file, "left");
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - 1h);
    }
    for (const auto& file : kept) {
        testsupport::writeFile(file, "mine");
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - 1h);
    }
    const std::string bookmark = platform::FileBookmark::create(exportFolder);
    platform::UserDefaults(settingsFile()).setData("exportFolderBookmark", QByteArray::fromStdString(bookmark));

    ASSERT_TRUE(desktop->becomeSystemTray());
    auto first = launch();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->waitForPlace("parlinoWindow")) << first->output();
    EXPECT_TRUE(first->poll([&] {
        return std::none_of(leftovers.begin(), leftovers.end(), [](const auto& file) { return std::filesystem::exists(file); });
    })) << first->output();
    for (const auto& file : kept) {
        EXPECT_TRUE(std::filesystem::exists(file)) << file;
    }
    struct stat status {};
    ASSERT_EQ(::stat(scratch.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);

    unsigned long window = 0;
    ASSERT_TRUE(first->poll([&] { return (window = desktop->windowOfProcess(first->process().pid())) != 0; }));
    // The second launch hands over to the running window and ends without one of its own.
    auto second = launch();
    ASSERT_TRUE(second);
    ASSERT_TRUE(second->process().waitForExit(timeout)) << second->output();
    EXPECT_EQ(second->process().exitCode(), 0) << second->output();
    EXPECT_FALSE(second->place("parlinoWindow"));
    EXPECT_TRUE(first->poll([&] { return desktop->isViewable(window) && desktop->activeWindow() == window; }))
        << first->output();
    EXPECT_FALSE(first->process().hasExited());

    // Killed, the first leaves nothing that keeps the next launch out.
    first->process().kill();
    ASSERT_TRUE(first->process().waitForExit(timeout));
    auto third = launch();
    ASSERT_TRUE(third);
    ASSERT_TRUE(third->waitForPlace("parlinoWindow")) << third->output();
    auto fourth = launch();
    ASSERT_TRUE(fourth);
    ASSERT_TRUE(fourth->process().waitForExit(timeout)) << fourth->output();
    EXPECT_EQ(fourth->process().exitCode(), 0) << fourth->output();
    EXPECT_FALSE(third->process().hasExited());
}

TEST_F(ParlinoApp, LaunchesOnOneLibraryMeetWhateverIsDoneToItsFilesAndOnlyAFrozenOneIsCalledFrozen)
{
    reported += ",alreadyRunningAlert,cannotRunOnceAlert";
    ASSERT_TRUE(desktop->becomeSystemTray());
    auto first = launch();
    ASSERT_TRUE(first);
    ASSERT_TRUE(first->waitForPlace("parlinoWindow")) << first->output();
    const auto handsOver = [&](const std::string& when,
                               const std::vector<std::pair<std::string, std::optional<std::string>>>& changes = {}) {
        auto other = launch(changes);
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->process().waitForExit(timeout)) << when << "\n" << other->output();
        EXPECT_EQ(other->process().exitCode(), 0) << when << "\n" << other->output();
        EXPECT_FALSE(other->place("parlinoWindow")) << when;
    };
    // Ends a launch that must not run once it has said why on screen.
    const auto refused = [&](RunningApp& app, const std::string& alert, const std::string& line) {
        ASSERT_TRUE(app.waitForPlace(alert)) << app.output();
        EXPECT_TRUE(app.saw(line)) << app.output();
        EXPECT_FALSE(app.place("parlinoWindow"));
        unsigned long window = 0;
        ASSERT_TRUE(app.poll([&] { return (window = desktop->windowOfProcess(app.process().pid())) != 0; }));
        desktop->closeWindow(window);
        ASSERT_TRUE(app.process().waitForExit(timeout)) << app.output();
        EXPECT_EQ(app.process().exitCode(), 1) << app.output();
    };

    // Another session's runtime folder, and none at all (a terminal, a cron job): both find the
    // running program through the library and hand over to it.
    std::filesystem::create_directories(home / "other-runtime");
    std::filesystem::permissions(home / "other-runtime", std::filesystem::perms::owner_all);
    handsOver("in another session", {{"XDG_RUNTIME_DIR", (home / "other-runtime").string()}});
    handsOver("with no runtime folder", {{"XDG_RUNTIME_DIR", std::nullopt}});
    EXPECT_TRUE(std::filesystem::is_empty(home / "other-runtime"));

    // What sync clients, restores, cleaners and a `sudo parlino` leave at the lock file's name of
    // earlier versions: none of it lets a second program run, or hides the first.
    const auto lockFile = library() / ".parlino.lock";
    testsupport::writeFile(home / "elsewhere", "");
    const std::vector<std::pair<std::string, std::function<void()>>> leftAtTheLock {
        {"a file renamed over it", [&] {
             testsupport::writeFile(library() / ".parlino.lock.sync", "/run/user/1000/parlino-laptop.socket");
             std::filesystem::rename(library() / ".parlino.lock.sync", lockFile);
         }},
        {"another machine's text past 4 KB", [&] { testsupport::writeFile(lockFile, std::string(5000, 'x')); }},
        {"an empty file of another user's, mode 000", [&] {
             testsupport::writeFile(lockFile, "");
             ASSERT_EQ(::chown(lockFile.c_str(), 65534, 65534), 0);
             std::filesystem::permissions(lockFile, std::filesystem::perms::none);
         }},
        {"a link", [&] { std::filesystem::create_symlink(home / "elsewhere", lockFile); }},
        {"a dangling link", [&] { std::filesystem::create_symlink(home / "missing", lockFile); }},
        {"a folder", [&] { std::filesystem::create_directory(lockFile); }},
        {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lockFile.c_str(), 0600), 0); }},
        {"nothing", [] {}},
    };
    for (const auto& [left, make] : leftAtTheLock) {
        std::filesystem::remove_all(lockFile);
        make();
        handsOver("with " + left + " at the lock's name");
    }
    EXPECT_FALSE(first->process().hasExited()) << first->output();

    // A library folder that cannot be locked (a file where the folder should be) lets no program
    // run on it, and says why on screen.
    testsupport::writeFile(home / "Blocked" / "Parlino", "not a folder");
    auto blocked = launch({{"XDG_DOCUMENTS_DIR", (home / "Blocked").string()}});
    ASSERT_TRUE(blocked);
    refused(*blocked, "cannotRunOnceAlert", "❌ Cannot make sure Parlino runs once: ");

    // A holder that does not listen may be a program that is recording: the launch says it cannot
    // reach it, not that it is frozen.
    std::filesystem::create_directories(home / "Quiet" / "Parlino");
    const auto quietLock = platform::DirectoryLock::tryLock(home / "Quiet" / "Parlino");
    ASSERT_TRUE(quietLock);
    auto unreached = launch({{"XDG_DOCUMENTS_DIR", (home / "Quiet").string()}});
    ASSERT_TRUE(unreached);
    refused(*unreached, "alreadyRunningAlert", "❌ Parlino is already running, but its window could not be reached: it does not listen");

    // Frozen, the first still takes the connection but never answers: the launch says so on
    // screen and in its output, and ends once the alert is dismissed.
    ASSERT_EQ(::kill(first->process().pid(), SIGSTOP), 0);
    auto frozen = launch();
    ASSERT_TRUE(frozen);
    const bool alerted = frozen->waitForPlace("alreadyRunningAlert");
    ::kill(first->process().pid(), SIGCONT);
    ASSERT_TRUE(alerted) << frozen->output();
    refused(*frozen, "alreadyRunningAlert",
        "❌ Parlino is already running, but its window could not be reached: it did not answer within 5 seconds");
    EXPECT_FALSE(first->process().hasExited()) << first->output();
    handsOver("once it runs again");
}
