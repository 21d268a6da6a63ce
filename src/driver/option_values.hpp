#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace hostprep::driver {

// Why a text is not an acceptable unsigned number.
enum class NumberFault {
    None,    // it is one
    Syntax,  // "parse error"
    Range,   // "value out of range"
};

// An unsigned number read from the command line, or the reason it could not be read.
struct ParsedNumber {
    std::uint64_t Value = 0;
    NumberFault Fault = NumberFault::None;
};

// Reads `text` as an unsigned 64-bit integer: decimal, or base 16, 8 or 2 after "0x", "0o" or "0b"
// (either case), or base 8 after a leading "0". An underscore may stand between two digits or
// between the prefix and a digit. Digits are checked left to right, so the first bad digit or
// the first overflow decides the fault; misplaced underscores are found only after the scan.
ParsedNumber parseUnsignedNumber(std::string_view text);

// The reboot delay in minutes written as `text`: an unsigned number as above, out of range when
// it is longer than the longest wait the reboot takes.
ParsedNumber parseRebootMinutes(std::string_view text);

// The wording of `fault` in messages: "parse error" or "value out of range".
std::string_view numberFaultText(NumberFault fault);

// The value of a switch written as `text` ("1", "t", "true", "TRUE", "True" and their false
// counterparts), or nothing when `text` is none of those words.
std::optional<bool> parseSwitchValue(std::string_view text);

}  // namespace hostprep::driver
