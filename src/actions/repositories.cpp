#include "actions/repositories.hpp"

#include "actions/entry_commands.hpp"
#include "actions/tool_set.hpp"

namespace hostprep::actions {

bool addRepositories(const state::Config& config, CommandRunner& runner) {
    // The repository's current state is not looked at: every entry is announced and run.
    bool ostree = toolSetFor(config) == ToolSet::RpmOstree;
    EntryCommands commands{
        .Announce = "Repository '{}' is not enabled, enabling...",
        .Tool = ostree ? "ostree" : "dnf",
        .LeadingArgs = ostree ? std::vector<std::string>{"remote", "add"}
                              : std::vector<std::string>{"-y", "config-manager", "--set-enabled"},
        .Failure = "Error enabling repository '{}': {}",
        .Success = "Repository '{}' enabled!",
    };
    return runEntryCommands(config.RpmRepositories.Add, commands, runner);
}

bool removeRepositories(const state::Config& config, CommandRunner& runner) {
    bool ostree = toolSetFor(config) == ToolSet::RpmOstree;
    EntryCommands commands{
        .Announce = "Repository '{}' is enabled, disabling...",
        .Tool = ostree ? "ostree" : "dnf",
        .LeadingArgs = ostree ? std::vector<std::string>{"remote", "delete", "--if-exists"}
                              : std::vector<std::string>{"-y", "config-manager", "--set-disabled"},
        .Failure = "Error disabling repository '{}': {}",
        .Success = "Repository '{}' disabled!",
    };
    return runEntryCommands(config.RpmRepositories.Remove, commands, runner);
}

}  // namespace hostprep::actions
