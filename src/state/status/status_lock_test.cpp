/*
 * Exercises the status lock within a single process, on lock files in scratch directories. Two
 * calls of lockStatusFile play two runs, and statusLockHolder reads back the pid that the first
 * one left. The other cases cover how the lock file is named, contents that give no pid, places
 * where an empty lock is the right answer, and a symbolic link where the lock file belongs.
 */
#include "state/status/status_lock.hpp"

#include <climits>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/scratch_directory.hpp"

namespace hostprep::state {
namespace {

TEST(StatusLockPath, AddsTheSuffixAndKeepsTheNameWithinAnEntry) {
    // A name that already fills a directory entry: with NAME_MAX at 255, its first 250 characters
    // are kept and the 5 of ".lock" bring it back to 255.
    const std::string longest(NAME_MAX, 'n');
    const struct {
        std::string Status;
        std::string Lock;
    } cases[] = {
        {"/var/lib/hostprep/hostprep-status.yaml", "/var/lib/hostprep/hostprep-status.yaml.lock"},
        {"status", "status.lock"},
        {"/d/" + longest, "/d/" + longest.substr(0, NAME_MAX - 5) + ".lock"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(statusLockPath(c.Status), c.Lock);
    }
}

TEST(LockStatusFile, SecondHolderIsToldThePidOfTheFirstUntilItLetsGo) {
    testing::ScratchDirectory dir;
    const std::string status = dir.path("hostprep-status.yaml");
    {
        Result<StatusLock> first = lockStatusFile(status);
        ASSERT_TRUE(first.has_value()) << first.error().Message;
        EXPECT_TRUE(first->isHeld());
        EXPECT_EQ(dir.read("hostprep-status.yaml.lock"), std::to_string(::getpid()) + "\n");

        // flock conflicts between open file descriptions, even in one process.
        Result<StatusLock> second = lockStatusFile(status);
        // The attempt fails at once instead of waiting; a blocking flock would hang here, since
        // `first` lives in the same thread.
        ASSERT_FALSE(second.has_value());
        EXPECT_TRUE(isHeldByOtherRun(second.error())) << second.error().Message;
        EXPECT_EQ(second.error().Message,
                  "lock " + dir.path("hostprep-status.yaml.lock") + ": resource temporarily unavailable");
        EXPECT_EQ(statusLockHolder(status), ::getpid());
    }
    // `first` was destroyed at the end of the block, which released the lock. Its lock file is
    // still there, so this also shows that a leftover file does not block a new run.
    Result<StatusLock> again = lockStatusFile(status);
    ASSERT_TRUE(again.has_value()) << again.error().Message;
    EXPECT_TRUE(again->isHeld());
}

TEST(StatusLockHolder, IsZeroWhereTheLockFileNamesNoPid) {
    testing::ScratchDirectory dir;
    // Holds a valid pid on purpose: if the link were followed, the result would be 4242 instead of
    // 0.
    dir.write("target", "4242\n");
    std::filesystem::create_symlink(dir.path("target"), dir.path("linked.yaml.lock"));
    const struct {
        const char* Status;
        const char* LockFile;  // nullptr: no lock file
    } cases[] = {
        {"missing.yaml", nullptr}, {"empty.yaml", ""},       {"text.yaml", "pid\n"},
        {"negative.yaml", "-7\n"}, {"linked.yaml", nullptr},  // a link in the lock file's place is not followed
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Status);
        if (c.LockFile != nullptr) {
            dir.write(std::string(c.Status) + ".lock", c.LockFile);
        }
        // Zero is reached in different ways: opening fails for the missing file and the link, the
        // empty file yields no bytes, "pid" does not parse, and -7 parses but is not positive.
        EXPECT_EQ(statusLockHolder(dir.path(c.Status)), 0);
    }
}

TEST(LockStatusFile, HolderThatWroteNoPidIsReportedWithoutOne) {
    testing::ScratchDirectory dir;
    const std::string status = dir.path("s.yaml");
    Result<StatusLock> first = lockStatusFile(status);
    ASSERT_TRUE(first.has_value()) << first.error().Message;
    // Empties the lock file while `first` still holds it. The write must keep the same file,
    // because flock belongs to the file and not to its name: a new file there could be locked by
    // `second`.
    dir.write("s.yaml.lock", "");
    Result<StatusLock> second = lockStatusFile(status);
    ASSERT_FALSE(second.has_value());
    EXPECT_TRUE(isHeldByOtherRun(second.error()));
    EXPECT_EQ(statusLockHolder(status), 0);
}

TEST(LockStatusFile, NeedsNoLockWhereNoStatusFileCanBeWritten) {
    testing::ScratchDirectory dir;
    // Two different ways to an empty lock: /dev/null exists but is no regular file, and opening a
    // lock file in a missing directory fails with ENOENT.
    for (const std::string& status : {std::string("/dev/null"), dir.path("missing/s.yaml")}) {
        SCOPED_TRACE(status);
        Result<StatusLock> lock = lockStatusFile(status);
        // Going without a lock counts as success, so callers must ask isHeld() to tell the
        // difference.
        ASSERT_TRUE(lock.has_value()) << lock.error().Message;
        EXPECT_FALSE(lock->isHeld());
    }
    EXPECT_FALSE(std::filesystem::exists("/dev/null.lock"));
}

TEST(LockStatusFile, RefusesALinkInPlaceOfTheLockFile) {
    testing::ScratchDirectory dir;
    dir.write("target", "keep me\n");
    std::filesystem::create_symlink(dir.path("target"), dir.path("s.yaml.lock"));
    Result<StatusLock> lock = lockStatusFile(dir.path("s.yaml"));
    // The refused link gives ELOOP, which is not among the errors that mean an unwritable
    // directory, so it comes back as an error and not as an empty lock.
    ASSERT_FALSE(lock.has_value());
    EXPECT_FALSE(isHeldByOtherRun(lock.error()));
    EXPECT_EQ(lock.error().Message, "open " + dir.path("s.yaml.lock") + ": too many levels of symbolic links");
    // The pid was not written through the link.
    EXPECT_EQ(dir.read("target"), "keep me\n");
}

}  // namespace
}  // namespace hostprep::state
