/*
 * Checks the package probe and the update, override, install and uninstall actions by the exact
 * commands they issue and the lines they log. A test usually fills one package list of a config,
 * tells a FakeRunner which packages are installed or which commands fail, and runs the action
 * inside capturedLog. It then compares the returned progress flag, the recorded command lines in
 * order, and the log. The PackageCommands suite repeats the success paths for each tool set, while
 * the plain tests below it pin down skipping, failure and empty lists for one variant at a time.
 */
#include "actions/packages.hpp"

#include <gtest/gtest.h>

#include "support/captured_log.hpp"
#include "support/fake_runner.hpp"
#include "support/variant_test_name.hpp"

namespace hostprep::actions {
namespace {

using testing::capturedLog;
using testing::FakeRunner;
using Lines = std::vector<std::vector<std::string>>;

// Scripted as the error of every rpm command in the tests where rpm cannot start. The probe then
// reads as "not installed", so installs and swaps go ahead while uninstalls skip. A raw string
// keeps the inner quotes unescaped.
constexpr const char* kRpmNotFound = R"(exec: "rpm": executable file not found in $PATH)";

// The package lists stay empty, so a test of an empty list can use the result as it is, and other
// tests fill in just the list they need.
state::Config configFor(const std::string& variant) {
    state::Config config;
    config.Variant = variant;
    return config;
}

TEST(IsPackageInstalled, AsksRpmWithOutputDiscarded) {
    FakeRunner runner;
    runner.installPackages({"vim"});
    // The starting values are the opposite of the expected ones, so a result that was never
    // assigned fails the test.
    bool vim = false, emacs = true;
    std::string log = capturedLog([&] {
        vim = isPackageInstalled("vim", runner);
        emacs = isPackageInstalled("emacs", runner);
    });
    EXPECT_TRUE(vim);
    EXPECT_FALSE(emacs);
    // The probe itself is silent; the "is installed, skipping" lines come from the actions that
    // call it.
    EXPECT_EQ(log, "");
    // ASSERT stops the test here when a call is absent, because the lines below index the first
    // two calls.
    ASSERT_EQ(runner.calls().size(), 2u);
    EXPECT_EQ(runner.calls()[0].CommandLine, (std::vector<std::string>{"rpm", "-q", "vim"}));
    EXPECT_EQ(runner.calls()[0].Wiring, Output::Discard);
    EXPECT_EQ(runner.calls()[1].Wiring, Output::Discard);
}

TEST(IsPackageInstalled, RpmThatCannotRunMeansNotInstalled) {
    FakeRunner runner;
    // The scripted words match the start of a command line, so "rpm" alone covers `rpm -q vim`. A
    // caller gets the same false as for an absent package and cannot tell the two apart.
    runner.fail({"rpm"}, kRpmNotFound);
    EXPECT_FALSE(isPackageInstalled("vim", runner));
}

// The commands of each tool set; "FCOS" and "fcos-next" are not the rpm-ostree variant, and a
// dnf 5 host changes dnf's commands only.
struct ToolSetCase {
    std::string Variant;
    std::vector<std::string> Update;
    std::vector<std::string> Swap;       // for the pair a -> b
    std::vector<std::string> Install;    // for a and b
    std::vector<std::string> Uninstall;  // for a and b
    // Comes last and has a default, so that the dnf 4 rows can leave it out.
    DnfFlavour Dnf = DnfFlavour::Dnf4;   // the host's dnf
};

// With dnf 4, update, install and remove carry -v but swap does not.
const std::vector<std::string> kDnfUpdate = {"dnf", "-y", "-v", "update"};
const std::vector<std::string> kDnfSwap = {"dnf", "-y", "swap", "a", "b"};
const std::vector<std::string> kDnfInstall = {"dnf", "-y", "-v", "install", "a", "b"};
const std::vector<std::string> kDnfRemove = {"dnf", "-y", "-v", "remove", "a", "b"};
// For dnf 5 the verb changes to upgrade and -v is dropped from all three commands. There is no dnf
// 5 swap list because the swap is the same for both flavours, so the dnf 5 rows reuse kDnfSwap.
const std::vector<std::string> kDnf5Update = {"dnf", "-y", "upgrade"};
const std::vector<std::string> kDnf5Install = {"dnf", "-y", "install", "a", "b"};
const std::vector<std::string> kDnf5Remove = {"dnf", "-y", "remove", "a", "b"};
// Swap and uninstall both start with `override remove`. In the swap only a is removed and b
// follows --install; in the uninstall a and b are both names to remove.
const ToolSetCase kOstreeCommands{"fcos",
                                  {"rpm-ostree", "update"},
                                  {"rpm-ostree", "override", "remove", "a", "--install", "b"},
                                  {"rpm-ostree", "install", "--idempotent", "a", "b"},
                                  {"rpm-ostree", "override", "remove", "a", "b"}};

// `test` on a host whose dnf is dnf 5.
ToolSetCase onDnf5(ToolSetCase test) {
    // `test` is a copy, so the shared constant keeps its flavour. The expected commands are
    // carried over unchanged, which is the point of the row: rpm-ostree commands must not depend
    // on the dnf flavour.
    test.Dnf = DnfFlavour::Dnf5;
    return test;
}

// A runner for the host of `test`.
FakeRunner runnerFor(const ToolSetCase& test) {
    FakeRunner runner;
    // The flavour belongs to the runner and the variant to the config, so a test must take both
    // from the same row, here and through configFor.
    runner.setDnfFlavour(test.Dnf);
    return runner;
}

// Empty, because the setup of each row is done by runnerFor and configFor. Each TEST_P of this
// suite runs once for every row of Variants.
class PackageCommands : public ::testing::TestWithParam<ToolSetCase> {};

TEST_P(PackageCommands, UpdateRunsOneCommand) {
    FakeRunner runner = runnerFor(GetParam());
    bool progress = false;
    std::string log = capturedLog([&] { progress = updateRpmPackages(configFor(GetParam().Variant), runner); });
    EXPECT_TRUE(progress);
    // The braces make a list of one command. Comparing the whole list also shows that an update
    // probes no package first.
    EXPECT_EQ(runner.commandLines(), Lines{GetParam().Update});
    // Commands that change the host are wired as Switched, whereas the rpm probes discard their
    // output.
    EXPECT_EQ(runner.calls()[0].Wiring, Output::Switched);
    EXPECT_EQ(log, "TIME Updating system...\nTIME System updated!\n");
}

TEST_P(PackageCommands, OverrideSwapsAPairWhoseTargetIsMissing) {
    state::Config config = configFor(GetParam().Variant);
    config.RpmPackages.Override = {{"a", "b"}};
    FakeRunner runner = runnerFor(GetParam());
    runner.installPackages({"a"});
    EXPECT_TRUE(overrideRpmPackages(config, runner));
    // Only the replacement b is probed. Whether a is installed is not asked, although it is the
    // package to be removed.
    EXPECT_EQ(runner.commandLines(), (Lines{{"rpm", "-q", "b"}, GetParam().Swap}));
    EXPECT_EQ(runner.calls()[1].Wiring, Output::Switched);
}

TEST_P(PackageCommands, InstallProbesEachThenRunsOneCommand) {
    state::Config config = configFor(GetParam().Variant);
    config.RpmPackages.Install = {"a", "b"};
    FakeRunner runner = runnerFor(GetParam());
    // With nothing installed both probes come back negative, so both names reach the install
    // command.
    runner.installPackages({});
    bool progress = false;
    std::string log = capturedLog([&] { progress = installRpmPackages(config, runner); });
    EXPECT_TRUE(progress);
    // Probing is finished before the install starts, which is why the install is call number 2,
    // counted from zero.
    EXPECT_EQ(runner.commandLines(), (Lines{{"rpm", "-q", "a"}, {"rpm", "-q", "b"}, GetParam().Install}));
    EXPECT_EQ(runner.calls()[2].Wiring, Output::Switched);
    // The names are joined with ", " inside one pair of quotes, not quoted one by one.
    EXPECT_EQ(log, "TIME Installing packages: 'a, b'.\nTIME All packages successfully installed.\n");
}

TEST_P(PackageCommands, UninstallProbesEachThenRunsOneCommand) {
    state::Config config = configFor(GetParam().Variant);
    config.RpmPackages.Uninstall = {"a", "b"};
    FakeRunner runner = runnerFor(GetParam());
    // The reverse of the install test: a name must be present to reach the remove command.
    runner.installPackages({"a", "b"});
    bool progress = false;
    std::string log = capturedLog([&] { progress = uninstallRpmPackages(config, runner); });
    EXPECT_TRUE(progress);
    EXPECT_EQ(runner.commandLines(), (Lines{{"rpm", "-q", "a"}, {"rpm", "-q", "b"}, GetParam().Uninstall}));
    EXPECT_EQ(runner.calls()[2].Wiring, Output::Switched);
    // The success line repeats the removed names, unlike that of the install.
    EXPECT_EQ(log, "TIME Uninstalling packages: 'a, b'.\nTIME Packages successfully uninstalled: 'a, b'.\n");
}

// Five rows use dnf 4 and three use dnf 5. The test name is built from variant and flavour
// together because "fedora", "" and "fcos" each occur under both, and googletest needs unique
// names. It also accepts only letters, digits and underscores, so the empty variant and
// "fcos-next" could not serve as names unaltered.
INSTANTIATE_TEST_SUITE_P(
    Variants, PackageCommands,
    ::testing::Values(kOstreeCommands, ToolSetCase{"fedora", kDnfUpdate, kDnfSwap, kDnfInstall, kDnfRemove},
                      ToolSetCase{"", kDnfUpdate, kDnfSwap, kDnfInstall, kDnfRemove},
                      ToolSetCase{"FCOS", kDnfUpdate, kDnfSwap, kDnfInstall, kDnfRemove},
                      ToolSetCase{"fcos-next", kDnfUpdate, kDnfSwap, kDnfInstall, kDnfRemove},
                      ToolSetCase{"fedora", kDnf5Update, kDnfSwap, kDnf5Install, kDnf5Remove, DnfFlavour::Dnf5},
                      ToolSetCase{"", kDnf5Update, kDnfSwap, kDnf5Install, kDnf5Remove, DnfFlavour::Dnf5},
                      onDnf5(kOstreeCommands)),
    [](const auto& testInfo) { return testing::variantTestName(testInfo.param.Variant, testInfo.param.Dnf); });

TEST(UpdateRpmPackages, FailureLineCarriesTheError) {
    FakeRunner runner;
    runner.fail({"dnf"}, "signal: killed");
    // Starts as true so that the false below must come from the action.
    bool progress = true;
    std::string log = capturedLog([&] { progress = updateRpmPackages(configFor("fedora"), runner); });
    EXPECT_FALSE(progress);
    // The announcement is logged before the command runs, so it stays in the log even when the
    // update fails.
    EXPECT_EQ(log, "TIME Updating system...\nTIME Error updating system: signal: killed\n");
}

TEST(OverrideRpmPackages, EmptyListSaysSoAndRunsNothing) {
    FakeRunner runner;
    bool progress = true;
    std::string log = capturedLog([&] { progress = overrideRpmPackages(configFor("fedora"), runner); });
    EXPECT_FALSE(progress);
    // An override list with no entries is reported, whereas an empty install list passes in
    // silence.
    EXPECT_EQ(log, "TIME No RPM package overrides defined, skipping.\n");
    EXPECT_TRUE(runner.calls().empty());
}

TEST(OverrideRpmPackages, SkipsInstalledTargetsAndGoesOnAfterAFailure) {
    state::Config config = configFor("fedora");
    config.RpmPackages.Override = {{"a", "b"}, {"c", "d"}, {"e", "f"}};
    FakeRunner runner;
    runner.installPackages({"a", "b"});  // b is in place although a is still there
    // Four words are needed here: "dnf -y swap" alone would also match the swap of e, which has to
    // succeed.
    runner.fail({"dnf", "-y", "swap", "c"}, "exit status 1");
    bool progress = false;
    std::string log = capturedLog([&] { progress = overrideRpmPackages(config, runner); });
    // One success is enough for progress: the first pair is skipped, the second fails and the
    // third is swapped.
    EXPECT_TRUE(progress);
    // Each pair is probed just before its own swap rather than all pairs up front. The first pair
    // leaves only a probe, because b is already installed.
    EXPECT_EQ(runner.commandLines(), (Lines{{"rpm", "-q", "b"},
                                            {"rpm", "-q", "d"},
                                            {"dnf", "-y", "swap", "c", "d"},
                                            {"rpm", "-q", "f"},
                                            {"dnf", "-y", "swap", "e", "f"}}));
    EXPECT_EQ(log,
              "TIME Overriding package 'a' with 'b'.\n"
              "TIME Package 'b' is installed, skipping.\n"
              "TIME Overriding package 'c' with 'd'.\n"
              "TIME Package 'd' is not installed, installing...\n"
              "TIME Error installing package 'd': exit status 1\n"
              "TIME Overriding package 'e' with 'f'.\n"
              "TIME Package 'f' is not installed, installing...\n"
              "TIME Package 'f' installed!\n");
}

TEST(OverrideRpmPackages, NoProgressWhenEveryTargetIsInstalledOrEverySwapFails) {
    state::Config config = configFor("fcos");
    config.RpmPackages.Override = {{"a", "b"}, {"c", "d"}};
    // Two separate runners cover the two ways to end without progress, so the calls of the first
    // do not mix with those of the second.
    FakeRunner installed;
    installed.installPackages({"b", "d"});
    EXPECT_FALSE(overrideRpmPackages(config, installed));
    // Two calls for two pairs means that only the probes ran.
    EXPECT_EQ(installed.calls().size(), 2u);
    FakeRunner failing;
    failing.installPackages({});
    failing.fail({"rpm-ostree"}, "exit status 1");
    EXPECT_FALSE(overrideRpmPackages(config, failing));
}

TEST(OverrideRpmPackages, RpmThatCannotRunSwapsEveryPair) {
    state::Config config = configFor("fedora");
    config.RpmPackages.Override = {{"a", "b"}, {"c", "d"}};
    FakeRunner runner;
    // Only rpm fails; dnf still works, so the swaps that follow the failed probes succeed and
    // count as progress.
    runner.fail({"rpm"}, kRpmNotFound);
    EXPECT_TRUE(overrideRpmPackages(config, runner));
    EXPECT_EQ(
        runner.commandLines(),
        (Lines{
            {"rpm", "-q", "b"}, {"dnf", "-y", "swap", "a", "b"}, {"rpm", "-q", "d"}, {"dnf", "-y", "swap", "c", "d"}}));
}

TEST(InstallRpmPackages, EveryPackagePresentRunsNoInstall) {
    state::Config config = configFor("fedora");
    config.RpmPackages.Install = {"a", "b"};
    FakeRunner runner;
    runner.installPackages({"a", "b"});
    bool progress = true;
    std::string log = capturedLog([&] { progress = installRpmPackages(config, runner); });
    EXPECT_FALSE(progress);
    // The list ends with the probes: when no name is left, the install command is not run at all,
    // rather than run without names.
    EXPECT_EQ(runner.commandLines(), (Lines{{"rpm", "-q", "a"}, {"rpm", "-q", "b"}}));
    EXPECT_EQ(log, "TIME Package 'a' is installed, skipping.\nTIME Package 'b' is installed, skipping.\n");
}

TEST(InstallRpmPackages, EmptyListLogsNothing) {
    FakeRunner runner;
    bool progress = true;
    std::string log = capturedLog([&] { progress = installRpmPackages(configFor("fedora"), runner); });
    EXPECT_FALSE(progress);
    // With no entries there is neither a skip line nor an "Installing packages" line with an empty
    // name list.
    EXPECT_EQ(log, "");
    EXPECT_TRUE(runner.calls().empty());
}

TEST(InstallRpmPackages, PassesOnlyTheMissingInListOrderRepeatsIncluded) {
    state::Config config = configFor("fedora");
    // Of these four entries only vim is dropped. The rest keep their order and the second c is not
    // merged with the first, which gives "c a c".
    config.RpmPackages.Install = {"c", "a", "vim", "c"};
    FakeRunner runner;
    runner.installPackages({"vim"});
    bool progress = false;
    std::string log = capturedLog([&] { progress = installRpmPackages(config, runner); });
    EXPECT_TRUE(progress);
    // Only the last command is compared; the probes before it are not the subject here.
    EXPECT_EQ(runner.commandLines().back(), (std::vector<std::string>{"dnf", "-y", "-v", "install", "c", "a", "c"}));
    // The skip line for vim comes first because the announcement waits until every name has been
    // probed. Missing packages get no line of their own.
    EXPECT_EQ(log,
              "TIME Package 'vim' is installed, skipping.\n"
              "TIME Installing packages: 'c, a, c'.\n"
              "TIME All packages successfully installed.\n");
}

TEST(InstallRpmPackages, FailureLineNamesThePackagesNotTheError) {
    state::Config config = configFor("fedora");
    config.RpmPackages.Install = {"a", "b"};
    FakeRunner runner;
    runner.installPackages({});
    runner.fail({"dnf"}, R"(exec: "dnf": executable file not found in $PATH)");
    bool progress = true;
    std::string log = capturedLog([&] { progress = installRpmPackages(config, runner); });
    EXPECT_FALSE(progress);
    // The scripted error text does not appear, and here the names stand without quotes. Update and
    // uninstall differ: their failure lines carry the error.
    EXPECT_EQ(log, "TIME Installing packages: 'a, b'.\nTIME Error installing packages: a, b\n");
}

TEST(InstallRpmPackages, RpmThatCannotRunPassesEveryName) {
    state::Config config = configFor("fcos");
    config.RpmPackages.Install = {"a", "b"};
    FakeRunner runner;
    runner.fail({"rpm"}, kRpmNotFound);
    // Both probes fail to run, so both packages count as missing and are passed on. This variant's
    // install command has --idempotent, so packages already there do no harm.
    EXPECT_TRUE(installRpmPackages(config, runner));
    EXPECT_EQ(runner.commandLines().back(),
              (std::vector<std::string>{"rpm-ostree", "install", "--idempotent", "a", "b"}));
}

TEST(UninstallRpmPackages, SkipsAbsentPackagesAndRemovesThePresent) {
    state::Config config = configFor("fedora");
    config.RpmPackages.Uninstall = {"a", "b", "c"};
    FakeRunner runner;
    runner.installPackages({"b"});
    bool progress = false;
    std::string log = capturedLog([&] { progress = uninstallRpmPackages(config, runner); });
    EXPECT_TRUE(progress);
    EXPECT_EQ(runner.commandLines().back(), (std::vector<std::string>{"dnf", "-y", "-v", "remove", "b"}));
    // Three probes and one remove.
    EXPECT_EQ(runner.calls().size(), 4u);
    // The line for c comes before the announcement although b was found earlier, since removal
    // starts only after the last probe.
    EXPECT_EQ(log,
              "TIME Package 'a' is not installed, skipping.\n"
              "TIME Package 'c' is not installed, skipping.\n"
              "TIME Uninstalling packages: 'b'.\n"
              "TIME Packages successfully uninstalled: 'b'.\n");
}

TEST(UninstallRpmPackages, FailureLineCarriesTheError) {
    state::Config config = configFor("fedora");
    config.RpmPackages.Uninstall = {"a", "b"};
    FakeRunner runner;
    runner.installPackages({"a", "b"});
    // The probes begin with "rpm" and are not affected, so both packages are found and only the
    // remove command fails.
    runner.fail({"dnf"}, "exit status 1");
    bool progress = true;
    std::string log = capturedLog([&] { progress = uninstallRpmPackages(config, runner); });
    EXPECT_FALSE(progress);
    EXPECT_EQ(log, "TIME Uninstalling packages: 'a, b'.\nTIME Error uninstalling packages: exit status 1\n");
}

TEST(UninstallRpmPackages, RpmThatCannotRunSkipsEveryName) {
    state::Config config = configFor("fedora");
    config.RpmPackages.Uninstall = {"a", "b"};
    FakeRunner runner;
    // The same failed probe that lets an install go ahead stops an uninstall: each package reads
    // as absent and is skipped.
    runner.fail({"rpm"}, kRpmNotFound);
    bool progress = true;
    std::string log = capturedLog([&] { progress = uninstallRpmPackages(config, runner); });
    EXPECT_FALSE(progress);
    // Only the two probes ran; no remove command follows.
    EXPECT_EQ(runner.commandLines(), (Lines{{"rpm", "-q", "a"}, {"rpm", "-q", "b"}}));
    EXPECT_EQ(log, "TIME Package 'a' is not installed, skipping.\nTIME Package 'b' is not installed, skipping.\n");
}

}  // namespace
}  // namespace hostprep::actions
