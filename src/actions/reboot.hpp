#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "actions/command_runner.hpp"

namespace hostprep::actions {

// The longest reboot delay: the longest wait whose length in nanoseconds still fits a signed
// 64-bit integer (about 292 years).
constexpr std::uint64_t kLongestRebootDelayMinutes = static_cast<std::uint64_t>(
    std::chrono::duration_cast<std::chrono::minutes>(std::chrono::nanoseconds::max()).count());

// Blocks for the given time. Returns false when the wait was cut short. The real one sleeps;
// tests pass one that only records.
using Sleep = std::function<bool(std::chrono::minutes)>;

// Sleeps the calling thread for `delay`. Returns false when a stop signal cut the wait short;
// other signals that interrupt it are slept through.
bool sleepFor(std::chrono::minutes delay);

// How a reboot ended in this process.
enum class RebootOutcome {
    Started,        // `systemctl reboot` succeeded: the host is going down
    UnderWay,       // SIGTERM ended `systemctl reboot` or the run while systemd shuts the system down
    WaitCutShort,   // a stop signal ended the wait; no reboot command was run
    CommandFailed,  // `systemctl reboot` failed, and the failure was logged
};

// Whether systemd is shutting the system down: its job list holds a start job of shutdown.target
// or reboot.target (`systemctl list-jobs`, asked even after a stop signal). The manager's own
// state does not serve: `systemctl is-system-running` says "starting", not "stopping", until the
// boot's job queue has once run empty, and a oneshot unit that reboots during the boot keeps it
// from doing so. An error when the question gets no answer: not started, ended by a signal, or
// ended with a non-zero exit status (what systemctl says on standard error included).
Result<bool> isSystemShuttingDown(CommandRunner& runner);

// Logs the wait, sleeps `minutes` (at most kLongestRebootDelayMinutes), then runs `systemctl
// reboot` with its output discarded. When SIGTERM ends the command or the run, asks whether the
// system is shutting down: if so the reboot is under way, and nothing is logged. Logs any other
// failure of the reboot command, after a warning naming why the question got no answer when it
// got none.
RebootOutcome rebootSystem(std::uint64_t minutes, CommandRunner& runner, const Sleep& sleep = sleepFor);

}  // namespace hostprep::actions
