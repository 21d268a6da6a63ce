#include "driver/startup.hpp"

namespace hostprep::driver {

int runHostprep(int, char**) { return 0; }

}  // namespace hostprep::driver
