#include "ctl/command_line.hpp"

#include <string_view>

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
  claim                make the status file this machine's: keep another machine's aside (the
                       unit's step before each run)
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
    kCategory,  // one of --repo ... --images, told apart by its name
    kReboot,
    kVerbose,
};

constexpr option kOptions[] = {
    {"config", required_argument, nullptr, kConfig},
    {"status", required_argument, nullptr, kStatus},
    {"json", no_argument, nullptr, kJson},
    {"all", no_argument, nullptr, kAll},
    {"repo", no_argument, nullptr, kCategory},
    {"update", no_argument, nullptr, kCategory},
    {"override", no_argument, nullptr, kCategory},
    {"install", no_argument, nullptr, kCategory},
    {"uninstall", no_argument, nullptr, kCategory},
    {"units", no_argument, nullptr, kCategory},
    {"images", no_argument, nullptr, kCategory},
    {"reboot", required_argument, nullptr, kReboot},
    {"verbose", no_argument, nullptr, kVerbose},
    {"help", no_argument, nullptr, 'h'},
    {nullptr, 0, nullptr, 0},
};

// Takes the option `name`, known by `id`. Returns false, after saying why, for a value that does
// not parse.
bool takeOption(int id, std::string_view name, const char* value, CommandLine& line) {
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
    case kCategory:
        *driver::categoryField(line.Hostprep.Selected, name) = true;
        return true;
    case kReboot: {
        driver::ParsedNumber minutes = driver::parseRebootMinutes(value);
        if (minutes.Fault != driver::NumberFault::None) {
            printError(fmt::format("invalid value {} for --reboot: {}", quoteText(value),
                                   driver::numberFaultText(minutes.Fault)));
            return false;
        }
        line.Hostprep.RebootMinutes = minutes.Value;
        line.RebootGiven = true;
        return true;
    }
    default:
        return false;
    }
}

}  // namespace

std::optional<CommandLine> parseCommandLine(int argc, char** argv) {
    CommandLine line;
    optind = 0;  // a fresh scan, also when called twice in one process
    int id = 0;
    int index = -1;
    while ((id = ::getopt_long(argc, argv, "h", kOptions, &index)) != -1) {
        std::string_view name = index >= 0 ? kOptions[index].name : "";
        index = -1;
        if (id == '?' || !takeOption(id, name, optarg, line)) {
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
