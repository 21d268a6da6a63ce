#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

namespace hostprep::state::yaml {

// Collects a block-style document and writes it through libyaml's emitter: indent 4, no line
// width limit, UTF-8 text as it stands, no document markers.
class Writer {
public:
    // A block mapping; its keys and values follow in turn until endMapping().
    void startMapping();
    void endMapping();
    // A scalar written bare, such as a key or true; the caller knows it can stand bare.
    void writePlain(std::string_view text);
    // A text that must read back unchanged: bare where that is safe, in double quotes where bare
    // it would read as a null, a boolean, a number or a time stamp, else in single quotes, as a
    // literal block (for line breaks) or in double quotes, as the emitter sees fit.
    void writeText(std::string_view text);
    // The document written so far. Returns "yaml: PROBLEM" when the emitter refuses it, for
    // example for a text that is not UTF-8.
    Result<std::string> finish() const;

private:
    enum class Step { StartMapping, EndMapping, Plain, Text };
    std::vector<std::pair<Step, std::string>> steps_;
};

}  // namespace hostprep::state::yaml
