// Fault sweep: the two runs of a host's cycle, `--all --reboot 1` and the run after the reboot,
// each run again and again under strace with one system call made to fail: for every kind of call
// and every error it can really return, the 1st occurrence, then the 2nd, and so on until the run
// no longer reaches that occurrence. After each faulted run:
//   - the run ended by itself (exit 0 or 1) with no sanitizer report;
//   - the status file parses and keeps every flag it held, and a flag it gained has the tool call
//     that did the work in the stand-in tools' log;
//   - the status directory holds no temporary file;
//   - a run that stopped early (exit 1) ends its log with one line that says why;
//   - a failed sync, of the new status file or of its folder, stops the run: the flag it was
//     to make durable may not survive a power cut;
//   - an EINTR, or a failed wait for a tool that ran, changed nothing: the same log, the same
//     flags, exit 0;
//   - two ordinary runs after it bring the host to the end of its cycle.
// Prints the table of points tried and rules broken per call and error.
// Usage: hostprep_fault_sweep [--stride N] [gtest options]; stride 1 tries every occurrence.

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_fixture.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;

int gStride = 1;
std::string gStrace;

// A system call and the errors it can really return.
struct Kind {
    std::string Syscall;
    std::vector<std::string> Errors;
};

// Each call is swept on its own: strace counts occurrences per call. glibc reaches the file
// system through these (rename, unlink and stat included), and starts a tool with clone3.
const std::vector<Kind> kKinds = {
    {"openat", {"EACCES", "EIO", "ENOSPC", "ENOMEM", "EINTR"}},
    {"read", {"EIO", "EAGAIN", "EINTR"}},
    {"write", {"EIO", "ENOSPC", "EAGAIN", "EINTR"}},
    {"fsync", {"EIO", "ENOSPC", "EINTR"}},
    {"fdatasync", {"EIO", "ENOSPC", "EINTR"}},
    {"linkat", {"EACCES", "EIO", "ENOSPC", "ENOMEM"}},
    {"rename", {"EACCES", "EIO", "ENOSPC", "ENOMEM"}},
    {"renameat", {"EACCES", "EIO", "ENOSPC", "ENOMEM"}},
    {"renameat2", {"EACCES", "EIO", "ENOSPC", "ENOMEM"}},
    {"unlink", {"EACCES", "EIO", "ENOMEM"}},
    {"unlinkat", {"EACCES", "EIO", "ENOMEM"}},
    {"flock", {"EAGAIN", "EINTR", "ENOMEM"}},
    {"fstat", {"EACCES", "EIO", "ENOMEM"}},
    {"newfstatat", {"EACCES", "EIO", "ENOMEM"}},
    {"statx", {"EACCES", "EIO", "ENOMEM"}},
    {"clone", {"EAGAIN", "ENOMEM"}},
    {"clone3", {"EAGAIN", "ENOMEM"}},
    {"wait4", {"EINTR", "ECHILD"}},
    {"waitid", {"EINTR", "ECHILD"}},
};

// The tools whose start fails in the execve sweep. The tool's own process does the execve, and
// strace counts per process, so each point makes every start of one tool fail.
const std::vector<std::string> kExecTools = {"dnf", "rpm", "systemctl", "docker"};
const std::vector<std::string> kExecErrors = {"EACCES", "EIO", "ENOMEM"};

enum Rule {
    kCrashed,
    kUnparsable,
    kFlagLost,
    kFlagWithoutWork,
    kTemporaryFileLeft,
    kUnclearStop,
    kSyncIgnored,
    kNoticed,
    kNotFinishedLater,
    kRuleCount
};
const std::array<const char*, kRuleCount> kRuleNames = {
    "crash or sanitizer report", "status file unparsable",       "flag lost",
    "flag without its work",     "temporary file left",          "stop without one clear line",
    "failed sync ignored",       "EINTR or failed wait noticed", "next runs do not finish"};

// The lines that may end the log of a run that stopped early.
const std::vector<std::string_view> kStopLines = {"TIME Error ", "TIME Another hostprep run", "TIME Refusing ",
                                                  "TIME Reboot did not take place"};

// Faults that a run must get over without a trace: an interrupted call is retried, and a tool
// whose wait failed has still ended and is reaped by the next wait.
bool mustPassUnnoticed(const std::string& syscall, const std::string& error) {
    return error == "EINTR" || syscall == "wait4" || syscall == "waitid";
}

