#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "state/status/status_file.hpp"

namespace hostprep::ctl {

// The status key ("RpmPackagesInstall") of the flag written `fileKey` ("rpm_packages.install"),
// or nothing when no flag is written so.
std::optional<std::string_view> statusKeyOf(std::string_view fileKey);

// The flag's "group.key" for its status key.
std::string fileKeyOf(std::string_view statusKey);

// Every flag's "group.key", in the order of the file.
std::vector<std::string> fileKeys();

// The status file at `path` (absolute) as it is, never created: nothing when it does not exist,
// the system's or the reader's error otherwise.
Result<std::optional<state::ConfigInit>> readStatusIfPresent(const std::string& path);

// Why the lock of the status file at `statusPath` could not be had, from the `error` of
// state::lockStatusFile(): the run that holds it, or the system's error.
std::string lockRefusal(const std::string& statusPath, const Error& error);

// Sets the flags named by `fileKeys` to `value` under the status file's lock, in one atomic write
// of the whole file, which is made as hostprep makes it when it does not exist. Returns why it
// refuses (an unknown key, a run holding the lock) or fails; nothing is changed then.
Result<void> setStatusFlags(const std::string& statusPath, const std::vector<std::string>& fileKeys, bool value);

}  // namespace hostprep::ctl
