// Fuzz target: the text of a configuration file through everything a run does with it before the
// first host tool starts: the reader, then the conflict check and the unsafe-entry check.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "state/config/config.hpp"
#include "state/config/conflicts.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto config = hostprep::state::parseConfig(text);
    if (!config) {
        // The run prints this text after "Error reading config: "; an empty one explains nothing.
        if (config.error().Message.empty()) {
            std::fputs("config: refused with an empty error text\n", stderr);
            std::abort();
        }
        return 0;
    }
    hostprep::state::checkConfigForConflicts(*config);
    hostprep::state::checkConfigForUnsafeEntries(*config);
    return 0;
}
