#include "state/config.hpp"
// Placeholder: being implemented.
namespace hostprep::state {
Result<Config> parseConfig(std::string_view) { return Config{}; }
Result<Config> readConfig(const std::string&) { return Config{}; }
}  // namespace hostprep::state
