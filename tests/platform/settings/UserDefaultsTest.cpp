/*
 * Exercises platform::UserDefaults, a file-backed settings store. Values set through one store are
 * read back through a second store opened on the same file. A read whose stored type does not fit
 * returns the caller's default. The changed signal fires on every write and removal. An oversized
 * file is set aside, and the store sets file and folder modes. Each test works in its own
 * TemporaryDirectory. The last test runs the store in a forked child and sends failures to the
 * parent through a pipe as text: empty means pass, and a leading "skip: " means skip.
 */
#include "platform/settings/UserDefaults.hpp"

#include "support/TemporaryDirectory.hpp"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::UserDefaults;

TEST(UserDefaults, StoresTypedValuesTellsAbsentFromFalseAndSurvivesReopening)
{
    testsupport::TemporaryDirectory folder;
    // Neither folder exists yet, so the first write has to create both of them.
    const auto file = folder.path() / "parlino" / "parlino.conf";
    {
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.contains("saveToRecordings"));
        // The key is absent, so the caller's default true comes back; the false read after the
        // write then shows that a stored false is told apart from absence.
        EXPECT_TRUE(defaults.boolValue("saveToRecordings", true));
        defaults.setBool("saveToRecordings", false);
        EXPECT_TRUE(defaults.contains("saveToRecordings"));
        EXPECT_FALSE(defaults.boolValue("saveToRecordings", true));

        defaults.setInteger("globalHotkeyKeyCode", 49);
        // 4294967295 is 2^32−1, too large for a 32-bit signed int, so the round trip checks that
        // the full 64-bit value is kept.
        defaults.setInteger("globalHotkeyModifiers", 4294967295LL);
        defaults.setDouble("volume", 0.25);
        // Commas, double quotes, a slash and non-ASCII letters must all come back unchanged from
        // the file.
        defaults.setString("recordingTitle", QStringLiteral("Porada, tím: \"Q3\" / plán"));
        // A value starting with @ must read back as the same plain string.
        defaults.setString("WHISPER_INIT_MODEL", QStringLiteral("@tiny"));
        // The explicit length of 7 keeps the leading zero byte, so the bytes are 0x00, 0x01, 0xff,
        // then "path".
        defaults.setData("exportFolderBookmark", QByteArray("\0\x01\xffpath", 7));
    }
    // Written through at once: a second store on the same file sees everything.
    UserDefaults reopened(file);
    // The first store was destroyed at the closing brace; these reads come only from the file it
    // wrote.
    EXPECT_FALSE(reopened.boolValue("saveToRecordings", true));
    EXPECT_EQ(reopened.integerValue("globalHotkeyKeyCode"), 49);
    EXPECT_EQ(reopened.integerValue("globalHotkeyModifiers"), 4294967295LL);
    EXPECT_DOUBLE_EQ(reopened.doubleValue("volume"), 0.25);
    EXPECT_EQ(reopened.stringValue("recordingTitle"), QStringLiteral("Porada, tím: \"Q3\" / plán"));
    EXPECT_EQ(reopened.stringValue("WHISPER_INIT_MODEL"), QStringLiteral("@tiny"));
    EXPECT_EQ(reopened.dataValue("exportFolderBookmark"), QByteArray("\0\x01\xffpath", 7));
    EXPECT_FALSE(reopened.contains("whisperModel"));
    EXPECT_EQ(reopened.stringValue("whisperModel", "small"), QStringLiteral("small"));

    // Keys are case-sensitive and removal makes a key absent again.
    EXPECT_FALSE(reopened.contains("savetorecordings"));
    reopened.remove("saveToRecordings");
    EXPECT_FALSE(reopened.contains("saveToRecordings"));
}

TEST(UserDefaults, ReadsValuesOfAnotherTypeAsTheDefaultAndAnnouncesEveryWrite)
{
    testsupport::TemporaryDirectory folder;
    UserDefaults defaults(folder.path() / "parlino.conf");
    defaults.setString("text", "abc");
    // "abc" is not a boolean, so each call returns its own default, true here and false on the
    // next line.
    EXPECT_TRUE(defaults.boolValue("text", true));
    EXPECT_FALSE(defaults.boolValue("text", false));
    EXPECT_EQ(defaults.integerValue("text", 7), 7);
    EXPECT_DOUBLE_EQ(defaults.doubleValue("text", 1.5), 1.5);
    EXPECT_TRUE(defaults.dataValue("text").isEmpty());
    defaults.setString("yes", "YES");
    // The string "YES", in upper case, reads as true.
    EXPECT_TRUE(defaults.boolValue("yes"));
    defaults.setDouble("decimal", 3.9);
    // 3.9 reads as the integer 3, so the conversion truncates rather than rounds.
    EXPECT_EQ(defaults.integerValue("decimal"), 3);

    QSignalSpy changed(&defaults, &UserDefaults::changed);
    defaults.setBool("soundFeedbackEnabled", true);
    // Writing the same value again still counts, so with the remove there are three emissions.
    defaults.setBool("soundFeedbackEnabled", true);
    defaults.remove("soundFeedbackEnabled");
    ASSERT_EQ(changed.count(), 3);
    // The signal's first argument is the key that changed.
    EXPECT_EQ(changed.at(2).at(0).toString(), QStringLiteral("soundFeedbackEnabled"));
}

