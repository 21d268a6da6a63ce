#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "driver/task_sequence.hpp"
#include "support/task_sequence_fixture.hpp"

namespace hostprep::driver {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

using RebootDecisionTest = TaskSequenceTest;

TEST_F(RebootDecisionTest, FiresAfterRecordedPackageWorkUnlessAlreadyRebooted) {
    enum class Outcome {
        GoesOn,             // no reboot: the unit and image tasks and the report follow
        Reboots,            // the reboot is recorded, then the stand-in waits and reboots; nothing follows
        EndsWithoutReboot,  // the reboot cannot be recorded: the run ends without it
    };
    struct Case {
        const char* Name;
        std::uint64_t Minutes;
        Categories Selected;
        Keys RecordedBefore;
        // Names the actions that report progress. An action left out is still called but its flag
        // stays unset: in NoPackageFlag, RemoveRepositories runs, yet of the two repository flags
        // only RpmRepositoriesAdd is recorded.
        std::set<std::string> Progressing;
        Outcome Expected;
        Calls ExpectedCalls;
        Keys ExpectedRecorded;  // in the status file at the end, and when the wait begins
        bool StatusDirectoryMissing = false;
    };
    // The unit and image flags are absent because those tasks come after the reboot decision, and
    // a run that reboots ends there.
    const Keys everyPackageWork = {"RpmRepositoriesAdd",  "RpmRepositoriesRemove", "RpmPackagesUpdate",
                                   "RpmPackagesOverride", "RpmPackagesInstall",    "RpmPackagesUninstall",
                                   "SystemRebooted"};
    // A reboot needs a delay above zero, at least one of the four RpmPackages flags, and
    // SystemRebooted unset. DelayZero, NoPackageFlag and AlreadyRebooted each break one of these;
    // repository flags do not count as package work, so a delay of 5 with RpmRepositoriesAdd
    // recorded still goes on. The four FromEarlierRun cases select no package category, so the
    // flag recorded earlier is all that makes the reboot due.
    const std::vector<Case> cases = {
        {"DelayZero",
         0,
         {.Install = true, .Images = true},
         {},
         {"InstallPackages", "PullImages"},
         Outcome::GoesOn,
         {"InstallPackages", "PullImages"},
         {"RpmPackagesInstall", "DockerImagesPull"}},
        {"NoPackageFlag",
         5,
         {.Repo = true, .Images = true},
         {},
         {"AddRepositories", "PullImages"},
         Outcome::GoesOn,
         {"AddRepositories", "RemoveRepositories", "PullImages"},
         {"RpmRepositoriesAdd", "DockerImagesPull"}},
        {"PackageTaskWithoutProgress",
         5,
         {.Install = true, .Images = true},
         {},
         {"PullImages"},
         Outcome::GoesOn,
         {"InstallPackages", "PullImages"},
         {"DockerImagesPull"}},
        {"PackageWorkInThisRun",
         1,
         kEverything,
         {},
         everyAction(),
         Outcome::Reboots,
         {"AddRepositories", "RemoveRepositories", "UpdatePackages", "OverridePackages", "InstallPackages",
          "UninstallPackages"},
         everyPackageWork},
        {"InstallFromEarlierRunWithOnlyImages",
         5,
         {.Images = true},
         {"RpmPackagesInstall"},
         {"PullImages"},
         Outcome::Reboots,
         {},
         {"RpmPackagesInstall", "SystemRebooted"}},
        {"UpdateFromEarlierRun",
         5,
         {.Units = true},
         {"RpmPackagesUpdate"},
         {},
         Outcome::Reboots,
         {},
         {"RpmPackagesUpdate", "SystemRebooted"}},
        {"OverrideFromEarlierRun",
         5,
         {.Units = true},
         {"RpmPackagesOverride"},
         {},
         Outcome::Reboots,
         {},
         {"RpmPackagesOverride", "SystemRebooted"}},
        {"UninstallFromEarlierRun",
         5,
         {.Units = true},
         {"RpmPackagesUninstall"},
         {},
         Outcome::Reboots,
         {},
         {"RpmPackagesUninstall", "SystemRebooted"}},
        {"AlreadyRebooted",
         5,
         {.Update = true, .Images = true},
         {"RpmPackagesUpdate", "SystemRebooted"},
         {"UpdatePackages", "PullImages"},
         Outcome::GoesOn,
         {"PullImages"},
         {"RpmPackagesUpdate", "SystemRebooted", "DockerImagesPull"}},
        {"RecordingFails",
         5,
         {.Images = true},
         {"RpmPackagesInstall"},
         {"PullImages"},
         Outcome::EndsWithoutReboot,
         {},
         {},
         true},
    };
    // RecordingFails points statusPath_ elsewhere. This copy gives the other cases the fixture's
    // own path back, wherever they stand in the table.
    const std::string statusPath = statusPath_;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        fs::remove(statusPath);
        calls_.clear();
        reboots_.clear();
        // Emptied so that keys noted in an earlier case cannot satisfy the check of a later one
        // whose reboot never ran.
        keysAtReboot_.reset();
        progressing_ = test.Progressing;
        state::ConfigInit init;
        if (test.StatusDirectoryMissing) {
            // The parent directory does not exist, so writing the reboot flag fails.
            statusPath_ = (dir_ / "missing" / "hostprep-status.yaml").string();
            // With no file to hold the earlier flags, they are set directly in the record.
            // RpmPackagesInstall must be true here, or no reboot would be due and the run would
            // not reach the failing write of SystemRebooted.
            for (const std::string& key : test.RecordedBefore) {
                *state::statusFlag(init, key) = true;
            }
        } else {
            statusPath_ = statusPath;
            init = statusFileWith(test.RecordedBefore);
        }

        std::string log = runSequence(test.Selected, test.Minutes, init);

        // The order counts too, and an action called after the reboot would show up as an extra
        // element.
        EXPECT_THAT(calls_, ElementsAreArray(test.ExpectedCalls));
        switch (test.Expected) {
        case Outcome::GoesOn:
            EXPECT_THAT(reboots_, IsEmpty());
            EXPECT_EQ(recordedKeys(), test.ExpectedRecorded);
            EXPECT_THAT(log, HasSubstr("TIME Done!\n"));
            EXPECT_EQ(exitStatus_, 0);
            break;
        case Outcome::Reboots:
            // Exactly one reboot, with the delay passed on unchanged.
            EXPECT_THAT(reboots_, ElementsAreArray({test.Minutes}));
            EXPECT_EQ(recordedKeys(), test.ExpectedRecorded);
            // The package work and the reboot are on disk before the wait begins.
            EXPECT_EQ(keysAtReboot_, test.ExpectedRecorded);
            EXPECT_THAT(log, Not(HasSubstr("TIME Status:")));
            EXPECT_EQ(exitStatus_, 0);
            break;
        case Outcome::EndsWithoutReboot:
            EXPECT_THAT(reboots_, IsEmpty());
            EXPECT_THAT(log, StartsWith("TIME Error updating YAML file: "));
            // After the failed write the sequence tries to set the flag back to false and drops
            // that result, so a second failure must not add a line.
            EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
            EXPECT_EQ(exitStatus_, 1);
            break;
        }
    }
}

