#pragma once

#include <string_view>

namespace hostprep::ctl {

// Where hostprepctl looks when no option names a file: the paths of the boot unit.
inline constexpr std::string_view kDefaultConfigPath = "/etc/hostprep/hostprep.yaml";
inline constexpr std::string_view kDefaultStatusPath = "/var/lib/hostprep/hostprep-status.yaml";
// The unit's options file, which it reads with EnvironmentFile=: plan and status take its
// HOSTPREP_OPTIONS when given no category.
inline constexpr std::string_view kDefaultOptionsPath = "/etc/sysconfig/hostprep";

}  // namespace hostprep::ctl