// A settings file far beyond what the program writes is not parsed: it is set aside under a name
// that says so, never over an earlier one, the defaults are used, and new settings start a new file.
TEST(UserDefaults, AnOversizedFileIsSetAsideAndTheDefaultsUsed)
{
    testsupport::TemporaryDirectory folder;
    const auto file = folder / "parlino.conf";
    // The size is the header, largestFile filler bytes and the trailing text, so it is strictly
    // larger than largestFile.
    const std::string huge = "[General]\nwhisperModel=base\nfiller=" + std::string(UserDefaults::largestFile, 'x') + "\n";
    testsupport::writeFile(file, huge);
    // The plain ".oversized" name is taken, so the store must choose ".oversized-2" and leave this
    // file alone.
    testsupport::writeFile(folder / "parlino.conf.oversized", "an earlier one");

    // The store prints its warning to stdout during construction.
    testing::internal::CaptureStdout();
    UserDefaults defaults(file);
    const std::string told = testing::internal::GetCapturedStdout();
    EXPECT_NE(told.find("⚠️ Settings file " + file.string() + " is too large to hold settings ("
                  + std::to_string(huge.size()) + " bytes): set aside as parlino.conf.oversized-2, the defaults are used"),
        std::string::npos)
        << told;
    EXPECT_FALSE(defaults.contains(QStringLiteral("whisperModel")));
    EXPECT_EQ(defaults.stringValue(QStringLiteral("whisperModel"), QStringLiteral("small")), QStringLiteral("small"));
    EXPECT_EQ(std::filesystem::file_size(folder / "parlino.conf.oversized-2"), huge.size());
    EXPECT_EQ(testsupport::readFile(folder / "parlino.conf.oversized"), "an earlier one");

    defaults.setString(QStringLiteral("whisperModel"), QStringLiteral("tiny"));
    // The new setting starts a small new file instead of adding to the large one.
    EXPECT_LT(std::filesystem::file_size(file), 1000u);
    EXPECT_EQ(UserDefaults(file).stringValue(QStringLiteral("whisperModel")), QStringLiteral("tiny"));
}

namespace {

unsigned modeOf(const std::filesystem::path& path)
{
    // perms::mask keeps the permission bits, so the result compares directly with octal modes such
    // as 0700.
    return static_cast<unsigned>(std::filesystem::status(path).permissions() & std::filesystem::perms::mask);
}

} // namespace

// Settings can hold a credential (the remote-desktop portal's restore token): what the store makes
// is the user's only, what the user made keeps its mode, and a file holding the token is made
// private before the token is written to it.
TEST(UserDefaults, MakesItsFileAndFoldersPrivateKeepsTheUsersModeAndHidesARestoreToken)
{
    using std::filesystem::perms;
    testsupport::TemporaryDirectory folder;
    const auto file = folder / "config" / "parlino" / "parlino.conf";
    UserDefaults made(file);
    EXPECT_FALSE(made.boolValue("saveToRecordings"));
    // Reading a missing file returns defaults and creates no folders.
    EXPECT_FALSE(std::filesystem::exists(folder / "config")) << "reading makes nothing";
    made.setBool("saveToRecordings", true);
    // Each folder the store creates gets 0700, and the file gets 0600.
    EXPECT_EQ(modeOf(folder / "config"), 0700u);
    EXPECT_EQ(modeOf(folder / "config" / "parlino"), 0700u);
    EXPECT_EQ(modeOf(file), 0600u);
    made.setString("whisperModel", "tiny");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_TRUE(UserDefaults(file).boolValue("saveToRecordings"));

    const auto shared = folder / "shared" / "parlino.conf";
    std::filesystem::create_directories(shared.parent_path());
    // The user made this folder at 0755 and the file at 0644; ordinary writes must keep both
    // modes.
    std::filesystem::permissions(shared.parent_path(), perms(0755));
    testsupport::writeFile(shared, "[General]\nwhisperModel=base\n");
    std::filesystem::permissions(shared, perms(0644));
    UserDefaults users(shared);
    // The key is marked before it holds a value, and writing other keys leaves the mode unchanged.
    users.keepPrivate("remoteDesktopRestoreToken");
    users.setString("whisperModel", "tiny");
    EXPECT_EQ(modeOf(shared), 0644u);
    EXPECT_EQ(modeOf(shared.parent_path()), 0755u);
    users.setString("remoteDesktopRestoreToken", "6c0e3c2a-token");
    // Writing the marked key narrows the file to 0600.
    EXPECT_EQ(modeOf(shared), 0600u);
    EXPECT_EQ(UserDefaults(shared).stringValue("remoteDesktopRestoreToken"), QStringLiteral("6c0e3c2a-token"));

    // A token an earlier run left in a readable file is hidden once the store is told of it.
    const auto earlier = folder / "earlier.conf";
    testsupport::writeFile(earlier, "[General]\nremoteDesktopRestoreToken=41d2-token\n");
    std::filesystem::permissions(earlier, perms(0640));
    UserDefaults reopened(earlier);
    // The token is already in the file, so marking the key narrows the mode at once, without any
    // write.
    reopened.keepPrivate("remoteDesktopRestoreToken");
    EXPECT_EQ(modeOf(earlier), 0600u);
}

