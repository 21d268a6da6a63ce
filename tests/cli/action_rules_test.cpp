// Black-box tests of the rules that the actions share: when a task counts as done, the package
// probes before one batched command, and where the tools' own output goes.

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/actions_cli.hpp"

namespace hostprep::testing {
namespace {

// Progress rules.

TEST_F(ActionsCli, EmptyListsRunNothingAndRecordNothing) {
    writeFile("hostprep.yaml", "variant: fedora\nversion: 1\n");
    // --update is left out because it runs its command without needing a list in the
    // configuration.
    Outcome outcome = run({"--repo", "--install", "--uninstall", "--units", "--images"});
    EXPECT_EQ(taskLines(outcome.Stderr), "");
    EXPECT_TRUE(calls().empty());
    for (const auto& [group, key] : std::vector<std::pair<std::string, std::string>>{{"rpm_repositories", "add"},
                                                                                     {"rpm_repositories", "remove"},
                                                                                     {"rpm_packages", "install"},
                                                                                     {"rpm_packages", "uninstall"},
                                                                                     {"systemd_units", "enable"},
                                                                                     {"systemd_units", "disable"},
                                                                                     {"docker_images", "pull"}}) {
        // The group and key are streamed because one expectation serves the whole loop and its
        // line number alone would not tell which pair failed.
        EXPECT_EQ(status(group, key), "false") << group << "." << key;
    }
}

TEST_F(ActionsCli, OneSuccessAmongFailuresRecordsTheTaskForGood) {
    // The bad entry comes first in each list, so a task that stopped at its first failure would
    // never reach the good one and would stay "false". The images end with another failure, which
    // shows that a later one does not take the record back.
    writeFile("hostprep.yaml", R"(variant: fedora
version: 1
rpm_repositories:
  add: [bad, good]
rpm_packages:
  override:
    - {from: x, to: bad}
    - {from: y, to: good}
systemd_units:
  enable: [bad.service, good.service]
docker_images:
  pull: [bad, good, worse]
)");
    // Failures are tied to an argument, not to the whole tool, so the same dnf can refuse one
    // entry and accept the next.
    failToolOn("dnf", {"bad"});
    failToolOn("systemctl", {"bad.service"});
    failToolOn("docker", {"bad", "worse"});
    Outcome outcome = run({"--repo", "--override", "--units", "--images"});
    EXPECT_EQ(status("rpm_repositories", "add"), "true") << outcome.Stderr;
    EXPECT_EQ(status("rpm_packages", "override"), "true");
    EXPECT_EQ(status("systemd_units", "enable"), "true");
    EXPECT_EQ(status("docker_images", "pull"), "true");
    // Progress is kept for each key, not for its group: "add" succeeded above while "remove",
    // which has no entries, stays unrecorded.
    EXPECT_EQ(status("rpm_repositories", "remove"), "false");
    EXPECT_EQ(status("systemd_units", "disable"), "false");

    // The failed entries are not tried again: the tasks are recorded.
    std::size_t callsOfFirstRun = calls().size();
    run({"--repo", "--override", "--units", "--images"});
    // calls() accumulates over both runs, so equal sizes mean that the second run started no tool
    // at all, not even an rpm probe for the override targets.
    EXPECT_EQ(calls().size(), callsOfFirstRun);
}

// The package probes.

TEST_F(ActionsCli, InstallProbesEachAndPassesTheMissingInOneCommand) {
    // The second "a" is deliberate: the list is not reduced to distinct names. Four entries give
    // four probes, "b" drops out, and the remaining "a", "c", "a" reach dnf in their original
    // order.
    writeFile("hostprep.yaml", "variant: fedora\nversion: 1\nrpm_packages:\n  install: [a, b, c, a]\n");
    markInstalled({"b"});
    Outcome outcome = run({"--install"});
    EXPECT_EQ(calls(), (Calls{{"rpm", "-q", "a"},
                              {"rpm", "-q", "b"},
                              {"rpm", "-q", "c"},
                              {"rpm", "-q", "a"},
                              {"dnf", "-y", "-v", "install", "a", "c", "a"}}));
    // Only the skipped package gets a line of its own while probing; the missing ones appear
    // together in the line before the command.
    EXPECT_EQ(taskLines(outcome.Stderr),
              "TIME Package 'b' is installed, skipping.\n"
              "TIME Installing packages: 'a, c, a'.\n"
              "TIME All packages successfully installed.\n");
}

TEST_F(ActionsCli, NothingToInstallOrRemoveRunsNoCommandAndRecordsNothing) {
    writeFile("hostprep.yaml", "variant: fcos\nversion: 1\nrpm_packages:\n  install: [a, b]\n  uninstall: [c]\n");
    // The same probe is read in opposite ways: "a" and "b" are skipped because they are present,
    // and "c" because it is absent. Both lists end up empty, so no rpm-ostree command follows.
    markInstalled({"a", "b"});
    Outcome outcome = run({"--install", "--uninstall"});
    EXPECT_EQ(calls(), (Calls{{"rpm", "-q", "a"}, {"rpm", "-q", "b"}, {"rpm", "-q", "c"}}));
    EXPECT_EQ(taskLines(outcome.Stderr),
              "TIME Package 'a' is installed, skipping.\n"
              "TIME Package 'b' is installed, skipping.\n"
              "TIME Package 'c' is not installed, skipping.\n");
    EXPECT_EQ(status("rpm_packages", "install"), "false");
    EXPECT_EQ(status("rpm_packages", "uninstall"), "false");
}

TEST_F(ActionsCli, OverrideSkipsAnInstalledTargetEvenWithItsSourcePresent) {
    writeFile("hostprep.yaml", "variant: fedora\nversion: 1\nrpm_packages:\n  override:\n    - {from: e, to: f}\n");
    // Both packages are marked so that the source is present too, yet only the target decides, and
    // no probe for "e" may appear.
    markInstalled({"e", "f"});
    Outcome outcome = run({"--override"});
    EXPECT_EQ(calls(), (Calls{{"rpm", "-q", "f"}}));
    // The announcement comes before the probe, so it is logged even for an override that is then
    // skipped.
    EXPECT_EQ(taskLines(outcome.Stderr),
              "TIME Overriding package 'e' with 'f'.\nTIME Package 'f' is installed, skipping.\n");
    EXPECT_EQ(status("rpm_packages", "override"), "false");
}

TEST_F(ActionsCli, RpmThatCannotRunAnswersNotInstalled) {
    writeFile("hostprep.yaml", fullConfig("fedora"));
    removeTool("rpm");
    Outcome outcome = run({"--override", "--install", "--uninstall"});
    // The probes cannot start and so leave no calls. Taking each package as not installed lets the
    // override and the install go ahead.
    EXPECT_EQ(calls(), (Calls{{"dnf", "-y", "swap", "e", "f"}, {"dnf", "-y", "-v", "install", "a", "b"}}));
    EXPECT_EQ(status("rpm_packages", "install"), "true") << outcome.Stderr;
    // The same answer leaves the uninstall nothing to remove, so no dnf remove is run and nothing
    // is recorded.
    EXPECT_EQ(status("rpm_packages", "uninstall"), "false");
}

// The tools' own output.

TEST_F(ActionsCli, VerboseShowsTheToolsOutputBetweenOurLinesButNeverTheProbes) {
    writeFile("hostprep.yaml", "variant: fedora\nversion: 1\nrpm_packages:\n  install: [a]\n");
    Outcome outcome = run({"--update", "--install", "--verbose"});
    // Both output streams of the tool arrive on our stderr, between the line that announces the
    // command and the line that reports its result. The rpm probe for "a" also runs here, but any
    // output from it would break this exact comparison.
    EXPECT_EQ(taskLines(outcome.Stderr),
              "TIME Updating system...\n"
              "dnf: standard output\n"
              "dnf: standard error\n"
              "TIME System updated!\n"
              "TIME Installing packages: 'a'.\n"
              "dnf: standard output\n"
              "dnf: standard error\n"
              "TIME All packages successfully installed.\n");
}

TEST_F(ActionsCli, WithoutVerboseAFailingToolLeavesNoTrace) {
    writeFile("hostprep.yaml", "variant: fedora\nversion: 1\ndocker_images:\n  pull: [a, b]\n");
    // Every docker call fails, and the expected lines show that "b" is still tried after "a".
    setToolExit("docker", 1);
    Outcome outcome = run({"--images"});
    EXPECT_EQ(taskLines(outcome.Stderr),
              "TIME Pulling Docker image 'a'.\n"
              "TIME Error pulling Docker image: exit status 1\n"
              "TIME Pulling Docker image 'b'.\n"
              "TIME Error pulling Docker image: exit status 1\n");
    // Searches the whole of stderr, not just what taskLines returns, for anything the tool printed
    // itself.
    EXPECT_EQ(outcome.Stderr.find("docker:"), std::string::npos);
}

}  // namespace
}  // namespace hostprep::testing
