// Black-box tests of the host actions: the exact commands that reach the stand-in tools, and the
// lines that the binary logs around them and the tasks it records, for success and each failure.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/actions_cli.hpp"

namespace hostprep::testing {
namespace {

// The commands of each option, for both tool sets.

struct ArgumentCase {
    // Becomes part of the test's name, so it must be unique within the suite and hold only
    // characters that GoogleTest accepts there.
    const char* Name;
    std::string Variant;
    std::string Option;
    // The complete list of calls in order, rpm probes included, so an extra or missing call fails
    // the case as well.
    Calls Expected;
};

// ActionsCli already brings GoogleTest's Test base, so only the parameter interface is added;
// TestWithParam would bring in a second Test.
class ActionArguments : public ActionsCli, public ::testing::WithParamInterface<ArgumentCase> {};

TEST_P(ActionArguments, ReachTheToolsExactly) {
    writeFile("hostprep.yaml", fullConfig(GetParam().Variant));
    // The uninstall cases need "c" and "d" present to have something to remove. "a", "b" and "f"
    // stay unmarked, so the install and override cases get past their probes.
    markInstalled({"c", "d"});
    Outcome outcome = run({GetParam().Option});
    EXPECT_EQ(outcome.ExitStatus, 0);
    // Stderr is attached because the log usually tells why a command was not reached.
    EXPECT_EQ(calls(), GetParam().Expected) << outcome.Stderr;
}

// "my repo" must arrive as a single argument, which shows that names with a space are not split on
// the way to the tool. The repositories to enable come before the one to disable.
const Calls kDnfRepo = {{"dnf", "-y", "config-manager", "--set-enabled", "base"},
                        {"dnf", "-y", "config-manager", "--set-enabled", "my repo"},
                        {"dnf", "-y", "config-manager", "--set-disabled", "old"}};
// Shared by the plain dnf case and by the variants that merely resemble "fcos" or are empty.
const Calls kDnfUpdate = {{"dnf", "-y", "-v", "update"}};

// Most options appear once for each tool set, with the variant alone changing the commands; units
// and images expect the same calls under both. The last cases pin down how the variant is matched:
// "FCOS", "fcos-next" and an empty variant all get dnf commands, so only the exact lower-case
// "fcos" selects the ostree tools.
INSTANTIATE_TEST_SUITE_P(
    Options, ActionArguments,
    ::testing::Values(
        ArgumentCase{"DnfRepo", "fedora", "--repo", kDnfRepo},
        ArgumentCase{"OstreeRepo",
                     "fcos",
                     "--repo",
                     {{"ostree", "remote", "add", "base"},
                      {"ostree", "remote", "add", "my repo"},
                      {"ostree", "remote", "delete", "--if-exists", "old"}}},
        ArgumentCase{"DnfUpdate", "fedora", "--update", kDnfUpdate},
        ArgumentCase{"OstreeUpdate", "fcos", "--update", {{"rpm-ostree", "update"}}},
        ArgumentCase{"DnfOverride", "fedora", "--override", {{"rpm", "-q", "f"}, {"dnf", "-y", "swap", "e", "f"}}},
        ArgumentCase{"OstreeOverride",
                     "fcos",
                     "--override",
                     {{"rpm", "-q", "f"}, {"rpm-ostree", "override", "remove", "e", "--install", "f"}}},
        ArgumentCase{"DnfInstall",
                     "fedora",
                     "--install",
                     {{"rpm", "-q", "a"}, {"rpm", "-q", "b"}, {"dnf", "-y", "-v", "install", "a", "b"}}},
        ArgumentCase{"OstreeInstall",
                     "fcos",
                     "--install",
                     {{"rpm", "-q", "a"}, {"rpm", "-q", "b"}, {"rpm-ostree", "install", "--idempotent", "a", "b"}}},
        ArgumentCase{"DnfUninstall",
                     "fedora",
                     "--uninstall",
                     {{"rpm", "-q", "c"}, {"rpm", "-q", "d"}, {"dnf", "-y", "-v", "remove", "c", "d"}}},
        ArgumentCase{"OstreeUninstall",
                     "fcos",
                     "--uninstall",
                     {{"rpm", "-q", "c"}, {"rpm", "-q", "d"}, {"rpm-ostree", "override", "remove", "c", "d"}}},
        ArgumentCase{"DnfUnits",
                     "fedora",
                     "--units",
                     {{"systemctl", "enable", "x.service"}, {"systemctl", "disable", "y.service"}}},
        ArgumentCase{"OstreeUnits",
                     "fcos",
                     "--units",
                     {{"systemctl", "enable", "x.service"}, {"systemctl", "disable", "y.service"}}},
        ArgumentCase{"DnfImages", "fedora", "--images", {{"docker", "pull", "registry.example/img:latest"}}},
        ArgumentCase{"OstreeImages", "fcos", "--images", {{"docker", "pull", "registry.example/img:latest"}}},
        ArgumentCase{"UpperCaseVariantRepo", "FCOS", "--repo", kDnfRepo},
        ArgumentCase{"LongerVariantUpdate", "fcos-next", "--update", kDnfUpdate},
        ArgumentCase{"EmptyVariantUpdate", "", "--update", kDnfUpdate}),
    [](const auto& testInfo) { return std::string(testInfo.param.Name); });

// The lines around each command, and what is recorded, for success and each kind of failure.

struct ToolTrouble {
    // None is the default, so an empty {} in a case means that every tool works.
    enum class Kind { None, Exit, Signal, Missing } How = Kind::None;
    std::string Tool;
    // Kept as text because it holds either a number such as "2" or a name such as "TERM"; it stays
    // empty when the tool is missing.
    std::string Value;  // the exit status or the signal's name
};

struct LogCase {
    const char* Name;
    std::string Option;
    ToolTrouble Trouble;
    // Compared as a whole with what taskLines returns, so each line needs its "TIME " prefix and
    // its final line break.
    std::string Lines;
    // Recorded is the text "true" or "false", as status() returns it, not a bool.
    std::string Group, Key, Recorded;  // one status key and the value it must hold afterwards
};

class ActionLogs : public ActionsCli, public ::testing::WithParamInterface<LogCase> {
protected:
    void cause(const ToolTrouble& trouble) const {
        switch (trouble.How) {
        case ToolTrouble::Kind::None:
            break;
        case ToolTrouble::Kind::Exit:
            // stoi throws on text that is not a number, so an Exit case must give its status in
            // digits.
            setToolExit(trouble.Tool, std::stoi(trouble.Value));
            break;
        case ToolTrouble::Kind::Signal:
            setToolSignal(trouble.Tool, trouble.Value);
            break;
        case ToolTrouble::Kind::Missing:
            // Unlike a failing tool, a removed one cannot be started at all, which leads to a
            // different message in the log.
            removeTool(trouble.Tool);
            break;
        }
    }
};

// Runs one option for each case and checks the four visible results together: exit status, task
// lines, closing line and recorded status.
TEST_P(ActionLogs, SayWhatHappenedAndRecordProgressOnly) {
    const LogCase& test = GetParam();
    writeWholeCycleConfig();
    // The trouble has to be in place before the run, since the binary starts the tools during it.
    cause(test.Trouble);
    Outcome outcome = run({test.Option});
    // A failed tool makes the run end with 1, after the same lines and records.
    EXPECT_EQ(outcome.ExitStatus, test.Trouble.How == ToolTrouble::Kind::None ? 0 : 1);
    EXPECT_EQ(taskLines(outcome.Stderr), test.Lines);
    // The closing line is looked for in the full stderr because the expected task lines do not
    // contain it. It must appear after failures too, so a failed tool does not cut the run short.
    EXPECT_NE(outcome.Stderr.find("TIME Done!\n"), std::string::npos) << outcome.Stderr;
    // Each case looks at one key only; where an option handles two lists, the other key is not
    // checked here.
    EXPECT_EQ(status(test.Group, test.Key), test.Recorded);
}

using Trouble = ToolTrouble::Kind;
// The raw string keeps the inner quotes without escapes, and $PATH is literal text in the message,
// not a value to fill in.
const std::string kDnfMissing = R"(exec: "dnf": executable file not found in $PATH)";
// Expected twice in one case, since enabling and disabling each try to start systemctl and each
// report the failure.
const std::string kSystemctlMissing = R"(exec: "systemctl": executable file not found in $PATH)";

// The failing cases show that entries are independent: when enabling 'base' fails, disabling 'old'
// is still attempted and logs its own error. The wording depends on the kind of trouble: "exit
// status 2" for a status, "signal: terminated" for TERM and "signal: killed" for KILL. Installing
// without dnf is the exception, as its line names the packages instead of the cause. Units and
// images log no line for success, so their successful cases hold only the announcements and the
// recorded status carries the proof.
INSTANTIATE_TEST_SUITE_P(
    Outcomes, ActionLogs,
    ::testing::Values(
        LogCase{"RepoSucceeds",
                "--repo",
                {},
                "TIME Repository 'base' is not enabled, enabling...\n"
                "TIME Repository 'base' enabled!\n"
                "TIME Repository 'old' is enabled, disabling...\n"
                "TIME Repository 'old' disabled!\n",
                "rpm_repositories",
                "remove",
                "true"},
        LogCase{"RepoFailsWithExitStatus",
                "--repo",
                {Trouble::Exit, "dnf", "1"},
                "TIME Repository 'base' is not enabled, enabling...\n"
                "TIME Error enabling repository 'base': exit status 1\n"
                "TIME Repository 'old' is enabled, disabling...\n"
                "TIME Error disabling repository 'old': exit status 1\n",
                "rpm_repositories",
                "add",
                "false"},
        LogCase{"UpdateSucceeds",
                "--update",
                {},
                "TIME Updating system...\nTIME System updated!\n",
                "rpm_packages",
                "update",
                "true"},
        LogCase{"UpdateKilledBySignal",
                "--update",
                {Trouble::Signal, "dnf", "TERM"},
                "TIME Updating system...\nTIME Error updating system: signal: terminated\n",
                "rpm_packages",
                "update",
                "false"},
        LogCase{"OverrideSucceeds",
                "--override",
                {},
                "TIME Overriding package 'e' with 'f'.\n"
                "TIME Package 'f' is not installed, installing...\n"
                "TIME Package 'f' installed!\n",
                "rpm_packages",
                "override",
                "true"},
        LogCase{"OverrideWithoutDnf",
                "--override",
                {Trouble::Missing, "dnf", ""},
                "TIME Overriding package 'e' with 'f'.\n"
                "TIME Package 'f' is not installed, installing...\n"
                "TIME Error installing package 'f': " +
                    kDnfMissing + "\n",
                "rpm_packages",
                "override",
                "false"},
        LogCase{"InstallSucceeds",
                "--install",
                {},
                "TIME Installing packages: 'a'.\nTIME All packages successfully installed.\n",
                "rpm_packages",
                "install",
                "true"},
        LogCase{"InstallWithoutDnfNamesThePackages",
                "--install",
                {Trouble::Missing, "dnf", ""},
                "TIME Installing packages: 'a'.\nTIME Error installing packages: a\n",
                "rpm_packages",
                "install",
                "false"},
        LogCase{"UninstallSucceeds",
                "--uninstall",
                {},
                "TIME Uninstalling packages: 'c'.\nTIME Packages successfully uninstalled: 'c'.\n",
                "rpm_packages",
                "uninstall",
                "true"},
        LogCase{"UninstallFailsWithExitStatus",
                "--uninstall",
                {Trouble::Exit, "dnf", "2"},
                "TIME Uninstalling packages: 'c'.\nTIME Error uninstalling packages: exit status 2\n",
                "rpm_packages",
                "uninstall",
                "false"},
        LogCase{"UnitsSucceed",
                "--units",
                {},
                "TIME Enabling systemd unit 'x.service'.\nTIME Disabling systemd unit 'y.service'.\n",
                "systemd_units",
                "disable",
                "true"},
        LogCase{"UnitsWithoutSystemctl",
                "--units",
                {Trouble::Missing, "systemctl", ""},
                "TIME Enabling systemd unit 'x.service'.\n"
                "TIME Error enabling systemd unit: " +
                    kSystemctlMissing +
                    "\n"
                    "TIME Disabling systemd unit 'y.service'.\n"
                    "TIME Error disabling systemd unit: " +
                    kSystemctlMissing + "\n",
                "systemd_units",
                "enable",
                "false"},
        LogCase{"ImagesSucceed", "--images", {}, "TIME Pulling Docker image 'img'.\n", "docker_images", "pull", "true"},
        LogCase{"ImagesKilledBySignal",
                "--images",
                {Trouble::Signal, "docker", "KILL"},
                "TIME Pulling Docker image 'img'.\nTIME Error pulling Docker image: signal: killed\n",
                "docker_images",
                "pull",
                "false"}),
    [](const auto& testInfo) { return std::string(testInfo.param.Name); });

}  // namespace
}  // namespace hostprep::testing
