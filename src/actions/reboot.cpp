#include "actions/reboot.hpp"

#include <algorithm>

#include "actions/stop_signals.hpp"
#include "common/log.hpp"

namespace hostprep::actions {

bool sleepFor(std::chrono::minutes delay) {
    return sleepUnlessStopped(std::chrono::duration_cast<std::chrono::seconds>(delay));
}

RebootOutcome rebootSystem(std::uint64_t minutes, CommandRunner& runner, const Sleep& sleep) {
    logLine("Waiting {} minutes before rebooting.\n", minutes);
    if (!sleep(std::chrono::minutes(
            static_cast<std::chrono::minutes::rep>(std::min(minutes, kLongestRebootDelayMinutes))))) {
        return RebootOutcome::WaitCutShort;
    }
    Result<void> result = runner.run(Command("systemctl", {"reboot"}), Output::Discard);
    if (!result) {
        logError("Error rebooting the system: {}\n", result.error().Message);
        return RebootOutcome::CommandFailed;
    }
    return RebootOutcome::Started;
}

}  // namespace hostprep::actions
