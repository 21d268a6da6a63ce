#include <exception>

#include "common/log.hpp"
#include "driver/exit_status.hpp"
#include "driver/process_state.hpp"
#include "driver/startup.hpp"

int main(int argc, char** argv) {
    hostprep::driver::prepareProcessState();
    try {
        return hostprep::driver::runHostprep(argc, argv);
    } catch (const std::exception& error) {
        // Nothing of ours throws; this only keeps a library failure from passing silently.
        hostprep::logMessage(error.what(), hostprep::Priority::Error);
        return hostprep::driver::kExitFailed;
    }
}
