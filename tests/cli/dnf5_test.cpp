// A host whose dnf is dnf 5 (Fedora 41 and later): the dnf 5 stand-in refuses dnf 4's command
// line as dnf 5 does; hostprep finds which dnf the host has without calling it and speaks to it in
// its own terms, with the same log lines and records as on a dnf 4 host.

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "actions/command_runner.hpp"
#include "support/actions_cli.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;

// The stand-in itself, run through the real runner with its output captured, on a host with the
// repositories base and old, the packages c and e installed and a, b and f to be had: each case
// is what the real dnf 5 (5.4) answered to the same command line.

enum class Knob {
    None,
    NoUpdateAlias,  // an admin removed the alias that makes update upgrade
    Unreadable,     // an enabled repository cannot be read
};

struct StandInCase {
    const char* Name;
    std::vector<std::string> Args;
    Knob Host;
    std::string Result;     // "success" or the runner's error text
    std::string Output;     // what the call wrote to its standard output and standard error
    std::string Installed;  // the installed packages afterwards
};

class Dnf5StandIn : public CliTest, public ::testing::WithParamInterface<StandInCase> {};

TEST_P(Dnf5StandIn, AnswersAsDnf5) {
    const StandInCase& test = GetParam();
    useDnf5();
    declareRepositories({"base", "old"});
    offerPackages({"a", "b", "f"});
    markInstalled({"c", "e"});
    if (test.Host == Knob::NoUpdateAlias) {
        writeFile("../tools/dnf5.no-update-alias", "");
    } else if (test.Host == Knob::Unreadable) {
        writeFile("../tools/dnf5.unreadable", "broken\n");
    }
    putStandInsOnPath();
    actions::ProcessRunner runner(true);
    ::testing::internal::CaptureStderr();
    Result<void> result = runner.run(actions::Command("dnf", test.Args));
    std::string output = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(result ? "success" : result.error().Message, test.Result);
    EXPECT_EQ(output, test.Output);
    EXPECT_EQ(readFile("../tools/installed"), test.Installed);
}

const std::string kAccepted = "dnf: standard output\ndnf: standard error\n";
const std::string kAsBefore = "c\ne\n";

std::string unknown(const std::string& argument, const std::string& command) {
    return "Unknown argument \"" + argument + "\" for command \"" + command +
           "\". Add \"--help\" for more information about the arguments.\n";
}

