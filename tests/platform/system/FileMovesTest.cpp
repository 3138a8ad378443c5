/*
 * Checks three file-moving helpers against files in a temporary folder. moveItemWithoutReplacing
 * returns an error code instead of overwriting. setAside renames a file under a suffix, adding a
 * number when that name is taken. moveToFreeName asks a callback for a name on each attempt and
 * stops after a set number of tries.
 */
#include "platform/system/FileMoves.hpp"

#include "support/TemporaryDirectory.hpp"

#include <gtest/gtest.h>

using testsupport::readFile;
using testsupport::writeFile;

TEST(FileMoves, MovesUnderAFreeNameAndNeverReplacesATakenOne)
{
    testsupport::TemporaryDirectory folder;
    writeFile(folder / "first.m4a", "first");
    writeFile(folder / "second.m4a", "second");

    // A successful move returns an empty error code, which is why EXPECT_FALSE is the success
    // check; the source name no longer exists afterwards.
    EXPECT_FALSE(platform::moveItemWithoutReplacing(folder / "first.m4a", folder / "named.m4a"));
    EXPECT_FALSE(std::filesystem::exists(folder / "first.m4a"));
    EXPECT_EQ(readFile(folder / "named.m4a"), "first");

    // named.m4a now exists, so the move reports file_exists and both files keep their contents.
    EXPECT_EQ(platform::moveItemWithoutReplacing(folder / "second.m4a", folder / "named.m4a"),
        std::make_error_code(std::errc::file_exists));
    EXPECT_EQ(readFile(folder / "named.m4a"), "first");
    EXPECT_EQ(readFile(folder / "second.m4a"), "second");

    // A missing source fails with no_such_file_or_directory and creates nothing at the target.
    EXPECT_EQ(platform::moveItemWithoutReplacing(folder / "missing.m4a", folder / "other.m4a"),
        std::make_error_code(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(std::filesystem::exists(folder / "other.m4a"));

    // Numbered names: the first free one is taken, taken ones are passed over and kept.
    writeFile(folder / "third.json", "third");
    writeFile(folder / "third.json.damaged", "earlier");
    std::error_code error;
    // Since third.json.damaged is taken, the name used is that suffix with -2 appended, and the
    // earlier file keeps its contents.
    EXPECT_EQ(platform::setAside(folder / "third.json", ".damaged", error), folder / "third.json.damaged-2");
    EXPECT_FALSE(error);
    EXPECT_EQ(readFile(folder / "third.json.damaged"), "earlier");
    EXPECT_EQ(readFile(folder / "third.json.damaged-2"), "third");

    // Every attempt maps to the same taken name, so all three tries fail and the result is nullopt
    // with file_exists.
    const auto taken = [&](int) { return folder / "named.m4a"; };
    EXPECT_EQ(platform::moveToFreeName(folder / "second.m4a", taken, 3, error), std::nullopt);
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_EQ(readFile(folder / "second.m4a"), "second");
    int tries = 0;
    const auto counted = [&](int attempt) {
        ++tries;
        return folder / ("moved-" + std::to_string(attempt) + ".m4a");
    };
    // tries counts how many names the callback was asked for, so it shows whether the search went
    // past the first failure.
    EXPECT_EQ(platform::moveToFreeName(folder / "missing.m4a", counted, 3, error), std::nullopt);
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_EQ(tries, 1) << "a failure other than a taken name ends the search";

    // No name to try is a caller's fault, not a taken name: it stops the program with the rule.
    EXPECT_DEATH(platform::moveToFreeName(folder / "second.m4a", taken, 0, error), "assertion failed: attempts > 0");
}
