#include "actions/reboot.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "support/captured_log.hpp"
#include "support/fake_runner.hpp"

namespace hostprep::actions {
namespace {

using testing::capturedLog;
using testing::FakeRunner;

// Records each wait and how many commands had run when it began.
struct RecordingSleep {
    const FakeRunner* Runner = nullptr;
    std::vector<std::chrono::minutes> Waits;
    std::size_t CallsBeforeWait = 0;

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
    EXPECT_EQ(sleep.CallsBeforeWait, 0u);
    ASSERT_EQ(runner.calls().size(), 1u);
    EXPECT_EQ(runner.calls()[0].CommandLine, (std::vector<std::string>{"systemctl", "reboot"}));
    EXPECT_EQ(runner.calls()[0].Wiring, Output::Discard);
}

TEST(RebootSystem, LogsAFailedRebootAndReturns) {
    FakeRunner runner;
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
    for (std::uint64_t minutes :
         {static_cast<std::uint64_t>(longest.count()) + 1, std::numeric_limits<std::uint64_t>::max()}) {
        FakeRunner runner;
        RecordingSleep sleep{&runner, {}, 0};
        std::string log = capturedLog([&] { rebootSystem(minutes, runner, sleep.asSleep()); });
        EXPECT_EQ(log, "TIME Waiting " + std::to_string(minutes) + " minutes before rebooting.\n");
        EXPECT_EQ(sleep.Waits, std::vector<std::chrono::minutes>{longest});
        EXPECT_EQ(runner.calls().size(), 1u);
    }
}

}  // namespace
}  // namespace hostprep::actions
