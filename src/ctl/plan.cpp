#include "ctl/plan.hpp"

#include <chrono>
#include <map>
#include <span>
#include <string_view>

#include "actions/packages.hpp"
#include "actions/reboot.hpp"
#include "common/log.hpp"
#include "ctl/status_keys.hpp"
#include "driver/exit_status.hpp"
#include "driver/task_sequence.hpp"
#include "state/status/status_store.hpp"

namespace hostprep::ctl {

namespace {

// The packages of the host as a plan sees them: as booted until a simulated change says
// otherwise. rpm-ostree's changes are staged for the next boot, so the probes of the same run
// still see the booted host.
class SimulatedPackages {
public:
    explicit SimulatedPackages(BootedPackages& booted) : booted_(booted) {}

    bool isInstalled(const std::string& name) {
        if (auto live = live_.find(name); live != live_.end()) {
            return live->second;
        }
        auto [asked, isNew] = asBooted_.try_emplace(name, false);
        if (isNew) {
            asked->second = booted_.isInstalled(name);
        }
        return asked->second;
    }

    void change(const std::string& name, bool installed, bool staged) { (staged ? staged_ : live_)[name] = installed; }

    // The staged changes take effect, as a reboot into the new deployment makes them.
    void reboot() {
        for (const auto& [name, installed] : staged_) {
            live_[name] = installed;
        }
        staged_.clear();
    }

private:
    BootedPackages& booted_;
    std::map<std::string, bool> asBooted_;
    std::map<std::string, bool> live_;
    std::map<std::string, bool> staged_;
};

// Applies `effect`, as a command declares it, to the packages as the plan sees them.
void applyEffect(const actions::PackageEffect& effect, SimulatedPackages& packages) {
    for (const std::string& name : effect.Removes) {
        packages.change(name, false, effect.Staged);
    }
    for (const std::string& name : effect.Installs) {
        packages.change(name, true, effect.Staged);
    }
}

// A runner that starts nothing: it records each call and lets it succeed with its declared effect;
// a probe is answered from the packages as the plan sees them.
class SimulatingRunner final : public actions::CommandRunner {
public:
    SimulatingRunner(SimulatedPackages& packages, RunPlan& plan) : packages_(packages), plan_(plan) {}

    Result<void> run(const actions::Command& command, actions::Output) override {
        note(command);
        applyEffect(command.effect(), packages_);
        return {};
    }

    Result<void> probe(const actions::Command& command) override {
        note(command);
        ++plan_.Probes;
        return packages_.isInstalled(command.effect().Asks) ? Result<void>{} : Result<void>{Error{"exit status 1"}};
    }

    // The host's own: the plan's calls are those of the dnf that hostprep would reach.
    actions::DnfFlavour dnfFlavour() const override { return actions::ProcessRunner(false).dnfFlavour(); }

private:
    void note(const actions::Command& command) {
        Call call{command.name()};
        call.insert(call.end(), command.args().begin(), command.args().end());
        plan_.Calls.push_back(std::move(call));
    }

    SimulatedPackages& packages_;
    RunPlan& plan_;
};

// The sequence's log, kept: it is not the plan's output, but the reason when the sequence ends on
// an error. Its lines are stamped as hostprep stamps them.
class KeptLog final : public LogSink {
public:
    void writeLine(Priority, std::string_view text) override {
        text_.append(currentLogTimestamp()).append(text).push_back('\n');
    }
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

// The status record kept in memory, each change noted in the plan of the run that made it.
class PlannedStatus final : public state::StatusStore {
public:
    PlannedStatus(const state::ConfigInit& init, RunPlan*& current) : StatusStore(init), current_(current) {}

private:
    Result<void> keep(const state::ConfigInit&, std::span<const std::string_view> keys, bool) override {
        for (std::string_view key : keys) {
            current_->Records.push_back(fileKeyOf(key));
        }
        return {};
    }

    RunPlan*& current_;
};

// The host's actions, with a reboot that does not wait and notes its delay in `rebootMinutes`.
driver::Actions simulatedActions(std::optional<std::uint64_t>& rebootMinutes) {
    driver::Actions simulated = driver::hostActions();
    simulated.Reboot = [&rebootMinutes](std::uint64_t minutes, actions::CommandRunner& runner) {
        rebootMinutes = minutes;
        return actions::rebootSystem(minutes, runner, [](std::chrono::minutes) { return true; });
    };
    return simulated;
}

bool isPending(const RunPlan& run) {
    return run.Calls.size() > run.Probes || !run.Records.empty();
}

}  // namespace

bool Plan::isPending() const {
    return ctl::isPending(First) || (AfterReboot && ctl::isPending(*AfterReboot));
}

bool HostPackages::isInstalled(const std::string& name) {
    return actions::isPackageInstalled(name, runner_);
}

Result<Plan> planRuns(const state::Config& config, const state::ConfigInit& init, const PlanRequest& request,
                      BootedPackages& booted) {
    Plan plan;
    SimulatedPackages packages(booted);
    RunPlan* current = &plan.First;
    PlannedStatus store(init, current);
    driver::Actions simulated = simulatedActions(plan.RebootMinutes);
    driver::RunSettings settings{request.Selected, request.RebootMinutes, request.StatusPath};
    KeptLog log;
    ScopedLogSink toLog(log);
    {
        SimulatingRunner runner(packages, plan.First);
        if (driver::runTaskSequence(settings, config, store, runner, simulated) != driver::kExitDone) {
            return Error{log.text()};
        }
    }
    if (!plan.RebootMinutes) {
        return plan;
    }
    packages.reboot();
    plan.AfterReboot.emplace();
    current = &*plan.AfterReboot;
    SimulatingRunner runner(packages, *plan.AfterReboot);
    if (driver::runTaskSequence(settings, config, store, runner, simulated) != driver::kExitDone) {
        return Error{log.text()};
    }
    return plan;
}

}  // namespace hostprep::ctl
