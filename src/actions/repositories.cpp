#include "actions/repositories.hpp"
// Placeholder: being implemented.
namespace hostprep::actions {
bool addRepositories(const state::Config&, CommandRunner&) { return false; }
bool removeRepositories(const state::Config&, CommandRunner&) { return false; }
}  // namespace hostprep::actions
