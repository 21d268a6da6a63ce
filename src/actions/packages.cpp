#include "actions/packages.hpp"
// Placeholder: being implemented.
namespace hostprep::actions {
bool isPackageInstalled(const std::string&, CommandRunner&) { return false; }
bool updateRpmPackages(const state::Config&, CommandRunner&) { return false; }
bool overrideRpmPackages(const state::Config&, CommandRunner&) { return false; }
bool installRpmPackages(const state::Config&, CommandRunner&) { return false; }
bool uninstallRpmPackages(const state::Config&, CommandRunner&) { return false; }
}  // namespace hostprep::actions
