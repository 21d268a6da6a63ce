#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "actions/command_runner.hpp"
#include "common/result.hpp"
#include "state/config/config.hpp"

namespace hostprep::ctl {

// One declared entry, what the host's tools found of it, and whether that is what it declares.
struct EntryVerdict {
    std::string_view StatusKey;  // of the entry's category, "RpmPackagesInstall"
    std::string_view Side;       // a swap's "from" or "to"; empty for the other lists
    std::string Entry;
    std::string_view Wanted;  // "installed", "not installed", "enabled", "disabled", "present"
    std::string Found;        // in the tools' words: "not installed", "disabled", "not-found", "absent", ...
    bool InEffect = false;
};

// Every declared entry, in the order of the status file's categories and of each list.
struct Verification {
    std::vector<EntryVerdict> Entries;

    bool isAllInEffect() const;
    // The status keys of the categories with an entry not in effect, in the order of the file.
    std::vector<std::string_view> driftedKeys() const;
};

// Probes every entry of `config` with the host's read-only tools through `runner`: one `rpm -q`,
// one `systemctl is-enabled` (and one more per unit that does not exist), one
// `docker image inspect` and one listing of repositories, each only when its lists hold an entry.
// Returns the probe's error when a tool cannot be run or gives no answer that reads.
Result<Verification> verifyHost(const state::Config& config, actions::CommandRunner& runner);

// Whether a unit that `systemctl is-enabled` reports as `state` is as `enable` or disable asks.
bool isUnitStateInEffect(std::string_view state, bool enable);

// One line per entry not in effect: the category's key ("rpm_packages.install"), the entry,
// what was found and what is declared.
std::string verificationText(const Verification& verification);

// One JSON object: "in_effect", "drifted" (the categories' keys) and "entries", one object each.
std::string verificationJson(const Verification& verification);

}  // namespace hostprep::ctl
