/*
 * Takes hostprepctl from its arguments to the exit status of one command. The line is parsed, the
 * command looked up in the table and the line checked against its entry before the command's Run
 * is called, so a line that fails a check never starts a command.
 */
#include "ctl/hostprepctl.hpp"

#include <optional>
#include <string>

#include "common/log.hpp"
#include "common/quoted_text.hpp"
#include "ctl/command_line.hpp"
#include "ctl/command_table.hpp"
#include "ctl/exit_status.hpp"
#include "ctl/print_error.hpp"

namespace hostprep::ctl {

int runHostprepctl(int argc, char** argv, std::string_view version) {
    std::optional<CommandLine> line = parseCommandLine(argc, argv);
    if (!line) {
        writeToStderr("Try 'hostprepctl --help'.\n");
        return kExitFailed;
    }
    // Tested before the missing command: a bare --help succeeds on standard output, while no
    // command at all prints the same text on standard error and fails.
    if (line->Help) {
        return writeToStdout(usageText()) ? kExitDone : kExitFailed;
    }
    if (line->Command.empty()) {
        writeToStderr(usageText());
        return kExitFailed;
    }
    const CommandSpec* command = findCommand(line->Command);
    if (command == nullptr) {
        printError("unknown command " + quoteText(line->Command) + "; try 'hostprepctl --help'");
        return kExitFailed;
    }
    if (std::optional<std::string> why = misfit(*line, *command)) {
        printError(*why);
        return kExitFailed;
    }
    return command->Run(Invocation{*line, version});
}

}  // namespace hostprep::ctl
