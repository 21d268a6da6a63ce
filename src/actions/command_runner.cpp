#include "actions/command_runner.hpp"
// Placeholder: being implemented.
namespace hostprep::actions {
Result<void> ProcessRunner::run(const Command&, Output) { return Error{"not implemented"}; }
}  // namespace hostprep::actions
