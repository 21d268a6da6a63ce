/*
 * Checks the commands and log lines of addRepositories and removeRepositories against a
 * FakeRunner. The RepositoryCommands suite compares the full command lists for each variant and
 * dnf flavour. The RepositoryProgress suite runs both actions through the same three situations: a
 * failure followed by a success, failures only, and empty lists. It receives the action as a
 * function pointer, so one test body serves both.
 */
#include "actions/repositories.hpp"

#include <gtest/gtest.h>

#include "support/captured_log.hpp"
#include "support/fake_runner.hpp"
#include "support/variant_test_name.hpp"

namespace hostprep::actions {
namespace {

using testing::capturedLog;
using testing::FakeRunner;
using Lines = std::vector<std::vector<std::string>>;

struct RepositoryCase {
    std::string Variant;
    // One inner list per repository, in the order of the config's list.
    Lines Add;                          // for "base" and "my repo"
    Lines Remove;                       // for "base" and "my repo"
    DnfFlavour Dnf = DnfFlavour::Dnf4;  // the host's dnf
};

// The name "my repo" contains a space to show that a name stays a single argument and is not
// split.
const Lines kDnfAdd = {{"dnf", "-y", "config-manager", "--set-enabled", "base"},
                       {"dnf", "-y", "config-manager", "--set-enabled", "my repo"}};
const Lines kDnfRemove = {{"dnf", "-y", "config-manager", "--set-disabled", "base"},
                          {"dnf", "-y", "config-manager", "--set-disabled", "my repo"}};
// dnf 5 writes an override file, into a folder that it may have to create first.
const Lines kDnf5Add = {{"dnf", "-y", "config-manager", "setopt", "base.enabled=1", "--create-missing-dir"},
                        {"dnf", "-y", "config-manager", "setopt", "my repo.enabled=1", "--create-missing-dir"}};
// Name and setting share one argument, as in "my repo.enabled=0". Only the final digit differs
// from the enabling commands.
const Lines kDnf5Remove = {{"dnf", "-y", "config-manager", "setopt", "base.enabled=0", "--create-missing-dir"},
                           {"dnf", "-y", "config-manager", "setopt", "my repo.enabled=0", "--create-missing-dir"}};
const Lines kOstreeAdd = {{"ostree", "remote", "add", "base"}, {"ostree", "remote", "add", "my repo"}};
// Deleting passes --if-exists, while the add commands above carry no such option.
const Lines kOstreeRemove = {{"ostree", "remote", "delete", "--if-exists", "base"},
                             {"ostree", "remote", "delete", "--if-exists", "my repo"}};

class RepositoryCommands : public ::testing::TestWithParam<RepositoryCase> {
protected:
    // Returns a new runner on each call, so a test must keep the one it gets in order to read the
    // recorded calls.
    FakeRunner hostRunner() const {
        FakeRunner runner;
        runner.setDnfFlavour(GetParam().Dnf);
        return runner;
    }

