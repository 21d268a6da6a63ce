#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "state/config/config.hpp"

namespace hostprep::state {

// One line of the checks below, with the entry it is about.
struct EntryFinding {
    std::string_view List;  // as the lines name lists: "rpm_packages: install", "rpm_packages: override: to"
    std::size_t Index = 0;  // the entry's place in its list; for "from" and "to", the pair's place
    std::string Message;    // the line, without a line break
};

// Receives each finding of a check, in the order in which hostprep logs them.
using FindingSink = std::function<void(const EntryFinding&)>;

// Logs one line for every pair of entries that ask for contradictory work on one package or one
// unit. Returns true when it logged any.
bool checkConfigForConflicts(const Config& config);

// The same, handing each line to `report` instead of the log.
bool checkConfigForConflicts(const Config& config, const FindingSink& report);

// Logs one line for every entry that a host tool would take as an option (a leading "-") or that
// cannot be passed as a program argument: an empty one, or one holding a control character (a NUL
// byte, a line break, an escape). Returns true when it logged any.
bool checkConfigForUnsafeEntries(const Config& config);

// The same, handing each line to `report` instead of the log.
bool checkConfigForUnsafeEntries(const Config& config, const FindingSink& report);

}  // namespace hostprep::state
