// hostprep as built, except that the wait before the reboot ends at once: a whole two-run cycle
// with a reboot takes milliseconds, so it can be repeated under a tracer many times.

#include <chrono>
#include <cstdint>
#include <exception>

#include "actions/reboot.hpp"
#include "common/log.hpp"
#include "driver/exit_status.hpp"
#include "driver/process_state.hpp"
#include "driver/startup.hpp"
#include "driver/task_sequence.hpp"

int main(int argc, char** argv) {
    using namespace hostprep;
    driver::prepareProcessState();
    driver::Actions actions = driver::hostActions();
    actions.Reboot = [](std::uint64_t minutes, actions::CommandRunner& runner) {
        return actions::rebootSystem(minutes, runner, [](std::chrono::minutes) { return true; });
    };
    try {
        return driver::runHostprep(argc, argv, actions);
    } catch (const std::exception& error) {
        logMessage(error.what());
        return driver::kExitFailed;
    }
}
