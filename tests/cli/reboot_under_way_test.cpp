// Black-box tests of a reboot that systemd carries out before `systemctl reboot` returns: systemd
// stops the run with SIGTERM for the shutdown that the command queued. The stand-in systemctl
// (systemctl-shutdown-stand-in.sh) queues the reboot's jobs and then waits to be signalled, so
// the race of a loaded host happens on every run; the test sends SIGTERM as systemd does. The
// same signal while no shutdown is queued (an admin's `systemctl stop hostprep`) still sets the
// reboot flag back.

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/cli_fixture.hpp"
#include "state/status/status_file.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

// Whom the test sends SIGTERM, as systemd does when it stops the unit: the main process, or every
// process of the unit's cgroup (the main process first), or, in a race, the command alone first;
// or every process of the cgroup, the question that the run starts afterwards included (the
// stand-in's list-jobs sends it to itself), as systemd's loop over the cgroup does until it
// finds no process it has not signalled.
enum class Sent {
    ToTheRun,
    ToTheRunAndTheCommand,
    ToTheCommand,
    ToEveryProcessOfTheUnit,
};

struct UnderWayCase {
    const char* Name;
    Sent Signalled;
    bool ToolFailsBefore;
    int ExitStatus;
};

class RebootUnderWayCli : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        // hostprep as built, but with a wait before the reboot that ends at once.
        binary_ = HOSTPREP_INSTANT_REBOOT_BINARY;
        fs::remove(tools_ / "systemctl");
        fs::copy_file(fs::path(HOSTPREP_STAND_IN_TOOL).parent_path() / "systemctl-shutdown-stand-in.sh",
                      tools_ / "systemctl");
        fs::permissions(tools_ / "systemctl", fs::perms::owner_all);
        writeFile("hostprep.yaml", "variant: fedora\nrpm_repositories:\n  add: [base]\n");
        // An earlier run installed packages: this one reboots.
        writeFile("hostprep-status.yaml", "rpm_packages:\n    install: true\n");
        // The job list during the boot, before anything asks for a reboot.
        writeToolFile("jobs", "12 hostprep.service                      start running\n");
    }

    void writeToolFile(const std::string& name, const std::string& content) const {
        std::ofstream(tools_ / name, std::ios::binary) << content;
    }
    std::string readToolFile(const std::string& name) const {
        std::ifstream in(tools_ / name, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits until the stand-in's reboot has queued its jobs and named its pid; -1 (with a
    // failure) when it has not within a generous bound, which only keeps a broken run from
    // hanging the suite.
    pid_t awaitRebootQueued() const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            std::string pid = readToolFile("systemctl.pid");
            if (!pid.empty() && pid.back() == '\n') {
                return static_cast<pid_t>(std::stol(pid));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "systemctl reboot never queued the reboot";
        return -1;
    }

    bool rebootFlag() const {
        auto init = state::parseConfigInit(readFile("hostprep-status.yaml"));
        EXPECT_TRUE(init.has_value()) << init.error().Message;
        return init.has_value() && init->System.Rebooted;
    }

    std::string statusPath() const { return fs::canonical(work_).string() + "/hostprep-status.yaml"; }
};

class RebootUnderWay : public RebootUnderWayCli, public ::testing::WithParamInterface<UnderWayCase> {};

TEST_P(RebootUnderWay, SigtermDuringTheShutdownItQueuedKeepsTheReboot) {
    const UnderWayCase& c = GetParam();
    if (c.ToolFailsBefore) {
        setToolExit("dnf", 1);
    }
    Started started = start({"--repo", "--units", "--reboot", "1"});
    pid_t command = awaitRebootQueued();
    ASSERT_GT(command, 0);
    if (c.Signalled == Sent::ToEveryProcessOfTheUnit) {
        writeToolFile("unit-stopping", "");
    }
    if (c.Signalled != Sent::ToTheCommand) {
        ASSERT_EQ(::kill(started.Pid, SIGTERM), 0);
    }
    if (c.Signalled != Sent::ToTheRun) {
        const int sent = ::kill(command, SIGTERM);
        // Signalled first, the run may already have passed SIGTERM on to the command and reaped
        // it, as it can under systemd too; signalled alone, the command must still be there.
        const bool alreadyGone = sent != 0 && errno == ESRCH && c.Signalled != Sent::ToTheCommand;
        ASSERT_TRUE(sent == 0 || alreadyGone) << std::strerror(errno);
    }
    Outcome outcome = finish(started);

    EXPECT_EQ(outcome.ExitStatus, c.ExitStatus) << outcome.Stderr;
    EXPECT_TRUE(rebootFlag()) << "the reboot under way stays recorded";
    EXPECT_THAT(outcome.Stderr, EndsWith("TIME Waiting 1 minutes before rebooting.\n"
                                         "TIME Reboot under way; the reboot flag stays true in status file: " +
                                         statusPath() + "\n"));
    EXPECT_THAT(outcome.Stderr, Not(HasSubstr("Error rebooting")));
    EXPECT_THAT(outcome.Stderr, Not(HasSubstr("Stopped by signal")));
    EXPECT_EQ(calls(), (Calls{{"dnf", "-y", "config-manager", "--set-enabled", "base"},
                              {"systemctl", "reboot"},
                              {"systemctl", "list-jobs", "--no-legend", "--no-pager"}}));
}

INSTANTIATE_TEST_SUITE_P(
    Signals, RebootUnderWay,
    ::testing::Values(UnderWayCase{"ToTheRun", Sent::ToTheRun, false, 0},
                      UnderWayCase{"ToTheRunAndTheCommand", Sent::ToTheRunAndTheCommand, false, 0},
                      UnderWayCase{"ToTheCommandAlone", Sent::ToTheCommand, false, 0},
                      UnderWayCase{"ToEveryProcessOfTheUnit", Sent::ToEveryProcessOfTheUnit, false, 0},
                      UnderWayCase{"AfterAFailedTool", Sent::ToTheRunAndTheCommand, true, 1}),
    [](const ::testing::TestParamInfo<UnderWayCase>& test) { return std::string(test.param.Name); });

TEST_F(RebootUnderWayCli, SigtermWithNoShutdownQueuedSetsTheFlagBack) {
    // The admin's `systemctl stop hostprep` while the reboot request is still on its way.
    addGate("systemctl");
    Started started = start({"--units", "--reboot", "1"});
    int gate = awaitToolAtGate("systemctl");
    ASSERT_EQ(::kill(started.Pid, SIGTERM), 0);
    Outcome outcome = finish(started);
    ::close(gate);

    EXPECT_EQ(outcome.ExitStatus, 143);
    EXPECT_FALSE(rebootFlag()) << "the reboot did not take place";
    EXPECT_THAT(outcome.Stderr, EndsWith("TIME Waiting 1 minutes before rebooting.\n"
                                         "TIME Error rebooting the system: signal: terminated\n"
                                         "TIME Reboot did not take place; the reboot flag is false again in "
                                         "status file: " +
                                         statusPath() +
                                         "\n"
                                         "TIME Stopped by signal SIGTERM.\n"));
    EXPECT_EQ(calls(), (Calls{{"systemctl", "reboot"}, {"systemctl", "list-jobs", "--no-legend", "--no-pager"}}));
}

}  // namespace
}  // namespace hostprep::testing
