#pragma once

#include <chrono>
#include <cstdint>
#include <utility>

#include "actions/command_runner.hpp"
#include "actions/reboot.hpp"
#include "driver/task_sequence.hpp"

namespace hostprep::testing {

// hostprep's own actions, except that `wait` stands in for the wait before the reboot: by default
// one that ends at once, so that a run that reboots takes no minutes.
inline driver::Actions hostActionsWithRebootWait(actions::Sleep wait = [](std::chrono::minutes) { return true; }) {
    driver::Actions host = driver::hostActions();
    host.Reboot = [wait = std::move(wait)](std::uint64_t minutes, actions::CommandRunner& runner) {
        return actions::rebootSystem(minutes, runner, wait);
    };
    return host;
}

}  // namespace hostprep::testing
