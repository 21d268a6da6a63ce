#include "common/log.hpp"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <string>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/quoted_text.hpp"

namespace hostprep {

std::string logTimestamp(long long now) {
    std::time_t seconds = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
    return std::string(text, length);
}

std::string currentLogTimestamp() {
    return logTimestamp(static_cast<long long>(std::time(nullptr)));
}

namespace {

// Waits until `fd`, a non-blocking pipe that is full, can take more.
void awaitRoom(int fd) {
    pollfd stream{fd, POLLOUT, 0};
    while (::poll(&stream, 1, -1) < 0 && errno == EINTR) {
    }
}

// Writes all of `text` to `fd`; false when the stream fails.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                awaitRoom(fd);
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

}  // namespace

void writeToStderr(std::string_view text) {
    // Nowhere left to report a broken stream but the stream itself, later.
    [[maybe_unused]] bool written = writeAll(STDERR_FILENO, text);
}

bool writeToStdout(std::string_view text) {
    return writeAll(STDOUT_FILENO, text);
}

namespace {

// Reads a decimal number from the front of `text` and drops it. Returns false when there is none.
bool takeNumber(std::string_view& text, unsigned long long& number) {
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end == text.data()) {
        return false;
    }
    text.remove_prefix(static_cast<std::size_t>(end - text.data()));
    return true;
}

// Whether standard error is the stream that systemd connected to the journal for us. Asked anew
// for each line: cheap, and right even when standard error was replaced meanwhile.
bool isStandardErrorTheJournal() {
    const char* journalStream = std::getenv("JOURNAL_STREAM");
    struct stat stream {};
    if (journalStream == nullptr || ::fstat(STDERR_FILENO, &stream) != 0) {
        return false;
    }
    return namesStream(journalStream, stream.st_dev, stream.st_ino);
}

}  // namespace

bool namesStream(std::string_view journalStream, unsigned long long device, unsigned long long inode) {
    unsigned long long namedDevice = 0;
    unsigned long long namedInode = 0;
    if (!takeNumber(journalStream, namedDevice) || journalStream.empty() || journalStream.front() != ':') {
        return false;
    }
    journalStream.remove_prefix(1);
    return takeNumber(journalStream, namedInode) && journalStream.empty() && namedDevice == device &&
           namedInode == inode;
}

void StandardErrorSink::writeLine(Priority priority, std::string_view text) {
    // Under the journal each line carries its priority, which journald reads and takes away.
    const bool journal = isStandardErrorTheJournal();
    const std::string stamp = currentLogTimestamp();
    std::string line;
    if (lostLines_ > 0) {
        if (journal) {
            line = "<" + std::to_string(static_cast<int>(Priority::Warning)) + ">";
        }
        line.append(stamp).append(std::to_string(lostLines_)).append(" earlier log line(s) could not be written\n");
    }
    if (journal) {
        line += "<" + std::to_string(static_cast<int>(priority)) + ">";
    }
    line.append(stamp).append(text).push_back('\n');
    lostLines_ = writeAll(STDERR_FILENO, line) ? 0 : lostLines_ + 1;
}

namespace {

StandardErrorSink gStandardError;
LogSink* gSink = &gStandardError;

}  // namespace

ScopedLogSink::ScopedLogSink(LogSink& sink) : previous_(gSink) {
    gSink = &sink;
}

ScopedLogSink::~ScopedLogSink() {
    gSink = previous_;
}

void logMessage(std::string_view message, Priority priority) {
    if (!message.empty() && message.back() == '\n') {
        message.remove_suffix(1);
    }
    // Whatever a message carries (a name from the configuration, a tool's error text), a raw
    // control character could forge a line or drive the terminal, so only the line's own
    // newline goes out raw.
    gSink->writeLine(priority, escapeControlCharacters(message));
}

}  // namespace hostprep
