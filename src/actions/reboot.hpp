#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "actions/command_runner.hpp"

namespace hostprep::actions {

// The longest reboot delay: the longest wait whose length in nanoseconds still fits a signed
// 64-bit integer (about 292 years).
constexpr std::uint64_t kLongestRebootDelayMinutes =
    static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::minutes>(std::chrono::nanoseconds::max()).count());

// Blocks for the given time. The real one sleeps; tests pass one that only records.
using Sleep = std::function<void(std::chrono::minutes)>;

// Sleeps the calling thread for `delay`, resuming after signals that interrupt the sleep.
void sleepFor(std::chrono::minutes delay);

// Logs the wait, sleeps `minutes` (at most kLongestRebootDelayMinutes), then runs `systemctl reboot` with its output discarded. Logs a
// failure of the reboot command; returns either way.
void rebootSystem(std::uint64_t minutes, CommandRunner& runner, const Sleep& sleep = sleepFor);

}  // namespace hostprep::actions
