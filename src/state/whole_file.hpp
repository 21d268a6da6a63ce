#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace hostprep::state {

// Reads the whole file at `path` into memory. Returns the system's error ("open PATH: reason" or
// "read PATH: reason"); `errnum`, when given, receives its error number, so that a missing file
// can be told from other failures.
Result<std::string> readWholeFile(const std::string& path, int* errnum = nullptr);

// The step of replaceWholeFile that failed, and the system's error, which names `path`.
struct ReplaceFailure {
    enum class Step { Create, Write };
    Step FailedStep;
    Error Cause;
};

// Replaces the file at `path` with one holding `text`, atomically: the text goes into a new
// sibling file that is synced and then renamed over `path`, so a failure leaves the old file
// whole and no sibling behind. A new file gets the permission bits 0666 less the umask, a
// replaced one keeps its bits; a symbolic link is followed, and a path that is not a regular
// file (such as /dev/null) is written in place. An existing file that cannot be opened for
// writing fails the Create step without being replaced.
std::optional<ReplaceFailure> replaceWholeFile(const std::string& path, std::string_view text);

}  // namespace hostprep::state
