#include "ctl/command_line.hpp"

#include <fmt/format.h>
#include <getopt.h>

#include "common/quoted_text.hpp"
#include "ctl/status_keys.hpp"
#include "driver/option_values.hpp"

namespace hostprep::ctl {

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
  --verbose            plan: taken as hostprep takes it, so the unit's options fit; a plan starts
                       no tool, so it changes nothing
  -h, --help           print this help

Status keys: {}
Exit status: 0 done; 1 an error (check: a finding of severity error); plan: 2 work pending.
)",
                       kDefaultConfigPath, kDefaultStatusPath, fmt::join(fileKeys(), ", "));
}

namespace {

enum OptionId : int {
    kConfig = 256,
    kStatus,
    kJson,
    kAll,
    kRepo,
    kUpdate,
    kOverride,
    kInstall,
    kUninstall,
    kUnits,
    kImages,
    kReboot,
    kVerbose,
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
    {"verbose", no_argument, nullptr, kVerbose},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

bool setCategory(int id, driver::Categories& selected) {
    switch (id) {
    case kRepo:
        selected.Repo = true;
        return true;
    case kUpdate:
        selected.Update = true;
        return true;
    case kOverride:
        selected.Override = true;
        return true;
    case kInstall:
        selected.Install = true;
        return true;
    case kUninstall:
        selected.Uninstall = true;
        return true;
    case kUnits:
        selected.Units = true;
        return true;
    case kImages:
        selected.Images = true;
        return true;
    default:
        return false;
    }
}

// Takes one option. Returns false, after saying why, for a value that does not parse.
bool takeOption(int id, const char* value, CommandLine& line) {
    switch (id) {
    case kConfig:
        line.ConfigPath = value;
        return true;
    case kStatus:
        line.StatusPath = value;
        return true;
    case kJson:
        line.Json = true;
        return true;
    case kAll:
        line.Hostprep.All = true;
        return true;
    case 'h':
        line.Help = true;
        return true;
    case kVerbose:
        line.VerboseGiven = true;
        return true;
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

}  // namespace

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

std::optional<std::string> misfit(const CommandLine& line) {
    bool planOptions = line.Hostprep.All || line.Hostprep.Selected.any() || line.RebootGiven || line.VerboseGiven;
    if (planOptions && line.Command != "plan") {
        return "the category options, --reboot and --verbose apply to plan only";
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

}  // namespace hostprep::ctl
