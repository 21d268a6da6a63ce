#pragma once

#include <cctype>
#include <string>

namespace hostprep::testing {

// A test name for the variant `variant`: its letters and digits, or "Empty".
inline std::string variantTestName(const std::string& variant) {
    std::string name;
    for (char c : variant) {
        if (std::isalnum(static_cast<unsigned char>(c))) {
            name.push_back(c);
        }
    }
    return name.empty() ? "Empty" : name;
}

}  // namespace hostprep::testing
