/*
 * Turns argv into a CommandLine. getopt_long matches each option against kOptions, takeOption
 * stores it, and what is left over becomes the command and its operands. Only the value of
 * --reboot is checked here; whether the options suit the command is for misfit in the command
 * table to say.
 */
#include "ctl/command_line.hpp"

#include <string_view>

#include <fmt/format.h>
#include <getopt.h>

#include "common/quoted_text.hpp"
#include "ctl/print_error.hpp"
#include "driver/option_values.hpp"

namespace hostprep::ctl {

namespace {

// The ids start at 256, above any character, so they cannot collide with 'h' or with the '?' that
// getopt_long returns for an error.
enum OptionId : int {
    kConfig = 256,
    kStatus,
    kJson,
    kAll,
    kCategory,  // one of --repo ... --images, told apart by its name
    kReboot,
    kVerbose,
    kDrifted,
    kConverge,
    kOptionsFile,
};

// The entry of zeros ends the table for getopt_long. An option marked required_argument reaches
// takeOption with a value that is not null; for the others the value is null and must not be read.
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
    {"drifted", no_argument, nullptr, kDrifted},
    {"converge", required_argument, nullptr, kConverge},
    {"options-file", required_argument, nullptr, kOptionsFile},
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
    case kDrifted:
        line.Drifted = true;
        return true;
    case kConverge:
        line.Converge = value;
        return true;
    case kOptionsFile:
        line.OptionsFile = value;
        return true;
    case kCategory:
        *driver::categoryField(line.Hostprep.Selected, name) = true;
        return true;
    case kReboot: {
        driver::ParsedNumber minutes = driver::parseRebootMinutes(value);
        // On a fault, RebootMinutes and RebootGiven keep their former values.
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
        // getopt_long sets index for a long option only. Resetting it after each one keeps a
        // following -h from being given the previous option's name.
        std::string_view name = index >= 0 ? kOptions[index].name : "";
        index = -1;
        // For '?' getopt_long has already printed its own message, and takeOption prints one for a
        // bad value, so nothing is added here.
        if (id == '?' || !takeOption(id, name, optarg, line)) {
            return std::nullopt;
        }
    }
    // By now getopt_long has moved the operands behind the options, so "plan --json" and "--json
    // plan" both leave "plan" at optind.
    if (optind < argc) {
        line.Command = argv[optind++];
    }
    line.Operands.assign(argv + optind, argv + argc);
    return line;
}

}  // namespace hostprep::ctl
