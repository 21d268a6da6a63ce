#include "actions/reboot.hpp"
// Placeholder: being implemented.
namespace hostprep::actions {
void sleepFor(std::chrono::minutes) {}
void rebootSystem(std::uint64_t, CommandRunner&, const Sleep&) {}
}  // namespace hostprep::actions
