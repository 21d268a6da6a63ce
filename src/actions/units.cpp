#include "actions/units.hpp"

#include "actions/entry_commands.hpp"

namespace hostprep::actions {

// The commands are built in the actions rather than at namespace scope, so that only a run that
// handles units pays for them. The failure lines leave out the unit ({0}) and carry only the
// error's text.

bool enableSystemdUnits(const state::Config& config, CommandRunner& runner) {
    const EntryCommands commands{
        .Announce = "Enabling systemd unit '{}'.",
        .Build =
            [](const std::string& unit) {
                return Command("systemctl", {"enable", unit});
            },
        .Failure = "Error enabling systemd unit: {1}",
        .Success = "",
    };
    return runEntryCommands(config.SystemdUnits.Enable, commands, runner);
}

bool disableSystemdUnits(const state::Config& config, CommandRunner& runner) {
    const EntryCommands commands{
        .Announce = "Disabling systemd unit '{}'.",
        .Build =
            [](const std::string& unit) {
                return Command("systemctl", {"disable", unit});
            },
        .Failure = "Error disabling systemd unit: {1}",
        .Success = "",
    };
    return runEntryCommands(config.SystemdUnits.Disable, commands, runner);
}

}  // namespace hostprep::actions
