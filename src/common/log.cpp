#include "common/log.hpp"

#include "common/quoted_text.hpp"

#include <cerrno>
#include <ctime>
#include <string>

#include <unistd.h>

namespace hostprep {

std::string logTimestamp(long long now) {
    std::time_t seconds = static_cast<std::time_t>(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[32];
    std::size_t length = std::strftime(text, sizeof text, "%Y/%m/%d %H:%M:%S ", &local);
    return std::string(text, length);
}

void writeToStderr(std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(STDERR_FILENO, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;  // Nowhere left to report a broken stream.
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
}

void logMessage(std::string_view message) {
    if (!message.empty() && message.back() == '\n') {
        message.remove_suffix(1);
    }
    // Whatever a message carries (a name from the configuration, a tool's error text), a raw
    // control character could forge a line or drive the terminal, so only the line's own
    // newline goes out raw.
    std::string line = logTimestamp(static_cast<long long>(std::time(nullptr)));
    line.append(escapeControlCharacters(message));
    line.push_back('\n');
    writeToStderr(line);
}

}  // namespace hostprep
