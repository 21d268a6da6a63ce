#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "actions/command_runner.hpp"
#include "actions/tool_set.hpp"
#include "ctl/verify.hpp"
#include "state/config/config.hpp"
#include "state/status/status_file.hpp"

namespace hostprep::ctl {

// The status keys that `reset --drifted` sets false in `init`: the recorded flags of the
// categories with an entry not in effect, in the order of the file, and on the tool set whose
// package changes wait for a reboot (rpm-ostree) the reboot's flag too when a package category is
// among them, so that the reboot follows again. dnf's changes take effect at once: its reboot's
// flag stays.
std::vector<std::string_view> driftedFlags(const Verification& verification, actions::ToolSet tools,
                                           const state::ConfigInit& init);

// The categories with an entry not in effect whose flag is still false: nothing to reset, the
// next run does them anyway.
std::vector<std::string_view> driftedUnrecorded(const Verification& verification, const state::ConfigInit& init);

// What `reset --drifted` says: the lines of verify for the entries not in effect, then one line
// for each flag it set false, or that nothing was reset.
std::string resetReport(const Verification& verification, const std::vector<std::string_view>& reset,
                        const std::vector<std::string_view>& unrecorded);

// hostprepctl reset --drifted: under the status file's lock, probes `config`'s entries with
// `runner` and sets false the flags of driftedFlags() in one write. A status file that does not
// exist is not made: every flag is false there. Prints why it refuses (a run holding the lock) or
// fails on standard error, changing nothing then; returns the exit status, 0 or 1.
int resetDrifted(const state::Config& config, const std::string& statusPath, actions::CommandRunner& runner);

}  // namespace hostprep::ctl
