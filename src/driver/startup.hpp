#pragma once

#include <string>

#include "common/result.hpp"
#include "driver/task_sequence.hpp"

namespace hostprep::driver {

// Runs hostprep with the process's arguments (`argv[0]` is the program name as invoked) and
// returns the exit status (see driver/exit_status.hpp).
int runHostprep(int argc, char** argv);

// The same with the given `actions`, so that tests can run a whole process's work in-process
// (for instance with a reboot that does not really wait).
int runHostprep(int argc, char** argv, const Actions& actions);

// The categories that `options` select, `all` widened into all seven.
Categories widenedCategories(const Options& options);

// `path` made absolute against the working directory and cleaned textually: no "." elements,
// ".." resolved against the element before it, no doubled or trailing slash. An empty path gives
// the working directory. Returns the system's error when the working directory is unknown.
Result<std::string> absolutePath(const std::string& path);

}  // namespace hostprep::driver
