#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "actions/command_runner.hpp"

namespace hostprep::ctl {

// The boot unit's last run, as systemd keeps it.
struct UnitRun {
    std::string ActiveState;  // "inactive", "activating", "failed", ...
    std::string Result;       // "success", "exit-code", "timeout", "signal", ...
    std::string ExitStatus;   // of its hostprep, empty when it has not run since boot
    std::string Ended;        // when, in systemd's words; empty when it has not run since boot
    bool Skipped = false;     // a condition of the unit was not met
};

// What systemd says of hostprep.service (`systemctl show`), or nothing when the unit does not
// exist or systemctl gives no answer.
std::optional<UnitRun> lastUnitRun(actions::CommandRunner& runner);

// The readers of the answer above, for the tests: `systemctl show`'s KEY=VALUE lines.
std::optional<UnitRun> unitRunOfProperties(std::string_view out);

// The run of hostprep (or hostprepctl) that holds the status file's lock now.
struct LockHolder {
    long Pid = 0;
    // Whether it waits for its reboot (in the wait of the reboot delay); nothing when its state
    // cannot be read, as by a user other than root.
    std::optional<bool> WaitingToReboot;
};

// The process that holds the lock of the status file at `statusPath` (absolute): the pid that the
// lock file names, when that process is alive and has the lock file open. Reads /proc only; takes
// no lock.
std::optional<LockHolder> currentLockHolder(const std::string& statusPath);

// The one-line account of both, for `status`.
std::string runStateText(const std::optional<UnitRun>& unit, const std::optional<LockHolder>& holder);

// The same as two JSON members: "unit" and "run_now".
std::string runStateJson(const std::optional<UnitRun>& unit, const std::optional<LockHolder>& holder);

}  // namespace hostprep::ctl
