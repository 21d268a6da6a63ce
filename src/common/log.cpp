#include "common/log.hpp"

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
    std::string line = logTimestamp(static_cast<long long>(std::time(nullptr)));
    line.append(message);
    if (line.back() != '\n') {
        line.push_back('\n');
    }
    writeToStderr(line);
}

}  // namespace hostprep
