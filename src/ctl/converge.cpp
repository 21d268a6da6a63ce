/*
 * Compares what was probed on the host with the flags in the status file, and sets false those
 * whose entries are no longer in effect. resetDrifted takes the lock, reads the record, probes the
 * host, lets driftedFlags and driftedUnrecorded divide the drifted keys by whether their flag is
 * true, writes if there is something to reset, and prints the report. The key lists are views that
 * own no text, so they last no longer than the keys they came from.
 */
#include "ctl/converge.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "common/log.hpp"
#include "ctl/exit_status.hpp"
#include "ctl/print_error.hpp"
#include "ctl/status_keys.hpp"
#include "state/status/status_lock.hpp"
#include "state/status/status_store.hpp"

namespace hostprep::ctl {

namespace {

constexpr std::string_view kRebootKey = "SystemRebooted";

bool isPackageKey(std::string_view key) {
    return key == "RpmPackagesOverride" || key == "RpmPackagesInstall" || key == "RpmPackagesUninstall";
}

// The lookup runs on a copy, so `init` stays untouched. A key without a flag counts as not
// recorded.
bool isRecorded(const state::ConfigInit& init, std::string_view key) {
    state::ConfigInit copy = init;
    const bool* flag = state::statusFlag(copy, key);
    return flag != nullptr && *flag;
}

std::size_t entriesNotInEffect(const Verification& verification, std::string_view key) {
    return static_cast<std::size_t>(
        std::count_if(verification.Entries.begin(), verification.Entries.end(),
                      [&](const EntryVerdict& verdict) { return verdict.StatusKey == key && !verdict.InEffect; }));
}

}  // namespace

std::vector<std::string_view> driftedFlags(const Verification& verification, actions::ToolSet tools,
                                           const state::ConfigInit& init) {
    std::vector<std::string_view> keys;
    bool packagesReset = false;
    for (std::string_view key : verification.driftedKeys()) {
        if (isRecorded(init, key)) {
            keys.push_back(key);
            packagesReset |= isPackageKey(key);
        }
    }
    // Only a package flag being reset counts; a drifted package category that was never recorded
    // does not bring the reboot back. With RpmPackagesInstall drifted and recorded and the reboot
    // done, rpm-ostree gives SystemRebooted, then RpmPackagesInstall; dnf gives RpmPackagesInstall
    // alone.
    if (packagesReset && tools == actions::ToolSet::RpmOstree && init.System.Rebooted) {
        keys.insert(keys.begin(), kRebootKey);
    }
    return keys;
}

std::vector<std::string_view> driftedUnrecorded(const Verification& verification, const state::ConfigInit& init) {
    std::vector<std::string_view> keys;
    for (std::string_view key : verification.driftedKeys()) {
        if (!isRecorded(init, key)) {
            keys.push_back(key);
        }
    }
    return keys;
}

std::string resetReport(const Verification& verification, const std::vector<std::string_view>& reset,
                        const std::vector<std::string_view>& unrecorded) {
    std::string text = verificationText(verification);
    for (std::string_view key : reset) {
        // driftedFlags adds this key because of the packages, not for entries of its own, so a
        // count would explain nothing.
        if (key == kRebootKey) {
            text += fmt::format("reset {}: the package changes wait for a reboot\n", fileKeyOf(key));
            continue;
        }
        std::size_t count = entriesNotInEffect(verification, key);
        text += fmt::format("reset {}: {} {} not in effect\n", fileKeyOf(key), count, count == 1 ? "entry" : "entries");
    }
    for (std::string_view key : unrecorded) {
        text += fmt::format("not recorded yet, left as it is: {}\n", fileKeyOf(key));
    }
    // This can follow "not recorded yet" lines: drift was found, but no flag was true.
    if (reset.empty()) {
        text += "nothing reset\n";
    }
    return text;
}

int resetDrifted(const state::Config& config, const std::string& statusPath, actions::CommandRunner& runner) {
    // Locked before the read and held through the probe, so that another holder of the lock cannot
    // change the file between reading the record and writing it back.
    Result<state::StatusLock> lock = state::lockStatusFile(statusPath);
    if (!lock) {
        printError(lockRefusal(statusPath, lock.error()));
        return kExitFailed;
    }
    Result<std::optional<state::ConfigInit>> init = readStatusIfPresent(statusPath);
    if (!init) {
        printError("error reading status file: " + init.error().Message);
        return kExitFailed;
    }
    Result<Verification> verification = verifyHost(config, runner);
    if (!verification) {
        printError("cannot verify the host: " + verification.error().Message + "; nothing changed");
        return kExitFailed;
    }
    // Without a file every flag is false, so each drifted key is unrecorded, `reset` stays empty
    // and the write that would create the file is skipped.
    state::ConfigInit record = init->value_or(state::ConfigInit{});
    std::vector<std::string_view> reset =
        driftedFlags(*verification, actions::toolSetFor(config, runner.dnfFlavour()), record);
    std::vector<std::string_view> unrecorded = driftedUnrecorded(*verification, record);
    if (!reset.empty()) {
        // All the flags in one write, so that the file holds all the changes or none.
        state::FileStatusStore store(statusPath, record, std::move(*lock));
        if (Result<void> written = store.set(reset, false); !written) {
            printError("error updating status file: " + written.error().Message);
            return kExitFailed;
        }
    }
    // The report follows the write, so it never announces a reset that failed. If the output
    // itself fails, the status is 1 although the flags are already set.
    return writeToStdout(resetReport(*verification, reset, unrecorded)) ? kExitDone : kExitFailed;
}

}  // namespace hostprep::ctl
