// Black-box tests of the status file's lock: runs that overlap never lose each other's flags,
// a run that finds the lock taken says so and touches nothing, and a killed run's lock is gone.

#include "state/status/status_lock.hpp"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "cli/cli_fixture.hpp"
#include "state/status/status_file.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

const std::string kConfig =
    "variant: fedora\nrpm_repositories:\n  add: [base]\n  remove: [old]\nsystemd_units:\n  enable: [x.service]\n"
    "  disable: [y.service]\n";

class StatusLockCli : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        writeFile("hostprep.yaml", kConfig);
    }

    std::string statusPath() const { return fs::canonical(work_).string() + "/hostprep-status.yaml"; }

    state::ConfigInit recorded() const {
        auto init = state::parseConfigInit(readFile("hostprep-status.yaml"));
        EXPECT_TRUE(init.has_value()) << init.error().Message;
        return init.has_value() ? *init : state::ConfigInit{};
    }

    bool called(const std::string& tool) const {
        for (const auto& call : calls()) {
            if (call.front() == tool) {
                return true;
            }
        }
        return false;
    }

    std::string refusal(long pid) const {
        return "TIME Another hostprep run (pid " + std::to_string(pid) + ") is using status file: " + statusPath() +
               "\n";
    }
};

// Each round starts a --repo run and a --units run at once on a new status file. A run that ran
// must find its flags in the file at the end; a run that was refused must have said so, called
// no tool and recorded nothing.
TEST_F(StatusLockCli, RunsStartedTogetherLoseNoFlag) {
    constexpr int kRounds = 50;
    int refused = 0;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        fs::remove(work_ / "hostprep-status.yaml");
        fs::remove(tools_ / "calls.log");
        Started repo = start({"--repo"}, {}, "-repo");
        Started units = start({"--units"}, {}, "-units");
        Outcome repoEnd = finish(repo);
        Outcome unitsEnd = finish(units);
        state::ConfigInit init = recorded();
        for (auto [end, flags, tool] :
             {std::tuple{&repoEnd, std::pair{init.RpmRepositories.Add, init.RpmRepositories.Remove}, "dnf"},
              std::tuple{&unitsEnd, std::pair{init.SystemdUnits.Enable, init.SystemdUnits.Disable}, "systemctl"}}) {
            if (end->ExitStatus == 0) {
                EXPECT_TRUE(flags.first && flags.second) << "a flag was lost:\n" << readFile("hostprep-status.yaml");
                EXPECT_TRUE(called(tool));
            } else {
                ++refused;
                EXPECT_EQ(end->ExitStatus, 1) << end->Stderr;
                EXPECT_THAT(end->Stderr, HasSubstr("is using status file: " + statusPath() + "\n"));
                EXPECT_FALSE(flags.first || flags.second);
                EXPECT_FALSE(called(tool));
            }
        }
        EXPECT_TRUE(repoEnd.ExitStatus == 0 || unitsEnd.ExitStatus == 0) << "both runs were refused";
    }
    std::cout << "rounds: " << kRounds << ", runs refused because the other held the lock: " << refused << "\n";
}

TEST_F(StatusLockCli, RunThatFindsTheLockTakenSaysWhoHasItAndTouchesNothing) {
    addGate("dnf");
    Started holder = start({"--repo"}, {}, "-holder");
    int gate = awaitToolAtGate("dnf");
    const std::string before = readFile("hostprep-status.yaml");

    Outcome refused = run({"--all"});
    EXPECT_EQ(refused.ExitStatus, 1);
    EXPECT_EQ(refused.Stderr, refusal(holder.Pid));
    EXPECT_EQ(readFile("hostprep-status.yaml"), before);
    EXPECT_EQ(calls().size(), 1u) << "only the holder's first call";

    openGate(gate);
    EXPECT_EQ(finish(holder).ExitStatus, 0);
    EXPECT_TRUE(recorded().RpmRepositories.Add);
}

TEST_F(StatusLockCli, KilledRunLeavesNoLockBehindEvenWhileItsToolRuns) {
    addGate("dnf");
    Started killed = start({"--repo"}, {}, "-killed");
    int gate = awaitToolAtGate("dnf");
    ASSERT_EQ(::kill(killed.Pid, SIGKILL), 0);
    EXPECT_EQ(finish(killed).ExitStatus, 128 + SIGKILL);

    // The orphaned dnf still waits at its gate: had it inherited the lock, this run would be refused.
    Outcome next = run({"--units"});
    EXPECT_EQ(next.ExitStatus, 0) << next.Stderr;
    EXPECT_TRUE(recorded().SystemdUnits.Enable);
    EXPECT_TRUE(fileExists("hostprep-status.yaml.lock")) << "the lock file is never deleted";
    openGate(gate);
}

TEST_F(StatusLockCli, StatusFileThatIsADeviceGetsNoLockFile) {
    Outcome outcome = run({"--repo", "--status", "/dev/null"});
    EXPECT_EQ(outcome.ExitStatus, 0) << outcome.Stderr;
    EXPECT_THAT(outcome.Stderr, HasSubstr("TIME Done!\n"));
    EXPECT_FALSE(fs::exists("/dev/null.lock"));
}

}  // namespace
}  // namespace hostprep::testing
