#pragma once

#include "actions/command_runner.hpp"
#include "state/config/config.hpp"

namespace hostprep::actions {

// Pulls each image of DockerImages.Pull. Returns true when at least one pull succeeded.
bool pullDockerImages(const state::Config& config, CommandRunner& runner);

}  // namespace hostprep::actions
