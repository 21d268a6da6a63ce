/*
 * Turns the text of a command-line value into an unsigned number or a switch state, or into a
 * fault or an empty optional when it does not read as one. parseUnsignedNumber picks the base from
 * the leading characters, scans the digits from left to right and judges underscores last.
 * parseRebootMinutes adds an upper limit to that result, and numberFaultText words the fault for
 * the caller's message. No state is kept between calls.
 */
#include "driver/option_values.hpp"

#include <array>
#include <limits>

#include "actions/reboot.hpp"

namespace hostprep::driver {

namespace {

// ASCII letters to lower case; other bytes change too, but never into a letter.
char lowered(char c) {
    // The two cases of an ASCII letter differ only in this bit, so 'X' (0x58) becomes 'x' (0x78)
    // and 'x' stays as it is.
    return static_cast<char>(c | ('x' - 'X'));
}

bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isLetter(char c) {
    return lowered(c) >= 'a' && lowered(c) <= 'z';
}

bool isBasePrefixLetter(char c) {
    return lowered(c) == 'b' || lowered(c) == 'o' || lowered(c) == 'x';
}

// Underscores may stand only between two digits, or between a base prefix and a digit.
bool areUnderscoresWellPlaced(std::string_view text) {
    char saw = '^';  // '^' start, '0' digit or prefix, '_' underscore, '!' anything else
    std::size_t i = 0;
    bool hex = false;
    if (text.size() >= 2 && text[0] == '0' && isBasePrefixLetter(text[1])) {
        i = 2;
        // The prefix counts as a digit, so "0x_1" passes, while "_1" still finds '^' and is
        // refused.
        saw = '0';
        hex = lowered(text[1]) == 'x';
    }
    for (; i < text.size(); ++i) {
        char c = text[i];
        if (isDecimalDigit(c) || (hex && lowered(c) >= 'a' && lowered(c) <= 'f')) {
            saw = '0';
        } else if (c == '_') {
            if (saw != '0') {
                return false;
            }
            saw = '_';
        } else {
            if (saw == '_') {
                return false;
            }
            saw = '!';
        }
    }
    return saw != '_';
}

ParsedNumber numberFault(NumberFault fault) {
    return ParsedNumber{0, fault};
}

}  // namespace

ParsedNumber parseUnsignedNumber(std::string_view text) {
    if (text.empty()) {
        return numberFault(NumberFault::Syntax);
    }
    unsigned base = 10;
    std::string_view digits = text;
    if (text[0] == '0') {
        // A prefix needs a digit after it; "0x" alone is read as octal and so fails at the 'x'.
        char marker = text.size() >= 3 ? lowered(text[1]) : '\0';
        base = marker == 'b' ? 2 : marker == 'x' ? 16 : 8;
        digits = text.substr(marker == 'b' || marker == 'o' || marker == 'x' ? 2 : 1);
    }
    // The smallest value whose product with `base` no longer fits. In base 16 it is 2^60, since
    // 2^60 * 16 is 2^64.
    const std::uint64_t cutoff = std::numeric_limits<std::uint64_t>::max() / base + 1;
    bool underscores = false;
    std::uint64_t value = 0;
    for (char c : digits) {
        unsigned digit = 0;
        if (c == '_') {
            underscores = true;
            continue;
        }
        if (isDecimalDigit(c)) {
            digit = static_cast<unsigned>(c - '0');
        } else if (isLetter(c)) {
            digit = static_cast<unsigned>(lowered(c) - 'a') + 10;
        } else {
            return numberFault(NumberFault::Syntax);
        }
        if (digit >= base) {
            return numberFault(NumberFault::Syntax);
        }
        if (value >= cutoff) {
            return numberFault(NumberFault::Range);
        }
        value *= base;
        // The product fits, but the sum may still wrap: 18446744073709551610 + 6 becomes 0, which
        // is less than the product, while + 5 gives the largest value.
        if (value + digit < value) {
            return numberFault(NumberFault::Range);
        }
        value += digit;
    }
    // The whole text is passed, not `digits`, because an underscore right after the prefix is
    // allowed only if the prefix is seen.
    if (underscores && !areUnderscoresWellPlaced(text)) {
        return numberFault(NumberFault::Syntax);
    }
    return ParsedNumber{value, NumberFault::None};
}

ParsedNumber parseRebootMinutes(std::string_view text) {
    ParsedNumber minutes = parseUnsignedNumber(text);
    // A syntax fault is kept as it is. Value still holds the number when the limit is exceeded, so
    // callers must look at Fault first.
    if (minutes.Fault == NumberFault::None && minutes.Value > actions::kLongestRebootDelayMinutes) {
        minutes.Fault = NumberFault::Range;
    }
    return minutes;
}

std::string_view numberFaultText(NumberFault fault) {
    return fault == NumberFault::Range ? "value out of range" : "parse error";
}

// Words are compared exactly, so "tRUE", "yes" and an empty text give nothing.
std::optional<bool> parseSwitchValue(std::string_view text) {
    static constexpr std::array<std::string_view, 6> kTrue = {"1", "t", "T", "true", "TRUE", "True"};
    static constexpr std::array<std::string_view, 6> kFalse = {"0", "f", "F", "false", "FALSE", "False"};
    for (std::string_view word : kTrue) {
        if (text == word) {
            return true;
        }
    }
    for (std::string_view word : kFalse) {
        if (text == word) {
            return false;
        }
    }
    return std::nullopt;
}

}  // namespace hostprep::driver
