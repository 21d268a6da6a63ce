#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "state/yaml/yaml.hpp"

namespace hostprep::ctl {

// A 1-based line and column in a configuration file.
struct Place {
    int Line = 1;
    int Column = 1;
};

// A key of the configuration that hostprep's reader passes over without a word.
struct UnknownKey {
    Place Where;
    std::string Key;         // as written
    std::string Suggestion;  // the known key of the same mapping it is nearest to, or ""
};

// Where things stand in a configuration, found by a walk over its document against the reader's
// own key tables.
struct ConfigPlaces {
    std::vector<UnknownKey> UnknownKeys;
    // Each list's entries, null items left out as the reader leaves them out, keyed as the checks
    // name lists ("rpm_packages: install", "rpm_packages: override: from").
    std::map<std::string, std::vector<Place>, std::less<>> Entries;
    Place Variant;  // the value of `variant`, or the start of the file

    // The place of entry `index` of `list`, or the start of the file when there is none.
    Place entry(std::string_view list, std::size_t index) const;
};

// Walks `document`, which hostprep's reader accepted.
ConfigPlaces findConfigPlaces(const state::yaml::Node& document);

// The word of `known` nearest to `word` when it is near enough to be a slip of the keyboard, or "".
std::string nearestKey(std::string_view word, const std::vector<std::string_view>& known);

}  // namespace hostprep::ctl
