#include "driver/task_sequence.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/task_sequence_fixture.hpp"

namespace hostprep::driver {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

TEST_F(TaskSequenceTest, RunsSelectedTasksWhoseFlagsAreFalseAndRecordsProgress) {
    struct Case {
        const char* Name;
        Categories Selected;
        // Keys already true when the run starts; their tasks must not be called again.
        Keys RecordedBefore;
        std::set<std::string> Progressing;
        Calls ExpectedCalls;
        Keys ExpectedRecorded;
    };
    // In RecordedTaskIsSkipped, `Repo` selects two tasks and RpmRepositoriesAdd is already
    // recorded. AddRepositories would report progress, yet only RemoveRepositories is called, and
    // the file ends with both keys: the old one is kept and the new one added.
    const std::vector<Case> cases = {
        {"EverythingMakesProgress", kEverything, {}, everyAction(), allActions(), everyTaskKey()},
        {"NoProgressRecordsNothing", kEverything, {}, {}, allActions(), {}},
        {"RecordedTaskIsSkipped",
         {.Repo = true},
         {"RpmRepositoriesAdd"},
         {"AddRepositories", "RemoveRepositories"},
         {"RemoveRepositories"},
         {"RpmRepositoriesAdd", "RpmRepositoriesRemove"}},
        {"UnselectedTasksAreSkipped",
         {.Install = true},
         {},
         everyAction(),
         {"InstallPackages"},
         {"RpmPackagesInstall"}},
        {"EveryTaskRecordedRunsNothing", kEverything, everyTaskKey(), everyAction(), {}, everyTaskKey()},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        // Comes before `statusFileWith`, so that keys recorded by the previous case cannot count
        // as this one's.
        fs::remove(statusPath_);
        calls_.clear();
        progressing_ = test.Progressing;
        state::ConfigInit init = statusFileWith(test.RecordedBefore);

        std::string log = runSequence(test.Selected, 0, init);

        // Compares order as well as content, so tasks called in the wrong order fail too.
        EXPECT_THAT(calls_, ElementsAreArray(test.ExpectedCalls));
        EXPECT_EQ(recordedKeys(), test.ExpectedRecorded);
        // The report is due even when every task was skipped.
        EXPECT_THAT(log, HasSubstr("TIME Status:\n"));
    }
}

// Every task is selected but one action per round makes progress, so a task tied to another task's
// key shows up at once.
TEST_F(TaskSequenceTest, RecordsOnlyTheKeyOfTheTaskThatMadeProgress) {
    for (const auto& [action, key] : kActionKeys) {
        SCOPED_TRACE(action);
        fs::remove(statusPath_);
        calls_.clear();
        progressing_ = {action};
        state::ConfigInit init = statusFileWith({});

        runSequence(kEverything, 0, init);

        EXPECT_EQ(recordedKeys(), Keys{key});
        // The run has to set the flag in `init` as well as in the file. The null check must stop
        // the test before the pointer is read.
        const bool* flag = state::statusFlag(init, key);
        ASSERT_NE(flag, nullptr);
        EXPECT_TRUE(*flag);
    }
}

TEST_F(TaskSequenceTest, RunInWhichAToolFailedEndsWithOneButGoesOnAndRecordsAsBefore) {
    struct Case {
        const char* Name;
        // With 0 no reboot is expected, even in the cases where package tasks make progress.
        std::uint64_t RebootMinutes;
        std::set<std::string> Progressing;
        std::set<std::string> FailingTool;
        std::set<std::string> ProbeSaysNo;
        int ExpectedStatus;
        Calls ExpectedToolCalls;  // what reached the runner, from the stand-ins
        Keys ExpectedRecorded;
        bool Reboots = false;
    };
    // FailedToolsInSeveralTasks mixes both kinds of answer: two failing `run` commands and one
    // probe that says no. The status is 1, all three commands reach the runner in task order, and
    // nothing is recorded because no action made progress.
    const std::vector<Case> cases = {
        {"NothingFailed", 0, everyAction(), {}, {}, 0, {}, everyTaskKey()},
        {"ProbeAnsweringNoIsNoFailure",
         0,
         everyAction(),
         {},
         {"InstallPackages", "UninstallPackages"},
         0,
         {"probe probe-of-InstallPackages", "probe probe-of-UninstallPackages"},
         everyTaskKey()},
        {"FailedToolInATaskThatMadeProgress",
         0,
         everyAction(),
         {"PullImages"},
         {},
         1,
         {"run tool-of-PullImages"},
         everyTaskKey()},
        {"FailedToolInATaskWithoutProgress",
         0,
         {"EnableUnits"},
         {"UpdatePackages"},
         {},
         1,
         {"run tool-of-UpdatePackages"},
         {"SystemdUnitsEnable"}},
        {"FailedToolsInSeveralTasks",
         0,
         {},
         {"AddRepositories", "DisableUnits"},
         {"InstallPackages"},
         1,
         {"run tool-of-AddRepositories", "probe probe-of-InstallPackages", "run tool-of-DisableUnits"},
         {}},
        {"FailedToolBeforeAStartedReboot",
         1,
         {"InstallPackages"},
         {"RemoveRepositories"},
         {},
         1,
         {"run tool-of-RemoveRepositories"},
         {"RpmPackagesInstall", "SystemRebooted"},
         true},
        {"StartedRebootWithoutFailure",
         1,
         {"InstallPackages"},
         {},
         {"InstallPackages"},
         0,
         {"probe probe-of-InstallPackages"},
         {"RpmPackagesInstall", "SystemRebooted"},
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        fs::remove(statusPath_);
        calls_.clear();
        reboots_.clear();
        // A new runner starts with no recorded calls; otherwise the commands of earlier cases
        // would be compared as well.
        runner_ = FailingRunner();
        progressing_ = test.Progressing;
        failingTool_ = test.FailingTool;
        probeSaysNo_ = test.ProbeSaysNo;
        state::ConfigInit init = statusFileWith({});

        std::string log = runSequence(kEverything, test.RebootMinutes, init);

        EXPECT_EQ(exitStatus_, test.ExpectedStatus) << log;
        EXPECT_THAT(runner_.calls(), ElementsAreArray(test.ExpectedToolCalls));
        EXPECT_EQ(recordedKeys(), test.ExpectedRecorded);
        // A started reboot takes the place of the status report. Without one, a failed tool must
        // not cut the run short: every action is still called and the log ends normally.
        if (test.Reboots) {
            EXPECT_EQ(reboots_.size(), 1U);
            EXPECT_THAT(log, Not(HasSubstr("TIME Status:")));
        } else {
            EXPECT_THAT(reboots_, IsEmpty());
            EXPECT_THAT(calls_, ElementsAreArray(allActions()));
            EXPECT_THAT(log, ::testing::EndsWith("TIME Done!\n"));
        }
    }
}

TEST_F(TaskSequenceTest, FailedStatusWriteEndsTheRun) {
    // The parent directory does not exist, so the first attempt to record a key fails.
    statusPath_ = (dir_ / "missing" / "hostprep-status.yaml").string();
    // The two later actions would make progress too, so a run that went on would show in `calls_`.
    progressing_ = {"AddRepositories", "RemoveRepositories", "PullImages"};
    state::ConfigInit init;

    std::string log = runSequence(kEverything, 0, init);

    EXPECT_THAT(calls_, ElementsAreArray(Calls{"AddRepositories"}));
    EXPECT_THAT(log, StartsWith("TIME stand-in: AddRepositories\nTIME Error updating YAML file: "));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
    // The failed write must not create the directory to help itself.
    EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(TaskSequenceTest, ConflictingOrUnsafeConfigurationStartsNothingAndWritesNothing) {
    struct Case {
        const char* Name;
        std::vector<std::string> Install;
        std::vector<std::string> Uninstall;
        std::string ExpectedLog;
    };
    const std::string conflictLine =
        "TIME Fatal: Package 'a' is scheduled in 'install' and 'uninstall'; this may cause conflicts.\n";
    const std::string conflictEnd =
        "TIME Duplication conflists found. To fix them, please resolve them and re-run the program.\n";
    const std::string unsafeLine =
        "TIME Fatal: Entry \"-a\" in 'rpm_packages: install' could be taken as an option by a host tool or cannot "
        "be passed as an argument.\n";
    const std::string unsafeEnd =
        "TIME Unsafe entries found. To fix them, please rename or remove them and re-run the program.\n";
    // ConflictComesFirst has both faults: "a" is in both lists and "-a" is in install. Only the
    // conflict lines are expected, so the run ends before unsafe entries are reported.
    const std::vector<Case> cases = {
        {"Conflict", {"a"}, {"a"}, conflictLine + conflictEnd},
        {"UnsafeEntry", {"-a"}, {}, unsafeLine + unsafeEnd},
        {"ConflictComesFirst", {"a", "-a"}, {"a"}, conflictLine + conflictEnd},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        config_.RpmPackages.Install = test.Install;
        config_.RpmPackages.Uninstall = test.Uninstall;
        progressing_ = everyAction();
        // A package flag from an earlier run, so that a reboot would be due too.
        state::ConfigInit init = statusFileWith({"RpmPackagesInstall"});
        // Taken after the file is prepared, to show later that the refused run left its content
        // unchanged.
        const std::string before = readStatusFile();

        std::string log = runSequence(kEverything, 5, init);

        // The whole log is compared, which also rules out a status report.
        EXPECT_EQ(log, test.ExpectedLog);
        EXPECT_THAT(calls_, IsEmpty());
        EXPECT_THAT(reboots_, IsEmpty());
        EXPECT_EQ(readStatusFile(), before);
    }
}

TEST_F(TaskSequenceTest, SaysUnitsAreAlreadyDisabledButNotThatTheyAreEnabled) {
    struct Case {
        const char* Name;
        Keys RecordedBefore;
        Calls ExpectedCalls;
        std::string ExpectedStart;
    };
    // Where only the enable flag is recorded, "TIME Status:" must directly follow the DisableUnits
    // line, which leaves no room for a message about enabled units.
    const std::vector<Case> cases = {
        {"DisableRecorded",
         {"SystemdUnitsDisable"},
         {"EnableUnits"},
         "TIME stand-in: EnableUnits\nTIME Systemd units already disabled relatively status file: " + statusPath_ +
             "\nTIME Status:\n"},
        {"EnableRecorded", {"SystemdUnitsEnable"}, {"DisableUnits"}, "TIME stand-in: DisableUnits\nTIME Status:\n"},
        {"BothRecorded",
         {"SystemdUnitsEnable", "SystemdUnitsDisable"},
         {},
         "TIME Systemd units already disabled relatively status file: " + statusPath_ + "\nTIME Status:\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        fs::remove(statusPath_);
        calls_.clear();
        state::ConfigInit init = statusFileWith(test.RecordedBefore);

        std::string log = runSequence({.Units = true}, 0, init);

        EXPECT_THAT(calls_, ElementsAreArray(test.ExpectedCalls));
        EXPECT_THAT(log, StartsWith(test.ExpectedStart));
    }
}

TEST_F(TaskSequenceTest, UnitsOffSaysNothingAboutDisabledUnits) {
    // The disable flag is recorded but units are not selected, so the message depends on the
    // selection as well as on the flag.
    state::ConfigInit init = statusFileWith({"SystemdUnitsDisable"});
    std::string log = runSequence({.Images = true}, 0, init);
    EXPECT_THAT(log, Not(HasSubstr("already disabled")));
}

TEST_F(TaskSequenceTest, ReportListsEveryFlagInItsOwnOrder) {
    state::ConfigInit init;
    init.System.DeployedAt = "2024-05-01T10:00:00+02:00";
    // The expected report has no line for this flag, and the exact comparison would catch one.
    init.System.Rebooted = true;
    init.RpmRepositories.Add = true;
    init.RpmPackages.Update = true;
    init.RpmPackages.Install = true;
    init.SystemdUnits.Disable = true;
    init.DockerImages.Pull = true;

    // Nothing is selected, so no task can change the flags and the report shows them as set above.
    std::string log = runSequence({}, 0, init);

    EXPECT_EQ(log,
              "TIME Status:\n"
              "TIME - Deployed at: 2024-05-01T10:00:00+02:00\n"
              "TIME - Repositories added: true\n"
              "TIME - Repositories removed: false\n"
              "TIME - Packages updated: true\n"
              "TIME - Packages installed: true\n"
              "TIME - Packages uninstalled: false\n"
              "TIME - Packages overridden: false\n"
              "TIME - Systemd units enabled: false\n"
              "TIME - Systemd units disabled: true\n"
              "TIME - Docker images pulled: true\n"
              "TIME Done!\n");
}

TEST_F(TaskSequenceTest, ReportShowsFlagsRecordedInThisRun) {
    progressing_ = {"RemoveRepositories"};
    state::ConfigInit init = statusFileWith({});

    std::string log = runSequence({.Repo = true}, 0, init);

    // AddRepositories also ran but made no progress, so its flag stays false; the other turns true
    // because the report uses the flags as they stand after the tasks.
    EXPECT_THAT(log, HasSubstr("TIME - Repositories added: false\nTIME - Repositories removed: true\n"));
}

}  // namespace
}  // namespace hostprep::driver
