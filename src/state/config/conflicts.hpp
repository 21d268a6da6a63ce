#pragma once

#include "state/config/config.hpp"

namespace hostprep::state {

// Logs one line for every pair of entries that ask for contradictory work on one package or one
// unit. Returns true when it logged any.
bool checkConfigForConflicts(const Config& config);

// Logs one line for every entry that a host tool would take as an option (a leading "-") or that
// cannot be passed as a program argument: an empty one, or one holding a control character (a NUL
// byte, a line break, an escape). Returns true when it logged any.
bool checkConfigForUnsafeEntries(const Config& config);

}  // namespace hostprep::state