// A status flag, and the stand-in tool call (tool and one of its arguments) that does its work.
struct FlagWork {
    std::string_view StatusKey;
    std::string_view Tool;
    std::string_view Argument;
};
const std::vector<FlagWork> kFlagWork = {
    {"SystemRebooted", "systemctl", "reboot"},
    {"RpmRepositoriesAdd", "dnf", "--set-enabled"},
    {"RpmRepositoriesRemove", "dnf", "--set-disabled"},
    {"RpmPackagesUpdate", "dnf", "update"},
    {"RpmPackagesOverride", "dnf", "swap"},
    {"RpmPackagesInstall", "dnf", "install"},
    {"RpmPackagesUninstall", "dnf", "remove"},
    {"SystemdUnitsEnable", "systemctl", "enable"},
    {"SystemdUnitsDisable", "systemctl", "disable"},
    {"DockerImagesPull", "docker", "pull"},
};

using Flags = std::vector<bool>;

struct Row {
    int Phase = 0;
    std::string Syscall;
    std::string Error;
    int Points = 0;
    std::array<int, kRuleCount> Breaks{};
};

class FaultSweep : public StatusFolderCliTest {
protected:
    void SetUp() override {
        StatusFolderCliTest::SetUp();
        binary_ = HOSTPREP_INSTANT_REBOOT_BINARY;
    }

    std::vector<std::string> cycleArgs() const { return {"--all", "--reboot", "1", "--status", statusPath().string()}; }

    // The flags of the status file in the order of kFlagWork.
    std::optional<Flags> recordedWorkFlags() const {
        std::vector<std::string_view> statusKeys;
        for (const FlagWork& work : kFlagWork) {
            statusKeys.push_back(work.StatusKey);
        }
        return recordedFlags(statusKeys);
    }

    bool toolWasCalled(const FlagWork& work) const {
        for (const auto& call : calls()) {
            if (!call.empty() && call[0] == work.Tool &&
                std::find(call.begin() + 1, call.end(), work.Argument) != call.end()) {
                return true;
            }
        }
        return false;
    }

    // Puts the host where the cycle's `phase` (1 or 2) begins.
    void startPhase(int phase) {
        std::error_code ignored;
        for (const auto& entry : fs::directory_iterator(work_ / "state")) {
            fs::remove(entry.path(), ignored);
        }
        if (phase == 2) {
            fs::copy_file(root_ / "after-phase-1.yaml", statusPath());
        }
        fs::remove(tools_ / "calls.log", ignored);
    }

    Outcome runPlain() {
        launcher_.clear();
        return run(cycleArgs());
    }

    std::vector<std::string> tracer() const {
        return {gStrace, "-qq", "-o", (root_ / "trace.txt").string(), "-E", "ASAN_OPTIONS=detect_leaks=0"};
    }

