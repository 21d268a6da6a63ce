#include "driver/task_sequence.hpp"
// Placeholder: being implemented.
namespace hostprep::driver {
Actions hostActions() { return {}; }
void runTaskSequence(const RunSettings&, const state::Config&, state::ConfigInit&, actions::CommandRunner&,
                     const Actions&) {}
}  // namespace hostprep::driver
