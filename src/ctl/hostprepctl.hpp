#pragma once

#include <string_view>

namespace hostprep::ctl {

// Runs hostprepctl with the process's arguments and returns its exit status (ctl/exit_status.hpp).
// `version` is the package version that `hostprepctl version` prints.
int runHostprepctl(int argc, char** argv, std::string_view version);

}  // namespace hostprep::ctl
