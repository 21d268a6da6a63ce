/*
 * Puts the actions that run one command per list entry through the same checks: mixed results,
 * failures throughout and an empty list. A case supplies the action, access to the list it reads
 * and the texts it should log. The tests fill that list, run the action against a fake runner that
 * records commands and fails the chosen ones, then compare the commands, the log and the returned
 * progress.
 */
#include "actions/entry_commands.hpp"

#include <gtest/gtest.h>

#include "actions/images.hpp"
#include "actions/units.hpp"
#include "support/captured_log.hpp"
#include "support/fake_runner.hpp"

namespace hostprep::actions {
namespace {

using testing::capturedLog;
using testing::FakeRunner;
using Lines = std::vector<std::vector<std::string>>;

// The actions that run one command per entry with the same tool on every variant.
struct EntryActionCase {
    const char* Name;
    bool (*Action)(const state::Config&, CommandRunner&);
    // Returns the list inside the given config that Action reads, by reference so that a test can
    // fill it. The lambdas in the table capture nothing, which lets them convert to this plain
    // pointer.
    state::NameList& (*List)(state::Config&);
    // Needs at least two words, the tool and its subcommand, because a test reads elements 0 and
    // 1.
    std::vector<std::string> Command;  // before the entry
    const char* Announce;              // with "%s" for the entry
    const char* Failure;               // before the error's text
};

// Swaps the two characters "%s" for the entry: "Pulling Docker image '%s'." with "one" gives "TIME
// Pulling Docker image 'one'." and a newline. The text must contain "%s", or replace throws for a
// position past the end.
std::string announce(const EntryActionCase& action, const std::string& entry) {
    std::string line = action.Announce;
    return "TIME " + line.replace(line.find("%s"), 2, entry) + "\n";
}

class EntryActions : public ::testing::TestWithParam<EntryActionCase> {};

TEST_P(EntryActions, OneSuccessAmongFailuresIsProgress) {
    const EntryActionCase& action = GetParam();
    state::Config config;
    // The expected commands do not depend on the variant, so setting one shows that these actions
    // do not choose their tool by it.
    config.Variant = "fcos";
    action.List(config) = {"one", "two words", "three"};
    FakeRunner runner;
    // Only the first and last entries fail, so success in the middle shows both that a failure
    // does not end the loop and that a later one does not reset progress.
    runner.fail({action.Command[0], action.Command[1], "one"}, "exit status 1");
    runner.fail({action.Command[0], action.Command[1], "three"}, "signal: killed");
    bool progress = false;
    std::string log = capturedLog([&] { progress = action.Action(config, runner); });
    EXPECT_TRUE(progress);
    Lines expected;
    for (const char* entry : {"one", "two words", "three"}) {
        // The entry is added as one word, so "two words" has to reach the runner as a single
        // argument.
        expected.push_back(action.Command);
        expected.back().push_back(entry);
    }
    EXPECT_EQ(runner.commandLines(), expected);
    // Call 1 is the entry that succeeds; its output is left to the verbose switch rather than
    // discarded.
    EXPECT_EQ(runner.calls()[1].Wiring, Output::Switched);
    // The middle entry adds its announcement and nothing else, since these actions log no line for
    // a success.
    EXPECT_EQ(log, announce(action, "one") + "TIME " + action.Failure + "exit status 1\n" +
                       announce(action, "two words") + announce(action, "three") + "TIME " + action.Failure +
                       "signal: killed\n");
}

TEST_P(EntryActions, EveryCommandFailingIsNoProgress) {
    state::Config config;
    GetParam().List(config) = {"one", "two"};
    FakeRunner runner;
    // Names the tool alone, which makes the commands for both entries fail.
    runner.fail({GetParam().Command[0]}, "exit status 1");
    EXPECT_FALSE(GetParam().Action(config, runner));
    // Two calls mean that the second entry was tried although the first had failed.
    EXPECT_EQ(runner.calls().size(), 2u);
}

TEST_P(EntryActions, EmptyListLogsAndRunsNothing) {
    FakeRunner runner;
    // Starts as true so that the false checked below can only come from the action.
    bool progress = true;
    std::string log = capturedLog([&] { progress = GetParam().Action(state::Config{}, runner); });
    EXPECT_FALSE(progress);
    EXPECT_EQ(log, "");
    EXPECT_TRUE(runner.calls().empty());
}

// To cover another action of this kind, add a case here; its name becomes part of the test's name,
// so it must be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Actions, EntryActions,
    ::testing::Values(EntryActionCase{"EnableUnits",
                                      enableSystemdUnits,
                                      [](state::Config& c) -> state::NameList& { return c.SystemdUnits.Enable; },
                                      {"systemctl", "enable"},
                                      "Enabling systemd unit '%s'.",
                                      "Error enabling systemd unit: "},
                      EntryActionCase{"DisableUnits",
                                      disableSystemdUnits,
                                      [](state::Config& c) -> state::NameList& { return c.SystemdUnits.Disable; },
                                      {"systemctl", "disable"},
                                      "Disabling systemd unit '%s'.",
                                      "Error disabling systemd unit: "},
                      EntryActionCase{"PullImages",
                                      pullDockerImages,
                                      [](state::Config& c) -> state::NameList& { return c.DockerImages.Pull; },
                                      {"docker", "pull"},
                                      "Pulling Docker image '%s'.",
                                      "Error pulling Docker image: "}),
    [](const auto& testInfo) { return std::string(testInfo.param.Name); });

}  // namespace
}  // namespace hostprep::actions
