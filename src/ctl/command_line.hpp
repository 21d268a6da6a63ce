#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ctl/default_paths.hpp"
#include "driver/options.hpp"

namespace hostprep::ctl {

// The command line after parsing.
struct CommandLine {
    std::string ConfigPath{kDefaultConfigPath};
    std::string StatusPath{kDefaultStatusPath};
    std::string Command;
    std::vector<std::string> Operands;
    bool Json = false;
    driver::Options Hostprep;  // plan: the categories and the reboot delay, as hostprep takes them
    bool RebootGiven = false;
    bool VerboseGiven = false;  // plan: accepted so that the unit's options can be passed as they stand
    bool Help = false;
    bool Drifted = false;                    // reset: the drifted categories; plan: as if they were reset
    std::optional<std::string> Converge;     // reset --drifted: the unit's HOSTPREP_CONVERGE
    std::optional<std::string> OptionsFile;  // plan, status: the unit's options file, when named
};

// Parses GNU style: options anywhere, "--" ends them; the first operand is the command. Returns
// nothing after saying why on standard error.
std::optional<CommandLine> parseCommandLine(int argc, char** argv);

}  // namespace hostprep::ctl
