#include "actions/reboot.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "common/log.hpp"

namespace hostprep::actions {

bool sleepFor(std::chrono::minutes delay) {
    if (delay <= std::chrono::minutes::zero()) {
        return true;
    }
    timespec remaining{};
    remaining.tv_sec = static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    // A signal that is handled interrupts nanosleep; sleep on for what is left.
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
    return true;
}

RebootOutcome rebootSystem(std::uint64_t minutes, CommandRunner& runner, const Sleep& sleep) {
    logLine("Waiting {} minutes before rebooting.\n", minutes);
    if (!sleep(std::chrono::minutes(static_cast<std::chrono::minutes::rep>(std::min(minutes, kLongestRebootDelayMinutes))))) {
        return RebootOutcome::WaitCutShort;
    }
    Result<void> result = runner.run(Command("systemctl", {"reboot"}), Output::Discard);
    if (!result) {
        logLine("Error rebooting the system: {}\n", result.error().Message);
        return RebootOutcome::CommandFailed;
    }
    return RebootOutcome::Started;
}

}  // namespace hostprep::actions
