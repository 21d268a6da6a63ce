// hostprep as built, except that the wait before the reboot ends at once: a whole two-run cycle
// with a reboot takes milliseconds, so it can be repeated under a tracer many times.

#include <exception>

#include "common/log.hpp"
#include "driver/exit_status.hpp"
#include "driver/process_state.hpp"
#include "driver/startup.hpp"
#include "support/host_actions.hpp"

int main(int argc, char** argv) {
    using namespace hostprep;
    driver::prepareProcessState();
    try {
        return driver::runHostprep(argc, argv, testing::hostActionsWithRebootWait());
    } catch (const std::exception& error) {
        logMessage(error.what());
        return driver::kExitFailed;
    }
}
