/*
 * Holds the table of commands and answers questions from it: which command a name means, what the
 * help text says, and whether a parsed line suits its command. The usage text and the refusals
 * take their command names from the same entries, so a change to a command's Takes shows in both.
 * misfit only judges and words the reason; it neither prints nor runs anything.
 */
#include "ctl/command_table.hpp"

#include <vector>

#include <fmt/format.h>

#include "common/quoted_text.hpp"
#include "ctl/command_line.hpp"
#include "ctl/default_paths.hpp"
#include "ctl/leftovers.hpp"
#include "ctl/status_keys.hpp"

namespace hostprep::ctl {

namespace {

// The order here is the order of the help text and of the names in misfit's messages. The
// continuation lines in reset's summary carry their own indentation, matched to the column that
// commandLines gives the summaries.
constexpr CommandSpec kCommands[] = {
    {"check", "check [FILE...]", "check configuration files: what hostprep refuses, and what it passes over",
     Takes{.Operands = OperandRule::Any}, runCheck},
    {"plan", "plan [OPTIONS]", "show what hostprep with the same options would do now, and after its reboot",
     Takes{.Json = true, .PlanOptions = true, .Drifted = true, .OptionsFile = true}, runPlan},
    {"status", "status [--json]", "show the status file, what a run would still do, the unit's last run, a run now",
     Takes{.Json = true, .OptionsFile = true}, runStatus},
    {"verify", "verify [--json]", "probe every declared entry on the host, and show those not in effect",
     Takes{.Json = true}, runVerify},
    {"claim", "claim", "keep another machine's status file aside (the unit's step before a run)", Takes{}, runClaim},
    // reset's other forms take the place of its operands: their lines continue its summary.
    {"reset", "reset KEY...",
     "set status flags false: the next run does that work again\n"
     "  reset --drifted      set false the flags of the categories with an entry not in effect\n"
     "  reset --all          set every flag false",
     Takes{.Operands = OperandRule::AtLeastOne, .OperandWord = "status key", .Drifted = true, .WholeReset = true},
     runReset},
    {"mark", "mark KEY...", "set status flags true: record work done by other means",
     Takes{.Operands = OperandRule::AtLeastOne, .OperandWord = "status key"}, runMark},
    {"leftovers", "leftovers", "warn of a package that rpm holds in two versions (an interrupted transaction)", Takes{},
     runLeftovers},
    {"version", "version", "print the package version", Takes{}, runVersion},
};

// The names of the commands that take what `option` names.
std::vector<std::string_view> namesTaking(bool Takes::*option) {
    // The option is a pointer to a bool member of Takes, so one loop serves each flag. For
    // &Takes::Json the result is plan, status, verify.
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
        // For three names the separators are nothing, ", " and " and ". With two, the second is
        // already the last, so only " and " appears; an empty list gives an empty text.
        words += i == 0 ? "" : (i + 1 == names.size() ? " and " : ", ");
        words += names[i];
    }
    return words;
}

std::string commandLines() {
    std::string lines;
    for (const CommandSpec& command : kCommands) {
        // Two blanks, a synopsis padded to 20 and one more blank put the summary after 23
        // characters, the same column as the option descriptions in usageText. A synopsis longer
        // than 20 would push its summary to the right.
        lines += fmt::format("  {:<20} {}\n", command.Synopsis, command.Summary);
    }
    return lines;
}

}  // namespace

std::span<const CommandSpec> commandTable() {
    return kCommands;
}

const CommandSpec* findCommand(std::string_view name) {
    // The pointer refers to the static table, so it stays valid for the whole run of the program.
    // The match is exact: no prefixes and no folding of case.
    for (const CommandSpec& command : kCommands) {
        if (command.Name == name) {
            return &command;
        }
    }
    return nullptr;
}

