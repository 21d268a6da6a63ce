#pragma once

#include "actions/command_runner.hpp"
#include "state/config/config.hpp"

namespace hostprep::actions {

// Enables each unit of SystemdUnits.Enable. Returns true when at least one command succeeded.
bool enableSystemdUnits(const state::Config& config, CommandRunner& runner);

// Disables each unit of SystemdUnits.Disable. Returns true when at least one command succeeded.
bool disableSystemdUnits(const state::Config& config, CommandRunner& runner);

}  // namespace hostprep::actions
