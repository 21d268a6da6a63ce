#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "actions/command_runner.hpp"

namespace hostprep::actions {

// Blocks for the given time. The real one sleeps; tests pass one that only records.
using Sleep = std::function<void(std::chrono::minutes)>;

// Sleeps the calling thread for `delay`, resuming after signals that interrupt the sleep.
void sleepFor(std::chrono::minutes delay);

// Logs the wait, sleeps `minutes`, then runs `systemctl reboot` with its output discarded. Logs a
// failure of the reboot command; returns either way.
void rebootSystem(std::uint64_t minutes, CommandRunner& runner, const Sleep& sleep = sleepFor);

}  // namespace hostprep::actions
