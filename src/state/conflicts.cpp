#include "state/conflicts.hpp"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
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

// Logs `logConflict` for the equal pairs of `outer` and the counted inner list, in the order of a
// walk over `outer` that scans the inner list for each entry. The first time a name comes up in
// `outer` it logs once per equal inner entry; a repeat of it in `outer` logs once more. So every
// occurrence of a colliding name is shown, and the log stays linear in the size of the lists even
// when both repeat one name thousands of times.
bool logEqualPairs(const std::vector<std::string>& outer, const NameCounts& inner,
                   const std::function<void(const std::string&)>& logConflict) {
    bool found = false;
    std::unordered_set<std::string_view> shown;
    for (const std::string& name : outer) {
        auto match = inner.find(name);
        if (match == inner.end()) {
            continue;
        }
        std::size_t lines = shown.insert(name).second ? match->second : 1;
        for (std::size_t i = 0; i < lines; ++i) {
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

// True when `entry` holds a control character: C0, DEL, or C1 written in UTF-8 (C2 80 to C2 9F).
bool holdsControlCharacter(std::string_view entry) {
    for (std::size_t i = 0; i < entry.size(); ++i) {
        auto byte = static_cast<unsigned char>(entry[i]);
        if (byte < 0x20 || byte == 0x7F) {
            return true;
        }
        if (byte == 0xC2 && i + 1 < entry.size() && (static_cast<unsigned char>(entry[i + 1]) & 0xE0) == 0x80) {
            return true;
        }
    }
    return false;
}

// An empty entry would reach a tool as an empty argument; a host tool parses a leading "-" as an
// option; an argument vector cannot carry a NUL byte; and no package, repository, unit or image
// name holds a control character, which could only forge or garble the log.
bool isUnsafeArgument(std::string_view entry) {
    return entry.empty() || entry.front() == '-' || holdsControlCharacter(entry);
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
