#include "actions/command.hpp"
// Placeholder: being implemented.
namespace hostprep::actions {
Command::Command(std::string name, std::vector<std::string> args)
    : name_(std::move(name)), args_(std::move(args)), path_(Error{"not implemented"}) {}
Command& Command::arg(std::string argument) { args_.push_back(std::move(argument)); return *this; }
Result<std::string> findInPath(const std::string&, std::string_view) { return Error{"not implemented"}; }
std::string describeExitStatus(const ExitStatus&) { return {}; }
}  // namespace hostprep::actions
