#pragma once

#include <string>

#include "common/result.hpp"

namespace hostprep::state {

// A run as root does what its configuration says, so the configuration and the status file's
// folder must be such that only root can change them, as sshd's StrictModes demands.

// Whether a run as root may trust the file at `path`: it must belong to root and be writable by
// no group or others, and every folder on its real path must belong to root and be writable by
// root alone or carry the sticky bit (as /tmp does). Succeeds when the process does not run as
// root, and for a path that does not resolve (reading it reports that). The error names the file
// or folder and says why, as in "/etc/h.yaml is writable by group or others (mode 0664)".
Result<void> checkRootMayTrustFile(const std::string& path);

// The same for the folder that holds `path` and every folder above it.
Result<void> checkRootMayTrustFolderOf(const std::string& path);

// The checks above for a process whose effective user is `euid`; tests give a user of their own.
Result<void> checkRootMayTrustFile(const std::string& path, unsigned euid);
Result<void> checkRootMayTrustFolderOf(const std::string& path, unsigned euid);

}  // namespace hostprep::state
