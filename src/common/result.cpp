/*
 * Words a system error for the user: systemError joins operation, path and errnoText's reason, and
 * keeps the number beside the text.
 */
#include "common/result.hpp"

#include <cctype>
#include <cstring>

namespace hostprep {

std::string errnoText(int errnum) {
    std::string text = std::strerror(errnum);
    if (!text.empty()) {
        // The cast matters: tolower is undefined for a negative char.
        text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    }
    return text;
}

Error systemError(std::string_view op, std::string_view path, int errnum) {
    std::string message;
    message.append(op).append(" ").append(path).append(": ").append(errnoText(errnum));
    return Error{std::move(message), errnum};
}

}  // namespace hostprep
