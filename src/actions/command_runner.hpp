#pragma once

#include <string>

#include "actions/command.hpp"
#include "actions/dnf_flavour.hpp"
#include "common/result.hpp"

namespace hostprep::actions {

// Where a tool's standard output and standard error go.
enum class Output {
    Switched,  // to our standard error when the verbose switch is on, to the null device otherwise
    Discard,   // to the null device, whatever the switch says
};

// What a tool that was asked a question answered: how it ended, and what it wrote.
struct ToolAnswer {
    ExitStatus Status;
    std::string Out;  // its standard output
    std::string Err;  // its standard error
};

// Runs host tools one at a time, each to its end. Actions see only this interface; the real one
// spawns processes, tests use a fake.
class CommandRunner {
public:
    virtual ~CommandRunner() = default;

    // Runs `command` and waits for it. Returns nothing on exit status 0, otherwise the error whose
    // text the actions log ("exit status 1", "signal: killed", the not-found text, ...).
    virtual Result<void> run(const Command& command, Output output = Output::Switched) = 0;

    // Runs `command`, which asks the host a question, with its output discarded. A failure here
    // is the answer "no" (or no answer), not a failed tool: callers that count failures leave it
    // out.
    virtual Result<void> probe(const Command& command) { return run(command, Output::Discard); }

    // Runs `command`, a question that changes nothing, and returns how it ended and what it wrote,
    // read once it has ended. Returns an error only when it could not be started or waited for, or
    // its output could not be read; this base runner reads no output and always returns one.
    virtual Result<ToolAnswer> ask(const Command& command);

    // The flavour of the dnf that this runner's commands reach, found without running anything.
    virtual DnfFlavour dnfFlavour() const = 0;
};

// The runner that starts real processes, with the verbose switch `verbose`.
class ProcessRunner final : public CommandRunner {
public:
    explicit ProcessRunner(bool verbose) : verbose_(verbose) {}
    Result<void> run(const Command& command, Output output = Output::Switched) override;
    Result<ToolAnswer> ask(const Command& command) override;
    DnfFlavour dnfFlavour() const override;

private:
    bool verbose_;
};

}  // namespace hostprep::actions
