#pragma once

#include <string>
#include <string_view>

#include "actions/command_runner.hpp"
#include "state/config/config.hpp"

namespace hostprep::actions {

// Whether `rpm -q NAME` succeeds. An rpm that cannot be run answers false. Logs nothing.
bool isPackageInstalled(std::string_view name, CommandRunner& runner);

// Updates the whole system. Returns true when the update succeeded.
bool updateRpmPackages(const state::Config& config, CommandRunner& runner);

// Swaps each override pair whose target is not installed. Returns true when at least one swap
// succeeded.
bool overrideRpmPackages(const state::Config& config, CommandRunner& runner);

// Installs the listed packages that are missing, with one command. Returns true when it ran and
// succeeded.
bool installRpmPackages(const state::Config& config, CommandRunner& runner);

// Removes the listed packages that are present, with one command. Returns true when it ran and
// succeeded.
bool uninstallRpmPackages(const state::Config& config, CommandRunner& runner);

}  // namespace hostprep::actions
