#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace hostprep::actions {

// What a command declares it does to the packages of the host when it succeeds, set where its
// arguments are built: a plan follows this, not the arguments.
struct PackageEffect {
    std::vector<std::string> Installs;  // in the order of the arguments
    std::vector<std::string> Removes;   // taken away before Installs are added
    bool Staged = false;                // takes effect at the next boot, in a new deployment
    std::string Asks;                   // a probe: the package whose presence it asks, or ""
};

// A host tool and its arguments. The bare program name is looked up in PATH when the command is
// built; each argument reaches the tool as it stands, with no shell in between.
class Command {
public:
    explicit Command(std::string name, std::vector<std::string> args = {});

    // Appends one argument.
    Command& arg(std::string argument);

    // Appends the package `name` as one argument and declares that the command installs it.
    Command& installs(std::string name);

    // Appends the package `name` as one argument and declares that the command removes it.
    Command& removes(std::string name);

    // Appends the package `name` as one argument and declares that the command only asks whether
    // it is installed.
    Command& asks(std::string name);

    // Declares that the command's changes wait for the next boot.
    Command& staged();

    const std::string& name() const { return name_; }
    const std::vector<std::string>& args() const { return args_; }
    const PackageEffect& effect() const { return effect_; }
    // The executable found in PATH, or the not-found error.
    const Result<std::string>& path() const { return path_; }

private:
    std::string name_;
    std::vector<std::string> args_;
    PackageEffect effect_;
    Result<std::string> path_;
};

// The PATH of the process environment, empty when there is none.
std::string_view pathOfEnvironment();

// The first executable regular file called `name` in the directories of `pathVariable`. Returns
// exec: "NAME": executable file not found in $PATH when there is none.
Result<std::string> findInPath(const std::string& name, std::string_view pathVariable);

// How a finished tool ended: with an exit code, or killed by a signal.
struct ExitStatus {
    enum class Kind { Exited, Signaled } How = Kind::Exited;
    int Value = 0;  // the exit code or the signal number
};

// "exit status N" or "signal: NAME", the text that the actions log for a failed tool.
std::string describeExitStatus(const ExitStatus& status);

}  // namespace hostprep::actions
