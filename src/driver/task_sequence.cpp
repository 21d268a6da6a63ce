#include "driver/task_sequence.hpp"

#include <array>
#include <optional>
#include <span>
#include <string_view>

#include "actions/images.hpp"
#include "actions/packages.hpp"
#include "actions/reboot.hpp"
#include "actions/repositories.hpp"
#include "actions/stop_signals.hpp"
#include "actions/units.hpp"
#include "common/log.hpp"
#include "driver/exit_status.hpp"
#include "driver/tool_failure_watch.hpp"
#include "state/config/conflicts.hpp"

namespace hostprep::driver {

namespace {

// What a task logs when it is selected but its flag says it was done by an earlier run.
enum class WhenAlreadyDone {
    KeepQuiet,
    SayUnitsDisabled,
};

// One step of the sequence: it runs when its category is selected and its status flag is false,
// and its flag is recorded when its action reports progress.
struct Task {
    bool Categories::*Option;
    std::string_view StatusKey;
    Action Actions::*Run;
    WhenAlreadyDone AlreadyDone = WhenAlreadyDone::KeepQuiet;
};

// The repository and package tasks, in their order; the reboot decision follows them.
constexpr std::array kPackageTasks = {
    Task{&Categories::Repo, "RpmRepositoriesAdd", &Actions::AddRepositories},
    Task{&Categories::Repo, "RpmRepositoriesRemove", &Actions::RemoveRepositories},
    Task{&Categories::Update, "RpmPackagesUpdate", &Actions::UpdatePackages},
    Task{&Categories::Override, "RpmPackagesOverride", &Actions::OverridePackages},
    Task{&Categories::Install, "RpmPackagesInstall", &Actions::InstallPackages},
    Task{&Categories::Uninstall, "RpmPackagesUninstall", &Actions::UninstallPackages},
};

// The unit and image tasks, which wait for the run after a reboot.
constexpr std::array kAfterRebootTasks = {
    Task{&Categories::Units, "SystemdUnitsEnable", &Actions::EnableUnits},
    Task{&Categories::Units, "SystemdUnitsDisable", &Actions::DisableUnits, WhenAlreadyDone::SayUnitsDisabled},
    Task{&Categories::Images, "DockerImagesPull", &Actions::PullImages},
};

constexpr std::string_view kRebootedKey = "SystemRebooted";

bool isPackageWorkRecorded(const state::ConfigInit& init) {
    return init.RpmPackages.Update || init.RpmPackages.Install || init.RpmPackages.Uninstall ||
           init.RpmPackages.Override;
}

void logStatusReport(const state::ConfigInit& init) {
    logLine("Status:");
    logLine("- Deployed at: {}\n", init.System.DeployedAt);
    logLine("- Repositories added: {}\n", init.RpmRepositories.Add);
    logLine("- Repositories removed: {}\n", init.RpmRepositories.Remove);
    logLine("- Packages updated: {}\n", init.RpmPackages.Update);
    logLine("- Packages installed: {}\n", init.RpmPackages.Install);
    logLine("- Packages uninstalled: {}\n", init.RpmPackages.Uninstall);
    logLine("- Packages overridden: {}\n", init.RpmPackages.Override);
    logLine("- Systemd units enabled: {}\n", init.SystemdUnits.Enable);
    logLine("- Systemd units disabled: {}\n", init.SystemdUnits.Disable);
    logLine("- Docker images pulled: {}\n", init.DockerImages.Pull);
    logLine("Done!");
}

// Logs every conflict and every unsafe entry, and the line that ends the run when there is one.
bool isConfigSound(const state::Config& config) {
    if (state::checkConfigForConflicts(config)) {
        logError("Duplication conflists found. To fix them, please resolve them and re-run the program.");
        return false;
    }
    if (state::checkConfigForUnsafeEntries(config)) {
        logError("Unsafe entries found. To fix them, please rename or remove them and re-run the program.");
        return false;
    }
    return true;
}

// One run of the sequence, over the records and the runner that start-up handed over.
class Sequence {
public:
    Sequence(const RunSettings& settings, const state::Config& config, state::StatusStore& store,
             actions::CommandRunner& runner, const Actions& actions)
        : settings_(settings), config_(config), store_(store), runner_(runner), actions_(actions) {}

    int run() {
        if (int signal = actions::stopSignal(); signal != 0) {
            return endOnStopSignal(signal);
        }
        if (!isConfigSound(config_)) {
            return kExitFailed;
        }
        if (std::optional<int> end = runTasks(kPackageTasks)) {
            return *end;
        }
        if (std::optional<int> end = rebootIfDue()) {
            return *end;
        }
        if (std::optional<int> end = runTasks(kAfterRebootTasks)) {
            return *end;
        }
        logStatusReport(store_.record());
        return exitStatusOfFinishedRun();
    }

private:
    // Runs the tasks in order. Returns the exit status when the run ends before the last one is
    // done: a failed status write, or a stop signal.
    std::optional<int> runTasks(std::span<const Task> tasks) {
        for (const Task& task : tasks) {
            if (std::optional<int> end = runTask(task)) {
                return end;
            }
        }
        return std::nullopt;
    }

