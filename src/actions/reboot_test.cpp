/*
 * Checks how rebootSystem waits, runs `systemctl reboot` and classifies a failure of that command.
 * The injected Sleep records or refuses the wait and FakeRunner answers the commands, so no test
 * really waits or reboots. The plain tests cover success, an ordinary failure, a wait cut short
 * and the cap on the delay. The RebootEnd table covers what follows a failed command, where an end
 * by SIGTERM leads to a second question, `systemctl list-jobs`. Apart from the cut wait, the tests
 * need stopSignal() to be zero, because rebootSystem reads it after the wait.
 */
#include "actions/reboot.hpp"

#include <csignal>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/captured_log.hpp"
#include "support/fake_runner.hpp"

namespace hostprep::actions {
namespace {

using testing::capturedLog;
using testing::FakeRunner;

// Records each wait and how many commands had run when it began.
struct RecordingSleep {
    // Not owned. It must point at the runner under test before the Sleep is called, because the
    // Sleep reads its call count.
    const FakeRunner* Runner = nullptr;
    std::vector<std::chrono::minutes> Waits;
    // Overwritten by each wait, so it holds the count seen by the latest one.
    std::size_t CallsBeforeWait = 0;

    // The returned function captures `this`, so the struct must stay in place for as long as the
    // function is used. It reports each wait as completed.
    Sleep asSleep() {
        return [this](std::chrono::minutes delay) {
            Waits.push_back(delay);
            CallsBeforeWait = Runner->calls().size();
            return true;
        };
    }
};

TEST(RebootSystem, WaitsThenRebootsWithOutputDiscarded) {
    FakeRunner runner;
    RecordingSleep sleep{&runner, {}, 0};
    RebootOutcome outcome = RebootOutcome::CommandFailed;
    std::string log = capturedLog([&] { outcome = rebootSystem(5, runner, sleep.asSleep()); });
    EXPECT_EQ(outcome, RebootOutcome::Started);
    EXPECT_EQ(log, "TIME Waiting 5 minutes before rebooting.\n");
    EXPECT_EQ(sleep.Waits, std::vector<std::chrono::minutes>{std::chrono::minutes(5)});
    // Zero shows that the reboot command did not run before the wait; the check of Waits above
    // shows that the wait took place.
    EXPECT_EQ(sleep.CallsBeforeWait, 0u);
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0].CommandLine, (std::vector<std::string>{"systemctl", "reboot"}));
    EXPECT_EQ(runner.calls()[0].Wiring, Output::Discard);
}

TEST(RebootSystem, LogsAFailedRebootAndReturns) {
    FakeRunner runner;
    // This message is not that of an end by SIGTERM, so the job list is not asked for and the
    // error is logged directly.
    runner.fail({"systemctl"}, R"(exec: "systemctl": executable file not found in $PATH)");
    RecordingSleep sleep{&runner, {}, 0};
    RebootOutcome outcome = RebootOutcome::Started;
    std::string log = capturedLog([&] { outcome = rebootSystem(1, runner, sleep.asSleep()); });
    EXPECT_EQ(outcome, RebootOutcome::CommandFailed);
    EXPECT_EQ(log,
              "TIME Waiting 1 minutes before rebooting.\n"
              "TIME Error rebooting the system: exec: \"systemctl\": executable file not found in $PATH\n");
}

TEST(RebootSystem, WaitCutShortRunsNoRebootCommand) {
    FakeRunner runner;
    std::vector<std::chrono::minutes> waits;
    RebootOutcome outcome = RebootOutcome::Started;
    std::string log = capturedLog([&] {
        // RecordingSleep always reports a full wait, so this test passes its own function;
        // returning false makes rebootSystem leave before the command.
        outcome = rebootSystem(3, runner, [&waits](std::chrono::minutes delay) {
            waits.push_back(delay);
            return false;
        });
    });
    EXPECT_EQ(outcome, RebootOutcome::WaitCutShort);
    EXPECT_EQ(log, "TIME Waiting 3 minutes before rebooting.\n");
    EXPECT_EQ(waits, std::vector<std::chrono::minutes>{std::chrono::minutes(3)});
    EXPECT_TRUE(runner.calls().empty());
}

TEST(RebootSystem, DelayBeyondWhatNanosecondsHoldIsCapped) {
    // About 292 years: the longest wait whose nanoseconds fit a signed 64-bit integer.
    const auto longest = std::chrono::duration_cast<std::chrono::minutes>(std::chrono::nanoseconds::max());
    // The first value is one minute over the cap: 153722868 against 153722867. The second would
    // become negative if it were cast to a signed 64-bit count before being capped, so
    // rebootSystem must take the minimum first.
    for (std::uint64_t minutes :
         {static_cast<std::uint64_t>(longest.count()) + 1, std::numeric_limits<std::uint64_t>::max()}) {
        FakeRunner runner;
        RecordingSleep sleep{&runner, {}, 0};
        std::string log = capturedLog([&] { rebootSystem(minutes, runner, sleep.asSleep()); });
        // The log shows the delay that was asked for, while the wait below is the capped one.
        EXPECT_EQ(log, "TIME Waiting " + std::to_string(minutes) + " minutes before rebooting.\n");
        EXPECT_EQ(sleep.Waits, std::vector<std::chrono::minutes>{longest});
        EXPECT_EQ(runner.calls().size(), 1u);
    }
}

// What systemd's job list holds in a few states, as `systemctl list-jobs --no-legend` prints it.
const std::string kRebootQueued =
    "1209 reboot.target                        start waiting\n"
    "1210 systemd-reboot.service               start waiting\n"
    "1211 shutdown.target                      start waiting\n"
    "1247 hostprep.service                     stop  running\n";
