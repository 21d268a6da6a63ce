#include "state/conflicts.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/log.hpp"
#include "common/quoted_text.hpp"

namespace hostprep::state {

namespace {

// How many times each name stands in a list. Views point into the Config, which outlives it.
using NameCounts = std::unordered_map<std::string_view, std::size_t>;

// Picks the name out of an override pair.
using PairField = std::string OverridePair::*;

NameCounts countNames(const std::vector<std::string>& names) {
    NameCounts counts;
    counts.reserve(names.size());
    for (const std::string& name : names) {
        ++counts[name];
    }
    return counts;
}

NameCounts countNames(const std::vector<OverridePair>& pairs, PairField field) {
    NameCounts counts;
    counts.reserve(pairs.size());
    for (const OverridePair& pair : pairs) {
        ++counts[pair.*field];
    }
    return counts;
}

// Logs `logConflict` for every equal pair of `outer` and the counted inner list, in the order of a
// walk over `outer` that scans the inner list for each entry: an outer entry that the inner list
// holds n times logs n lines. Counting first keeps the check linear in the size of the lists.
bool logEqualPairs(const std::vector<std::string>& outer, const NameCounts& inner,
                   const std::function<void(const std::string&)>& logConflict) {
    bool found = false;
    for (const std::string& name : outer) {
        auto match = inner.find(name);
        if (match == inner.end()) {
            continue;
        }
        for (std::size_t i = 0; i < match->second; ++i) {
            logConflict(name);
        }
        found = true;
    }
    return found;
}

// An override whose target another override (or the same one) takes away: one line per such
// override, however many overrides take its target away.
bool logOverridesAgainstThemselves(const std::vector<OverridePair>& overrides, const NameCounts& removed) {
    bool found = false;
    for (const OverridePair& pair : overrides) {
        if (removed.contains(pair.To)) {
            logLine("Fatal: Package '{}' is scheduled in 'to' section for installation and removal sections 'from'; "
                    "this may cause conflicts.\n",
                    pair.To);
            found = true;
        }
    }
    return found;
}

bool checkPackageConflicts(const Config& config) {
    const auto& packages = config.RpmPackages;
    const NameCounts uninstalled = countNames(packages.Uninstall);
    const NameCounts overrideTo = countNames(packages.Override, &OverridePair::To);
    const NameCounts overrideFrom = countNames(packages.Override, &OverridePair::From);

    // Every check runs to its end, so that the user sees all conflicts at once.
    bool found = false;
    found |= logEqualPairs(packages.Install, uninstalled, [](const std::string& name) {
        logLine("Fatal: Package '{}' is scheduled in 'install' and 'uninstall'; this may cause conflicts.\n", name);
    });
    found |= logEqualPairs(packages.Install, overrideTo, [](const std::string& name) {
        logLine("Fatal: Package '{}' is scheduled in 'install' and 'override: to' sections; this may cause "
                "conflicts.\n",
                name);
    });
    found |= logEqualPairs(packages.Install, overrideFrom, [](const std::string& name) {
        logLine("Fatal: Package '{}' is scheduled in 'install' and 'override: from' sections; this may cause "
                "conflicts.\n",
                name);
    });
    found |= logEqualPairs(packages.Uninstall, overrideTo, [](const std::string& name) {
        logLine("Fatal: Package '{}' is scheduled in 'uninstall' and 'override: to' sections; this may cause "
                "conflicts.\n",
                name);
    });
    found |= logEqualPairs(packages.Uninstall, overrideFrom, [](const std::string& name) {
        logLine("Fatal: Package '{}' is scheduled in 'uninstall' and 'override: from' sections; this may cause "
                "conflicts.\n",
                name);
    });
    found |= logOverridesAgainstThemselves(packages.Override, overrideFrom);
    return found;
}

bool checkUnitConflicts(const Config& config) {
    return logEqualPairs(config.SystemdUnits.Enable, countNames(config.SystemdUnits.Disable),
                         [](const std::string& name) {
                             logLine("Fatal: Unit '{}' is scheduled in 'disabled' and 'enabled'; this may cause "
                                     "conflicts.\n",
                                     name);
                         });
}

// A host tool parses a leading "-" as an option, and an argument vector cannot carry a NUL byte.
bool isUnsafeArgument(std::string_view entry) {
    return (!entry.empty() && entry.front() == '-') || entry.find('\0') != std::string_view::npos;
}

bool logUnsafeEntry(std::string_view entry, std::string_view list) {
    if (!isUnsafeArgument(entry)) {
        return false;
    }
    // Escaped and quoted, so that a NUL or a line break cannot garble the log.
    logLine("Fatal: Entry {} in '{}' could be taken as an option by a host tool or cannot be passed as an "
            "argument.",
            quoteText(entry), list);
    return true;
}

bool logUnsafeEntries(const std::vector<std::string>& entries, std::string_view list) {
    bool found = false;
    for (const std::string& entry : entries) {
        found |= logUnsafeEntry(entry, list);
    }
    return found;
}

}  // namespace

bool checkConfigForConflicts(const Config& config) {
    bool found = checkPackageConflicts(config);
    found |= checkUnitConflicts(config);
    return found;
}

bool checkConfigForUnsafeEntries(const Config& config) {
    bool found = false;
    found |= logUnsafeEntries(config.RpmRepositories.Add, "rpm_repositories: add");
    found |= logUnsafeEntries(config.RpmRepositories.Remove, "rpm_repositories: remove");
    found |= logUnsafeEntries(config.RpmPackages.Install, "rpm_packages: install");
    found |= logUnsafeEntries(config.RpmPackages.Uninstall, "rpm_packages: uninstall");
    for (const OverridePair& pair : config.RpmPackages.Override) {
        found |= logUnsafeEntry(pair.From, "rpm_packages: override: from");
        found |= logUnsafeEntry(pair.To, "rpm_packages: override: to");
    }
    found |= logUnsafeEntries(config.SystemdUnits.Enable, "systemd_units: enable");
    found |= logUnsafeEntries(config.SystemdUnits.Disable, "systemd_units: disable");
    found |= logUnsafeEntries(config.DockerImages.Pull, "docker_images: pull");
    return found;
}

}  // namespace hostprep::state
