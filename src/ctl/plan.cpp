#include "ctl/plan.hpp"

#include <algorithm>
#include <chrono>
#include <map>
#include <span>
#include <string_view>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "actions/packages.hpp"
#include "actions/reboot.hpp"
#include "ctl/status_keys.hpp"
#include "driver/exit_status.hpp"
#include "driver/task_sequence.hpp"
#include "state/files/unique_fd.hpp"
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

// `rpm -q NAME`, the read-only probe of the package actions.
bool isProbe(const Call& call) {
    return call.size() == 3 && call[0] == "rpm" && call[1] == "-q";
}

// The names after position `from` that are not options.
std::vector<std::string> namesFrom(const std::vector<std::string>& args, std::size_t from) {
    std::vector<std::string> names;
    for (std::size_t i = from; i < args.size(); ++i) {
        if (!args[i].starts_with('-')) {
            names.push_back(args[i]);
        }
    }
    return names;
}

// The plain effect of a package command on which packages are installed: `dnf ... install`,
// `remove` and `swap FROM TO`; `rpm-ostree install` and `override remove ... --install ...`.
// Other commands change no package's presence.
void applyPlainEffect(const actions::Command& command, SimulatedPackages& packages) {
    const std::vector<std::string>& args = command.args();
    bool staged = command.name() == "rpm-ostree";
    auto mark = [&](const std::vector<std::string>& names, bool installed) {
        for (const std::string& name : names) {
            packages.change(name, installed, staged);
        }
    };
    if (command.name() == "dnf") {
        for (std::size_t i = 0; i < args.size(); ++i) {
            std::vector<std::string> names = namesFrom(args, i + 1);
            if (args[i] == "install") {
                mark(names, true);
            } else if (args[i] == "remove") {
                mark(names, false);
            } else if (args[i] == "swap" && names.size() == 2) {
                mark({names[0]}, false);
                mark({names[1]}, true);
            } else {
                continue;
            }
            return;
        }
    } else if (staged && !args.empty() && args[0] == "install") {
        mark(namesFrom(args, 1), true);
    } else if (staged && args.size() > 1 && args[0] == "override" && args[1] == "remove") {
        auto install = std::find(args.begin(), args.end(), "--install");
        std::vector<std::string> removed(args.begin() + 2, install);
        mark(namesFrom(removed, 0), false);
        if (install != args.end()) {
            mark(namesFrom(std::vector<std::string>(install + 1, args.end()), 0), true);
        }
    }
}

// A runner that starts nothing: it records each call and lets it succeed with its plain effect.
class SimulatingRunner final : public actions::CommandRunner {
public:
    SimulatingRunner(SimulatedPackages& packages, RunPlan& plan) : packages_(packages), plan_(plan) {}

    Result<void> run(const actions::Command& command, actions::Output) override {
        Call call{command.name()};
        call.insert(call.end(), command.args().begin(), command.args().end());
        bool probe = isProbe(call);
        plan_.Calls.push_back(std::move(call));
        if (probe) {
            return packages_.isInstalled(command.args()[1]) ? Result<void>{} : Result<void>{Error{"exit status 1"}};
        }
        applyPlainEffect(command, packages_);
        return {};
    }

    // The host's own: the plan's calls are those of the dnf that hostprep would reach.
    actions::DnfFlavour dnfFlavour() const override { return actions::ProcessRunner(false).dnfFlavour(); }

private:
    SimulatedPackages& packages_;
    RunPlan& plan_;
};

// While it lives, standard error goes to a file in memory: what the sequence logs is not the
// plan's output, but the reason when the sequence ends on an error.
class CapturedStderr {
public:
    CapturedStderr() : file_(::memfd_create("hostprepctl-log", MFD_CLOEXEC)), saved_(::fcntl(2, F_DUPFD_CLOEXEC, 3)) {
        if (file_.get() >= 0 && saved_.get() >= 0) {
            ::dup2(file_.get(), 2);
        }
    }
    ~CapturedStderr() {
        if (saved_.get() >= 0) {
            ::dup2(saved_.get(), 2);
        }
    }
    CapturedStderr(const CapturedStderr&) = delete;
    CapturedStderr& operator=(const CapturedStderr&) = delete;

    std::string text() const {
        std::string captured;
        char buffer[4096];
        ssize_t got = 0;
        off_t at = 0;
        while ((got = ::pread(file_.get(), buffer, sizeof buffer, at)) > 0) {
            captured.append(buffer, static_cast<std::size_t>(got));
            at += got;
        }
        return captured;
    }

private:
    state::UniqueFd file_;
    state::UniqueFd saved_;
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
    for (const Call& call : run.Calls) {
        if (!isProbe(call)) {
            return true;
        }
    }
    return !run.Records.empty();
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
    CapturedStderr log;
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
