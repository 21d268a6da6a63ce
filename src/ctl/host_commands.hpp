#pragma once

#include <optional>
#include <string>
#include <vector>

#include "driver/options.hpp"
#include "state/config/config.hpp"
#include "state/status/status_file.hpp"

namespace hostprep::ctl {

struct CommandLine;

// The configuration at `path`, when hostprep would take it; says why on standard error otherwise
// (the reader's error, or the lines of a conflict or an unsafe entry).
std::optional<state::Config> readTakenConfig(const std::string& path);

// The options of a plan or status: the command line's categories and delay, or, when it names no
// category, the unit's options from its options file, which it says on standard error, or
// `fallback` when the default options file is missing. Nothing after saying why.
std::optional<driver::Options> optionsOfRun(const CommandLine& line, const driver::Options& fallback);

// What a plan learns from the host itself.
struct HostView {
    std::vector<std::string> RecordedNotInEffect;  // "group.key"
};

// Probes `config`'s entries when `init` records a task or `drifted` asks for them, notes the
// recorded categories not in effect, and with `drifted` sets their flags false in `init` as
// reset --drifted would. A probe that gives no answer leaves no mark, said on standard error;
// with `drifted` it returns nothing.
std::optional<HostView> viewHostForPlan(const state::Config& config, state::ConfigInit& init, bool drifted);

// reset --drifted, with the unit's --converge word; returns the exit status.
int runResetDrifted(const CommandLine& line);

}  // namespace hostprep::ctl
