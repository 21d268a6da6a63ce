#pragma once

#include <cctype>
#include <string>

#include "actions/dnf_flavour.hpp"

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

// The same, followed by "OnDnf5" for a host whose dnf is dnf 5.
inline std::string variantTestName(const std::string& variant, actions::DnfFlavour dnf) {
    return variantTestName(variant) + (dnf == actions::DnfFlavour::Dnf5 ? "OnDnf5" : "");
}

}  // namespace hostprep::testing