std::string unresolved(const std::string& name) {
    return "Failed to resolve the transaction:\nNo match for argument: " + name + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    CommandLines, Dnf5StandIn,
    ::testing::Values(
        // dnf 4's vectors.
        StandInCase{
            "Dnf4Install", {"-y", "-v", "install", "a"}, Knob::None, "exit status 2", unknown("-v", "dnf5"), kAsBefore},
        StandInCase{
            "Dnf4Remove", {"-y", "-v", "remove", "c"}, Knob::None, "exit status 2", unknown("-v", "dnf5"), kAsBefore},
        StandInCase{
            "Dnf4Update", {"-y", "-v", "update"}, Knob::None, "exit status 2", unknown("-v", "dnf5"), kAsBefore},
        StandInCase{"Dnf4Enable",
                    {"-y", "config-manager", "--set-enabled", "base"},
                    Knob::None,
                    "exit status 2",
                    unknown("--set-enabled", "config-manager"),
                    kAsBefore},
        StandInCase{"Dnf4Disable",
                    {"-y", "config-manager", "--set-disabled", "old"},
                    Knob::None,
                    "exit status 2",
                    unknown("--set-disabled", "config-manager"),
                    kAsBefore},
        StandInCase{"UpdateWithoutAlias",
                    {"-y", "update"},
                    Knob::NoUpdateAlias,
                    "exit status 2",
                    unknown("update", "dnf5") +
                        "It could be a command provided by a plugin, try: dnf5 install 'dnf5-command(update)'\n",
                    kAsBefore},
        StandInCase{"VerboseAfterCommand",
                    {"-y", "install", "-v", "a"},
                    Knob::None,
                    "exit status 2",
                    unknown("-v", "install"),
                    kAsBefore},
        StandInCase{"SetoptWithoutItsFolder",
                    {"-y", "config-manager", "setopt", "base.enabled=1"},
                    Knob::None,
                    "exit status 1",
                    "Directory \"/etc/dnf/repos.override.d\" does not exist. Add \"--create-missing-dir\" to create "
                    "missing directories.\n",
                    kAsBefore},
        // What dnf 5 refuses of hostprep's own vectors.
        StandInCase{"SetoptOfAMissingRepository",
                    {"-y", "config-manager", "setopt", "my repo.enabled=1", "--create-missing-dir"},
                    Knob::None,
                    "exit status 1",
                    "No matching repository to modify: my repo\n",
                    kAsBefore},
        StandInCase{"InstallWithAnUnknownName",
                    {"-y", "install", "a", "zz"},
                    Knob::None,
                    "exit status 1",
                    unresolved("zz"),
                    kAsBefore},
        StandInCase{
            "SwapToAnUnknownName", {"-y", "swap", "e", "zz"}, Knob::None, "exit status 1", unresolved("zz"), kAsBefore},
        StandInCase{"UpgradeWithAnUnreadableRepository",
                    {"-y", "upgrade"},
                    Knob::Unreadable,
                    "exit status 1",
                    "Failed to download metadata for repository \"broken\": Usable URL not found\n",
                    kAsBefore},
        StandInCase{"InstallWithAnUnreadableRepository",
                    {"-y", "install", "a"},
                    Knob::Unreadable,
                    "exit status 1",
                    "Failed to download metadata for repository \"broken\": Usable URL not found\n",
                    kAsBefore},
        // What dnf 5 accepts.
        StandInCase{"UpdateThroughAlias", {"-y", "update"}, Knob::None, "success", kAccepted, kAsBefore},
        StandInCase{"Upgrade", {"-y", "upgrade"}, Knob::None, "success", kAccepted, kAsBefore},
        StandInCase{"Install", {"-y", "install", "a", "b"}, Knob::None, "success", kAccepted, "c\ne\na\nb\n"},
        StandInCase{"YesAfterTheCommand", {"install", "a", "-y"}, Knob::None, "success", kAccepted, "c\ne\na\n"},
        StandInCase{"Remove", {"-y", "remove", "c"}, Knob::None, "success", kAccepted, "e\n"},
        StandInCase{"RemoveOfAnAbsentName",
                    {"-y", "remove", "zz"},
                    Knob::None,
                    "success",
                    "No packages to remove for argument: zz\nNothing to do.\n",
                    kAsBefore},
        StandInCase{
            "RemoveWithAnUnreadableRepository", {"-y", "remove", "c"}, Knob::Unreadable, "success", kAccepted, "e\n"},
        StandInCase{"Swap", {"-y", "swap", "e", "f"}, Knob::None, "success", kAccepted, "c\nf\n"},
        StandInCase{"SwapFromAnAbsentName",
                    {"-y", "swap", "zz", "f"},
                    Knob::None,
                    "success",
                    "No packages to remove for argument: zz\n" + kAccepted,
                    "c\ne\nf\n"},
        StandInCase{"Setopt",
                    {"-y", "config-manager", "setopt", "base.enabled=1", "--create-missing-dir"},
                    Knob::None,
                    "success",
                    kAccepted,
                    kAsBefore}),
    [](const auto& testInfo) { return std::string(testInfo.param.Name); });

const std::string kOverrideHeader =
    "# Generated by libdnf5.\n# Do not modify this file manually, use dnf5 config-manager instead.\n";

TEST_F(CliTest, Dnf5SetoptWritesTheOverrideFileOnlyIntoAnExistingFolder) {
    useDnf5();
    declareRepositories({"a", "b", "c"});
    putStandInsOnPath();
    actions::ProcessRunner runner(false);
    EXPECT_FALSE(runner.run(actions::Command("dnf", {"config-manager", "setopt", "a.enabled=0"})));
    EXPECT_FALSE(fs::exists(tools_ / "repos.override.d"));
    EXPECT_TRUE(
        runner.run(actions::Command("dnf", {"config-manager", "setopt", "a.enabled=0", "--create-missing-dir"})));
    EXPECT_TRUE(runner.run(actions::Command("dnf", {"config-manager", "setopt", "b.enabled=1"})));
    EXPECT_EQ(readFile("../tools/repos.override.d/99-config_manager.repo"),
              kOverrideHeader + "[a]\nenabled=0\n[b]\nenabled=1\n");
    // A section is replaced in place; a command that names one repository that does not exist
    // writes nothing at all.
    EXPECT_TRUE(runner.run(actions::Command("dnf", {"config-manager", "setopt", "a.enabled=1"})));
    EXPECT_FALSE(runner.run(actions::Command("dnf", {"config-manager", "setopt", "c.enabled=1", "zz.enabled=0"})));
    EXPECT_EQ(readFile("../tools/repos.override.d/99-config_manager.repo"),
              kOverrideHeader + "[a]\nenabled=1\n[b]\nenabled=1\n");
}

