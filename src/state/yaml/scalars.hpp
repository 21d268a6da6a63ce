#pragma once

// How plain scalars read: the rules every reader of ours and the writer share.

#include <optional>
#include <string_view>

namespace hostprep::state::yaml {

// Plain: written bare, so its type (null, boolean, number, text) depends on how it reads.
// Quoted: single- or double-quoted or a block scalar, and so always a text.
enum class ScalarStyle { Plain, Quoted };

// True for the plain words that read as null: "", "~", "null", "Null" and "NULL".
bool isNullWord(std::string_view text);

// The value of a plain number: decimal integers and decimals, 0x, 0o and 0b forms, a leading 0
// for base eight, single underscores between digits, .inf with an optional sign, and .nan.
// Nothing for any other text.
std::optional<double> parseNumber(std::string_view text);

// The value of a flag: the true and false words only bare, the y/n, yes/no and on/off words bare
// or quoted. Nothing for any other text.
std::optional<bool> parseFlag(std::string_view text, ScalarStyle style);

// True for a date (2024-05-01) or a date and time (2024-05-01T10:00:00+02:00 and its variants).
bool isTimeStamp(std::string_view text);

// True when `text`, written bare, would read as something other than that text: a null, a
// boolean (y, n, yes, no, on, off in any case form included), a number or a time stamp.
bool readsAsNonText(std::string_view text);

}  // namespace hostprep::state::yaml
