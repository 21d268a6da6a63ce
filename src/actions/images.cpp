#include "actions/images.hpp"
// Placeholder: being implemented.
namespace hostprep::actions {
bool pullDockerImages(const state::Config&, CommandRunner&) { return false; }
}  // namespace hostprep::actions
