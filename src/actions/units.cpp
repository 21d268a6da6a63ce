#include "actions/units.hpp"
// Placeholder: being implemented.
namespace hostprep::actions {
bool enableSystemdUnits(const state::Config&, CommandRunner&) { return false; }
bool disableSystemdUnits(const state::Config&, CommandRunner&) { return false; }
}  // namespace hostprep::actions
