#include "actions/images.hpp"

#include "actions/entry_commands.hpp"

namespace hostprep::actions {

bool pullDockerImages(const state::Config& config, CommandRunner& runner) {
    // Built here rather than at namespace scope, so that only a run that pulls images pays for
    // it. The failure line leaves out the image ({0}) and carries only the error's text.
    const EntryCommands commands{
        .Announce = "Pulling Docker image '{}'.",
        .Build =
            [](const std::string& image) {
                return Command("docker", {"pull", image});
            },
        .Failure = "Error pulling Docker image: {1}",
        .Success = "",
    };
    return runEntryCommands(config.DockerImages.Pull, commands, runner);
}

}  // namespace hostprep::actions
