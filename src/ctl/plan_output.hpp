#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ctl/plan.hpp"
#include "state/status/status_file.hpp"

namespace hostprep::ctl {

// `text` as a JSON string, quotes included.
std::string jsonString(std::string_view text);

// The plan for a person: the calls one a line, the records, the reboot, the run after it, the
// recorded categories not in effect.
std::string planText(const Plan& plan);

// The plan as one JSON object: "calls", "records", "reboot", "after_reboot", "not_in_effect",
// "pending".
std::string planJson(const Plan& plan);

// The status file for a person: its path, the line `otherMachine` when it is another machine's,
// `deployed_at` and every flag, and, when there is a plan of a --all run, what it would still do.
std::string statusText(const std::string& path, const std::optional<state::ConfigInit>& init,
                       const std::optional<RunPlan>& remaining, const std::string& otherMachine = "");

// The same as one JSON object: "status_file", "exists", "other_machine" (the ID of the machine
// whose status file it is, when not this one's; null otherwise), "deployed_at", "flags",
// "remaining".
std::string statusJson(const std::string& path, const std::optional<state::ConfigInit>& init,
                       const std::optional<RunPlan>& remaining,
                       const std::optional<std::string>& otherMachine = std::nullopt);

}  // namespace hostprep::ctl
