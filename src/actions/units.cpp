#include "actions/units.hpp"

#include "actions/entry_commands.hpp"

namespace hostprep::actions {

namespace {

// The failure lines leave out the unit ({0}) and carry only the error's text.
const EntryCommands kEnableUnits{
    .Announce = "Enabling systemd unit '{}'.",
    .Build = [](const std::string& unit) { return Command("systemctl", {"enable", unit}); },
    .Failure = "Error enabling systemd unit: {1}",
    .Success = "",
};

const EntryCommands kDisableUnits{
    .Announce = "Disabling systemd unit '{}'.",
    .Build = [](const std::string& unit) { return Command("systemctl", {"disable", unit}); },
    .Failure = "Error disabling systemd unit: {1}",
    .Success = "",
};

}  // namespace

bool enableSystemdUnits(const state::Config& config, CommandRunner& runner) {
    return runEntryCommands(config.SystemdUnits.Enable, kEnableUnits, runner);
}

bool disableSystemdUnits(const state::Config& config, CommandRunner& runner) {
    return runEntryCommands(config.SystemdUnits.Disable, kDisableUnits, runner);
}

}  // namespace hostprep::actions
