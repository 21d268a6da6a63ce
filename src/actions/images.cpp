#include "actions/images.hpp"

#include "actions/entry_commands.hpp"

namespace hostprep::actions {

namespace {

// The failure line leaves out the image ({0}) and carries only the error's text.
const EntryCommands kPullImages{
    .Announce = "Pulling Docker image '{}'.",
    .Build = [](const std::string& image) { return Command("docker", {"pull", image}); },
    .Failure = "Error pulling Docker image: {1}",
    .Success = "",
};

}  // namespace

bool pullDockerImages(const state::Config& config, CommandRunner& runner) {
    return runEntryCommands(config.DockerImages.Pull, kPullImages, runner);
}

}  // namespace hostprep::actions
