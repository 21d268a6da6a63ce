#include "ctl/hostprepctl.hpp"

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
#include "ctl/converge.hpp"
#include "ctl/plan.hpp"
#include "ctl/plan_output.hpp"
#include "ctl/run_state.hpp"
#include "ctl/status_keys.hpp"
#include "ctl/unit_options.hpp"
#include "ctl/verify.hpp"
#include "driver/startup.hpp"
#include "state/config/config.hpp"
#include "state/config/conflicts.hpp"

namespace hostprep::ctl {

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kPending = 2;  // plan: work is pending

// The host whose /run/ostree-booted tells the variant: "/", or HOSTPREPCTL_ROOT for tests.
std::filesystem::path hostRoot() {
    const char* root = std::getenv("HOSTPREPCTL_ROOT");
    return root != nullptr && *root != '\0' ? root : "/";
}

int runCheck(const CommandLine& line) {
    std::vector<std::string> files = line.Operands;
    if (files.empty()) {
        files.push_back(line.ConfigPath);
    }
    // What the host tells beside the files: the dnf that a run would speak to.
    writeToStderr("hostprepctl: " + escapeControlCharacters(describeDnfOnPath(actions::pathOfEnvironment())) + "\n");
    bool anyError = false;
    std::string out;
    for (const std::string& file : files) {
        for (const Diagnostic& diagnostic : checkConfigFile(file, hostRoot())) {
            anyError |= diagnostic.Level == Diagnostic::Severity::Error;
            out += formatDiagnostic(file, diagnostic) + "\n";
        }
    }
    if (!writeToStdout(out)) {
        return kFailed;
    }
    return anyError ? kFailed : kOk;
}

// Both files, as hostprep reads them but without making the status file.
struct LoadedFiles {
    state::Config Config;
    std::optional<state::ConfigInit> Init;
    std::string StatusPath;
};

std::optional<LoadedFiles> loadFiles(const CommandLine& line) {
    Result<std::string> configPath = driver::absolutePath(line.ConfigPath);
    Result<std::string> statusPath = driver::absolutePath(line.StatusPath);
    if (!configPath || !statusPath) {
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

// The options of a plan or status: the command line's categories and delay, or, when it names no
// category, the unit's options, said on standard error. Nothing after saying why on standard error.
std::optional<driver::Options> runOptions(const CommandLine& line, const driver::Options& fallback) {
    bool given = line.Hostprep.All || line.Hostprep.Selected.any() || line.RebootGiven;
    if (given) {
        return line.Hostprep;
    }
    std::string path = line.OptionsFile.value_or(std::string(kDefaultOptionsPath));
    Result<std::optional<UnitOptions>> unit = readUnitRunOptions(path);
    if (!unit) {
        printError("error reading options file: " + unit.error().Message);
        return std::nullopt;
    }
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

// Whether any task's flag is set in `init`.
bool recordsAnyTask(const state::ConfigInit& init) {
    state::ConfigInit record = init;
    for (const state::StatusFlagName& flag : state::statusFlagNames()) {
        if (flag.StatusKey != "SystemRebooted" && *state::statusFlag(record, flag.StatusKey)) {
            return true;
        }
    }
    return false;
}

int runPlan(const CommandLine& line) {
    std::optional<LoadedFiles> files = loadFiles(line);
    std::optional<driver::Options> options = runOptions(line, line.Hostprep);
    if (!files || !options) {
        return kFailed;
    }
    state::ConfigInit init = files->Init.value_or(state::ConfigInit{});
    // The host's own state, when a record may stand where the host does not: the run's calls
    // stay those of the record, unless --drifted resets the drifted first.
    std::optional<Verification> verification;
    if (line.Drifted || recordsAnyTask(init)) {
        actions::ProcessRunner probes(false);
        Result<Verification> verified = verifyHost(files->Config, probes);
        if (!verified && line.Drifted) {
            printError("cannot verify the host: " + verified.error().Message);
            return kFailed;
        }
        if (!verified) {
            printError("cannot verify the host: " + verified.error().Message + "; no category is marked");
        } else {
            verification = *verified;
        }
    }
    std::vector<std::string> notInEffect;
    if (verification) {
        for (std::string_view key : verification->driftedKeys()) {
            state::ConfigInit record = init;
            if (*state::statusFlag(record, key)) {
                notInEffect.push_back(fileKeyOf(key));
            }
        }
    }
    if (line.Drifted) {
        actions::ProcessRunner probes(false);
        for (std::string_view key :
             driftedFlags(*verification, actions::toolSetFor(files->Config, probes.dnfFlavour()), init)) {
            *state::statusFlag(init, key) = false;
        }
    }
    PlanRequest request{driver::widenedCategories(*options), options->RebootMinutes, files->StatusPath};
    HostPackages host;
    Result<Plan> plan = planRuns(files->Config, init, request, host);
    if (!plan) {
        writeToStderr(plan.error().Message);
        printError("hostprep would refuse this configuration");
        return kFailed;
    }
    plan->RecordedNotInEffect = notInEffect;
    if (!writeToStdout(line.Json ? planJson(*plan) : planText(*plan))) {
        return kFailed;
    }
    return plan->isPending() ? kPending : kOk;
}

// The configuration at `path`, when hostprep would take it: the refusal's lines go to standard
// error otherwise.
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
    refused |= state::checkConfigForConflicts(*config);
    if (refused) {
        printError("hostprep would refuse this configuration");
        return std::nullopt;
    }
    return *config;
}

int runVerify(const CommandLine& line) {
    std::optional<state::Config> config = readTakenConfig(line.ConfigPath);
    if (!config) {
        return kFailed;
    }
    actions::ProcessRunner runner(false);
    Result<Verification> verification = verifyHost(*config, runner);
    if (!verification) {
        printError("cannot verify the host: " + verification.error().Message);
        return kFailed;
    }
    if (!writeToStdout(line.Json ? verificationJson(*verification) : verificationText(*verification))) {
        return kFailed;
    }
    return verification->isAllInEffect() ? kOk : kPending;
}

int runStatus(const CommandLine& line) {
    Result<std::string> statusPath = driver::absolutePath(line.StatusPath);
    if (!statusPath) {
        printError("error getting the working directory: " + statusPath.error().Message);
        return kFailed;
    }
    Result<std::optional<state::ConfigInit>> init = readStatusIfPresent(*statusPath);
    if (!init) {
        printError("error reading status file: " + init.error().Message);
        return kFailed;
    }
    // What a run with the unit's options (or --all) would still do, when the configuration reads.
    driver::Options all;
    all.All = true;
    std::optional<driver::Options> options = runOptions(line, all);
    if (!options) {
        return kFailed;
    }
    std::optional<RunPlan> remaining;
    Result<std::string> configPath = driver::absolutePath(line.ConfigPath);
    Result<state::Config> config =
        configPath ? state::readConfig(*configPath) : Result<state::Config>(configPath.error());
    if (config) {
        PlanRequest request{driver::widenedCategories(*options), 0, *statusPath};
        HostPackages host;
        if (Result<Plan> plan = planRuns(*config, init->value_or(state::ConfigInit{}), request, host)) {
            remaining = plan->First;
        }
    }
    // The verdict of the unit's last run, and the run that holds the lock now.
    actions::ProcessRunner runner(false);
    std::optional<UnitRun> unit = lastUnitRun(runner);
    std::optional<LockHolder> holder = currentLockHolder(*statusPath);
    std::string out;
    if (line.Json) {
        out = statusJson(*statusPath, *init, remaining);
        out.resize(out.size() - 2);  // its closing brace and line feed: the run's members follow
        out += "," + runStateJson(unit, holder) + "}\n";
    } else {
        out = statusText(*statusPath, *init, remaining) + runStateText(unit, holder);
    }
    return writeToStdout(out) ? kOk : kFailed;
}

int runEdit(const CommandLine& line, bool value) {
    Result<std::string> statusPath = driver::absolutePath(line.StatusPath);
    if (!statusPath) {
        printError("error getting the working directory: " + statusPath.error().Message);
        return kFailed;
    }
    if (line.Hostprep.All) {
        return setStatusFlags(*statusPath, fileKeys(), value);
    }
    return setStatusFlags(*statusPath, line.Operands, value);
}

int runResetDrifted(const CommandLine& line) {
    if (line.Converge == "no") {
        writeToStderr("hostprepctl: converging is off (HOSTPREP_CONVERGE=no); nothing reset\n");
        return kOk;
    }
    std::optional<state::Config> config = readTakenConfig(line.ConfigPath);
    Result<std::string> statusPath = driver::absolutePath(line.StatusPath);
    if (!config || !statusPath) {
        return kFailed;
    }
    actions::ProcessRunner runner(false);
    return resetDrifted(*config, *statusPath, runner);
}

}  // namespace

void printError(std::string_view text) {
    writeToStderr("hostprepctl: " + escapeControlCharacters(text) + "\n");
}

int runHostprepctl(int argc, char** argv, std::string_view version) {
    std::optional<CommandLine> line = parseCommandLine(argc, argv);
    if (!line) {
        writeToStderr("Try 'hostprepctl --help'.\n");
        return kFailed;
    }
    if (line->Help) {
        return writeToStdout(usageText()) ? kOk : kFailed;
    }
    if (line->Command.empty()) {
        writeToStderr(usageText());
        return kFailed;
    }
    if (std::optional<std::string> why = misfit(*line)) {
        printError(*why);
        return kFailed;
    }
    if (line->Command == "check") {
        return runCheck(*line);
    }
    if (line->Command == "plan") {
        return runPlan(*line);
    }
    if (line->Command == "status") {
        return runStatus(*line);
    }
    if (line->Command == "verify") {
        return runVerify(*line);
    }
    if (line->Command == "reset" && line->Drifted) {
        return runResetDrifted(*line);
    }
    if (line->Command == "reset" || line->Command == "mark") {
        return runEdit(*line, line->Command == "mark");
    }
    if (line->Command == "version") {
        return writeToStdout(fmt::format("hostprepctl {}\n", version)) ? kOk : kFailed;
    }
    printError("unknown command " + quoteText(line->Command) + "; try 'hostprepctl --help'");
    return kFailed;
}

}  // namespace hostprep::ctl
