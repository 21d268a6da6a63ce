#include "driver/options.hpp"
// Placeholder: being implemented.
namespace hostprep::driver {
ParseOutcome parseOptions(const std::vector<std::string_view>&) { return {}; }
std::string usageText(std::string_view) { return {}; }
}  // namespace hostprep::driver
