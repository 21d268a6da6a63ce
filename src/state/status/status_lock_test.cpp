#include "state/status/status_lock.hpp"

#include <climits>
#include <filesystem>
#include <string>
#include <variant>

#include <gtest/gtest.h>
#include <unistd.h>

#include "support/scratch_directory.hpp"

namespace hostprep::state {
namespace {

TEST(StatusLockPath, AddsTheSuffixAndKeepsTheNameWithinAnEntry) {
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
        auto first = lockStatusFile(status);
        ASSERT_TRUE(std::holds_alternative<StatusLock>(first));
        EXPECT_TRUE(std::get<StatusLock>(first).isHeld());
        EXPECT_EQ(dir.read("hostprep-status.yaml.lock"), std::to_string(::getpid()) + "\n");

        // flock conflicts between open file descriptions, even in one process.
        auto second = lockStatusFile(status);
        ASSERT_TRUE(std::holds_alternative<HeldByOtherRun>(second));
        EXPECT_EQ(std::get<HeldByOtherRun>(second).HolderPid, ::getpid());
    }
    auto again = lockStatusFile(status);
    ASSERT_TRUE(std::holds_alternative<StatusLock>(again));
    EXPECT_TRUE(std::get<StatusLock>(again).isHeld());
}

TEST(LockStatusFile, HolderThatWroteNoPidIsReportedWithoutOne) {
    testing::ScratchDirectory dir;
    const std::string status = dir.path("s.yaml");
    auto first = lockStatusFile(status);
    ASSERT_TRUE(std::holds_alternative<StatusLock>(first));
    dir.write("s.yaml.lock", "");
    auto second = lockStatusFile(status);
    ASSERT_TRUE(std::holds_alternative<HeldByOtherRun>(second));
    EXPECT_EQ(std::get<HeldByOtherRun>(second).HolderPid, 0);
}

TEST(LockStatusFile, NeedsNoLockWhereNoStatusFileCanBeWritten) {
    testing::ScratchDirectory dir;
    for (const std::string& status : {std::string("/dev/null"), dir.path("missing/s.yaml")}) {
        SCOPED_TRACE(status);
        auto lock = lockStatusFile(status);
        ASSERT_TRUE(std::holds_alternative<StatusLock>(lock));
        EXPECT_FALSE(std::get<StatusLock>(lock).isHeld());
    }
    EXPECT_FALSE(std::filesystem::exists("/dev/null.lock"));
}

TEST(LockStatusFile, RefusesALinkInPlaceOfTheLockFile) {
    testing::ScratchDirectory dir;
    dir.write("target", "keep me\n");
    std::filesystem::create_symlink(dir.path("target"), dir.path("s.yaml.lock"));
    auto lock = lockStatusFile(dir.path("s.yaml"));
    ASSERT_TRUE(std::holds_alternative<Error>(lock));
    EXPECT_EQ(std::get<Error>(lock).Message, "open " + dir.path("s.yaml.lock") + ": too many levels of symbolic links");
    EXPECT_EQ(dir.read("target"), "keep me\n");
}

}  // namespace
}  // namespace hostprep::state