// Only the shutdown.target line counts here, since poweroff.target is not among the units
// isShutdownJob accepts. A queued poweroff is therefore reported as UnderWay too.
const std::string kPoweroffQueued =
    "88 poweroff.target start waiting\n"
    "90 shutdown.target start waiting\n";
// Both jobs have the type "start" but neither unit matches, so this list means no shutdown. The
// double space after 1 does no harm, because the fields are read as words.
const std::string kBootJobs =
    "12 hostprep.service start running\n"
    "1  multi-user.target start waiting\n";

// What `systemctl list-jobs` answers when it lists `jobs` (exit status 0), or when the manager
// gives it no answer (exit status 1).
Result<ToolAnswer> listed(const std::string& jobs) {
    return ToolAnswer{ExitStatus{ExitStatus::Kind::Exited, 0}, jobs, ""};
}
Result<ToolAnswer> unanswered() {
    // The message ends in a newline as real output does; unansweredQuestion strips it before the
    // text goes into the warning.
    return ToolAnswer{ExitStatus{ExitStatus::Kind::Exited, 1}, "",
                      "Failed to connect to bus: No such file or directory\n"};
}

// What a question that a signal ended, its list not yet printed, leaves.
Result<ToolAnswer> killedQuestion() {
    // Standard error is empty, so the resulting message ends after the status with no colon.
    return ToolAnswer{ExitStatus{ExitStatus::Kind::Signaled, SIGKILL}, "", ""};
}

// How `systemctl reboot` ends, what the job list says then, and what that makes of the reboot.
struct EndCase {
    // Becomes part of the test name, so it must be unique and made of letters, digits or
    // underscores.
    const char* Name;
    const char* RebootError;                 // how `systemctl reboot` failed
    // The optional tells whether the question is expected, and the Result inside it whether the
    // question could be started. A ToolAnswer may still be no answer, when its status is not exit
    // 0.
    std::optional<Result<ToolAnswer>> Jobs;  // the job list's answer; nothing: no question is expected
    RebootOutcome Expected;
    const char* NoAnswer = nullptr;  // why the question got no answer, where it got none
};

class RebootEnd : public ::testing::TestWithParam<EndCase> {};

TEST_P(RebootEnd, SigtermDuringAShutdownIsAReboot) {
    const EndCase& c = GetParam();
    FakeRunner runner;
    // Both words are needed: "systemctl" alone would also match the list-jobs command.
    runner.fail({"systemctl", "reboot"}, c.RebootError);
    // The job list is there to be read even where the case expects no question.
    runner.reply({"systemctl", "list-jobs"}, c.Jobs.value_or(listed(kRebootQueued)));
    RecordingSleep sleep{&runner, {}, 0};
    RebootOutcome outcome = RebootOutcome::Started;
    std::string log = capturedLog([&] { outcome = rebootSystem(1, runner, sleep.asSleep()); });
    EXPECT_EQ(outcome, c.Expected);
    std::vector<std::vector<std::string>> expectedCalls = {{"systemctl", "reboot"}};
    // A case without Jobs expects the reboot command alone. If the question were asked all the
    // same, the extra call would show up here.
    if (c.Jobs) {
        expectedCalls.push_back({"systemctl", "list-jobs", "--no-legend", "--no-pager"});
    }
    EXPECT_EQ(runner.commandLines(), expectedCalls);
    std::string expectedLog = "TIME Waiting 1 minutes before rebooting.\n";
    // The warning is expected before the error line, in the order in which rebootSystem logs them.
    if (c.NoAnswer != nullptr) {
        expectedLog += std::string("TIME Cannot tell whether the system is shutting down: ") + c.NoAnswer + "\n";
    }
    // For UnderWay nothing is added, so the log must end with the line about the wait.
    if (c.Expected == RebootOutcome::CommandFailed) {
        expectedLog += std::string("TIME Error rebooting the system: ") + c.RebootError + "\n";
    }
    EXPECT_EQ(log, expectedLog);
}

// The first seven rows fail with "signal: terminated", the text for SIGTERM, and so lead to the
// question; the last two fail otherwise and do not. Only the two rows whose list holds a matching
// start job end as UnderWay.
INSTANTIATE_TEST_SUITE_P(
    Cases, RebootEnd,
    ::testing::Values(
        EndCase{"RebootQueued", "signal: terminated", listed(kRebootQueued), RebootOutcome::UnderWay},
        EndCase{"PoweroffQueued", "signal: terminated", listed(kPoweroffQueued), RebootOutcome::UnderWay},
        EndCase{"AdminStopDuringBoot", "signal: terminated", listed(kBootJobs), RebootOutcome::CommandFailed},
        EndCase{"NoJobs", "signal: terminated", listed(""), RebootOutcome::CommandFailed},
        EndCase{"JobListUnanswered", "signal: terminated", unanswered(), RebootOutcome::CommandFailed,
                "systemctl list-jobs ended with exit status 1: Failed to connect to bus: No such file "
                "or directory"},
        EndCase{"QuestionKilled", "signal: terminated", killedQuestion(), RebootOutcome::CommandFailed,
                "systemctl list-jobs ended with signal: killed"},
        EndCase{"QuestionNotStarted", "signal: terminated",
                Result<ToolAnswer>(Error{"cannot start /usr/bin/systemctl: Resource temporarily unavailable"}),
                RebootOutcome::CommandFailed, "cannot start /usr/bin/systemctl: Resource temporarily unavailable"},
        EndCase{"RefusedOnItsOwn", "exit status 1", std::nullopt, RebootOutcome::CommandFailed},
        EndCase{"KilledOtherwise", "signal: killed", std::nullopt, RebootOutcome::CommandFailed}),
    [](const ::testing::TestParamInfo<EndCase>& test) { return std::string(test.param.Name); });

}  // namespace
}  // namespace hostprep::actions
