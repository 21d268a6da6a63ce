// The two-phase run, in-process so that the reboot's wait is only recorded: the first run does
// the package work, records it and the reboot, waits and reboots; the second does the rest.

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_fixture.hpp"
#include "driver/task_sequence.hpp"
#include "support/host_actions.hpp"

namespace hostprep::testing {
namespace {

// The stand-in tools of CliTest as the process's PATH and its work directory as ours, both
// restored afterwards; the reboot's wait is recorded instead of slept.
class TwoPhaseRun : public CliTest {
protected:
    // Runs hostprep twice in the test process over one configuration and one status file, and
    // checks that the second run continues where the first stopped. The callback given to the host
    // actions takes the place of the reboot's wait and captures the status file and the number of
    // tool calls at that moment. Those snapshots prove the order of recording, waiting and
    // rebooting, which the final state alone could not show. The call log and the list of waits
    // grow across both runs, so the expectations for the second run include the results of the
    // first.
    void SetUp() override {
        CliTest::SetUp();
        putStandInsOnPath();
        enterWorkDirectory();
        actions_ = hostActionsWithRebootWait([this](std::chrono::minutes delay) {
            waits_.push_back(delay);
            statusAtWait_ = readFile("hostprep-status.yaml");
            callsBeforeWait_ = calls().size();
            // With true the run goes on to the reboot command, which the test expects as the last
            // call of the first run.
            return true;
        });
    }

    // Runs hostprep in this process and returns its log, time stamps masked.
    std::string runInProcess(std::vector<std::string> args) {
        // Starts at a value other than success, so a run that never sets it fails the check below.
        int status = -1;
        std::string log = maskTimestamps(runHostprepInProcess(std::move(args), actions_, status));
        EXPECT_EQ(status, 0);
        return log;
    }

    // The time stamp of the status file, as the status report prints it.
    std::string deployedAt() const {
        const std::string status = readFile("hostprep-status.yaml");
        const std::string key = "deployed_at: \"";
        std::size_t start = status.find(key);
        // The returned text matches no real report, so a missing key shows up as a readable
        // difference in the comparison.
        if (start == std::string::npos) {
            return "(no deployed_at in the status file)";
        }
        // Skips the key together with its opening quote, so the result is what stands between the
        // quotes: deployed_at: "T" gives T.
        start += key.size();
        return status.substr(start, status.find('"', start) - start);
    }

    driver::Actions actions_;
    // Gets one entry per wait over both runs. As the test expects a single entry in the end, the
    // two snapshots below belong to the first run.
    std::vector<std::chrono::minutes> waits_;
    std::string statusAtWait_;
    std::size_t callsBeforeWait_ = 0;
};

TEST_F(TwoPhaseRun, FirstRunDoesThePackageWorkAndRebootsTheSecondDoesTheRest) {
    writeWholeCycleConfig();

    std::string first = runInProcess({"--all", "--reboot", "5"});
    // The order is repositories, update, override, install, uninstall. Each change of a named
    // package follows an rpm query, and for the swap the query is for f, the package coming in,
    // not for e.
    const Calls packageWork = {{"dnf", "-y", "config-manager", "--set-enabled", "base"},
                               {"dnf", "-y", "config-manager", "--set-disabled", "old"},
                               {"dnf", "-y", "-v", "update"},
                               {"rpm", "-q", "f"},
                               {"dnf", "-y", "swap", "e", "f"},
                               {"rpm", "-q", "a"},
                               {"dnf", "-y", "-v", "install", "a"},
                               {"rpm", "-q", "c"},
                               {"dnf", "-y", "-v", "remove", "c"}};
    // A copy, because the size of packageWork, 9 calls, is still needed to show that the wait came
    // before the tenth, the reboot.
    Calls expected = packageWork;
    expected.push_back({"systemctl", "reboot"});
    EXPECT_EQ(calls(), expected) << first;
    EXPECT_EQ(waits_, std::vector<std::chrono::minutes>{std::chrono::minutes(5)});
    EXPECT_EQ(callsBeforeWait_, packageWork.size()) << "the wait comes before the reboot command";
    EXPECT_NE(statusAtWait_.find("    rebooted: true\n"), std::string::npos)
        << "the reboot is recorded before the wait:\n"
        << statusAtWait_;
    EXPECT_NE(first.find("TIME Waiting 5 minutes before rebooting.\n"), std::string::npos) << first;
    // A run that ends in a reboot prints no status report; that is left to the second run.
    EXPECT_EQ(first.find("TIME Status:"), std::string::npos) << first;
    const std::string afterFirst = readFile("hostprep-status.yaml");
    for (const char* recorded : {"rebooted: true", "add: true", "update: true", "override: true", "install: true",
                                 "uninstall: true", "remove: true", "enable: false", "disable: false", "pull: false"}) {
        // The four spaces and the newline pin the whole line. Without the spaces, "install: true"
        // would also be found inside "uninstall: true".
        EXPECT_NE(afterFirst.find(std::string("    ") + recorded + "\n"), std::string::npos) << recorded << "\n"
                                                                                             << afterFirst;
    }

    // The arguments are the same as before, so only the recorded state can make this run skip the
    // package work and the reboot.
    std::string second = runInProcess({"--all", "--reboot", "5"});
    expected.insert(
        expected.end(),
        {{"systemctl", "enable", "x.service"}, {"systemctl", "disable", "y.service"}, {"docker", "pull", "img"}});
    EXPECT_EQ(calls(), expected) << second;
    EXPECT_EQ(waits_.size(), 1u) << "no second reboot";
    // Starts at the version line, leaving out what is logged before it. If that line were missing,
    // substr would throw and the test would fail.
    EXPECT_EQ(second.substr(second.find("TIME Config version")),
              "TIME Config version: 1.0\n"
              "TIME Enabling systemd unit 'x.service'.\n"
              "TIME Disabling systemd unit 'y.service'.\n"
              "TIME Pulling Docker image 'img'.\n"
              "TIME Status:\n"
              "TIME - Deployed at: " +
                  deployedAt() +
                  "\n"
                  "TIME - Repositories added: true\n"
                  "TIME - Repositories removed: true\n"
                  "TIME - Packages updated: true\n"
                  "TIME - Packages installed: true\n"
                  "TIME - Packages uninstalled: true\n"
                  "TIME - Packages overridden: true\n"
                  "TIME - Systemd units enabled: true\n"
                  "TIME - Systemd units disabled: true\n"
                  "TIME - Docker images pulled: true\n"
                  "TIME Done!\n");
}

}  // namespace
}  // namespace hostprep::testing
