// The exit status of the binary: 1 for every way a run can end on an error and for a run in which
// a host tool failed although it went on, 0 for a run that reaches its report or starts the
// reboot with every tool succeeding, for usage and help, and 2 for a bad command line. Each row
// also names the line that shows which way the run went.

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_fixture.hpp"
#include "driver/task_sequence.hpp"
#include "support/host_actions.hpp"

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
        {"ConfigurationMalformed",
         {{"hostprep.yaml", "variant: [fedora\n"}},
         {"--repo"},
         1,
         "TIME Error reading config: "},
        {"StatusFileUnreadable",
         {{"hostprep.yaml", kConfig}},
         {"--repo", "--status", "."},
         1,
         "TIME Error reading status file: read "},
        {"StatusFileMalformed",
         {{"hostprep.yaml", kConfig}, {"hostprep-status.yaml", "system: [\n"}},
         {"--repo"},
         1,
         "TIME Error reading status file: "},
        {"StatusFileCannotBeCreated",
         {{"hostprep.yaml", kConfig}},
         {"--repo", "--status", "missing/status.yaml"},
         1,
         "TIME Error reading status file: error creating YAML file: "},
        {"Conflicts",
         {{"hostprep.yaml", "rpm_packages:\n  install: [a]\n  uninstall: [a]\n"}},
         {"--all"},
         1,
         "TIME Duplication conflists found."},
        {"UnsafeEntries",
         {{"hostprep.yaml", "rpm_packages:\n  install: [-a]\n"}},
         {"--all"},
         1,
         "TIME Unsafe entries found."},
        {"StatusWriteFails",
         {{"hostprep.yaml", kConfig}},
         {"--repo"},
         1,
         "TIME Error updating YAML file: ",
         "dnf",
         &ExitStatusCli::makeStatusFileUnwritable},
        {"RebootCannotBeRecorded",
         {{"hostprep.yaml", kConfig}, {"hostprep-status.yaml", kStatusWithInstall}},
         {"--uninstall", "--reboot", "1"},
         1,
         "TIME Error updating YAML file: ",
         "rpm",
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

// What goes wrong with one stand-in tool in a case below.
struct Trouble {
    std::string Tool;
    int ExitStatus = 0;                  // of every call, when not 0
    std::string Signal;                  // that ends every call, when not empty
    bool Missing = false;                // not on PATH at all
    std::vector<std::string> FailOn;     // calls with one of these arguments exit with 1
    std::vector<std::string> Installed;  // what rpm -q finds
};

Trouble exitsWith(std::string tool, int status) {
    Trouble trouble;
    trouble.Tool = std::move(tool);
    trouble.ExitStatus = status;
    return trouble;
}
Trouble killedBy(std::string tool, std::string signal) {
    Trouble trouble;
    trouble.Tool = std::move(tool);
    trouble.Signal = std::move(signal);
    return trouble;
}
Trouble missing(std::string tool) {
    Trouble trouble;
    trouble.Tool = std::move(tool);
    trouble.Missing = true;
    return trouble;
}
Trouble failsOn(std::string tool, std::vector<std::string> arguments) {
    Trouble trouble;
    trouble.Tool = std::move(tool);
    trouble.FailOn = std::move(arguments);
    return trouble;
}
Trouble withInstalled(Trouble trouble, std::vector<std::string> packages) {
    trouble.Installed = std::move(packages);
    return trouble;
}

// A run in which a host tool failed goes on and records as it always did, and ends with 1; a probe
// that answers "not installed" is no failure.
struct ToolCase {
    const char* Name;
    std::vector<std::string> Args;
    Trouble Cause;
    int Expected;
    std::string Line;
    std::string ReportLine;  // the status report's line for the task
};

class ToolExitStatus : public ExitStatusCli, public ::testing::WithParamInterface<ToolCase> {
protected:
    void cause(const Trouble& trouble) const {
        if (trouble.ExitStatus != 0) {
            setToolExit(trouble.Tool, trouble.ExitStatus);
        }
        if (!trouble.Signal.empty()) {
            setToolSignal(trouble.Tool, trouble.Signal);
        }
        if (trouble.Missing) {
            removeTool(trouble.Tool);
        }
        if (!trouble.FailOn.empty()) {
            failToolOn(trouble.Tool, trouble.FailOn);
        }
        markInstalled(trouble.Installed);
    }
};

TEST_P(ToolExitStatus, IsOneAfterAFailedToolEvenWhenTheRunGoesOn) {
    const ToolCase& test = GetParam();
    writeFile("hostprep.yaml",
              "variant: fedora\n"
              "rpm_repositories:\n  add: [bad, good]\n"
              "rpm_packages:\n  uninstall: [c]\n"
              "systemd_units:\n  enable: [x.service]\n"
              "docker_images:\n  pull: [img]\n");
    cause(test.Cause);

    Outcome outcome = run(test.Args);

    EXPECT_EQ(outcome.ExitStatus, test.Expected) << outcome.Stderr;
    EXPECT_THAT(outcome.Stderr, HasSubstr(test.Line));
    EXPECT_THAT(outcome.Stderr, HasSubstr(test.ReportLine));
    EXPECT_THAT(outcome.Stderr, ::testing::EndsWith("TIME Done!\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Tools, ToolExitStatus,
    ::testing::Values(ToolCase{"EveryToolSucceeds",
                               {"--repo", "--units", "--images"},
                               {},
                               0,
                               "TIME Repository 'bad' enabled!\n",
                               "TIME - Docker images pulled: true\n"},
                      ToolCase{"ToolExitsNonZero",
                               {"--repo"},
                               exitsWith("dnf", 1),
                               1,
                               "TIME Error enabling repository 'good': exit status 1\n",
                               "TIME - Repositories added: false\n"},
                      ToolCase{"ToolKilledBySignal",
                               {"--units"},
                               killedBy("systemctl", "KILL"),
                               1,
                               "TIME Error enabling systemd unit: signal: killed\n",
                               "TIME - Systemd units enabled: false\n"},
                      ToolCase{
                          "ToolMissing",
                          {"--images"},
                          missing("docker"),
                          1,
                          "TIME Error pulling Docker image: exec: \"docker\": executable file not found in $PATH\n",
                          "TIME - Docker images pulled: false\n"},
                      ToolCase{"OneEntryFailsAndTheTaskIsRecorded",
                               {"--repo"},
                               failsOn("dnf", {"bad"}),
                               1,
                               "TIME Error enabling repository 'bad': exit status 1\n",
                               "TIME - Repositories added: true\n"},
                      ToolCase{"ProbeSaysNotInstalled",
                               {"--uninstall"},
                               {},
                               0,
                               "TIME Package 'c' is not installed, skipping.\n",
                               "TIME - Packages uninstalled: false\n"},
                      ToolCase{"RpmMissingAnswersNotInstalled",
                               {"--uninstall"},
                               missing("rpm"),
                               0,
                               "TIME Package 'c' is not installed, skipping.\n",
                               "TIME - Packages uninstalled: false\n"},
                      ToolCase{"ProbeSaysInstalledAndTheRemovalFails",
                               {"--uninstall"},
                               withInstalled(exitsWith("dnf", 2), {"c"}),
                               1,
                               "TIME Error uninstalling packages: exit status 2\n",
                               "TIME - Packages uninstalled: false\n"}),
    [](const auto& testInfo) { return std::string(testInfo.param.Name); });

// The reboot waits at least a minute, so these run in-process with a wait that only returns; the
// reboot command is the stand-in systemctl, run for real.
class RebootExitStatus : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        putStandInsOnPath();
        writeFile("hostprep.yaml", kConfig);
        writeFile("hostprep-status.yaml", kStatusWithInstall);
        actions_ = hostActionsWithRebootWait();
    }

    // Runs `category` with --reboot 1; the status file records an install from an earlier run.
    std::string runReboot(int& status, const std::string& category = "--units") {
        return maskTimestamps(
            runHostprepInProcess({category, "--reboot", "1", "--config", (work_ / "hostprep.yaml").string(), "--status",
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
    EXPECT_EQ(calls(), (Calls{{"systemctl", "reboot"}}));
}

TEST_F(RebootExitStatus, StartedRebootAfterAFailedToolIsOne) {
    setToolExit("dnf", 1);
    int status = -1;
    std::string log = runReboot(status, "--repo");
    EXPECT_EQ(status, 1) << log;
    EXPECT_THAT(log, ::testing::EndsWith("TIME Error enabling repository 'base': exit status 1\n"
                                         "TIME Waiting 1 minutes before rebooting.\n"));
    EXPECT_THAT(readFile("hostprep-status.yaml"), HasSubstr("rebooted: true"));
    EXPECT_EQ(calls(), (Calls{{"dnf", "-y", "config-manager", "--set-enabled", "base"}, {"systemctl", "reboot"}}));
}

TEST_F(RebootExitStatus, FailedRebootCommandIsOne) {
    setToolExit("systemctl", 1);
    int status = -1;
    std::string log = runReboot(status);
    EXPECT_EQ(status, 1) << log;
    EXPECT_THAT(log,
                ::testing::EndsWith("TIME Error rebooting the system: exit status 1\n"
                                    "TIME Reboot did not take place; the reboot flag is false again in status file: " +
                                    (work_ / "hostprep-status.yaml").string() + "\n"));
    // The host never booted into its new packages: the next run must reboot, not go on.
    EXPECT_THAT(readFile("hostprep-status.yaml"), HasSubstr("rebooted: false"));
    EXPECT_THAT(readFile("hostprep-status.yaml"), HasSubstr("install: true"));
}

}  // namespace
}  // namespace hostprep::testing
