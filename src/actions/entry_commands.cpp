/*
 * Takes a list through one command per entry, logging around each; a failed entry is logged and
 * passed over, so it neither stops the rest nor takes back progress already made.
 */
#include "actions/entry_commands.hpp"

#include "common/log.hpp"

namespace hostprep::actions {

bool runEntryCommands(const state::NameList& entries, const EntryCommands& commands, CommandRunner& runner) {
    bool progress = false;
    for (std::string_view name : entries) {
        const std::string entry(name);
        logLine(commands.Announce, entry);
        Result<void> result = runner.run(commands.Build(entry));
        if (!result) {
            logLine(commands.Failure, entry, result.error().Message);
            continue;
        }
        // A format string has no size of its own, so its text is viewed to measure it. Without a
        // success text the entry still counts as progress.
        if (static_cast<fmt::string_view>(commands.Success).size() != 0) {
            logLine(commands.Success, entry);
        }
        progress = true;
    }
    return progress;
}

}  // namespace hostprep::actions
