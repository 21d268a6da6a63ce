/*
 * Prefixes and escapes the message, then hands it over as one complete line.
 */
#include "ctl/print_error.hpp"

#include <string>

#include "common/log.hpp"
#include "common/quoted_text.hpp"

namespace hostprep::ctl {

void printError(std::string_view text) {
    writeToStderr("hostprepctl: " + escapeControlCharacters(text) + "\n");
}

}  // namespace hostprep::ctl