// Run as root, a store that wrote to a stand-in for the file it cannot use would replace whatever
// stands there (once /dev/null) with a regular file. In a private mount namespace, with a bare
// /dev and a settings file that cannot be moved (a mount point), the store keeps this session's
// values and writes nothing anywhere.
TEST(UserDefaults, AnOversizedFileThatCannotBeSetAsideLeavesTheStoreReadOnlyForTheSession)
{
    // unshare and mount need root.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a private mount namespace needs root";
    }
    testsupport::TemporaryDirectory folder;
    const auto settings = folder / "parlino";
    const auto file = settings / "parlino.conf";
    const auto told = folder / "told.txt";
    const std::string huge = "[General]\nwhisperModel=base\nfiller=" + std::string(UserDefaults::largestFile, 'x') + "\n";
    std::filesystem::create_directories(settings);
    testsupport::writeFile(file, huge);

    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    // The namespace and mounts are set up in a child process, so the parent's process and the test
    // runner's state stay untouched.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(report[0]);
        std::string failures;
        const auto fail = [&](const std::string& what) { failures += what + "\n"; };
        // Marking / recursively private stops the child's mounts from reaching the host.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            failures = "skip: no private mount namespace here";
        } else if (::mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0
                   || ::mount(file.c_str(), file.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            fail("cannot set up the mounts");
        } else {
            // stdout is redirected to told.txt so the parent can check the warning afterwards.
            const int output = ::open(told.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(output, STDOUT_FILENO);
            {
                UserDefaults defaults(file);
                // The flush is needed because _exit below does not flush stdio buffers.
                std::fflush(stdout);
                if (defaults.stringValue("whisperModel", "small") != QStringLiteral("small")) {
                    fail("the oversized file was read");
                }
                defaults.keepPrivate("remoteDesktopRestoreToken");
                defaults.setString("whisperModel", "tiny");
                defaults.setString("remoteDesktopRestoreToken", "token");
                defaults.setBool("saveToRecordings", true);
                defaults.remove("saveToRecordings");
                if (defaults.stringValue("whisperModel") != QStringLiteral("tiny") || defaults.contains("saveToRecordings")) {
                    fail("this session's values are not kept");
                }
            }
            // The tmpfs /dev starts empty, so any entry in it was written by the store.
            for (const auto& entry : std::filesystem::directory_iterator("/dev")) {
                fail("written: " + entry.path().string());
            }
            // Only the original file may remain in the settings folder.
            for (const auto& entry : std::filesystem::directory_iterator(settings)) {
                if (entry.path() != file) {
                    fail("written: " + entry.path().string());
                }
            }
            if (std::filesystem::file_size(file) != huge.size()) {
                fail("the oversized file was changed");
            }
        }
        // _exit skips static destructors and the test framework's teardown in the child.
        [[maybe_unused]] const auto written = ::write(report[1], failures.data(), failures.size());
        ::_exit(0);
    }
    ::close(report[1]);
    std::string failures;
    char buffer[256];
    // Reads until end of file, which comes once the child exits and closes its write end; the
    // parent's copy is already closed.
    for (ssize_t count = 0; (count = ::read(report[0], buffer, sizeof buffer)) > 0;) {
        failures.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    if (failures.starts_with("skip: ")) {
        // substr(6) removes the "skip: " prefix.
        GTEST_SKIP() << failures.substr(6);
    }
    EXPECT_EQ(failures, "");
    // This warning differs from the set-aside case and says that changes are not kept.
    EXPECT_NE(testsupport::readFile(told).find("⚠️ Settings file " + file.string() + " is too large to hold settings ("
                  + std::to_string(huge.size()) + " bytes) and cannot be set aside: the defaults are used, and changes are not kept"),
        std::string::npos)
        << testsupport::readFile(told);
    EXPECT_EQ(std::filesystem::file_size(file), huge.size());
}
