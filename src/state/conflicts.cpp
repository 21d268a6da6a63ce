#include "state/conflicts.hpp"
// Placeholder: being implemented.
namespace hostprep::state {
bool checkConfigForConflicts(const Config&) { return false; }
bool checkConfigForUnsafeEntries(const Config&) { return false; }
}  // namespace hostprep::state