    // Both lists hold the same names, so one config serves both tests. Each test compares the full
    // command list, which would reveal an action that also worked through the other list.
    state::Config config() const {
        state::Config config;
        config.Variant = GetParam().Variant;
        config.RpmRepositories.Add = {"base", "my repo"};
        config.RpmRepositories.Remove = {"base", "my repo"};
        return config;
    }
};

TEST_P(RepositoryCommands, AddRunsOneCommandPerRepository) {
    FakeRunner runner = hostRunner();
    EXPECT_TRUE(addRepositories(config(), runner));
    // The comparison covers all commands, so it also shows that the repository's state is not
    // queried first.
    EXPECT_EQ(runner.commandLines(), GetParam().Add);
    EXPECT_EQ(runner.calls()[0].Wiring, Output::Switched);
}

TEST_P(RepositoryCommands, RemoveRunsOneCommandPerRepository) {
    FakeRunner runner = hostRunner();
    EXPECT_TRUE(removeRepositories(config(), runner));
    EXPECT_EQ(runner.commandLines(), GetParam().Remove);
    EXPECT_EQ(runner.calls()[0].Wiring, Output::Switched);
}

// The last row shows that "fcos" keeps its ostree commands on a dnf 5 host. "fcos", "fedora" and
// "FCOS" each appear with both flavours, so the flavour has to be part of the test name to keep it
// unique.
INSTANTIATE_TEST_SUITE_P(
    Variants, RepositoryCommands,
    ::testing::Values(RepositoryCase{"fcos", kOstreeAdd, kOstreeRemove}, RepositoryCase{"fedora", kDnfAdd, kDnfRemove},
                      RepositoryCase{"", kDnfAdd, kDnfRemove}, RepositoryCase{"FCOS", kDnfAdd, kDnfRemove},
                      RepositoryCase{"fcos-next", kDnfAdd, kDnfRemove},
                      RepositoryCase{"fedora", kDnf5Add, kDnf5Remove, DnfFlavour::Dnf5},
                      RepositoryCase{"FCOS", kDnf5Add, kDnf5Remove, DnfFlavour::Dnf5},
                      RepositoryCase{"fcos", kOstreeAdd, kOstreeRemove, DnfFlavour::Dnf5}),
    [](const auto& testInfo) { return testing::variantTestName(testInfo.param.Variant, testInfo.param.Dnf); });

// The lines of each action, for a first repository that fails and a second that succeeds.
struct RepositoryLines {
    // A plain function pointer is enough because both actions have the same signature.
    bool (*Action)(const state::Config&, CommandRunner&);
    std::string Log;
};

class RepositoryProgress : public ::testing::TestWithParam<RepositoryLines> {};

TEST_P(RepositoryProgress, OneSuccessAmongFailuresIsProgress) {
    // Variant and flavour stay at their defaults, which select the dnf 4 commands that the
    // failures below are scripted for.
    state::Config config;
    config.RpmRepositories.Add = {"bad", "good"};
    config.RpmRepositories.Remove = {"bad", "good"};
    FakeRunner runner;
    // Both failures are scripted whichever action runs; the one for the other action is simply not
    // met. The repository name is included so that "good" still succeeds.
    runner.fail({"dnf", "-y", "config-manager", "--set-enabled", "bad"}, "exit status 1");
    runner.fail({"dnf", "-y", "config-manager", "--set-disabled", "bad"}, "exit status 1");
    bool progress = false;
    std::string log = capturedLog([&] { progress = GetParam().Action(config, runner); });
    EXPECT_TRUE(progress);
    EXPECT_EQ(log, GetParam().Log);
}

TEST_P(RepositoryProgress, EveryCommandFailingIsNoProgress) {
    state::Config config;
    config.RpmRepositories.Add = {"a", "b"};
    config.RpmRepositories.Remove = {"a", "b"};
    FakeRunner runner;
    runner.fail({"dnf"}, R"(exec: "dnf": executable file not found in $PATH)");
    EXPECT_FALSE(GetParam().Action(config, runner));
    // Two calls show that the failure of "a" does not keep "b" from being tried.
    EXPECT_EQ(runner.calls().size(), 2u);
}

TEST_P(RepositoryProgress, EmptyListLogsAndRunsNothing) {
    FakeRunner runner;
    bool progress = true;
    // A default config has empty repository lists, so there is no entry to announce or run.
    std::string log = capturedLog([&] { progress = GetParam().Action(state::Config{}, runner); });
    EXPECT_FALSE(progress);
    EXPECT_EQ(log, "");
    EXPECT_TRUE(runner.calls().empty());
}

// Names are chosen by position, so addRepositories must stay first. A third row would also be
// called "Remove" and clash with the second.
INSTANTIATE_TEST_SUITE_P(Actions, RepositoryProgress,
                         ::testing::Values(RepositoryLines{addRepositories,
                                                           "TIME Repository 'bad' is not enabled, enabling...\n"
                                                           "TIME Error enabling repository 'bad': exit status 1\n"
                                                           "TIME Repository 'good' is not enabled, enabling...\n"
                                                           "TIME Repository 'good' enabled!\n"},
                                           RepositoryLines{removeRepositories,
                                                           "TIME Repository 'bad' is enabled, disabling...\n"
                                                           "TIME Error disabling repository 'bad': exit status 1\n"
                                                           "TIME Repository 'good' is enabled, disabling...\n"
                                                           "TIME Repository 'good' disabled!\n"}),
                         [](const auto& testInfo) { return testInfo.index == 0 ? "Add" : "Remove"; });

}  // namespace
}  // namespace hostprep::actions
