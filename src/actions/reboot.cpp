#include "actions/reboot.hpp"

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "common/log.hpp"

namespace hostprep::actions {

namespace {

// The longest wait whose length in nanoseconds still fits a signed 64-bit integer (about 292
// years); longer delays are capped to it.
constexpr std::uint64_t kLongestDelayMinutes =
    static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::minutes>(std::chrono::nanoseconds::max()).count());

}  // namespace

void sleepFor(std::chrono::minutes delay) {
    if (delay <= std::chrono::minutes::zero()) {
        return;
    }
    timespec remaining{};
    remaining.tv_sec = static_cast<std::time_t>(std::chrono::duration_cast<std::chrono::seconds>(delay).count());
    // A signal that is handled interrupts nanosleep; sleep on for what is left.
    while (::nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void rebootSystem(std::uint64_t minutes, CommandRunner& runner, const Sleep& sleep) {
    logLine("Waiting {} minutes before rebooting.\n", minutes);
    sleep(std::chrono::minutes(static_cast<std::chrono::minutes::rep>(std::min(minutes, kLongestDelayMinutes))));
    Result<void> result = runner.run(Command("systemctl", {"reboot"}), Output::Discard);
    if (!result) {
        logLine("Error rebooting the system: {}\n", result.error().Message);
    }
}

}  // namespace hostprep::actions