// Which dnf the host has, found from the dnf on PATH without calling it.

enum class HostDnf {
    PlainFile,       // dnf is a program of its own
    LinkToDnf3,      // dnf -> dnf-3, as dnf 4 installs itself
    LinkToDnf5,      // dnf -> dnf5
    TwoLinksToDnf5,  // dnf -> alternatives/dnf -> ../dnf5
    Dnf5WithoutDnf,  // dnf5 alone: hostprep calls dnf by name
};

struct DetectionCase {
    const char* Name;
    HostDnf Host;
    Calls Expected;  // for --repo --update --install
};

class DnfDetectionCli : public ActionsCli, public ::testing::WithParamInterface<DetectionCase> {
protected:
    void makeHost(HostDnf host) const {
        switch (host) {
        case HostDnf::PlainFile:
            break;
        case HostDnf::LinkToDnf3:
            fs::rename(tools_ / "dnf", tools_ / "dnf-3");
            fs::create_symlink("dnf-3", tools_ / "dnf");
            break;
        case HostDnf::LinkToDnf5:
            useDnf5();
            break;
        case HostDnf::TwoLinksToDnf5:
            useDnf5();
            fs::remove(tools_ / "dnf");
            fs::create_directory(tools_ / "alternatives");
            fs::create_symlink("../dnf5", tools_ / "alternatives" / "dnf");
            fs::create_symlink(tools_ / "alternatives" / "dnf", tools_ / "dnf");
            break;
        case HostDnf::Dnf5WithoutDnf:
            removeTool("dnf");
            installDnf5StandIn();
            break;
        }
    }
};

// No repository has the id "my repo": the real dnf 4 and dnf 5 both refuse it with exit status 1.
// The dnf 5 stand-in knows the host's repositories; the dnf 4 one is told to fail on that name.
TEST_P(DnfDetectionCli, CallsTheDnfOfTheHostInItsOwnTerms) {
    writeFile("hostprep.yaml", fullConfig("fedora"));
    makeHost(GetParam().Host);
    declareRepositories({"base", "old"});
    offerPackages({"a", "b"});
    failToolOn("dnf", {"my repo"});
    Outcome outcome = run({"--repo", "--update", "--install"});
    const bool dnfMissing = GetParam().Host == HostDnf::Dnf5WithoutDnf;
    // "my repo" fails on every host, and a dnf that is not found is a failed tool: the run goes
    // on, and ends with 1.
    EXPECT_EQ(outcome.ExitStatus, 1);
    EXPECT_EQ(calls(), GetParam().Expected) << outcome.Stderr;
    EXPECT_EQ(status("rpm_packages", "update"), dnfMissing ? "false" : "true");
    if (dnfMissing) {
        EXPECT_NE(
            outcome.Stderr.find("TIME Error updating system: exec: \"dnf\": executable file not found in $PATH\n"),
            std::string::npos)
            << outcome.Stderr;
    }
}

const Calls kProbes = {{"rpm", "-q", "a"}, {"rpm", "-q", "b"}};

Calls joined(std::vector<Calls> parts) {
    Calls all;
    for (Calls& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

const Calls kDnf4Calls = joined({{{"dnf", "-y", "config-manager", "--set-enabled", "base"},
                                  {"dnf", "-y", "config-manager", "--set-enabled", "my repo"},
                                  {"dnf", "-y", "config-manager", "--set-disabled", "old"},
                                  {"dnf", "-y", "-v", "update"}},
                                 kProbes,
                                 {{"dnf", "-y", "-v", "install", "a", "b"}}});
const Calls kDnf5Calls =
    joined({{{"dnf", "-y", "config-manager", "setopt", "base.enabled=1", "--create-missing-dir"},
             {"dnf", "-y", "config-manager", "setopt", "my repo.enabled=1", "--create-missing-dir"},
             {"dnf", "-y", "config-manager", "setopt", "old.enabled=0", "--create-missing-dir"},
             {"dnf", "-y", "upgrade"}},
            kProbes,
            {{"dnf", "-y", "install", "a", "b"}}});

INSTANTIATE_TEST_SUITE_P(Hosts, DnfDetectionCli,
                         ::testing::Values(DetectionCase{"PlainFile", HostDnf::PlainFile, kDnf4Calls},
                                           DetectionCase{"LinkToDnf3", HostDnf::LinkToDnf3, kDnf4Calls},
                                           DetectionCase{"LinkToDnf5", HostDnf::LinkToDnf5, kDnf5Calls},
                                           DetectionCase{"TwoLinksToDnf5", HostDnf::TwoLinksToDnf5, kDnf5Calls},
                                           DetectionCase{"Dnf5WithoutDnf", HostDnf::Dnf5WithoutDnf, kProbes}),
                         [](const auto& testInfo) { return std::string(testInfo.param.Name); });

// Every category on a dnf 5 host, with the verbose switch on and off: the same lines and records
// as on a dnf 4 host, where "my repo", which no repository is, fails on both and the rest succeeds.

// hostprep's own lines of `text`, without the tools' output between them.
std::string ownLines(const std::string& text) {
    std::string own;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, 5, "TIME ") == 0) {
            own += text.substr(start, end - start);
        }
        start = end;
    }
    return own;
}

