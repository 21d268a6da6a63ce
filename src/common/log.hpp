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

// Where log lines go.
class LogSink {
public:
    virtual ~LogSink() = default;

    // Takes one line at `priority`: `text`, the message with every control character escaped and
    // no newline. A sink that stamps its lines stamps them with currentLogTimestamp().
    virtual void writeLine(Priority priority, std::string_view text) = 0;
};

// The sink of every run: the line stamped with the local time "2024/05/01 10:00:00 ", newline
// included, in a single write to standard error,
// so a host tool's output never splits it; short and interrupted writes are retried. When
// standard error is the journal's stream, the line begins with its priority as journald reads it
// ("<3>"); the journal keeps the line without it. A line that cannot be written is counted, and
// the next one that gets out tells how many were lost.
class StandardErrorSink final : public LogSink {
public:
    void writeLine(Priority priority, std::string_view text) override;

private:
    unsigned lostLines_ = 0;
};

// While it lives, log lines go to `sink` instead of the sink before it (at first, a
// StandardErrorSink).
class ScopedLogSink {
public:
    explicit ScopedLogSink(LogSink& sink);
    ~ScopedLogSink();
    ScopedLogSink(const ScopedLogSink&) = delete;
    ScopedLogSink& operator=(const ScopedLogSink&) = delete;

private:
    LogSink* previous_;
};

// Hands `message` to the current sink as one line, without the newline it may end with. Every
// other control character is escaped (\n, \x1b), so one message is always exactly one line.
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

// Writes `text` to standard error as it stands, without a time stamp, retrying short writes.
void writeToStderr(std::string_view text);

// Writes `text` to standard output the same way; false when the stream fails.
bool writeToStdout(std::string_view text);

// The time stamp that begins every log line, for the local time `now` (seconds since the epoch).
std::string logTimestamp(long long now);

// The time stamp for the local time now.
std::string currentLogTimestamp();

}  // namespace hostprep
