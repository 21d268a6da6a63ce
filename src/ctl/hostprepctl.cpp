#include "ctl/hostprepctl.hpp"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <getopt.h>
#include <unistd.h>

#include "common/log.hpp"
#include "common/quoted_text.hpp"
#include "ctl/config_check.hpp"
#include "ctl/plan.hpp"
#include "ctl/plan_output.hpp"
#include "ctl/status_keys.hpp"
#include "driver/option_values.hpp"
#include "driver/startup.hpp"
#include "state/config/config.hpp"

#include <fmt/format.h>

namespace hostprep::ctl {

namespace {

constexpr int kOk = 0;
constexpr int kFailed = 1;
constexpr int kPending = 2;  // plan: work is pending

// The command line after parsing.
struct CommandLine {
    std::string ConfigPath{kDefaultConfigPath};
    std::string StatusPath{kDefaultStatusPath};
    std::string Command;
    std::vector<std::string> Operands;
    bool Json = false;
    driver::Options Hostprep;  // plan: the categories and the reboot delay, as hostprep takes them
    bool RebootGiven = false;
    bool Help = false;
};

std::string usageText() {
    return fmt::format(R"(Usage: hostprepctl [--config FILE] [--status FILE] COMMAND ...

Commands:
  check [FILE...]      check configuration files: what hostprep refuses, and what it passes over
  plan [OPTIONS]       show what hostprep with the same options would do now, and after its reboot
  status [--json]      show the status file, and what a --all run would still do
  reset KEY...         set status flags false: the next run does that work again
  mark KEY...          set status flags true: record work done by other means
  version              print the package version

Options:
  --config FILE        the configuration (default {})
  --status FILE        the status file (default {})
  --json               plan, status: print one JSON object
  --all, --repo, --update, --override, --install, --uninstall, --units, --images
                       plan: the categories, as hostprep takes them
  --reboot MINUTES     plan: the reboot delay, as hostprep takes it
  -h, --help           print this help

Status keys: {}
Exit status: 0 done; 1 an error (check: a finding of severity error); plan: 2 work pending.
)",
                       kDefaultConfigPath, kDefaultStatusPath, fmt::join(fileKeys(), ", "));
}

void printError(std::string_view text) { writeToStderr("hostprepctl: " + escapeControlCharacters(text) + "\n"); }

enum OptionId : int {
    kConfig = 256, kStatus, kJson, kAll, kRepo, kUpdate, kOverride, kInstall, kUninstall, kUnits, kImages, kReboot,
};

constexpr option kOptions[] = {
    {"config", required_argument, nullptr, kConfig},
    {"status", required_argument, nullptr, kStatus},
    {"json", no_argument, nullptr, kJson},
    {"all", no_argument, nullptr, kAll},
    {"repo", no_argument, nullptr, kRepo},
    {"update", no_argument, nullptr, kUpdate},
    {"override", no_argument, nullptr, kOverride},
    {"install", no_argument, nullptr, kInstall},
    {"uninstall", no_argument, nullptr, kUninstall},
    {"units", no_argument, nullptr, kUnits},
    {"images", no_argument, nullptr, kImages},
    {"reboot", required_argument, nullptr, kReboot},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

bool setCategory(int id, driver::Categories& selected) {
    switch (id) {
    case kRepo: selected.Repo = true; return true;
    case kUpdate: selected.Update = true; return true;
    case kOverride: selected.Override = true; return true;
    case kInstall: selected.Install = true; return true;
    case kUninstall: selected.Uninstall = true; return true;
    case kUnits: selected.Units = true; return true;
    case kImages: selected.Images = true; return true;
    default: return false;
    }
}

// Takes one option. Returns false, after saying why, for a value that does not parse.
bool takeOption(int id, const char* value, CommandLine& line) {
    switch (id) {
    case kConfig: line.ConfigPath = value; return true;
    case kStatus: line.StatusPath = value; return true;
    case kJson: line.Json = true; return true;
    case kAll: line.Hostprep.All = true; return true;
    case 'h': line.Help = true; return true;
    case kReboot: {
        driver::ParsedNumber minutes = driver::parseUnsignedNumber(value);
        if (minutes.Fault != driver::NumberFault::None) {
            printError(fmt::format("invalid value {} for --reboot: {}", quoteText(value),
                                   minutes.Fault == driver::NumberFault::Range ? "value out of range" : "parse error"));
            return false;
        }
        line.Hostprep.RebootMinutes = minutes.Value;
        line.RebootGiven = true;
        return true;
    }
    default:
        return setCategory(id, line.Hostprep.Selected);
    }
}

// Parses GNU style: options anywhere, "--" ends them. Returns nothing after saying why.
std::optional<CommandLine> parseCommandLine(int argc, char** argv) {
    CommandLine line;
    optind = 0;  // a fresh scan, also when called twice in one process
    int id = 0;
    while ((id = ::getopt_long(argc, argv, "h", kOptions, nullptr)) != -1) {
        if (id == '?' || !takeOption(id, optarg, line)) {
            return std::nullopt;
        }
    }
    if (optind < argc) {
        line.Command = argv[optind++];
    }
    line.Operands.assign(argv + optind, argv + argc);
    return line;
}

// Says why the options of `line` do not fit its command, or nothing when they do.
std::optional<std::string> misfit(const CommandLine& line) {
    bool planOptions = line.Hostprep.All || line.Hostprep.Selected.any() || line.RebootGiven;
    if (planOptions && line.Command != "plan") {
        return "the category options and --reboot apply to plan only";
    }
    if (line.Json && line.Command != "plan" && line.Command != "status") {
        return "--json applies to plan and status only";
    }
    bool takesOperands = line.Command == "check" || line.Command == "reset" || line.Command == "mark";
    if (!takesOperands && !line.Operands.empty()) {
        return fmt::format("{} takes no operand, not {}", line.Command, quoteText(line.Operands.front()));
    }
    if ((line.Command == "reset" || line.Command == "mark") && line.Operands.empty()) {
        return line.Command + " needs at least one status key";
    }
    return std::nullopt;
}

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
    bool anyError = false;
    std::string out;
    for (const std::string& file : files) {
        for (const Diagnostic& diagnostic : checkConfigFile(file, hostRoot())) {
            anyError |= diagnostic.Level == Diagnostic::Severity::Error;
            out += formatDiagnostic(file, diagnostic) + "\n";
        }
    }
    if (::write(1, out.data(), out.size()) < 0) {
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

void printOut(const std::string& text) {
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t written = ::write(1, rest.data(), rest.size());
        if (written <= 0) {
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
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
    printOut(line.Json ? planJson(*plan) : planText(*plan));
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
    Result<state::Config> config = configPath ? state::readConfig(*configPath) : Result<state::Config>(configPath.error());
    if (config) {
        driver::Options all;
        all.All = true;
        PlanRequest request{driver::widenedCategories(all), 0, *statusPath};
        HostPackages host;
        if (Result<Plan> plan = planRuns(*config, init->value_or(state::ConfigInit{}), request, host)) {
            remaining = plan->First;
        }
    }
    printOut(line.Json ? statusJson(*statusPath, *init, remaining) : statusText(*statusPath, *init, remaining));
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

int runHostprepctl(int argc, char** argv, std::string_view version) {
    std::optional<CommandLine> line = parseCommandLine(argc, argv);
    if (!line) {
        writeToStderr("Try 'hostprepctl --help'.\n");
        return kFailed;
    }
    if (line->Help) {
        printOut(usageText());
        return kOk;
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
    if (line->Command == "reset" || line->Command == "mark") {
        return runEdit(*line, line->Command == "mark");
    }
    if (line->Command == "version") {
        printOut(fmt::format("hostprepctl {}\n", version));
        return kOk;
    }
    printError("unknown command " + quoteText(line->Command) + "; try 'hostprepctl --help'");
    return kFailed;
}

}  // namespace hostprep::ctl
