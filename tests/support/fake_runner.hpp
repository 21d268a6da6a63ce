#pragma once

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "actions/command_runner.hpp"
#include "common/result.hpp"

namespace hostprep::testing {

// A command runner that starts nothing: it records each command (questions too) and answers from
// rules that the test gives. A call that no rule matches succeeds.
class FakeRunner final : public actions::CommandRunner {
public:
    struct Call {
        std::vector<std::string> CommandLine;  // the tool's name, then its arguments
        actions::Output Wiring = actions::Output::Switched;
    };

    // Calls whose command line begins with `prefix` (the tool's name, then arguments) end with
    // `result`. A later rule takes precedence over an earlier one.
    void answer(std::vector<std::string> prefix, Result<void> result) {
        rules_.emplace_back(std::move(prefix), std::move(result));
    }
    void fail(std::vector<std::string> prefix, std::string errorText) {
        answer(std::move(prefix), Error{std::move(errorText)});
    }
    void succeed(std::vector<std::string> prefix) { answer(std::move(prefix), Result<void>()); }

    // Questions (ask) whose command line begins with `prefix` get `reply`; a later rule takes
    // precedence. A question that no rule matches gets no answer (an error).
    void reply(std::vector<std::string> prefix, Result<actions::ToolAnswer> reply) {
        replies_.emplace_back(std::move(prefix), std::move(reply));
    }

    // `rpm -q NAME` fails with exit status 1 except for the names in `installed`.
    void installPackages(const std::vector<std::string>& installed) {
        fail({"rpm", "-q"}, "exit status 1");
        for (const std::string& name : installed) {
            succeed({"rpm", "-q", name});
        }
    }

    // Makes the host's dnf one of `flavour`; dnf 4 until then.
    void setDnfFlavour(actions::DnfFlavour flavour) { dnfFlavour_ = flavour; }
    actions::DnfFlavour dnfFlavour() const override { return dnfFlavour_; }

    Result<void> run(const actions::Command& command, actions::Output output) override {
        std::vector<std::string> line = {command.name()};
        line.insert(line.end(), command.args().begin(), command.args().end());
        calls_.push_back({line, output});
        for (auto rule = rules_.rbegin(); rule != rules_.rend(); ++rule) {
            if (beginsWith(line, rule->first)) {
                return rule->second;
            }
        }
        return {};
    }

    Result<actions::ToolAnswer> ask(const actions::Command& command) override {
        std::vector<std::string> line = {command.name()};
        line.insert(line.end(), command.args().begin(), command.args().end());
        calls_.push_back({line, actions::Output::Discard});
        for (auto rule = replies_.rbegin(); rule != replies_.rend(); ++rule) {
            if (beginsWith(line, rule->first)) {
                return rule->second;
            }
        }
        return Error{"no answer"};
    }

    const std::vector<Call>& calls() const { return calls_; }

    // The command lines of every call, in order.
    std::vector<std::vector<std::string>> commandLines() const {
        std::vector<std::vector<std::string>> lines;
        for (const Call& call : calls_) {
            lines.push_back(call.CommandLine);
        }
        return lines;
    }

private:
    static bool beginsWith(const std::vector<std::string>& line, const std::vector<std::string>& prefix) {
        return prefix.size() <= line.size() && std::equal(prefix.begin(), prefix.end(), line.begin());
    }

    std::vector<std::pair<std::vector<std::string>, Result<void>>> rules_;
    std::vector<std::pair<std::vector<std::string>, Result<actions::ToolAnswer>>> replies_;
    std::vector<Call> calls_;
    actions::DnfFlavour dnfFlavour_ = actions::DnfFlavour::Dnf4;
};

}  // namespace hostprep::testing
