#pragma once

#include <string_view>

namespace hostprep::ctl {

// Writes "hostprepctl: TEXT" on standard error, control characters escaped.
void printError(std::string_view text);

}  // namespace hostprep::ctl
