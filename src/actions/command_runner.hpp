#pragma once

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

    // The flavour of the dnf that this runner's commands reach, found without running anything.
    virtual DnfFlavour dnfFlavour() const = 0;
};

// The runner that starts real processes, with the verbose switch `verbose`.
class ProcessRunner final : public CommandRunner {
public:
    explicit ProcessRunner(bool verbose) : verbose_(verbose) {}
    Result<void> run(const Command& command, Output output = Output::Switched) override;
    DnfFlavour dnfFlavour() const override;

private:
    bool verbose_;
};

}  // namespace hostprep::actions
