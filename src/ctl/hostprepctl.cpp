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
#include "ctl/plan.hpp"
#include "ctl/plan_output.hpp"
#include "ctl/status_keys.hpp"
#include "ctl/status_owner.hpp"
#include "driver/startup.hpp"
#include "state/config/config.hpp"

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

std::string machineIdPath() {
    return (hostRoot() / "etc/machine-id").string();
}

// Whose the status file is, for status and check: nothing when that cannot be told.
std::optional<StatusOwner> statusOwner(const std::string& statusPath) {
    Result<StatusOwner> owner = findStatusOwner(statusPath, machineIdPath());
    return owner ? std::optional<StatusOwner>(*owner) : std::nullopt;
}

int runCheck(const CommandLine& line) {
    std::vector<std::string> files = line.Operands;
    if (files.empty()) {
        files.push_back(line.ConfigPath);
    }
    // What the host tells beside the files: the dnf that a run would speak to.
    writeToStderr("hostprepctl: " + escapeControlCharacters(describeDnfOnPath(actions::pathOfEnvironment())) + "\n");
    if (Result<std::string> statusPath = driver::absolutePath(line.StatusPath)) {
        if (std::optional<StatusOwner> owner = statusOwner(*statusPath)) {
            if (std::string note = otherMachineText(*statusPath, *owner); !note.empty()) {
                printError(note);
            }
        }
    }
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

int runPlan(const CommandLine& line) {
    std::optional<LoadedFiles> files = loadFiles(line);
    if (!files) {
        return kFailed;
    }
    PlanRequest request{driver::widenedCategories(line.Hostprep), line.Hostprep.RebootMinutes, files->StatusPath};
    HostPackages host;
    Result<Plan> plan = planRuns(files->Config, files->Init.value_or(state::ConfigInit{}), request, host);
    if (!plan) {
        writeToStderr(plan.error().Message);
        printError("hostprep would refuse this configuration");
        return kFailed;
    }
    if (!writeToStdout(line.Json ? planJson(*plan) : planText(*plan))) {
        return kFailed;
    }
    return plan->isPending() ? kPending : kOk;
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
    // What a --all run would still do, when the configuration reads.
    std::optional<RunPlan> remaining;
    Result<std::string> configPath = driver::absolutePath(line.ConfigPath);
    Result<state::Config> config =
        configPath ? state::readConfig(*configPath) : Result<state::Config>(configPath.error());
    if (config) {
        driver::Options all;
        all.All = true;
        PlanRequest request{driver::widenedCategories(all), 0, *statusPath};
        HostPackages host;
        if (Result<Plan> plan = planRuns(*config, init->value_or(state::ConfigInit{}), request, host)) {
            remaining = plan->First;
        }
    }
    std::optional<StatusOwner> owner = statusOwner(*statusPath);
    std::string otherMachine =
        owner && owner->Ownership == StatusOwnership::OtherMachine ? otherMachineText(*statusPath, *owner) : "";
    std::optional<std::string> otherId = otherMachine.empty() ? std::nullopt : std::optional(owner->RecordedId);
    return writeToStdout(line.Json ? statusJson(*statusPath, *init, remaining, otherId)
                                   : statusText(*statusPath, *init, remaining, otherMachine))
               ? kOk
               : kFailed;
}

int runClaim(const CommandLine& line) {
    Result<std::string> statusPath = driver::absolutePath(line.StatusPath);
    if (!statusPath) {
        printError("error getting the working directory: " + statusPath.error().Message);
        return kFailed;
    }
    Result<Claim> claim = claimStatusFile(*statusPath, machineIdPath());
    if (!claim) {
        printError(claim.error().Message);
        return kFailed;
    }
    if (std::string text = claimText(*statusPath, *claim); !text.empty()) {
        printError(text);
    }
    return kOk;
}

int runEdit(const CommandLine& line, bool value) {
    Result<std::string> statusPath = driver::absolutePath(line.StatusPath);
    if (!statusPath) {
        printError("error getting the working directory: " + statusPath.error().Message);
        return kFailed;
    }
    return setStatusFlags(*statusPath, line.Operands, value);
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
    if (line->Command == "claim") {
        return runClaim(*line);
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
