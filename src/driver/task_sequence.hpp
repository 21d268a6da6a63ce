#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "actions/command_runner.hpp"
#include "actions/reboot.hpp"
#include "driver/options.hpp"
#include "state/config/config.hpp"
#include "state/status/status_store.hpp"

namespace hostprep::driver {

// A category action: takes the configuration and the runner, returns whether it made progress.
using Action = std::function<bool(const state::Config&, actions::CommandRunner&)>;

// The actions that the sequence calls. Tests replace them with stand-ins.
struct Actions {
    Action AddRepositories;
    Action RemoveRepositories;
    Action UpdatePackages;
    Action OverridePackages;
    Action InstallPackages;
    Action UninstallPackages;
    Action EnableUnits;
    Action DisableUnits;
    Action PullImages;
    std::function<actions::RebootOutcome(std::uint64_t minutes, actions::CommandRunner&)> Reboot;
};

// The host actions, with a reboot that really waits.
Actions hostActions();

// What start-up hands to the sequence.
struct RunSettings {
    Categories Selected;  // after `all` was widened
    std::uint64_t RebootMinutes = 0;
    std::string StatusPath;  // absolute
};

// Checks the configuration, runs every selected task whose flag is still false, records each one
// that made progress through `store`, decides on the reboot, and logs the status report. Every
// failure is logged; a failed status write ends the run. Returns the exit status:
// kExitDone after the report or a started reboot, kExitFailed when the run ended on an error or
// a tool failed on the way (a probe's "no" is no failure), 128+N when signal N stopped it.
int runTaskSequence(const RunSettings& settings, const state::Config& config, state::StatusStore& store,
                    actions::CommandRunner& runner, const Actions& actions);

}  // namespace hostprep::driver