    std::optional<int> runTask(const Task& task) {
        if (!(settings_.Selected.*task.Option)) {
            return std::nullopt;
        }
        if (isRecorded(task.StatusKey)) {
            if (task.AlreadyDone == WhenAlreadyDone::SayUnitsDisabled) {
                logLine("Systemd units already disabled relatively status file: {}\n", settings_.StatusPath);
            }
            return std::nullopt;
        }
        if (int signal = actions::stopSignal(); signal != 0) {
            return endOnStopSignal(signal);
        }
        bool progress = (actions_.*task.Run)(config_, runner_);
        // A category cut short by a stop signal is not recorded, whatever it did before.
        if (int signal = actions::stopSignal(); signal != 0) {
            return endOnStopSignal(signal);
        }
        if (!progress) {
            return std::nullopt;  // nothing done, so nothing recorded: the next run tries again
        }
        if (!record(task.StatusKey, true)) {
            return kExitFailed;
        }
        return std::nullopt;
    }

    bool isRecorded(std::string_view key) const { return store_.isSet(key); }

    // Sets the flag of `key` to `value` through the store. Returns false when the write failed.
    bool record(std::string_view key, bool value) {
        Result<void> written = store_.set(key, value);
        if (!written) {
            logError("Error updating YAML file: {}\n", written.error().Message);
            return false;
        }
        return true;
    }

    // Reboots after package work, this run's or an earlier one's, unless the status file says the
    // reboot was done. Returns the exit status when the run ends here, nothing when it goes on.
    std::optional<int> rebootIfDue() {
        if (settings_.RebootMinutes == 0 || !isPackageWorkRecorded(store_.record()) || isRecorded(kRebootedKey)) {
            return std::nullopt;
        }
        // Recorded before the wait, so that the run after the reboot goes on instead of rebooting again.
        if (!record(kRebootedKey, true)) {
            // A write that failed only at syncing the folder has put the flag in place. No reboot
            // follows, so it is taken back, as after a failed reboot; the error above says why.
            [[maybe_unused]] Result<void> undone = store_.set(kRebootedKey, false);
            return kExitFailed;
        }
        if (actions_.Reboot(settings_.RebootMinutes, runner_) == actions::RebootOutcome::Started) {
            return exitStatusOfFinishedRun();
        }
        // The host stays up on its old deployment: the next run must reboot it, not go on.
        if (record(kRebootedKey, false)) {
            logWarning("Reboot did not take place; the reboot flag is false again in status file: {}",
                       settings_.StatusPath);
        }
        if (int signal = actions::stopSignal(); signal != 0) {
            return endOnStopSignal(signal);
        }
        return kExitFailed;
    }

    // A run that reached its report or started the reboot still failed when a tool failed on the
    // way, although the sequence went on and recorded what did succeed.
    int exitStatusOfFinishedRun() const { return runner_.hasToolFailed() ? kExitFailed : kExitDone; }

    // Logs that a stop signal ended the run and returns the exit status for it.
    static int endOnStopSignal(int signal) {
        logWarning("Stopped by signal {}.", actions::signalName(signal));
        return exitStatusForSignal(signal);
    }

    const RunSettings& settings_;
    const state::Config& config_;
    state::StatusStore& store_;
    ToolFailureWatch runner_;
    const Actions& actions_;
};

}  // namespace

Actions hostActions() {
    return Actions{
        .AddRepositories = actions::addRepositories,
        .RemoveRepositories = actions::removeRepositories,
        .UpdatePackages = actions::updateRpmPackages,
        .OverridePackages = actions::overrideRpmPackages,
        .InstallPackages = actions::installRpmPackages,
        .UninstallPackages = actions::uninstallRpmPackages,
        .EnableUnits = actions::enableSystemdUnits,
        .DisableUnits = actions::disableSystemdUnits,
        .PullImages = actions::pullDockerImages,
        .Reboot = [](std::uint64_t minutes,
                     actions::CommandRunner& runner) { return actions::rebootSystem(minutes, runner); },
    };
}

int runTaskSequence(const RunSettings& settings, const state::Config& config, state::StatusStore& store,
                    actions::CommandRunner& runner, const Actions& actions) {
    return Sequence(settings, config, store, runner, actions).run();
}

}  // namespace hostprep::driver