class Dnf5Host : public ActionsCli, public ::testing::WithParamInterface<bool> {
protected:
    std::vector<std::string> options(const std::string& statusFile) const {
        std::vector<std::string> args = {"--all", "--status", statusFile};
        if (GetParam()) {
            args.push_back("--verbose");
        }
        return args;
    }
};

TEST_P(Dnf5Host, EveryCategoryAsOnDnf4) {
    writeFile("hostprep.yaml", fullConfig("fedora"));
    markInstalled({"c", "d"});
    failToolOn("dnf", {"my repo"});
    Outcome onDnf4 = run(options("dnf4-status.yaml"));
    fs::remove(tools_ / "calls.log");
    useDnf5();
    declareRepositories({"base", "old"});
    offerPackages({"a", "b", "f"});
    Outcome onDnf5 = run(options("hostprep-status.yaml"));

    EXPECT_EQ(onDnf4.ExitStatus, 1);
    EXPECT_EQ(onDnf5.ExitStatus, 1);
    EXPECT_EQ(calls(), joined({{{"dnf", "-y", "config-manager", "setopt", "base.enabled=1", "--create-missing-dir"},
                                {"dnf", "-y", "config-manager", "setopt", "my repo.enabled=1", "--create-missing-dir"},
                                {"dnf", "-y", "config-manager", "setopt", "old.enabled=0", "--create-missing-dir"},
                                {"dnf", "-y", "upgrade"},
                                {"rpm", "-q", "f"},
                                {"dnf", "-y", "swap", "e", "f"},
                                {"rpm", "-q", "a"},
                                {"rpm", "-q", "b"},
                                {"dnf", "-y", "install", "a", "b"},
                                {"rpm", "-q", "c"},
                                {"rpm", "-q", "d"},
                                {"dnf", "-y", "remove", "c", "d"},
                                {"systemctl", "enable", "x.service"},
                                {"systemctl", "disable", "y.service"},
                                {"docker", "pull", "registry.example/img:latest"}}}))
        << onDnf5.Stderr;
    for (const auto& [group, key] : std::vector<std::pair<std::string, std::string>>{{"rpm_repositories", "add"},
                                                                                     {"rpm_repositories", "remove"},
                                                                                     {"rpm_packages", "update"},
                                                                                     {"rpm_packages", "override"},
                                                                                     {"rpm_packages", "install"},
                                                                                     {"rpm_packages", "uninstall"},
                                                                                     {"systemd_units", "enable"},
                                                                                     {"systemd_units", "disable"},
                                                                                     {"docker_images", "pull"}}) {
        EXPECT_EQ(status(group, key), "true") << group << "." << key;
    }
    EXPECT_EQ(readFile("../tools/repos.override.d/99-config_manager.repo"),
              kOverrideHeader + "[base]\nenabled=1\n[old]\nenabled=0\n");
    EXPECT_NE(onDnf5.Stderr.find("TIME Error enabling repository 'my repo': exit status 1\n"), std::string::npos)
        << onDnf5.Stderr;
    EXPECT_EQ(ownLines(taskLines(onDnf5.Stderr)), ownLines(taskLines(onDnf4.Stderr)));
    EXPECT_EQ(onDnf5.Stderr.find("dnf: standard output\n") != std::string::npos, GetParam()) << onDnf5.Stderr;
}

INSTANTIATE_TEST_SUITE_P(Verbose, Dnf5Host, ::testing::Bool(),
                         [](const auto& testInfo) { return testInfo.param ? "Verbose" : "Quiet"; });

}  // namespace
}  // namespace hostprep::testing
