#include "ctl/command_table.hpp"

#include <vector>

#include <fmt/format.h>

#include "common/quoted_text.hpp"
#include "ctl/command_line.hpp"
#include "ctl/default_paths.hpp"
#include "ctl/status_keys.hpp"

namespace hostprep::ctl {

namespace {

constexpr CommandSpec kCommands[] = {
    {"check", "check [FILE...]", "check configuration files: what hostprep refuses, and what it passes over",
     Takes{.Operands = OperandRule::Any}, runCheck},
    {"plan", "plan [OPTIONS]", "show what hostprep with the same options would do now, and after its reboot",
     Takes{.Json = true, .PlanOptions = true}, runPlan},
    {"status", "status [--json]", "show the status file, and what a --all run would still do", Takes{.Json = true},
     runStatus},
    {"claim", "claim", "keep another machine's status file aside (the unit's step before a run)", Takes{}, runClaim},
    {"reset", "reset KEY...", "set status flags false: the next run does that work again",
     Takes{.Operands = OperandRule::AtLeastOne, .OperandWord = "status key"}, runReset},
    {"mark", "mark KEY...", "set status flags true: record work done by other means",
     Takes{.Operands = OperandRule::AtLeastOne, .OperandWord = "status key"}, runMark},
    {"version", "version", "print the package version", Takes{}, runVersion},
};

// The names of the commands that take what `option` names.
std::vector<std::string_view> namesTaking(bool Takes::*option) {
    std::vector<std::string_view> names;
    for (const CommandSpec& command : kCommands) {
        if (command.What.*option) {
            names.push_back(command.Name);
        }
    }
    return names;
}

// "plan", "plan and status", "check, plan and status".
std::string inWords(const std::vector<std::string_view>& names) {
    std::string words;
    for (std::size_t i = 0; i < names.size(); ++i) {
        words += i == 0 ? "" : (i + 1 == names.size() ? " and " : ", ");
        words += names[i];
    }
    return words;
}

std::string commandLines() {
    std::string lines;
    for (const CommandSpec& command : kCommands) {
        lines += fmt::format("  {:<20} {}\n", command.Synopsis, command.Summary);
    }
    return lines;
}

}  // namespace

std::span<const CommandSpec> commandTable() {
    return kCommands;
}

const CommandSpec* findCommand(std::string_view name) {
    for (const CommandSpec& command : kCommands) {
        if (command.Name == name) {
            return &command;
        }
    }
    return nullptr;
}

std::string usageText() {
    return fmt::format(R"(Usage: hostprepctl [--config FILE] [--status FILE] COMMAND ...

Commands:
{}
Options:
  --config FILE        the configuration (default {})
  --status FILE        the status file (default {})
  --json               {}: print one JSON object
  --all, --repo, --update, --override, --install, --uninstall, --units, --images
                       plan: the categories, as hostprep takes them
  --reboot MINUTES     plan: the reboot delay, as hostprep takes it
  --verbose            plan: taken as hostprep takes it, so the unit's options fit; a plan starts
                       no tool, so it changes nothing
  -h, --help           print this help

Status keys: {}
Exit status: 0 done; 1 an error (check: a finding of severity error); plan: 2 work pending.
)",
                       commandLines(), kDefaultConfigPath, kDefaultStatusPath,
                       fmt::join(namesTaking(&Takes::Json), ", "), fmt::join(fileKeys(), ", "));
}

std::optional<std::string> misfit(const CommandLine& line, const CommandSpec& command) {
    bool planOptions = line.Hostprep.All || line.Hostprep.Selected.any() || line.RebootGiven || line.VerboseGiven;
    if (planOptions && !command.What.PlanOptions) {
        return "the category options, --reboot and --verbose apply to " + inWords(namesTaking(&Takes::PlanOptions)) +
               " only";
    }
    if (line.Json && !command.What.Json) {
        return "--json applies to " + inWords(namesTaking(&Takes::Json)) + " only";
    }
    if (command.What.Operands == OperandRule::None && !line.Operands.empty()) {
        return fmt::format("{} takes no operand, not {}", command.Name, quoteText(line.Operands.front()));
    }
    if (command.What.Operands == OperandRule::AtLeastOne && line.Operands.empty()) {
        return fmt::format("{} needs at least one {}", command.Name, command.What.OperandWord);
    }
    return std::nullopt;
}

}  // namespace hostprep::ctl