// How the reboot ended decides the reboot flag and the exit status. A reboot under way keeps the
// flag and ends the run as a started reboot does, although the reboot command itself failed (it
// was ended by the shutdown it started); only a failure before it makes the status 1.
TEST_F(RebootDecisionTest, EndOfTheRebootDecidesTheFlagAndTheExitStatus) {
    using actions::RebootOutcome;
    struct Case {
        const char* Name;
        RebootOutcome Outcome;
        bool ToolFailedBefore;
        bool RebootCommandFails;
        bool FlagAfter;
        int ExitStatus;
        const char* LastLine;  // the sequence's last line; "" when the stand-in reboot was the last to log
    };
    const std::string status = "status file: " + statusPath_ + "\n";
    // In StartedAfterAFailedTool the reboot starts all the same, and the status is 1 because the
    // sequence asks its runner at the end whether a tool failed. In CommandFailed and WaitCutShort
    // the flag is set to true before the reboot is tried and back to false afterwards, so that the
    // next run tries again.
    const Case cases[] = {
        {"Started", RebootOutcome::Started, false, false, true, 0, ""},
        {"StartedAfterAFailedTool", RebootOutcome::Started, true, false, true, 1, ""},
        {"UnderWay", RebootOutcome::UnderWay, false, true, true, 0,
         "TIME Reboot under way; the reboot flag stays true in "},
        {"UnderWayAfterAFailedTool", RebootOutcome::UnderWay, true, true, true, 1,
         "TIME Reboot under way; the reboot flag stays true in "},
        {"CommandFailed", RebootOutcome::CommandFailed, false, true, false, 1,
         "TIME Reboot did not take place; the reboot flag is false again in "},
        {"WaitCutShort", RebootOutcome::WaitCutShort, false, false, false, 1,
         "TIME Reboot did not take place; the reboot flag is false again in "},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        fs::remove(statusPath_);
        progressing_ = {"InstallPackages"};
        // InstallPackages stays in progressing_ even when its tool fails, so its flag is recorded
        // and the reboot is still due. Assigning in both cases keeps a failure from leaking into
        // the next round.
        failingTool_ = test.ToolFailedBefore ? std::set<std::string>{"InstallPackages"} : std::set<std::string>{};
        rebootOutcome_ = test.Outcome;
        rebootCommandFails_ = test.RebootCommandFails;
        state::ConfigInit init = statusFileWith({});

        // Install supplies the package work that makes the reboot due; Units is selected so that
        // there is a task that could follow it.
        std::string log = runSequence(Categories{.Install = true, .Units = true}, 1, init);

        EXPECT_EQ(exitStatus_, test.ExitStatus) << log;
        EXPECT_EQ(recordedKeys().contains("SystemRebooted"), test.FlagAfter);
        // The record in memory must agree with the file, since the sequence decides from the
        // record.
        EXPECT_EQ(init.System.Rebooted, test.FlagAfter);
        EXPECT_THAT(calls_, Not(::testing::Contains("EnableUnits"))) << "nothing follows a reboot";
        std::string last = "TIME stand-in: InstallPackages\n";
        // After a started reboot the sequence returns without logging, so the log still ends with
        // the line of InstallPackages.
        if (*test.LastLine != '\0') {
            last = std::string(test.LastLine) + status;
        }
        EXPECT_THAT(log, ::testing::EndsWith(last));
    }
}

}  // namespace
}  // namespace hostprep::driver
