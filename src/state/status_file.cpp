/*
 * Gives the status record functions constant results that ignore their arguments: a null flag for
 * any key, a default record, empty text, and plain success.
 */
#include "state/status_file.hpp"
// Placeholder: being implemented.
namespace hostprep::state {
bool* statusFlag(ConfigInit&, std::string_view) { return nullptr; }
Result<ConfigInit> parseConfigInit(std::string_view) { return ConfigInit{}; }
Result<std::string> encodeConfigInit(const ConfigInit&) { return std::string(); }
Result<ConfigInit> readConfigInit(const std::string&) { return ConfigInit{}; }
Result<void> updateYAMLValue(const std::string&, std::string_view, bool, ConfigInit&) { return {}; }
}  // namespace hostprep::state
