#pragma once

#include <string_view>

namespace hostprep::ctl {

// Where hostprepctl looks when no option names a file: the paths of the boot unit.
inline constexpr std::string_view kDefaultConfigPath = "/etc/hostprep/hostprep.yaml";
inline constexpr std::string_view kDefaultStatusPath = "/var/lib/hostprep/hostprep-status.yaml";

}  // namespace hostprep::ctl
