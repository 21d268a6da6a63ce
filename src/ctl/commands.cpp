/*
 * Carries out several of the commands, each as a function from an Invocation to an exit status.
 * They share a pattern: make the paths absolute, load what is needed, hand the work to the
 * planning, status or owner functions, then write the result. A step that must succeed reports its
 * own failure and ends the command with kExitFailed. Reports go to standard output in one piece at
 * the end, and a failed write there also counts as a failure.
 */
#include "ctl/commands.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "actions/command.hpp"
#include "common/log.hpp"
#include "common/quoted_text.hpp"
#include "ctl/command_line.hpp"
#include "ctl/config_check.hpp"
#include "ctl/exit_status.hpp"
#include "ctl/host_commands.hpp"
#include "ctl/plan.hpp"
#include "ctl/plan_output.hpp"
#include "ctl/print_error.hpp"
#include "ctl/run_state.hpp"
#include "ctl/status_keys.hpp"
#include "ctl/status_owner.hpp"
#include "driver/startup.hpp"
#include "state/config/config.hpp"

namespace hostprep::ctl {

namespace {

// The host whose /run/ostree-booted tells the variant: "/", or HOSTPREPCTL_ROOT for tests.
std::filesystem::path hostRoot() {
    const char* root = std::getenv("HOSTPREPCTL_ROOT");
    // A variable that is set but empty counts as not set, so the root is then "/".
    return root != nullptr && *root != '\0' ? root : "/";
}

std::string machineIdPath() {
    return (hostRoot() / "etc/machine-id").string();
}

// Whose the status file at `statusPath` is, when it is another machine's: its line for status
// and check, and that machine's ID. Nothing otherwise, and nothing when it cannot be told.
struct OtherMachine {
    std::string Line;
    std::string Id;
};
std::optional<OtherMachine> otherMachine(const std::string& statusPath) {
    Result<StatusOwner> owner = findStatusOwner(statusPath, machineIdPath());
    // A failed lookup is treated like a file that is not another machine's: the callers show no
    // line and report no error.
    if (!owner || owner->Ownership != StatusOwnership::OtherMachine) {
        return std::nullopt;
    }
    return OtherMachine{otherMachineText(statusPath, *owner), owner->RecordedId};
}

// Both files, as hostprep reads them but without making the status file.
struct LoadedFiles {
    state::Config Config;
    // Without a value when there is no status file, which is not an error here.
    std::optional<state::ConfigInit> Init;
    std::string StatusPath;
};

std::optional<LoadedFiles> loadFiles(const CommandLine& line) {
    Result<std::string> configPath = driver::absolutePath(line.ConfigPath);
    Result<std::string> statusPath = driver::absolutePath(line.StatusPath);
    if (!configPath || !statusPath) {
        // Picks the Result that failed, since error() on a successful one would throw. When both
        // failed, the configuration path's error is shown.
        printError("error getting the working directory: " + (configPath ? statusPath : configPath).error().Message);
        return std::nullopt;
    }
    Result<state::Config> config = state::readConfig(*configPath);
    if (!config) {
        printError("error reading config: " + config.error().Message);
        return std::nullopt;
    }
    Result<std::optional<state::ConfigInit>> init = readStatusIfPresent(*statusPath);
    if (!init) {
        printError("error reading status file: " + init.error().Message);
        return std::nullopt;
    }
    return LoadedFiles{*config, *init, *statusPath};
}

// The status path made absolute; nothing after saying why.
std::optional<std::string> absoluteStatusPath(const CommandLine& line) {
    Result<std::string> statusPath = driver::absolutePath(line.StatusPath);
    if (!statusPath) {
        printError("error getting the working directory: " + statusPath.error().Message);
        return std::nullopt;
    }
    return *statusPath;
}

// What a run with `options` would still do, when the configuration at `configPath` reads.
std::optional<RunPlan> remainingWork(const std::string& configPath, const std::string& statusPath,
                                     const std::optional<state::ConfigInit>& init, const driver::Options& options) {
    // Unlike loadFiles, this prints nothing on failure. An unreadable configuration only leaves
    // the plan out, and runStatus still shows the rest.
    Result<std::string> absolute = driver::absolutePath(configPath);
    // The conditional keeps a failed path from being dereferenced and carries its error on, so
    // that one check covers both steps.
    Result<state::Config> config = absolute ? state::readConfig(*absolute) : Result<state::Config>(absolute.error());
    if (!config) {
        return std::nullopt;
    }
    // The reboot delay is 0 whatever the options hold, and only the plan's first run goes back to
    // the caller. A missing status file is planned as a default ConfigInit.
    PlanRequest request{driver::widenedCategories(options), 0, statusPath};
    HostPackages host;
    Result<Plan> plan = planRuns(*config, init.value_or(state::ConfigInit{}), request, host);
    if (!plan) {
        return std::nullopt;
    }
    return plan->First;
}

int setFlags(const CommandLine& line, bool value) {
    std::optional<std::string> statusPath = absoluteStatusPath(line);
    if (!statusPath) {
        return kExitFailed;
    }
    // --all stands for every key of the file, in place of operands. Only reset gets that far with
    // it, since misfit turns down "mark --all".
    std::vector<std::string> keys = line.Hostprep.All ? fileKeys() : line.Operands;
    if (Result<void> set = setStatusFlags(*statusPath, keys, value); !set) {
        printError(set.error().Message);
        return kExitFailed;
    }
    return kExitDone;
}

}  // namespace

int runCheck(const Invocation& invocation) {
    std::vector<std::string> files = invocation.Line.Operands;
    if (files.empty()) {
        // With no operands the configured path is checked, which is the default one unless
        // --config was given.
        files.push_back(invocation.Line.ConfigPath);
    }
    // What the host tells beside the files: the dnf that a run would speak to.
    writeToStderr("hostprepctl: " + escapeControlCharacters(describeDnfOnPath(actions::pathOfEnvironment())) + "\n");
    // And whose the status file is, when it is another machine's.
    if (Result<std::string> statusPath = driver::absolutePath(invocation.Line.StatusPath)) {
        if (std::optional<OtherMachine> other = otherMachine(*statusPath)) {
            printError(other->Line);
        }
    }
    bool anyError = false;
    std::string out;
    for (const std::string& file : files) {
        for (const Diagnostic& diagnostic : checkConfigFile(file, hostRoot())) {
            // Or-ing keeps an earlier error: a file with only warnings after a file with an error
            // still ends in kExitFailed. Findings below Error are printed but leave the status at
            // kExitDone.
            anyError |= diagnostic.Level == Diagnostic::Severity::Error;
            out += formatDiagnostic(file, diagnostic) + "\n";
        }
    }
    if (!writeToStdout(out)) {
        return kExitFailed;
    }
    return anyError ? kExitFailed : kExitDone;
}

int runPlan(const Invocation& invocation) {
    const CommandLine& line = invocation.Line;
    std::optional<LoadedFiles> files = loadFiles(line);
    std::optional<driver::Options> options = optionsOfRun(line, line.Hostprep);
    // Both loads have run before this test, so a bad configuration and bad options are reported in
    // the same call.
    if (!files || !options) {
        return kExitFailed;
    }
    // The host's own state, where a record may stand that the host does not have: the calls
    // stay those of the record, unless --drifted resets the drifted categories first.
    state::ConfigInit init = files->Init.value_or(state::ConfigInit{});
    // init is a local copy, a default ConfigInit when there is no status file, and it goes through
    // this step before planRuns uses it. Planning first would miss what --drifted is meant to
    // reset.
    std::optional<HostView> host = viewHostForPlan(files->Config, init, line.Drifted);
    if (!host) {
        return kExitFailed;
    }
    PlanRequest request{driver::widenedCategories(*options), options->RebootMinutes, files->StatusPath};
    HostPackages booted;
    Result<Plan> plan = planRuns(files->Config, init, request, booted);
    if (!plan) {
        writeToStderr(plan.error().Message);
        printError("hostprep would refuse this configuration");
        return kExitFailed;
    }
    // planRuns is not given the host's view, so these entries are added afterwards and must be in
    // place before the plan is printed.
    plan->RecordedNotInEffect = host->RecordedNotInEffect;
    if (!writeToStdout(line.Json ? planJson(*plan) : planText(*plan))) {
        return kExitFailed;
    }
    // Pending work has a status of its own, so a script can tell it from an error; it is returned
    // only once the output was written.
    return plan->isPending() ? kExitPending : kExitDone;
}

int runStatus(const Invocation& invocation) {
    const CommandLine& line = invocation.Line;
    std::optional<std::string> statusPath = absoluteStatusPath(line);
    if (!statusPath) {
        return kExitFailed;
    }
    Result<std::optional<state::ConfigInit>> init = readStatusIfPresent(*statusPath);
    if (!init) {
        printError("error reading status file: " + init.error().Message);
        return kExitFailed;
    }
    // The base options select everything, so the remaining work covers all categories unless
    // optionsOfRun settles on others.
    driver::Options all;
    all.All = true;
    std::optional<driver::Options> options = optionsOfRun(line, all);
    if (!options) {
        return kExitFailed;
    }
    // May be empty, when the configuration cannot be read or planned; the status is shown all the
    // same.
    std::optional<RunPlan> remaining = remainingWork(line.ConfigPath, *statusPath, *init, *options);
    // The verdict of the unit's last run, and the run that holds the lock now.
    actions::ProcessRunner runner(false);
    std::optional<UnitRun> unit = lastUnitRun(runner);
    std::optional<LockHolder> holder = currentLockHolder(*statusPath);
    std::optional<OtherMachine> other = otherMachine(*statusPath);
    std::string text;
    if (line.Json) {
        text = statusJson(*statusPath, *init, remaining, other ? std::optional<std::string>(other->Id) : std::nullopt);
        // statusJson ends in "}" and a line feed, so cutting two characters reopens the object:
        // {"a":1} becomes {"a":1 and the next line adds a comma, the run's members and a new
        // ending. This holds only while statusJson ends in exactly those two characters and
        // runStateJson returns bare members.
        text.resize(text.size() - 2);  // its closing brace and line feed: the run's members follow
        text += "," + runStateJson(unit, holder) + "}\n";
    } else {
        text = statusText(*statusPath, *init, remaining, other ? other->Line : "") + runStateText(unit, holder);
    }
    return writeToStdout(text) ? kExitDone : kExitFailed;
}

int runClaim(const Invocation& invocation) {
    std::optional<std::string> statusPath = absoluteStatusPath(invocation.Line);
    if (!statusPath) {
        return kExitFailed;
    }
    Result<Claim> claim = claimStatusFile(*statusPath, machineIdPath());
    if (!claim) {
        printError(claim.error().Message);
        return kExitFailed;
    }
    // A claim with something to tell is still a success: the text goes out through printError, but
    // the exit status stays kExitDone.
    if (std::string text = claimText(*statusPath, *claim); !text.empty()) {
        printError(text);
    }
    return kExitDone;
}

int runReset(const Invocation& invocation) {
    // --drifted has to be looked at first: setFlags knows only --all and operands, and misfit lets
    // no operands through beside --drifted.
    if (invocation.Line.Drifted) {
        return runResetDrifted(invocation.Line);
    }
    return setFlags(invocation.Line, false);
}

int runMark(const Invocation& invocation) {
    return setFlags(invocation.Line, true);
}

int runVersion(const Invocation& invocation) {
    return writeToStdout(fmt::format("hostprepctl {}\n", invocation.Version)) ? kExitDone : kExitFailed;
}

}  // namespace hostprep::ctl
