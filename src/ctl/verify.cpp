/*
 * Compares the packages, units, images and repositories that the configuration declares with what
 * probes of the host answer. verifyHost runs one step for each kind; each step adds an
 * EntryVerdict for every declared entry, drifted or not, to a shared list, and the first failed
 * probe ends the run. The list is then put in the order of the status file's flags. The text and
 * JSON functions work from that list alone and ask the host nothing more.
 */
#include "ctl/verify.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <set>

#include <fmt/format.h>

#include "actions/tool_set.hpp"
#include "common/quoted_text.hpp"
#include "ctl/host_probes.hpp"
#include "ctl/plan_output.hpp"
#include "ctl/status_keys.hpp"
#include "state/status/status_file.hpp"

namespace hostprep::ctl {

namespace {

// The states that `systemctl is-enabled` answers with exit status 0, as systemctl's own manual
// lists them: what `systemctl enable` leaves or cannot change.
constexpr std::array<std::string_view, 7> kEnabledStates = {"enabled",   "enabled-runtime", "static", "indirect",
                                                            "generated", "transient",       "alias"};
// What `systemctl disable` leaves, and what it cannot change: a static unit has nothing to remove.
constexpr std::array<std::string_view, 6> kDisabledStates = {"disabled", "masked",         "masked-runtime",
                                                             "linked",   "linked-runtime", "static"};

// Makes owned strings of the names, in the list's order, which addUnitVerdicts relies on to match
// answers to entries.
std::vector<std::string> namesOf(const state::NameList& list) {
    return {list.begin(), list.end()};
}

// Every package name that the lists declare, each swap's two included.
std::vector<std::string> declaredPackages(const state::Config& config) {
    // All three lists go into one vector, so that a single probe answers for every package.
    std::vector<std::string> names = namesOf(config.RpmPackages.Install);
    std::vector<std::string> uninstall = namesOf(config.RpmPackages.Uninstall);
    names.insert(names.end(), uninstall.begin(), uninstall.end());
    for (state::OverridePair pair : config.RpmPackages.Override) {
        names.emplace_back(pair.From);
        names.emplace_back(pair.To);
    }
    return names;
}

EntryVerdict packageVerdict(std::string_view key, std::string_view side, std::string_view name, bool wanted,
                            const std::set<std::string>& missing) {
    // A name that is not in `missing` counts as installed, even one that was never asked about. So
    // declaredPackages must cover each list that addPackageVerdicts goes through.
    bool installed = !missing.contains(std::string(name));
    return EntryVerdict{key,
                        side,
                        std::string(name),
                        wanted ? "installed" : "not installed",
                        installed ? "installed" : "not installed",
                        installed == wanted};
}

Result<void> addPackageVerdicts(const state::Config& config, actions::CommandRunner& runner,
                                std::vector<EntryVerdict>& verdicts) {
    Result<std::set<std::string>> missing = probeMissingPackages(declaredPackages(config), runner);
    if (!missing) {
        return missing.error();
    }
    for (state::OverridePair pair : config.RpmPackages.Override) {
        // A swap is in effect only when the old package is gone and the new one is there. It gives
        // two verdicts under one key, told apart by their side.
        verdicts.push_back(packageVerdict("RpmPackagesOverride", "from", pair.From, false, *missing));
        verdicts.push_back(packageVerdict("RpmPackagesOverride", "to", pair.To, true, *missing));
    }
    for (std::string_view name : config.RpmPackages.Install) {
        verdicts.push_back(packageVerdict("RpmPackagesInstall", "", name, true, *missing));
    }
    for (std::string_view name : config.RpmPackages.Uninstall) {
        verdicts.push_back(packageVerdict("RpmPackagesUninstall", "", name, false, *missing));
    }
    return {};
}

Result<void> addUnitVerdicts(const state::Config& config, actions::CommandRunner& runner,
                             std::vector<EntryVerdict>& verdicts) {
    // The units to enable come first and those to disable after them, and the loop below tells
    // them apart by index alone. With two to enable and one to disable, 0 and 1 are enables and 2
    // is a disable.
    std::vector<std::string> units = namesOf(config.SystemdUnits.Enable);
    std::vector<std::string> disable = namesOf(config.SystemdUnits.Disable);
    units.insert(units.end(), disable.begin(), disable.end());
    if (units.empty()) {
        return {};
    }
    Result<std::vector<std::string>> states = probeUnitStates(units, runner);
    if (!states) {
        return states.error();
    }
    for (std::size_t i = 0; i < units.size(); ++i) {
        bool enable = i < config.SystemdUnits.Enable.size();
        // This counts on probeUnitStates giving one state for each unit, in the order asked.
        const std::string& state = (*states)[i];
        verdicts.push_back(EntryVerdict{enable ? "SystemdUnitsEnable" : "SystemdUnitsDisable", "", units[i],
                                        enable ? "enabled" : "disabled", state, isUnitStateInEffect(state, enable)});
    }
    return {};
}

Result<void> addImageVerdicts(const state::Config& config, actions::CommandRunner& runner,
                              std::vector<EntryVerdict>& verdicts) {
    std::vector<std::string> images = namesOf(config.DockerImages.Pull);
    Result<std::set<std::string>> missing = probeMissingImages(images, runner);
    if (!missing) {
        return missing.error();
    }
    for (const std::string& image : images) {
        // The probe names the images that are missing, so presence is the reverse of being in its
        // set.
        bool present = !missing->contains(image);
        verdicts.push_back(
            EntryVerdict{"DockerImagesPull", "", image, "present", present ? "present" : "absent", present});
    }
    return {};
}

// On dnf a repository is enabled or disabled; ostree's remotes are there or not. A repository
// that does not exist is not enabled, which a disable declares.
Result<void> addRepositoryVerdicts(const state::Config& config, actions::CommandRunner& runner,
                                   std::vector<EntryVerdict>& verdicts) {
    // Without declared repositories neither the tool set nor the probe is needed, so a host where
    // the probe would fail can still be verified.
    if (config.RpmRepositories.Add.empty() && config.RpmRepositories.Remove.empty()) {
        return {};
    }
    actions::ToolSet tools = actions::toolSetFor(config, runner.dnfFlavour());
    Result<std::map<std::string, bool>> known = probeRepositories(tools, runner);
    if (!known) {
        return known.error();
    }
    bool remotes = tools == actions::ToolSet::RpmOstree;
    // The map's bool tells enabled from disabled and is read only for dnf; for ostree's remotes,
    // being in the map is enough.
    auto found = [&](std::string_view name) -> std::string {
        auto repository = known->find(std::string(name));
        if (repository == known->end()) {
            return "absent";
        }
        return remotes ? "present" : repository->second ? "enabled" : "disabled";
    };
    for (std::string_view name : config.RpmRepositories.Add) {
        std::string state = found(name);
        // "present" comes only from ostree and "enabled" only from dnf, so one test serves both
        // tool sets.
        verdicts.push_back(EntryVerdict{"RpmRepositoriesAdd", "", std::string(name), remotes ? "present" : "enabled",
                                        state, state == "enabled" || state == "present"});
    }
    for (std::string_view name : config.RpmRepositories.Remove) {
        std::string state = found(name);
        // On dnf an absent repository passes although the declared word is "disabled", so Found
        // and Wanted can differ in a verdict that is in effect.
        verdicts.push_back(EntryVerdict{"RpmRepositoriesRemove", "", std::string(name), remotes ? "absent" : "disabled",
                                        state, state == "disabled" || state == "absent"});
    }
    return {};
}

// The place of `statusKey` among the flags of the file.
std::size_t fileOrder(std::string_view statusKey) {
    std::vector<state::StatusFlagName> flags = state::statusFlagNames();
    // A key that is not among the flags gets the position after the last one, so its entries sort
    // to the end.
    auto flag = std::find_if(flags.begin(), flags.end(),
                             [&](const state::StatusFlagName& name) { return name.StatusKey == statusKey; });
    return static_cast<std::size_t>(flag - flags.begin());
}

std::string describeEntry(const EntryVerdict& verdict) {
    // The side goes before the name so that a line about a swap tells which of its two packages is
    // meant.
    return verdict.Side.empty() ? quoteText(verdict.Entry)
                                : fmt::format("{} {}", verdict.Side, quoteText(verdict.Entry));
}

}  // namespace

bool isUnitStateInEffect(std::string_view state, bool enable) {
    // The arrays have different lengths and so different types; copying both into vectors gives
    // the conditional one type, and the reference keeps the chosen vector alive. "static" is in
    // both lists and so passes either way, while "masked" passes only for a disable. A state in
    // neither list counts as drift.
    const auto& states = enable ? std::vector<std::string_view>(kEnabledStates.begin(), kEnabledStates.end())
                                : std::vector<std::string_view>(kDisabledStates.begin(), kDisabledStates.end());
    return std::find(states.begin(), states.end(), state) != states.end();
}

bool Verification::isAllInEffect() const {
    // all_of is true for an empty list, so a configuration that declares nothing is in effect.
    return std::all_of(Entries.begin(), Entries.end(), [](const EntryVerdict& verdict) { return verdict.InEffect; });
}

std::vector<std::string_view> Verification::driftedKeys() const {
    std::vector<std::string_view> keys;
    for (const EntryVerdict& verdict : Entries) {
        // Each key is taken once, however many of its entries drifted: three missing packages
        // under RpmPackagesInstall give one key.
        if (!verdict.InEffect && std::find(keys.begin(), keys.end(), verdict.StatusKey) == keys.end()) {
            keys.push_back(verdict.StatusKey);
        }
    }
    std::sort(keys.begin(), keys.end(),
              [](std::string_view left, std::string_view right) { return fileOrder(left) < fileOrder(right); });
    return keys;
}

Result<Verification> verifyHost(const state::Config& config, actions::CommandRunner& runner) {
    Verification verification;
    // The four functions share one signature, so they can stand in one list. After an error the
    // verdicts gathered so far are dropped with `verification`, and the caller gets no partial
    // result.
    for (auto add : {addRepositoryVerdicts, addPackageVerdicts, addUnitVerdicts, addImageVerdicts}) {
        if (Result<void> added = add(config, runner, verification.Entries); !added) {
            return added.error();
        }
    }
    // The sort must be stable: within one key the entries keep the order of the configuration, and
    // each swap's "from" stays just before its "to".
    std::stable_sort(verification.Entries.begin(), verification.Entries.end(),
                     [](const EntryVerdict& left, const EntryVerdict& right) {
                         return fileOrder(left.StatusKey) < fileOrder(right.StatusKey);
                     });
    return verification;
}

std::string verificationText(const Verification& verification) {
    std::string text;
    for (const EntryVerdict& verdict : verification.Entries) {
        // Only drifted entries get a line, so the text is empty when all is in effect.
        if (!verdict.InEffect) {
            text += fmt::format("{}: {}: found {}, declared {}\n", fileKeyOf(verdict.StatusKey), describeEntry(verdict),
                                verdict.Found, verdict.Wanted);
        }
    }
    return text;
}

std::string verificationJson(const Verification& verification) {
    std::vector<std::string> drifted;
    // The keys are turned from status keys into the names fileKeyOf gives, as for the entries
    // below, so a reader of the JSON can match the two lists.
    for (std::string_view key : verification.driftedKeys()) {
        drifted.push_back(jsonString(fileKeyOf(key)));
    }
    std::vector<std::string> entries;
    for (const EntryVerdict& verdict : verification.Entries) {
        // The member brings its own comma, so leaving it out for an entry without a side still
        // gives valid JSON.
        std::string side = verdict.Side.empty() ? "" : fmt::format("\"side\":{},", jsonString(verdict.Side));
        entries.push_back(fmt::format("{{\"key\":{},{}\"entry\":{},\"declared\":{},\"found\":{},\"in_effect\":{}}}",
                                      jsonString(fileKeyOf(verdict.StatusKey)), side, jsonString(verdict.Entry),
                                      jsonString(verdict.Wanted), jsonString(verdict.Found), verdict.InEffect));
    }
    // Doubled braces are fmt's way of writing a single one. Joining an empty list gives nothing,
    // so with no drift the output has "drifted":[].
    return fmt::format("{{\"in_effect\":{},\"drifted\":[{}],\"entries\":[{}]}}\n", verification.isAllInEffect(),
                       fmt::join(drifted, ","), fmt::join(entries, ","));
}

}  // namespace hostprep::ctl
