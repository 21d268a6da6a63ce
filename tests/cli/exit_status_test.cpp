// The exit status of the binary: 1 for every way a run can end on an error, 0 for a run that
// reaches its report or starts the reboot (a failed tool included), for usage and help, and 2 for
// a bad command line. Each row also names the line that shows which way the run went.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "actions/reboot.hpp"
#include "cli/cli_fixture.hpp"
#include "driver/task_sequence.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kConfig = "variant: fedora\nrpm_repositories:\n  add: [base]\nrpm_packages:\n  uninstall: [c]\n";
const std::string kStatusWithInstall = "rpm_packages:\n  install: true\n";

class ExitStatusCli : public CliTest {
public:
    // Turns the status file into a directory, so that the next status write fails.
    void makeStatusFileUnwritable() const {
        fs::remove(work_ / "hostprep-status.yaml");
        fs::create_directories(work_ / "hostprep-status.yaml" / "in-the-way");
    }
};

struct ExitCase {
    const char* Name;
    std::vector<std::pair<std::string, std::string>> Files;  // written into the work directory
    std::vector<std::string> Args;
    int Expected;
    std::string Line;  // a part of the log that shows how the run ended
    // A tool that waits at its gate, and what the test does meanwhile.
    std::string GatedTool = {};
    void (ExitStatusCli::*WhileToolWaits)() const = nullptr;
};

TEST_F(ExitStatusCli, TellsHowTheRunEnded) {
    const ExitCase cases[] = {
        {"ConfigurationMissing", {}, {"--repo"}, 1, "TIME Error reading config: open "},
        {"ConfigurationMalformed", {{"hostprep.yaml", "variant: [fedora\n"}}, {"--repo"}, 1,
         "TIME Error reading config: "},
        {"StatusFileUnreadable", {{"hostprep.yaml", kConfig}}, {"--repo", "--status", "."}, 1,
         "TIME Error reading status file: read "},
        {"StatusFileMalformed", {{"hostprep.yaml", kConfig}, {"hostprep-status.yaml", "system: [\n"}}, {"--repo"}, 1,
         "TIME Error reading status file: "},
        {"StatusFileCannotBeCreated", {{"hostprep.yaml", kConfig}}, {"--repo", "--status", "missing/status.yaml"}, 1,
         "TIME Error reading status file: error creating YAML file: "},
        {"Conflicts", {{"hostprep.yaml", "rpm_packages:\n  install: [a]\n  uninstall: [a]\n"}}, {"--all"}, 1,
         "TIME Duplication conflists found."},
        {"UnsafeEntries", {{"hostprep.yaml", "rpm_packages:\n  install: [-a]\n"}}, {"--all"}, 1,
         "TIME Unsafe entries found."},
        {"StatusWriteFails", {{"hostprep.yaml", kConfig}}, {"--repo"}, 1, "TIME Error updating YAML file: ", "dnf",
         &ExitStatusCli::makeStatusFileUnwritable},
        {"RebootCannotBeRecorded", {{"hostprep.yaml", kConfig}, {"hostprep-status.yaml", kStatusWithInstall}},
         {"--uninstall", "--reboot", "1"}, 1, "TIME Error updating YAML file: ", "rpm",
         &ExitStatusCli::makeStatusFileUnwritable},
        {"ReachesTheReport", {{"hostprep.yaml", kConfig}}, {"--repo"}, 0, "TIME Done!\n"},
        {"NoCategory", {}, {"--verbose"}, 0, "TIME No action specified.\n"},
        {"Help", {}, {"--help"}, 0, "Usage of hostprep:\n"},
        {"BadCommandLine", {}, {"--frobnicate"}, 2, "flag provided but not defined: -frobnicate\n"},
    };
    for (const ExitCase& test : cases) {
        SCOPED_TRACE(test.Name);
        fs::remove_all(work_);
        fs::create_directory(work_);
        for (const auto& [name, content] : test.Files) {
            writeFile(name, content);
        }
        if (test.WhileToolWaits != nullptr) {
            addGate(test.GatedTool);
        }
        Started started = start(test.Args);
        if (test.WhileToolWaits != nullptr) {
            int gate = awaitToolAtGate(test.GatedTool);
            (this->*test.WhileToolWaits)();
            openGate(gate);
        }
        Outcome outcome = finish(started);
        EXPECT_EQ(outcome.ExitStatus, test.Expected) << outcome.Stderr;
        EXPECT_THAT(outcome.Stderr, HasSubstr(test.Line));
        if (test.Expected == 1) {
            EXPECT_THAT(outcome.Stderr, Not(HasSubstr("Done!")));
            EXPECT_THAT(outcome.Stderr, Not(HasSubstr("Waiting")));
        }
    }
}

TEST_F(ExitStatusCli, FailedToolInARunThatGoesOnIsStillZero) {
    writeFile("hostprep.yaml", kConfig);
    setToolExit("dnf", 1);
    Outcome outcome = run({"--repo"});
    EXPECT_EQ(outcome.ExitStatus, 0);
    EXPECT_THAT(outcome.Stderr, HasSubstr("TIME Error enabling repository 'base': exit status 1\n"));
    EXPECT_THAT(outcome.Stderr, HasSubstr("TIME - Repositories added: false\n"));
    EXPECT_THAT(outcome.Stderr, HasSubstr("TIME Done!\n"));
}

// The reboot waits at least a minute, so these run in-process with a wait that only returns; the
// reboot command is the stand-in systemctl, run for real.
class RebootExitStatus : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        putStandInsOnPath();
        writeFile("hostprep.yaml", kConfig);
        writeFile("hostprep-status.yaml", kStatusWithInstall);
        actions_ = driver::hostActions();
        actions_.Reboot = [](std::uint64_t minutes, actions::CommandRunner& runner) {
            return actions::rebootSystem(minutes, runner, [](std::chrono::minutes) { return true; });
        };
    }

    std::string runReboot(int& status) {
        return maskTimestamps(runHostprepInProcess({"--units", "--reboot", "1", "--config",
                                                    (work_ / "hostprep.yaml").string(), "--status",
                                                    (work_ / "hostprep-status.yaml").string()},
                                                   actions_, status));
    }

    driver::Actions actions_;
};

TEST_F(RebootExitStatus, StartedRebootIsZero) {
    int status = -1;
    std::string log = runReboot(status);
    EXPECT_EQ(status, 0) << log;
    EXPECT_THAT(readFile("hostprep-status.yaml"), HasSubstr("rebooted: true"));
    EXPECT_THAT(log, HasSubstr("TIME Waiting 1 minutes before rebooting.\n"));
    EXPECT_EQ(calls(), (std::vector<std::vector<std::string>>{{"systemctl", "reboot"}}));
}

TEST_F(RebootExitStatus, FailedRebootCommandIsOne) {
    setToolExit("systemctl", 1);
    int status = -1;
    std::string log = runReboot(status);
    EXPECT_EQ(status, 1) << log;
    EXPECT_THAT(log, ::testing::EndsWith("TIME Error rebooting the system: exit status 1\n"
                                         "TIME Reboot did not take place; the reboot flag is false again in status file: " +
                                         (work_ / "hostprep-status.yaml").string() + "\n"));
    // The host never booted into its new packages: the next run must reboot, not go on.
    EXPECT_THAT(readFile("hostprep-status.yaml"), HasSubstr("rebooted: false"));
    EXPECT_THAT(readFile("hostprep-status.yaml"), HasSubstr("install: true"));
}

}  // namespace
}  // namespace hostprep::testing
