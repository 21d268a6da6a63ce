#pragma once

#include "actions/command_runner.hpp"
#include "common/result.hpp"

namespace hostprep::driver {

// Passes every command on to another runner and notes whether a tool failed, so that a run in
// which one did can end with exit status 1 although it went on. A probe's "no" is an answer, not
// a failed tool.
class ToolFailureWatch final : public actions::CommandRunner {
public:
    explicit ToolFailureWatch(actions::CommandRunner& runner) : runner_(runner) {}

    Result<void> run(const actions::Command& command, actions::Output output) override {
        Result<void> result = runner_.run(command, output);
        if (!result) {
            toolFailed_ = true;
        }
        return result;
    }

    Result<void> probe(const actions::Command& command) override { return runner_.probe(command); }

    Result<actions::ToolAnswer> ask(const actions::Command& command) override { return runner_.ask(command); }

    actions::DnfFlavour dnfFlavour() const override { return runner_.dnfFlavour(); }

    // Whether a command run with `run` failed: it exited with a non-zero status, was ended by a
    // signal, or could not be started.
    bool hasToolFailed() const { return toolFailed_; }

private:
    actions::CommandRunner& runner_;
    bool toolFailed_ = false;
};

}  // namespace hostprep::driver