    std::string trace() const {
        std::ifstream in(root_ / "trace.txt");
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // The occurrences of `syscall` in a run of `phase` that are not hostprep's own: the dynamic
    // loader's and a sanitizer's before main (whose first call checks descriptor 0), and the
    // writes into a pipe with which a sanitizer probes memory (hostprep writes to no pipe here).
    struct ForeignCalls {
        int BeforeMain = 0;
        std::set<int> Probes;
    };
    ForeignCalls foreignCalls(int phase, const std::string& syscall) {
        startPhase(phase);
        launcher_ = tracer();
        launcher_.insert(launcher_.end(), {"-y", "-e", "trace=" + syscall + ",fcntl", "--"});
        run(cycleArgs());
        launcher_.clear();
        std::istringstream lines(trace());
        ForeignCalls foreign;
        bool inMain = false;
        int occurrence = 0;
        for (std::string line; std::getline(lines, line);) {
            inMain = inMain || line.starts_with("fcntl(0");
            if (!line.starts_with(syscall + "(")) {
                continue;
            }
            ++occurrence;
            if (!inMain) {
                foreign.BeforeMain = occurrence;
            } else if (line.find("<pipe:[") != std::string::npos) {
                foreign.Probes.insert(occurrence);
            }
        }
        return foreign;
    }

    // A run with the `occurrence`th call of `syscall` failing with `error`, traced to trace.txt.
    Outcome runInjected(const std::string& syscall, const std::string& error, int occurrence) {
        launcher_ = tracer();
        if (syscall == "execve") {
            // Here `occurrence` picks the tool whose every start fails.
            const std::string tool = (tools_ / kExecTools[static_cast<std::size_t>(occurrence) - 1]).string();
            launcher_.insert(launcher_.end(), {"-f", "-P", tool, "-e", "trace=execve", "-e",
                                               "inject=execve:error=" + error + ":when=1"});
        } else {
            launcher_.insert(launcher_.end(),
                             {"-e", "trace=" + syscall, "-e",
                              "inject=" + syscall + ":error=" + error + ":when=" + std::to_string(occurrence)});
        }
        launcher_.push_back("--");
        Outcome outcome = run(cycleArgs());
        launcher_.clear();
        return outcome;
    }

    bool wasInjected() const { return trace().find("(INJECTED)") != std::string::npos; }

    // The last line of a log, without its line feed.
    static std::string lastLine(const std::string& log) {
        std::string text = log;
        while (!text.empty() && text.back() == '\n') {
            text.pop_back();
        }
        std::size_t start = text.rfind('\n');
        return start == std::string::npos ? text : text.substr(start + 1);
    }

    struct Baseline {
        std::string Log;
        Flags After;
    };

    // Checks one faulted run against the rules; returns the rules it broke.
    std::vector<Rule> judge(const Outcome& outcome, const Flags& before, const Baseline& baseline, const Row& row) {
        std::vector<Rule> broken;
        if ((outcome.ExitStatus != 0 && outcome.ExitStatus != 1) ||
            outcome.Stderr.find("Sanitizer") != std::string::npos ||
            outcome.Stderr.find("runtime error") != std::string::npos) {
            broken.push_back(kCrashed);
        }
        std::optional<Flags> after = recordedWorkFlags();
        if (!after) {
            broken.push_back(kUnparsable);
        } else {
            for (std::size_t i = 0; i < before.size(); ++i) {
                if (before[i] && !(*after)[i]) {
                    broken.push_back(kFlagLost);
                } else if (!before[i] && (*after)[i] && !toolWasCalled(kFlagWork[i])) {
                    broken.push_back(kFlagWithoutWork);
                }
            }
        }
        if (!strayEntries().empty()) {
            broken.push_back(kTemporaryFileLeft);
        }
        const std::string last = lastLine(outcome.Stderr);
        // A run that went on to its end after a failed tool exits 1 too: its error line told it.
        const bool endedAsUsual =
            last == "TIME Done!" || (last.starts_with("TIME Waiting ") && last.ends_with(" before rebooting."));
        const bool toldToolFailure = outcome.Stderr.find("\nTIME Error ") != std::string::npos;
        if (outcome.ExitStatus == 1 && !(endedAsUsual && toldToolFailure) &&
            std::none_of(kStopLines.begin(), kStopLines.end(),
                         [&](std::string_view stop) { return last.starts_with(stop); })) {
            broken.push_back(kUnclearStop);
        }
        if ((row.Syscall == "fsync" || row.Syscall == "fdatasync") && row.Error != "EINTR" && outcome.ExitStatus != 1) {
            broken.push_back(kSyncIgnored);
        }
        if (mustPassUnnoticed(row.Syscall, row.Error) &&
            (outcome.ExitStatus != 0 || outcome.Stderr != baseline.Log || after != baseline.After)) {
            broken.push_back(kNoticed);
        }
        return broken;
    }

    // Two ordinary runs after a faulted one end the cycle: every flag set, nothing left behind.
    bool nextRunsFinish() {
        for (int attempt = 0; attempt < 2; ++attempt) {
            runPlain();
        }
        std::optional<Flags> flags = recordedWorkFlags();
        return flags && std::all_of(flags->begin(), flags->end(), [](bool flag) { return flag; }) &&
               strayEntries().empty();
    }

    // Sweeps one call and error over the occurrences of a phase from main on; fills `row`.
    void sweep(Row& row, const Baseline& baseline, const Flags& before, int reported) {
        const bool exec = row.Syscall == "execve";
        const ForeignCalls foreign = exec ? ForeignCalls{} : foreignCalls(row.Phase, row.Syscall);
        const int last = exec ? static_cast<int>(kExecTools.size()) : 1 << 20;
        for (int occurrence = foreign.BeforeMain + 1; occurrence <= last; occurrence += exec ? 1 : gStride) {
            if (foreign.Probes.contains(occurrence)) {
                continue;
            }
            startPhase(row.Phase);
            Outcome outcome = runInjected(row.Syscall, row.Error, occurrence);
            if (!wasInjected()) {
                if (exec) {
                    continue;  // that tool is not started in this phase
                }
                break;
            }
            ++row.Points;
            std::vector<Rule> broken = judge(outcome, before, baseline, row);
            if (!nextRunsFinish()) {
                broken.push_back(kNotFinishedLater);
            }
            std::sort(broken.begin(), broken.end());
            broken.erase(std::unique(broken.begin(), broken.end()), broken.end());
            for (Rule rule : broken) {
                ++row.Breaks[rule];
                if (reported + row.Breaks[rule] <= 3) {
                    ADD_FAILURE() << "phase " << row.Phase << ", " << row.Syscall << " " << row.Error
                                  << " at occurrence " << occurrence << ": " << kRuleNames[rule] << "; exit status "
                                  << outcome.ExitStatus << ", log:\n"
                                  << outcome.Stderr;
                }
            }
        }
    }
};

void printTable(const std::vector<Row>& rows) {
    std::cout << "\nFault sweep, stride " << gStride << " (run 1: --all --reboot 1; run 2: the run after the reboot)\n";
    std::cout << "| run | call | error | points | rules broken |\n|---|---|---|---|---|\n";
    for (const Row& row : rows) {
        std::ostringstream breaks;
        for (int rule = 0; rule < kRuleCount; ++rule) {
            if (row.Breaks[static_cast<std::size_t>(rule)] > 0) {
                breaks << kRuleNames[static_cast<std::size_t>(rule)] << ": "
                       << row.Breaks[static_cast<std::size_t>(rule)] << "; ";
            }
        }
        std::cout << "| " << row.Phase << " | " << row.Syscall << " | " << row.Error << " | " << row.Points << " | "
                  << (breaks.str().empty() ? "0" : breaks.str()) << " |\n";
    }
}

TEST_F(FaultSweep, EveryFailingCallLeavesASoundStatusFile) {
    // The cycle without faults: the logs and flags that an EINTR must not change.
    Baseline baselines[2];
    Flags before[2];
    startPhase(1);
    before[0] = *recordedWorkFlags();
    Outcome first = runPlain();
    ASSERT_EQ(first.ExitStatus, 0) << first.Stderr;
    baselines[0] = {first.Stderr, *recordedWorkFlags()};
    fs::copy_file(statusPath(), root_ / "after-phase-1.yaml");
    before[1] = baselines[0].After;
    Outcome second = runPlain();
    ASSERT_EQ(second.ExitStatus, 0) << second.Stderr;
    baselines[1] = {second.Stderr, *recordedWorkFlags()};

    std::vector<Row> rows;
    int reported = 0;
    for (int phase : {1, 2}) {
        std::vector<Kind> kinds = kKinds;
        kinds.push_back({"execve", kExecErrors});
        for (const Kind& kind : kinds) {
            for (const std::string& error : kind.Errors) {
                Row row{phase, kind.Syscall, error};
                sweep(row, baselines[phase - 1], before[phase - 1], reported);
                for (int count : row.Breaks) {
                    reported += count;
                }
                rows.push_back(row);
            }
        }
    }
    printTable(rows);
    // A sweep in which strace injected nothing would pass without testing anything.
    for (const char* syscall : {"openat", "write", "fsync", "rename", "clone3", "waitid"}) {
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                                [&](const Row& row) { return row.Syscall == syscall && row.Points > 0; }))
            << "no failure of " << syscall << " was injected";
    }
}

}  // namespace
}  // namespace hostprep::testing

// Exits 77 (skipped) when this machine does not let strace trace a process.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--stride") {
            hostprep::testing::gStride = std::max(1, std::atoi(argv[i + 1]));
        }
    }
    for (const char* candidate : {"/usr/bin/strace", "/bin/strace"}) {
        if (std::filesystem::exists(candidate)) {
            hostprep::testing::gStrace = candidate;
            break;
        }
    }
    if (hostprep::testing::gStrace.empty()) {
        std::cerr << "strace is not installed (scripts/install-deps.sh installs it)\n";
        return 1;
    }
    std::string probe = hostprep::testing::gStrace + " -qq -o /dev/null true";
    if (std::system(probe.c_str()) != 0) {
        std::cerr << "skipped: this machine does not let strace trace a process\n";
        return 77;
    }
    return RUN_ALL_TESTS();
}
