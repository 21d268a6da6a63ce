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

}  // namespace hostprep
