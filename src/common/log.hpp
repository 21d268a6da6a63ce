#pragma once

#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace hostprep {

// How much a log line matters, as syslog ranks it. Only the journal is told (see logMessage).
enum class Priority {
    Error = 3,    // a failure: an error line, a "Fatal:" line
    Warning = 4,  // the run was stopped, or did not do what it recorded
    Info = 6,     // everything else
};

// Writes `message` to standard error as one line: the local time stamp "2024/05/01 10:00:00 ",
// the message, and a newline unless the message already ends with one. Every other control
// character is written escaped (\n, \x1b), so one message is always exactly one line. The whole
// line goes out in a single write, so a host tool's output never splits it. When standard error
// is the journal's stream, the line begins with `priority` as journald reads it ("<3>"); the
// journal keeps the line without it.
void logMessage(std::string_view message, Priority priority = Priority::Info);

// Formats with fmt, then logs as logMessage does, at priority info.
template <typename... Args>
void logLine(fmt::format_string<Args...> format, Args&&... args) {
    logMessage(fmt::format(format, std::forward<Args>(args)...), Priority::Info);
}

// The same at priority err, for a failure.
template <typename... Args>
void logError(fmt::format_string<Args...> format, Args&&... args) {
    logMessage(fmt::format(format, std::forward<Args>(args)...), Priority::Error);
}

// The same at priority warning.
template <typename... Args>
void logWarning(fmt::format_string<Args...> format, Args&&... args) {
    logMessage(fmt::format(format, std::forward<Args>(args)...), Priority::Warning);
}

// Whether `journalStream`, the value of JOURNAL_STREAM ("DEVICE:INODE" in decimal), names the
// file with the device number `device` and the inode number `inode`.
bool namesStream(std::string_view journalStream, unsigned long long device, unsigned long long inode);

// Whether standard error is the stream that systemd connected to the journal (JOURNAL_STREAM
// names it), where a line may begin with its priority ("<4>").
bool isStandardErrorTheJournal();

// Writes `text` to standard error as it stands, without a time stamp, retrying short writes.
void writeToStderr(std::string_view text);

// Writes `text` to standard output the same way; false when the stream fails.
bool writeToStdout(std::string_view text);

// The time stamp that begins every log line, for the local time `now` (seconds since the epoch).
std::string logTimestamp(long long now);

}  // namespace hostprep
