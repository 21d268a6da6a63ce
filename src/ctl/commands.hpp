#pragma once

#include <string_view>

namespace hostprep::ctl {

struct CommandLine;

// What a command runs with: its parsed command line and the package version.
struct Invocation {
    const CommandLine& Line;
    std::string_view Version;
};

// The commands of hostprepctl, one function each, listed in ctl/command_table. Each says why it
// fails on standard error and returns the exit status (ctl/exit_status.hpp).

// Checks the files named as operands, or the configuration.
int runCheck(const Invocation& invocation);

// Prints what hostprep with the same options would do now, and after its reboot.
int runPlan(const Invocation& invocation);

// Prints the status file, what a run would still do, the unit's last run and the run now.
int runStatus(const Invocation& invocation);

// Makes the status file this machine's: another machine's is kept aside, and the run starts over.
int runClaim(const Invocation& invocation);

// Probes every declared entry on the host and prints those not in effect.
int runVerify(const Invocation& invocation);

// Sets the status flags named as operands false; with --drifted those of the categories with an
// entry not in effect, with --all every flag.
int runReset(const Invocation& invocation);

// Sets the status flags named as operands true.
int runMark(const Invocation& invocation);

// Prints the package version.
int runVersion(const Invocation& invocation);

}  // namespace hostprep::ctl
