#include <exception>

#include "common/log.hpp"
#include "ctl/exit_status.hpp"
#include "ctl/hostprepctl.hpp"
#include "driver/process_state.hpp"

int main(int argc, char** argv) {
    hostprep::driver::prepareProcessState();
    try {
        return hostprep::ctl::runHostprepctl(argc, argv, HOSTPREP_VERSION);
    } catch (const std::exception& error) {
        // Nothing of ours throws; this only keeps a library failure from passing silently.
        hostprep::writeToStderr(std::string("hostprepctl: ") + error.what() + "\n");
        return hostprep::ctl::kExitFailed;
    }
}
