#pragma once

#include "actions/command_runner.hpp"
#include "state/config/config.hpp"

namespace hostprep::actions {

// Enables each repository of RpmRepositories.Add, one command each. Returns true when at least
// one command succeeded.
bool addRepositories(const state::Config& config, CommandRunner& runner);

// Disables each repository of RpmRepositories.Remove, one command each. Returns true when at
// least one command succeeded.
bool removeRepositories(const state::Config& config, CommandRunner& runner);

}  // namespace hostprep::actions
