#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ctl/commands.hpp"

namespace hostprep::ctl {

// How many operands a command takes.
enum class OperandRule {
    None,
    Any,
    AtLeastOne,
};

// What a command takes beside --config and --status.
struct Takes {
    OperandRule Operands = OperandRule::None;
    std::string_view OperandWord = "";  // what one operand is ("status key"), for AtLeastOne
    bool Json = false;                  // --json
    bool PlanOptions = false;           // the categories, --reboot and --verbose, as hostprep takes them
    bool Drifted = false;               // --drifted
    bool OptionsFile = false;           // --options-file: the unit's options when no category is given
    bool WholeReset = false;            // --drifted (with --converge) or --all instead of operands
};

// One command of hostprepctl: its name, its line in the usage text, what it takes, and the function
// that runs it.
struct CommandSpec {
    std::string_view Name;
    std::string_view Synopsis;  // "check [FILE...]"
    std::string_view Summary;
    Takes What;
    int (*Run)(const Invocation&);
};

// Every command, in the order of the usage text.
std::span<const CommandSpec> commandTable();

// The command called `name`, or nullptr when there is none.
const CommandSpec* findCommand(std::string_view name);

// The help text: the commands of the table, the options with their defaults, the status keys.
std::string usageText();

// Says why the options and operands of `line` do not fit `command`, or nothing when they do.
std::optional<std::string> misfit(const CommandLine& line, const CommandSpec& command);

}  // namespace hostprep::ctl
