/*
 * Reads the whole file before decoding, so a read error returns before `parseConfig` runs.
 */
#include "state/config.hpp"

#include "state/whole_file.hpp"

namespace hostprep::state {

Result<Config> readConfig(const std::string& path) {
    auto text = readWholeFile(path);
    if (!text) {
        return text.error();
    }
    return parseConfig(*text);
}

}  // namespace hostprep::state
