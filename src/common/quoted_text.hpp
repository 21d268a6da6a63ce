#pragma once

#include <string>
#include <string_view>

namespace hostprep {

// `text` between double quotes, as every message shows a value of the user's: the quote and the
// backslash escaped, the usual control characters as \a \b \f \n \r \t \v, other control bytes
// and bytes that are not valid UTF-8 as \xNN, non-printing characters (C1 controls, spaces other
// than the blank, separators, format and private-use characters, non-characters) as \uNNNN or
// \UNNNNNNNN, and every other character as it is.
std::string quoteText(std::string_view text);

// `text` with every control character escaped as quoteText does (\n, \x1b, \u009b) and every
// byte that is not valid UTF-8 as \xNN; everything else, quotes and backslashes included, stays
// as it is. No raw control character is left that could forge a line or drive a terminal.
std::string escapeControlCharacters(std::string_view text);

}  // namespace hostprep