std::string usageText() {
    // The arguments fill the braces strictly in order, so a new placeholder needs its argument at
    // the same position. The --drifted line is filled from PlanOptions and not from Drifted,
    // because Drifted would also list reset, which that line describes separately. fmt::join only
    // refers to the temporary vectors, which live until this statement ends.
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
  --drifted            {}: as if reset --drifted had run first; reset: see above
  --options-file FILE  {}: given no category, the unit's options, the HOSTPREP_OPTIONS of
                       FILE (default {})
  --converge=WORD      reset --drifted: the unit's HOSTPREP_CONVERGE; "no" resets nothing
  --verbose            plan: taken as hostprep takes it, so the unit's options fit; a plan starts
                       no tool, so it changes nothing
  -h, --help           print this help

Status keys: {}
Exit status: 0 done; 1 an error (check: a finding of severity error); plan: 2 work pending;
verify: 2 an entry not in effect.
)",
                       commandLines(), kDefaultConfigPath, kDefaultStatusPath,
                       fmt::join(namesTaking(&Takes::Json), ", "), fmt::join(namesTaking(&Takes::PlanOptions), ", "),
                       fmt::join(namesTaking(&Takes::OptionsFile), ", "), kDefaultOptionsPath,
                       fmt::join(fileKeys(), ", "));
}

// Says why --converge's value is not one that the unit passes, or nothing.
std::optional<std::string> convergeMisfit(const std::optional<std::string>& value) {
    // An empty value passes, as does an option that was not given.
    if (value && !value->empty() && *value != "yes" && *value != "no") {
        return "invalid value " + quoteText(*value) + " for --converge: yes, no or empty";
    }
    return std::nullopt;
}

std::optional<std::string> misfit(const CommandLine& line, const CommandSpec& command) {
    // reset --all sets every flag: there, --all is no category.
    bool wholeReset = command.What.WholeReset && (line.Drifted || line.Hostprep.All);
    // With "reset --all" this is false and the line passes on as a whole reset; with "mark --all"
    // it is true, and the next check refuses it because mark has no PlanOptions.
    bool categories = line.Hostprep.All && !wholeReset;
    // Single categories count even in a whole reset, so "reset --drifted --repo" is refused here.
    bool planOptions = categories || line.Hostprep.Selected.any() || line.RebootGiven || line.VerboseGiven;
    if (planOptions && !command.What.PlanOptions) {
        return "the category options, --reboot and --verbose apply to " + inWords(namesTaking(&Takes::PlanOptions)) +
               " only";
    }
    if (line.Json && !command.What.Json) {
        return "--json applies to " + inWords(namesTaking(&Takes::Json)) + " only";
    }
    if (line.Drifted && !command.What.Drifted) {
        return "--drifted applies to " + inWords(namesTaking(&Takes::Drifted)) + " only";
    }
    if (line.OptionsFile && !command.What.OptionsFile) {
        return "--options-file applies to " + inWords(namesTaking(&Takes::OptionsFile)) + " only";
    }
    // --converge needs --drifted on a command with WholeReset, so both "plan --drifted
    // --converge=yes" and "reset --all --converge=yes" stop here. Its place is judged before its
    // value.
    if (line.Converge && !(wholeReset && line.Drifted)) {
        return std::string("--converge applies to reset --drifted only");
    }
    if (std::optional<std::string> why = convergeMisfit(line.Converge)) {
        return why;
    }
    // This branch has to return before the operand rules below: reset is AtLeastOne, and "reset
    // --all" would otherwise be refused for lacking a status key.
    if (wholeReset) {
        if (line.Drifted && line.Hostprep.All) {
            return fmt::format("{} takes --drifted or --all, not both", command.Name);
        }
        if (!line.Operands.empty()) {
            return fmt::format("{} --drifted and {} --all take no {}, not {}", command.Name, command.Name,
                               command.What.OperandWord, quoteText(line.Operands.front()));
        }
        return std::nullopt;
    }
    if (command.What.Operands == OperandRule::None && !line.Operands.empty()) {
        return fmt::format("{} takes no operand, not {}", command.Name, quoteText(line.Operands.front()));
    }
    // OperandRule::Any needs no check, as any count fits it, none included.
    if (command.What.Operands == OperandRule::AtLeastOne && line.Operands.empty()) {
        return fmt::format("{} needs at least one {}", command.Name, command.What.OperandWord);
    }
    return std::nullopt;
}

}  // namespace hostprep::ctl
