#include "common/quoted_text.hpp"

#include <algorithm>
#include <array>
#include <iterator>

namespace hostprep {

namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

struct CodeRange {
    char32_t First;
    char32_t Last;
};

// Characters above ASCII that would not show as themselves: they could hide or reorder text on a
// terminal. Sorted, so that a binary search finds them.
constexpr std::array<CodeRange, 25> kNonPrinting = {{
    {0x0080, 0x00A0},     // C1 controls, no-break space
    {0x00AD, 0x00AD},     // soft hyphen
    {0x0600, 0x0605},     // Arabic number signs
    {0x061C, 0x061C},     // Arabic letter mark
    {0x06DD, 0x06DD},     // Arabic end of ayah
    {0x070F, 0x070F},     // Syriac abbreviation mark
    {0x0890, 0x0891},     // Arabic pound and piastre marks above
    {0x08E2, 0x08E2},     // Arabic disputed end of ayah
    {0x1680, 0x1680},     // Ogham space mark
    {0x180E, 0x180E},     // Mongolian vowel separator
    {0x2000, 0x200F},     // spaces, zero-width characters, directional marks
    {0x2028, 0x202F},     // line and paragraph separators, directional embeddings, narrow space
    {0x205F, 0x206F},     // medium space, invisible operators, directional isolates
    {0x3000, 0x3000},     // ideographic space
    {0xD800, 0xF8FF},     // surrogates, private use
    {0xFDD0, 0xFDEF},     // non-characters
    {0xFEFF, 0xFEFF},     // byte order mark
    {0xFFF9, 0xFFFB},     // interlinear annotation
    {0x110BD, 0x110BD},   // Kaithi number sign
    {0x110CD, 0x110CD},   // Kaithi number sign above
    {0x13430, 0x1343F},   // Egyptian hieroglyph format controls
    {0x1BCA0, 0x1BCA3},   // shorthand format controls
    {0x1D173, 0x1D17A},   // musical symbol format controls
    {0xE0000, 0xE007F},   // language tags
    {0xF0000, 0x10FFFF},  // private use planes
}};

bool isPrinting(char32_t rune) {
    if ((rune & 0xFFFE) == 0xFFFE) {
        return false;  // the two non-characters at the end of every plane
    }
    auto after = std::upper_bound(kNonPrinting.begin(), kNonPrinting.end(), rune,
                                  [](char32_t value, const CodeRange& range) { return value < range.First; });
    return after == kNonPrinting.begin() || rune > std::prev(after)->Last;
}

// The length of the well-formed UTF-8 sequence that starts `text`, with its character in `rune`;
// 0 when the first byte does not start one (stray continuation bytes, overlong forms, surrogates,
// characters beyond U+10FFFF, a truncated sequence).
std::size_t decodeUtf8(std::string_view text, char32_t& rune) {
    auto lead = static_cast<unsigned char>(text[0]);
    std::size_t width = 0;
    unsigned char low = 0x80, high = 0xBF;  // the bounds of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        width = 2;
        rune = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        width = 3;
        rune = lead & 0x0Fu;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        width = 4;
        rune = lead & 0x07u;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (text.size() < width) {
        return 0;
    }
    for (std::size_t i = 1; i < width; ++i) {
        auto next = static_cast<unsigned char>(text[i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) {
            return 0;
        }
        rune = (rune << 6) | (next & 0x3Fu);
    }
    return width;
}

void appendHex(std::string& out, std::string_view marker, char32_t value, int digits) {
    out.append(marker);
    for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4) {
        out.push_back(kHexDigits[(value >> shift) & 0xFu]);
    }
}

// The short escape of an ASCII control character, or \xNN.
void appendControl(std::string& out, char c) {
    constexpr std::string_view kControls = "\a\b\f\n\r\t\v";
    constexpr std::string_view kControlLetters = "abfnrtv";
    if (std::size_t index = kControls.find(c); index != std::string_view::npos) {
        out.push_back('\\');
        out.push_back(kControlLetters[index]);
    } else {
        appendHex(out, "\\x", static_cast<unsigned char>(c), 2);
    }
}

bool isAsciiControl(unsigned char c) {
    return c < ' ' || c == 0x7F;
}

void appendAscii(std::string& out, char c) {
    if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(c);
    } else if (isAsciiControl(static_cast<unsigned char>(c))) {
        appendControl(out, c);
    } else {
        out.push_back(c);
    }
}

// True when `text` is plain ASCII without control characters, which no escaping changes.
bool isPlainAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x80 && !isAsciiControl(byte);
    });
}

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
    if (isPlainAscii(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 8);
    while (!text.empty()) {
        auto lead = static_cast<unsigned char>(text[0]);
        char32_t rune = lead;
        std::size_t width = lead < 0x80 ? 1 : decodeUtf8(text, rune);
        if (width == 0) {
            appendHex(out, "\\x", lead, 2);
            width = 1;
        } else if (lead < 0x80 && isAsciiControl(lead)) {
            appendControl(out, text[0]);
        } else if (rune >= 0x80 && rune <= 0x9F) {
            appendHex(out, "\\u", rune, 4);
        } else {
            out.append(text.substr(0, width));
        }
        text.remove_prefix(width);
    }
    return out;
}

std::string quoteText(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        if (static_cast<unsigned char>(text[0]) < 0x80) {
            appendAscii(out, text[0]);
            text.remove_prefix(1);
            continue;
        }
        char32_t rune = 0;
        std::size_t width = decodeUtf8(text, rune);
        if (width == 0) {
            appendHex(out, "\\x", static_cast<unsigned char>(text[0]), 2);
            text.remove_prefix(1);
            continue;
        }
        if (isPrinting(rune)) {
            out.append(text.substr(0, width));
        } else if (rune < 0x10000) {
            appendHex(out, "\\u", rune, 4);
        } else {
            appendHex(out, "\\U", rune, 8);
        }
        text.remove_prefix(width);
    }
    out.push_back('"');
    return out;
}

}  // namespace hostprep
