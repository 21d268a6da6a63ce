#include "actions/command_runner.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "cli/cli_fixture.hpp"

namespace hostprep::actions {
namespace {

namespace fs = std::filesystem;

// Real processes: the stand-in tools of the fixture, with their directory as the only PATH.
class ProcessRunnerTest : public testing::CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        putStandInsOnPath();
    }

    // Runs `command` and returns its result together with what reached our fd 2.
    std::pair<Result<void>, std::string> runCapturing(const Command& command, bool verbose, Output output) {
        ProcessRunner runner(verbose);
        ::testing::internal::CaptureStderr();
        Result<void> result = runner.run(command, output);
        // run returns only after the tool has ended, so whatever the tool wrote to fd 2 is in the
        // capture by now.
        return {result, ::testing::internal::GetCapturedStderr()};
    }

    // A run that works gives the text "success", so a test that expects an error fails with a
    // readable mismatch instead of reading the error of a good result.
    std::string errorOf(const Command& command) {
        Result<void> result = ProcessRunner(false).run(command);
        return result ? "success" : result.error().Message;
    }
};

TEST_F(ProcessRunnerTest, ArgumentsReachTheToolExactly) {
    // Among these are words that a shell would split, expand or drop: a space, an empty string, a
    // glob, a variable and both kinds of quote. They compare equal only if no shell comes between.
    std::vector<std::string> args = {"-y", "config-manager", "--set-enabled", "my repo", "",
                                     "*",  "$HOME",          "a'b\"c",        "-"};
    ASSERT_TRUE(ProcessRunner(false).run(Command("dnf", args)));
    // A recorded call begins with the tool's name, so the nine arguments make a record of ten
    // words.
    std::vector<std::string> expected = {"dnf"};
    expected.insert(expected.end(), args.begin(), args.end());
    EXPECT_EQ(calls(), std::vector<std::vector<std::string>>{expected});
}

TEST_F(ProcessRunnerTest, RunsOneCommandAfterTheOther) {
    ProcessRunner runner(false);
    ASSERT_TRUE(runner.run(Command("systemctl", {"enable", "a.service"})));
    ASSERT_TRUE(runner.run(Command("docker", {"pull", "b"})));
    EXPECT_EQ(calls(),
              (std::vector<std::vector<std::string>>{{"systemctl", "enable", "a.service"}, {"docker", "pull", "b"}}));
}

TEST_F(ProcessRunnerTest, FailureTextSaysHowTheToolEnded) {
    setToolExit("dnf", 3);
    EXPECT_EQ(errorOf(Command("dnf", {"update"})), "exit status 3");
    setToolSignal("rpm-ostree", "TERM");
    EXPECT_EQ(errorOf(Command("rpm-ostree", {"update"})), "signal: terminated");
    setToolSignal("docker", "KILL");
    EXPECT_EQ(errorOf(Command("docker", {"pull", "x"})), "signal: killed");
    // A tool that fails or is killed has still been started, so all three runs left a record.
    EXPECT_EQ(calls().size(), 3u);
}

TEST_F(ProcessRunnerTest, MissingToolIsNotStarted) {
    removeTool("dnf");
    EXPECT_EQ(errorOf(Command("dnf", {"update"})), R"(exec: "dnf": executable file not found in $PATH)");
    EXPECT_TRUE(calls().empty());
}

TEST_F(ProcessRunnerTest, ToolWithoutExecuteBitIsNotFound) {
    // The fixture's directory is the whole PATH, so once this file is passed over there is no
    // other dnf to fall back on.
    fs::permissions(tools_ / "dnf", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    EXPECT_EQ(errorOf(Command("dnf", {"update"})), R"(exec: "dnf": executable file not found in $PATH)");
    EXPECT_TRUE(calls().empty());
}

TEST_F(ProcessRunnerTest, ToolThatCannotBeStartedSaysWhy) {
    // Truncating keeps the file's mode, so the lookup still finds it. The failure comes later,
    // when the system refuses contents that have neither a #! line nor a known program header.
    std::ofstream(tools_ / "dnf", std::ios::trunc) << "\x01\x02 not a program\n";
    EXPECT_EQ(errorOf(Command("dnf", {"update"})), "cannot start " + (tools_ / "dnf").string() + ": exec format error");
}

TEST_F(ProcessRunnerTest, VerboseOffShowsNothingOfTheTool) {
    // The tool fails here to show that even then its output stays hidden; only the result tells of
    // the failure.
    setToolExit("dnf", 1);
    auto [result, shown] = runCapturing(Command("dnf", {"update"}), false, Output::Switched);
    EXPECT_FALSE(result);
    EXPECT_EQ(shown, "");
}

TEST_F(ProcessRunnerTest, VerboseOnShowsBothStreamsOfTheTool) {
    auto [result, shown] = runCapturing(Command("dnf", {"update"}), true, Output::Switched);
    EXPECT_TRUE(result);
    EXPECT_EQ(shown, "dnf: standard output\ndnf: standard error\n");
}

TEST_F(ProcessRunnerTest, DiscardedOutputIsNeverShown) {
    for (bool verbose : {false, true}) {
        auto [result, shown] = runCapturing(Command("systemctl", {"reboot"}), verbose, Output::Discard);
        EXPECT_TRUE(result);
        EXPECT_EQ(shown, "") << "verbose " << verbose;
    }
}

}  // namespace
}  // namespace hostprep::actions
