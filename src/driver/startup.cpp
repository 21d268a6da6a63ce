#include "driver/startup.hpp"

namespace hostprep::driver {

int runHostprep(int, char**) { return 0; }
int runHostprep(int, char**, const Actions&) { return 0; }

}  // namespace hostprep::driver
namespace hostprep::driver {
Result<std::string> absolutePath(const std::string& path) { return path; }
}  // namespace hostprep::driver
