#pragma once

#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "actions/command_runner.hpp"
#include "actions/tool_set.hpp"
#include "common/result.hpp"

namespace hostprep::ctl {

// The read-only questions that `hostprepctl verify` asks the host, each one tool start for all the
// names it is given (systemctl: one more for each unit that does not exist, since systemctl stops
// at the first one). Each returns the tool's error text when the tool could not be run or its
// answer does not read as that tool's answer.

// The names among `names` that `rpm -q` reports as not installed.
Result<std::set<std::string>> probeMissingPackages(const std::vector<std::string>& names,
                                                   actions::CommandRunner& runner);

// What `systemctl is-enabled` says of each of `units`, in order ("enabled", "disabled", "static",
// "masked", ...); "not-found" for a unit that does not exist.
Result<std::vector<std::string>> probeUnitStates(const std::vector<std::string>& units, actions::CommandRunner& runner);

// The images among `images` that `docker image inspect` does not find.
Result<std::set<std::string>> probeMissingImages(const std::vector<std::string>& images,
                                                 actions::CommandRunner& runner);

// The repositories that the tool set `tools` knows, each with whether it is enabled: dnf's own
// list (dnf 5 applies its override files to it), or ostree's remotes, all of which are in use.
Result<std::map<std::string, bool>> probeRepositories(actions::ToolSet tools, actions::CommandRunner& runner);

// The readers of the answers above, apart from the runs, for the tests.

// The names that lines of `rpm -q` output report as "package NAME is not installed".
std::set<std::string> notInstalledNames(std::string_view out);

// The repositories of a `dnf repolist --all` (dnf 4) or `dnf repo list --all` (dnf 5) table: the
// first column, with the last one ("enabled" or "disabled").
std::map<std::string, bool> repositoriesOfTable(std::string_view out);

// Whether `image` is named, as a word of its own, in a line of the image tool's error output
// ("Error: No such image: NAME"; podman: "Error: inspecting object: NAME: image not known").
bool isNamedInErrors(std::string_view err, std::string_view image);

}  // namespace hostprep::ctl
