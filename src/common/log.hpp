#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace hostprep {

// Writes `message` to standard error as one line: the local time stamp "2024/05/01 10:00:00 ",
// the message, and a newline unless the message already ends with one. Every other control
// character is written escaped (\n, \x1b), so one message is always exactly one line. The whole
// line goes out in a single write, so a host tool's output never splits it.
void logMessage(std::string_view message);

// Formats with fmt, then logs as logMessage does.
template <typename... Args>
void logLine(fmt::format_string<Args...> format, Args&&... args) {
    logMessage(fmt::format(format, std::forward<Args>(args)...));
}

// Writes `text` to standard error as it stands, without a time stamp, retrying short writes.
void writeToStderr(std::string_view text);

// The time stamp that begins every log line, for the local time `now` (seconds since the epoch).
std::string logTimestamp(long long now);

}  // namespace hostprep
