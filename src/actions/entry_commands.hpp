#pragma once

#include <functional>
#include <string>

#include <fmt/format.h>

#include "actions/command_runner.hpp"
#include "state/config/name_list.hpp"

namespace hostprep::actions {

// An action that runs one command per entry of a list, the one that `Build` makes of the entry,
// and the lines logged around each command.
struct EntryCommands {
    fmt::format_string<const std::string&> Announce;  // before each command, with the entry
    std::function<Command(const std::string& entry)> Build;
    fmt::format_string<const std::string&, const std::string&> Failure;  // the entry, the error's text
    fmt::format_string<const std::string&> Success;                      // with the entry; an empty text logs no line
};

// Runs the command of `commands` for each of `entries` in order, going on after a failure.
// Returns true when at least one command succeeded, false for an empty list.
bool runEntryCommands(const state::NameList& entries, const EntryCommands& commands, CommandRunner& runner);

}  // namespace hostprep::actions
