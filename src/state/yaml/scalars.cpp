// How plain scalars read.
#include "state/yaml/scalars.hpp"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstddef>
#include <limits>
#include <string>

namespace hostprep::state::yaml {

namespace {

bool isDigitOf(char c, int base) {
    switch (base) {
    case 2:
        return c == '0' || c == '1';
    case 8:
        return c >= '0' && c <= '7';
    case 16:
        return std::isxdigit(static_cast<unsigned char>(c)) != 0;
    default:
        return c >= '0' && c <= '9';
    }
}

// `digits` without its underscores, when it is a run of digits of `base` with single underscores
// only between two digits.
std::optional<std::string> digitsWithoutUnderscores(std::string_view digits, int base) {
    // An underscore at either end, or next to another one, is refused: "1_000" gives "1000", while
    // "_1", "1_" and "1__0" give nothing. Empty input gives nothing too.
    std::string clean;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (isDigitOf(digits[i], base)) {
            clean += digits[i];
        } else if (digits[i] != '_' || i == 0 || i + 1 == digits.size() || digits[i - 1] == '_' ||
                   !isDigitOf(digits[i + 1], base)) {
            return std::nullopt;
        }
    }
    if (clean.empty()) {
        return std::nullopt;
    }
    return clean;
}

// The value builds up in a double, so a long run of digits loses precision beyond 2^53 instead of
// overflowing. "1f" in base 16 is 1 * 16 + 15 = 31.
std::optional<double> parseInteger(std::string_view digits, int base) {
    auto clean = digitsWithoutUnderscores(digits, base);
    if (!clean) {
        return std::nullopt;
    }
    double value = 0;
    for (char c : *clean) {
        int digit = std::isdigit(static_cast<unsigned char>(c)) != 0 ? c - '0' : std::tolower(c) - 'a' + 10;
        value = value * base + digit;
    }
    return value;
}

// A decimal with a point or an exponent or both: 1.5, .5, 1., 1_000.25, 1e3, 2.5E-3.
std::optional<double> parseDecimal(std::string_view text) {
    std::size_t exponentAt = text.find_first_of("eE");
    std::string_view mantissa = text.substr(0, exponentAt);
    std::size_t point = mantissa.find('.');
    if (point == std::string_view::npos && exponentAt == std::string_view::npos) {
        return std::nullopt;
    }
    std::string_view whole = mantissa.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    // Either side of the point may be empty, as in "1." and ".5", but not both, so "." and ".e3"
    // are refused.
    std::optional<std::string> wholeDigits = whole.empty() ? std::string() : digitsWithoutUnderscores(whole, 10);
    std::optional<std::string> fractionDigits =
        fraction.empty() ? std::string() : digitsWithoutUnderscores(fraction, 10);
    if (!wholeDigits || !fractionDigits || (wholeDigits->empty() && fractionDigits->empty())) {
        return std::nullopt;
    }
    std::string clean = *wholeDigits + "." + *fractionDigits;
    if (exponentAt != std::string_view::npos) {
        std::string_view exponent = text.substr(exponentAt + 1);
        // The condition converts to 0 or 1, the number of sign characters to skip. What remains
        // must be plain digits: underscores are not accepted in an exponent.
        std::string_view exponentDigits =
            exponent.substr(!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-'));
        if (exponentDigits.empty() ||
            !std::all_of(exponentDigits.begin(), exponentDigits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::nullopt;
        }
        clean += "e";
        clean += exponent;
    }
    double value = 0;
    // from_chars ignores the locale and reports a value out of range, so "1e999" is not a number
    // here.
    auto [end, failure] = std::from_chars(clean.data(), clean.data() + clean.size(), value);
    if (failure != std::errc() || end != clean.data() + clean.size()) {
        return std::nullopt;
    }
    return value;
}

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
    return std::find(words.begin(), words.end(), text) != words.end();
}

// Only `text` is lowered, so `word` must be given in lower case.
bool equalsIgnoringCase(std::string_view text, std::string_view word) {
    return text.size() == word.size() && std::equal(text.begin(), text.end(), word.begin(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// A small reader over a text, for the shape of time stamps.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    bool atEnd() const { return at_ == text_.size(); }

    // Moves on only when the character matches, so callers can try alternatives one after another.
    bool take(char c) {
        if (atEnd() || text_[at_] != c) {
            return false;
        }
        ++at_;
        return true;
    }

    // Takes up to `most` digits and says how many it took.
    std::size_t takeDigits(std::size_t most) {
        std::size_t taken = 0;
        while (taken < most && !atEnd() && text_[at_] >= '0' && text_[at_] <= '9') {
            ++at_;
            ++taken;
        }
        return taken;
    }

    std::size_t takeBlanks() {
        std::size_t start = at_;
        while (!atEnd() && (text_[at_] == ' ' || text_[at_] == '\t')) {
            ++at_;
        }
        return at_ - start;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// Accepts nothing, Z, or a signed hour of one or two digits with optional minutes of exactly two.
// "+5" and "+05:30" pass; "+0530" fails because "30" is left over.
bool takeTimeZone(Cursor& cursor) {
    cursor.takeBlanks();
    if (cursor.atEnd() || cursor.take('Z')) {
        return cursor.atEnd();
    }
    if (!cursor.take('+') && !cursor.take('-')) {
        return false;
    }
    if (cursor.takeDigits(2) == 0) {
        return false;
    }
    if (cursor.take(':') && cursor.takeDigits(2) != 2) {
        return false;
    }
    return cursor.atEnd();
}

}  // namespace

bool isNullWord(std::string_view text) {
    return text.size() <= 4 && isOneOf(text, {"", "~", "null", "Null", "NULL"});
}

std::optional<double> parseNumber(std::string_view text) {
    // Tested before the sign is removed, so "-.nan" is not a number.
    if (isOneOf(text, {".nan", ".NaN", ".NAN"})) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    std::string_view body = text;
    double sign = 1;
    if (!body.empty() && (body[0] == '+' || body[0] == '-')) {
        sign = body[0] == '-' ? -1 : 1;
        body.remove_prefix(1);
    }
    std::optional<double> magnitude;
    if (isOneOf(body, {".inf", ".Inf", ".INF"})) {
        magnitude = std::numeric_limits<double>::infinity();
    } else if (body.size() > 2 && body[0] == '0' && (body[1] == 'x' || body[1] == 'o' || body[1] == 'b')) {
        magnitude = parseInteger(body.substr(2), body[1] == 'x' ? 16 : body[1] == 'o' ? 8 : 2);
    } else if (body.find_first_of(".eE") == std::string_view::npos) {
        // A leading zero means octal: "010" is 8, and "08" is no number at all. A lone "0" stays
        // decimal.
        bool octal = body.size() > 1 && body[0] == '0';
        magnitude = parseInteger(body, octal ? 8 : 10);
    } else {
        magnitude = parseDecimal(body);
    }
    if (!magnitude) {
        return std::nullopt;
    }
    return sign * *magnitude;
}

// The true and false words count only when plain, the others in any style: a quoted "yes" is true,
// a quoted "true" is no flag. Only the listed spellings match, so "yEs" is none.
std::optional<bool> parseFlag(std::string_view text, ScalarStyle style) {
    bool bare = style == ScalarStyle::Plain;
    if ((bare && isOneOf(text, {"true", "True", "TRUE"})) ||
        isOneOf(text, {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})) {
        return true;
    }
    if ((bare && isOneOf(text, {"false", "False", "FALSE"})) ||
        isOneOf(text, {"n", "N", "no", "No", "NO", "off", "Off", "OFF"})) {
        return false;
    }
    return std::nullopt;
}

bool isTimeStamp(std::string_view text) {
    Cursor cursor(text);
    if (cursor.takeDigits(4) != 4 || !cursor.take('-')) {
        return false;
    }
    // month and day hold how many digits were taken, not their values; only the shape is checked.
    std::size_t month = cursor.takeDigits(2);
    if (month == 0 || !cursor.take('-')) {
        return false;
    }
    std::size_t day = cursor.takeDigits(2);
    // A date alone needs two digits for both, while one followed by a time may have one:
    // "2024-1-5" fails, "2024-1-5 10:00:00" passes.
    if (cursor.atEnd()) {
        return month == 2 && day == 2;
    }
    if (day == 0 || !(cursor.take('T') || cursor.take('t') || cursor.takeBlanks() > 0)) {
        return false;
    }
    if (cursor.takeDigits(2) == 0 || !cursor.take(':') || cursor.takeDigits(2) != 2 || !cursor.take(':') ||
        cursor.takeDigits(2) != 2) {
        return false;
    }
    if (cursor.take('.')) {
        // The text's own length serves as a bound that cannot cut the fraction short; no digits
        // after the point is accepted as well.
        cursor.takeDigits(text.size());
    }
    return takeTimeZone(cursor);
}

// Wider than parseFlag(): y, n, yes, no, on and off match in any mix of cases, so "yEs" counts
// here. Empty text counts as well, being a null word.
bool readsAsNonText(std::string_view text) {
    if (isNullWord(text) || isOneOf(text, {"true", "True", "TRUE", "false", "False", "FALSE"})) {
        return true;
    }
    for (std::string_view word : {"y", "n", "yes", "no", "on", "off"}) {
        if (equalsIgnoringCase(text, word)) {
            return true;
        }
    }
    return parseNumber(text).has_value() || isTimeStamp(text);
}

}  // namespace hostprep::state::yaml
