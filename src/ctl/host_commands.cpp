// The commands that ask the host itself: verify, reset --drifted, and what plan and status learn
// from the host (the unit's options, its last run, the probes of what the record skips).

#include "ctl/host_commands.hpp"

#include <fmt/format.h>

#include "actions/command_runner.hpp"
#include "actions/tool_set.hpp"
#include "common/log.hpp"
#include "ctl/command_line.hpp"
#include "ctl/commands.hpp"
#include "ctl/converge.hpp"
#include "ctl/default_paths.hpp"
#include "ctl/exit_status.hpp"
#include "ctl/print_error.hpp"
#include "ctl/status_keys.hpp"
#include "ctl/unit_options.hpp"
#include "ctl/verify.hpp"
#include "driver/startup.hpp"
#include "state/config/conflicts.hpp"

namespace hostprep::ctl {

namespace {

// Whether any task's flag is set in `init`.
bool recordsAnyTask(const state::ConfigInit& init) {
    // Works on a copy because the pointer that statusFlag hands out can be written through, and
    // `init` is const here.
    state::ConfigInit record = init;
    for (const state::StatusFlagName& flag : state::statusFlagNames()) {
        // SystemRebooted does not count as a task: a record with that flag alone set gives false,
        // so a plan without `drifted` asks the host nothing.
        if (flag.StatusKey != "SystemRebooted" && *state::statusFlag(record, flag.StatusKey)) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<state::Config> readTakenConfig(const std::string& path) {
    Result<std::string> configPath = driver::absolutePath(path);
    if (!configPath) {
        printError("error getting the working directory: " + configPath.error().Message);
        return std::nullopt;
    }
    Result<state::Config> config = state::readConfig(*configPath);
    if (!config) {
        printError("error reading config: " + config.error().Message);
        return std::nullopt;
    }
    // An entry that a tool would take as an option must not reach even a probe.
    bool refused = state::checkConfigForUnsafeEntries(*config);
    // `|=` and not `||`: both checks run even when the first one refuses, so one attempt reports
    // unsafe entries and conflicts together.
    refused |= state::checkConfigForConflicts(*config);
    if (refused) {
        printError("hostprep would refuse this configuration");
        return std::nullopt;
    }
    return *config;
}

std::optional<driver::Options> optionsOfRun(const CommandLine& line, const driver::Options& fallback) {
    // A reboot delay given without any category is enough to settle on the command line; the
    // options file is then not read, even if one is named.
    if (line.Hostprep.All || line.Hostprep.Selected.any() || line.RebootGiven) {
        return line.Hostprep;
    }
    std::string path = line.OptionsFile.value_or(std::string(kDefaultOptionsPath));
    Result<std::optional<UnitOptions>> unit = readUnitRunOptions(path);
    if (!unit) {
        printError("error reading options file: " + unit.error().Message);
        return std::nullopt;
    }
    // Two levels of result: the outer one failed above because the file could not be read, the
    // inner one is empty when there are no options to take. That is an error for a file the user
    // named, but for the default path it means `fallback`.
    if (!*unit) {
        if (line.OptionsFile) {
            printError("options file " + path + " does not set HOSTPREP_OPTIONS");
            return std::nullopt;
        }
        return fallback;
    }
    printError(fmt::format("the unit's options, from {}: {}", path, fmt::join((*unit)->Words, " ")));
    return (*unit)->Options;
}

std::optional<HostView> viewHostForPlan(const state::Config& config, state::ConfigInit& init, bool drifted) {
    HostView view;
    // With nothing recorded there is no flag that could be contradicted, so the empty view is
    // already the answer and no probe is started.
    if (!drifted && !recordsAnyTask(init)) {
        return view;
    }
    actions::ProcessRunner probes(false);
    Result<Verification> verification = verifyHost(config, probes);
    if (!verification) {
        printError("cannot verify the host: " + verification.error().Message +
                   (drifted ? "" : "; no category is marked"));
        // Without `drifted` the empty view lets the plan go on, and only the message tells it from
        // a host where everything recorded is in effect. With `drifted` the flags to clear are
        // unknown, so there is no view at all.
        return drifted ? std::nullopt : std::optional<HostView>(view);
    }
    // Must come before the reset below, which clears flags that this loop reads. A drifted key
    // recorded as true is listed here and then set to false; in the other order it would already
    // read false and go unlisted.
    for (std::string_view key : verification->driftedKeys()) {
        if (*state::statusFlag(init, key)) {
            view.RecordedNotInEffect.push_back(fileKeyOf(key));
        }
    }
    if (drifted) {
        for (std::string_view key :
             driftedFlags(*verification, actions::toolSetFor(config, probes.dnfFlavour()), init)) {
            *state::statusFlag(init, key) = false;
        }
    }
    return view;
}

int runVerify(const Invocation& invocation) {
    std::optional<state::Config> config = readTakenConfig(invocation.Line.ConfigPath);
    if (!config) {
        return kExitFailed;
    }
    actions::ProcessRunner runner(false);
    Result<Verification> verification = verifyHost(*config, runner);
    if (!verification) {
        printError("cannot verify the host: " + verification.error().Message);
        return kExitFailed;
    }
    std::string out = invocation.Line.Json ? verificationJson(*verification) : verificationText(*verification);
    // A report that could not be written outranks the finding, so a caller does not take done or
    // pending from output it never got.
    if (!writeToStdout(out)) {
        return kExitFailed;
    }
    return verification->isAllInEffect() ? kExitDone : kExitPending;
}

int runResetDrifted(const CommandLine& line) {
    // Only the exact word "no" stops here. It is tested before the configuration is read, so with
    // converging off even an unreadable configuration ends with kExitDone.
    if (line.Converge == "no") {
        writeToStderr("hostprepctl: converging is off (HOSTPREP_CONVERGE=no); nothing reset\n");
        return kExitDone;
    }
    std::optional<state::Config> config = readTakenConfig(line.ConfigPath);
    if (!config) {
        return kExitFailed;
    }
    Result<std::string> statusPath = driver::absolutePath(line.StatusPath);
    if (!statusPath) {
        printError("error getting the working directory: " + statusPath.error().Message);
        return kExitFailed;
    }
    actions::ProcessRunner runner(false);
    return resetDrifted(*config, *statusPath, runner);
}

}  // namespace hostprep::ctl
