// Kill test: hostprep killed with SIGKILL at random moments of many runs, status writes included.
// After every run the status file must parse and every flag recorded before the run must still be
// true. A kill between naming a new status file and renaming it over the old one may leave that
// name behind (no system call renames an unnamed file); only a killed run may leave one, and the
// next run that writes removes it. Bounded by a time budget; prints its figures.

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <sys/wait.h>

#include "cli/cli_fixture.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The nine task flags; the reboot flag is never set here.
const std::vector<std::string_view> kTaskFlags = {
    "RpmRepositoriesAdd",   "RpmRepositoriesRemove", "RpmPackagesUpdate",   "RpmPackagesOverride", "RpmPackagesInstall",
    "RpmPackagesUninstall", "SystemdUnitsEnable",    "SystemdUnitsDisable", "DockerImagesPull"};

struct Figures {
    int Runs = 0;
    int Kills = 0;
    int Unparsable = 0;
    int FlagsLost = 0;
    int TempFilesLeft = 0;
};

// The process id in a temporary name ".hostprep-PID-N.tmp", or -1.
pid_t ownerOf(const std::string& name) {
    pid_t pid = -1;
    return std::sscanf(name.c_str(), ".hostprep-%d-", &pid) == 1 ? pid : -1;
}

class KillTest : public StatusFolderCliTest {
protected:
    // Starts a run of `categories` and kills it after `delay`, unless it ended before. The pid
    // of the run when the kill ended it, else nothing.
    std::optional<pid_t> runAndKillAfter(const std::string& categories, std::chrono::microseconds delay) {
        Started started = start({categories, "--status", statusPath().string()});
        std::this_thread::sleep_for(delay);
        bool killed = ::kill(started.Pid, SIGKILL) == 0;
        Outcome outcome = finish(started);
        if (killed && outcome.ExitStatus == 128 + SIGKILL) {
            return started.Pid;
        }
        return std::nullopt;
    }
};

TEST_F(KillTest, KilledRunsNeverLoseAFlagNorLeaveATemporaryFile) {
    // How long an --all run takes unkilled: the kills are spread over that span.
    auto began = Clock::now();
    ASSERT_EQ(run({"--all", "--status", statusPath().string()}).ExitStatus, 0);
    const auto fullRun = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - began);
    fs::remove(statusPath());

    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    std::uniform_int_distribution<long> moment(0, fullRun.count());
    const char* kCategories[] = {"--all",     "--repo",      "--update", "--override",
                                 "--install", "--uninstall", "--units",  "--images"};
    std::uniform_int_distribution<std::size_t> category(0, std::size(kCategories) - 1);

    Figures figures;
    const auto budget = Clock::now() + std::chrono::seconds(40);
    std::vector<bool> before(kTaskFlags.size(), false);
    std::set<std::string> left;  // names left by killed runs, kept for the next write to remove
    while (Clock::now() < budget) {
        ++figures.Runs;
        std::optional<pid_t> killed =
            runAndKillAfter(kCategories[category(random)], std::chrono::microseconds(moment(random)));
        if (killed) {
            ++figures.Kills;
        }
        std::optional<std::vector<bool>> after = recordedFlags(kTaskFlags);
        if (!after) {
            ++figures.Unparsable;
            ADD_FAILURE() << "the status file does not parse:\n" << readFile("state/status.yaml");
            fs::remove(statusPath());
            before.assign(kTaskFlags.size(), false);
            continue;
        }
        for (std::size_t i = 0; i < before.size(); ++i) {
            if (before[i] && !(*after)[i]) {
                ++figures.FlagsLost;
                ADD_FAILURE() << "flag " << kTaskFlags[i] << " was lost";
            }
        }
        for (const std::string& name : strayEntries()) {
            if (left.contains(name)) {
                continue;
            }
            if (!killed || ownerOf(name) != *killed) {
                ADD_FAILURE() << "left in the status directory by a run that was not killed: " << name;
                fs::remove(work_ / "state" / name);
            } else {
                left.insert(name);
                ++figures.TempFilesLeft;
            }
        }
        before = *after;
        if (std::all_of(before.begin(), before.end(), [](bool flag) { return flag; })) {
            fs::remove(statusPath());  // all done: start over on a new file
            before.assign(kTaskFlags.size(), false);
        }
    }
    std::cout << "kill test (seed " << seed << ", full run " << fullRun.count() << " us): runs " << figures.Runs
              << ", kills " << figures.Kills << ", unparsable files " << figures.Unparsable << ", flags lost "
              << figures.FlagsLost << ", temporary files left by killed runs " << figures.TempFilesLeft << "\n";
    EXPECT_GT(figures.Kills, 0) << "no run was killed: nothing was tested";

    // A whole run writes the status file, and so removes whatever killed runs left.
    fs::remove(statusPath());
    ASSERT_EQ(run({"--all", "--status", statusPath().string()}).ExitStatus, 0);
    EXPECT_EQ(strayEntries(), std::vector<std::string>{});
}

}  // namespace
}  // namespace hostprep::testing
