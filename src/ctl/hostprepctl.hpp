#pragma once

#include <string_view>

namespace hostprep::ctl {

// Where hostprepctl looks when no option names a file: the paths of the boot unit.
inline constexpr std::string_view kDefaultConfigPath = "/etc/hostprep/hostprep.yaml";
inline constexpr std::string_view kDefaultStatusPath = "/var/lib/hostprep/hostprep-status.yaml";

// Writes "hostprepctl: TEXT" on standard error, control characters escaped.
void printError(std::string_view text);

// Runs hostprepctl with the process's arguments and returns its exit status. `version` is the
// package version that `hostprepctl version` prints.
int runHostprepctl(int argc, char** argv, std::string_view version);

}  // namespace hostprep::ctl
