#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "driver/options.hpp"

namespace hostprep::ctl {

// The value that the environment file `text` gives `name`, read as systemd reads an
// EnvironmentFile=: KEY=VALUE lines, "#" and ";" lines as comments, blanks around the key and an
// unquoted value dropped, single quotes taken literally, double quotes and unquoted text with
// backslash escapes, a backslash at the end of a line joining the next; the last assignment
// wins. Nothing when `name` is not assigned.
std::optional<std::string> environmentValue(std::string_view text, std::string_view name);

// The words that systemd makes of an unquoted `$NAME` in ExecStart=: `value` split at blanks.
std::vector<std::string> unquotedWords(std::string_view value);

// The words of HOSTPREP_OPTIONS in the options file at `path`: nothing when the file does not
// exist or does not set it, the system's error when it cannot be read.
Result<std::optional<std::vector<std::string>>> readUnitOptions(const std::string& path);

// The unit's HOSTPREP_OPTIONS at `path` as hostprep takes them, with their words: nothing when the
// file does not exist or does not set them; the system's error, or "HOSTPREP_OPTIONS in PATH: "
// and hostprep's own refusal, otherwise.
struct UnitOptions {
    driver::Options Options;
    std::vector<std::string> Words;
};
Result<std::optional<UnitOptions>> readUnitRunOptions(const std::string& path);

}  // namespace hostprep::ctl
