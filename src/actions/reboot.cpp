#include "actions/reboot.hpp"

#include <algorithm>
#include <csignal>
#include <sstream>
#include <string>

#include "actions/stop_signals.hpp"
#include "common/log.hpp"

namespace hostprep::actions {

namespace {

// Whether one line of `systemctl list-jobs --no-legend` ("JOB UNIT TYPE STATE") is a start job
// of shutdown.target, which every shutdown pulls in, or of reboot.target, which `systemctl
// reboot` asks for.
bool isShutdownJob(const std::string& line) {
    std::istringstream words(line);
    std::string job;
    std::string unit;
    std::string type;
    if (!(words >> job >> unit >> type)) {
        return false;
    }
    return (unit == "shutdown.target" || unit == "reboot.target") && type == "start";
}

// Whether the reboot command was ended by SIGTERM, or SIGTERM reached this run: what systemd
// sends to the unit's processes when it stops the unit, for a shutdown or for an admin's stop.
bool isEndedBySigterm(const Error& rebootError) {
    return stopSignal() == SIGTERM || rebootError.Message == describeExitStatus({ExitStatus::Kind::Signaled, SIGTERM});
}

// The error of a job list that did not come: how `systemctl list-jobs` ended, and what it said on
// standard error.
Error unansweredQuestion(const ToolAnswer& answer) {
    std::string said(answer.Err.substr(0, answer.Err.find_last_not_of('\n') + 1));
    return Error{"systemctl list-jobs ended with " + describeExitStatus(answer.Status) + (said.empty() ? "" : ": ") +
                 said};
}

}  // namespace

bool sleepFor(std::chrono::minutes delay) {
    return sleepUnlessStopped(std::chrono::duration_cast<std::chrono::seconds>(delay));
}

Result<bool> isSystemShuttingDown(CommandRunner& runner) {
    Result<ToolAnswer> jobs = runner.ask(Command("systemctl", {"list-jobs", "--no-legend", "--no-pager"}));
    if (!jobs) {
        return jobs.error();
    }
    if (jobs->Status.How != ExitStatus::Kind::Exited || jobs->Status.Value != 0) {
        return unansweredQuestion(*jobs);
    }
    std::istringstream lines(jobs->Out);
    for (std::string line; std::getline(lines, line);) {
        if (isShutdownJob(line)) {
            return true;
        }
    }
    return false;
}

RebootOutcome rebootSystem(std::uint64_t minutes, CommandRunner& runner, const Sleep& sleep) {
    logLine("Waiting {} minutes before rebooting.\n", minutes);
    if (!sleep(std::chrono::minutes(
            static_cast<std::chrono::minutes::rep>(std::min(minutes, kLongestRebootDelayMinutes)))) ||
        stopSignal() != 0) {
        return RebootOutcome::WaitCutShort;
    }
    Result<void> result = runner.run(Command("systemctl", {"reboot"}), Output::Discard);
    if (result) {
        return RebootOutcome::Started;
    }
    // systemd may stop this unit, and `systemctl reboot` with it, for the very shutdown that the
    // command has just queued, before the command returns.
    if (isEndedBySigterm(result.error())) {
        Result<bool> shuttingDown = isSystemShuttingDown(runner);
        if (shuttingDown && *shuttingDown) {
            return RebootOutcome::UnderWay;
        }
        if (!shuttingDown) {
            logWarning("Cannot tell whether the system is shutting down: {}\n", shuttingDown.error().Message);
        }
    }
    logError("Error rebooting the system: {}\n", result.error().Message);
    return RebootOutcome::CommandFailed;
}

}  // namespace hostprep::actions
