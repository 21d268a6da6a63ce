#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "actions/command_runner.hpp"
#include "common/result.hpp"
#include "driver/options.hpp"
#include "state/config/config.hpp"
#include "state/status/status_file.hpp"

namespace hostprep::ctl {

// A tool call: the program's name, then its arguments.
using Call = std::vector<std::string>;

// What one hostprep run would do.
struct RunPlan {
    std::vector<Call> Calls;           // in order, the `rpm -q` probes included
    std::size_t Probes = 0;            // how many of the calls are probes, which change nothing
    std::vector<std::string> Records;  // the status keys it would set, as "group.key", in order
};

// What hostprep with some options would do now, and after the reboot it would start.
struct Plan {
    RunPlan First;
    std::optional<std::uint64_t> RebootMinutes;  // set when the first run would reboot
    std::optional<RunPlan> AfterReboot;
    // The recorded categories with an entry that the host's tools found not in effect, as
    // "group.key": the record skips them, the host does not have them.
    std::vector<std::string> RecordedNotInEffect;

    // True when a run would start any tool but the probes, or record anything.
    bool isPending() const;
};

// What a plan asks about: hostprep's options, and the records it would start from.
struct PlanRequest {
    driver::Categories Selected;  // after `all` was widened
    std::uint64_t RebootMinutes = 0;
    std::string StatusPath;  // absolute, only named in what the sequence logs
};

// Answers `rpm -q` as the host booted. The plan asks each name once.
class BootedPackages {
public:
    virtual ~BootedPackages() = default;
    virtual bool isInstalled(const std::string& name) = 0;
};

// Asks the host's own rpm, with the probe that hostprep runs.
class HostPackages final : public BootedPackages {
public:
    bool isInstalled(const std::string& name) override;

private:
    actions::ProcessRunner runner_{false};
};

// Runs hostprep's task sequence against a runner that records each call and assumes that it
// succeeds with the effect its command declares, a status record kept in a store in memory, a log
// sink of its own, and a reboot that does not wait.
// `init` is the status record as read; `booted` answers the probes. Returns the lines that the
// sequence logged as the error when hostprep would end the run on an error (a conflict, an unsafe
// entry).
Result<Plan> planRuns(const state::Config& config, const state::ConfigInit& init, const PlanRequest& request,
                      BootedPackages& booted);

}  // namespace hostprep::ctl
