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

    // Runs `command`, which asks the host a question and answers on its standard output, and
    // returns that output (its standard error discarded); an error when it cannot start or does
    // not exit 0. Unlike a tool, it starts even after a stop signal, and with the stop signals
    // blocked, so that the stop of this process's unit does not end it: its answer is what
    // decides what the signal means. Like a probe, its failure is no failed tool. A runner that
    // cannot ask the host has no answer.
    virtual Result<std::string> ask(const Command& command) {
        return Error{"no answer from the host for " + command.name()};
    }

    // The flavour of the dnf that this runner's commands reach, found without running anything.
    virtual DnfFlavour dnfFlavour() const = 0;
};

// The runner that starts real processes, with the verbose switch `verbose`.
class ProcessRunner final : public CommandRunner {
public:
    explicit ProcessRunner(bool verbose) : verbose_(verbose) {}
    Result<void> run(const Command& command, Output output = Output::Switched) override;
    Result<std::string> ask(const Command& command) override;
    DnfFlavour dnfFlavour() const override;

private:
    bool verbose_;
};

}  // namespace hostprep::actions
