/*
 * Enables or disables the configured repositories with one command per name and reports whether
 * any command succeeded. Both functions choose the tool set from the config and the runner's dnf
 * flavour, then hand runEntryCommands the log texts and a function that builds the command for a
 * name.
 */
#include "actions/repositories.hpp"

#include "actions/entry_commands.hpp"
#include "actions/tool_set.hpp"

namespace hostprep::actions {

bool addRepositories(const state::Config& config, CommandRunner& runner) {
    // The repository's current state is not looked at: every entry is announced and run.
    ToolSet tools = toolSetFor(config, runner.dnfFlavour());
    // Failure is filled with the name first and the error second, so its placeholders must keep
    // that order.
    EntryCommands commands{
        .Announce = "Repository '{}' is not enabled, enabling...",
        .Build = [tools](const std::string& name) { return enableRepositoryCommand(tools, name); },
        .Failure = "Error enabling repository '{}': {}",
        .Success = "Repository '{}' enabled!",
    };
    return runEntryCommands(config.RpmRepositories.Add, commands, runner);
}

bool removeRepositories(const state::Config& config, CommandRunner& runner) {
    ToolSet tools = toolSetFor(config, runner.dnfFlavour());
    EntryCommands commands{
        .Announce = "Repository '{}' is enabled, disabling...",
        .Build = [tools](const std::string& name) { return disableRepositoryCommand(tools, name); },
        .Failure = "Error disabling repository '{}': {}",
        .Success = "Repository '{}' disabled!",
    };
    return runEntryCommands(config.RpmRepositories.Remove, commands, runner);
}

}  // namespace hostprep::actions
