#include "state/config/conflicts.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"
#include "common/quoted_text.hpp"
#include "state/config/compared_names.hpp"

#include <fmt/format.h>

namespace hostprep::state {

namespace {

// The names of the lists that others are compared against, each once, with how often it stands in
// each of them. One flat table with open addressing, so that a configuration of a hundred thousand
// names is checked in time proportional to its size. Views point into the Config, which outlives it.
class NameTable {
public:
    struct Entry {
        std::string_view Name;
        std::array<std::uint32_t, kComparedListCount> Counts{};
        std::uint8_t Shown = 0;  // one bit per check: the name has logged its lines there
    };

    explicit NameTable(std::size_t names) {
        std::size_t capacity = 16;
        while (capacity < names * 2) {
            capacity *= 2;
        }
        slots_.assign(capacity, 0);
        entries_.reserve(names);
    }

    void count(std::string_view name, ComparedList list) {
        std::size_t slot = probe(name);
        if (slots_[slot] == 0) {
            entries_.push_back(Entry{name});
            slots_[slot] = static_cast<std::uint32_t>(entries_.size());
        }
        ++entries_[slots_[slot] - 1].Counts[indexOf(list)];
    }

    // The entry of `name`, or nullptr when no compared list holds it.
    Entry* find(std::string_view name) {
        std::size_t slot = probe(name);
        return slots_[slot] == 0 ? nullptr : &entries_[slots_[slot] - 1];
    }

private:
    // The slot that holds `name`, or the empty one where it would go.
    std::size_t probe(std::string_view name) const {
        std::size_t mask = slots_.size() - 1;
        std::size_t slot = hashName(name) & mask;
        while (slots_[slot] != 0 && entries_[slots_[slot] - 1].Name != name) {
            slot = (slot + 1) & mask;
        }
        return slot;
    }

    std::vector<std::uint32_t> slots_;  // 1 + the index of an entry, 0 for an empty slot
    std::vector<Entry> entries_;
};

// The table of the lists that others are compared against: all but install and enable.
NameTable tableOfComparedNames(const Config& config) {
    const auto& packages = config.RpmPackages;
    NameTable table(packages.Uninstall.size() + 2 * packages.Override.size() + config.SystemdUnits.Disable.size());
    forEachComparedName(config, [&table](std::string_view name, ComparedList list) {
        if (list != ComparedList::Install && list != ComparedList::Enable) {
            table.count(name, list);
        }
    });
    return table;
}

// Calls `logConflict` with the name and its place in `outer` for the equal pairs of `outer` and
// the list `inner` of `table`, in the order of a walk over `outer` that scans the inner list for
// each entry. The first time a name comes up
// in `outer` it logs once per equal inner entry; a repeat of it in `outer` logs once more. So every
// occurrence of a colliding name is shown, and the log stays linear in the size of the lists even
// when both repeat one name thousands of times. `check` is this check's bit in Entry::Shown.
bool logEqualPairs(const NameList& outer, NameTable& table, ComparedList inner, std::uint8_t check,
                   const std::function<void(std::string_view, std::size_t)>& logConflict) {
    bool found = false;
    std::size_t index = 0;
    for (std::string_view name : outer) {
        std::size_t place = index++;
        NameTable::Entry* entry = table.find(name);
        if (entry == nullptr || entry->Counts[indexOf(inner)] == 0) {
            continue;
        }
        std::size_t lines = (entry->Shown & check) == 0 ? entry->Counts[indexOf(inner)] : 1;
        entry->Shown |= check;
        for (std::size_t i = 0; i < lines; ++i) {
            logConflict(name, place);
        }
        found = true;
    }
    return found;
}

// An override whose target another override (or the same one) takes away: one line per such
// override, however many overrides take its target away.
bool logOverridesAgainstThemselves(const OverrideList& overrides, NameTable& table, const FindingSink& report) {
    bool found = false;
    std::size_t index = 0;
    for (OverridePair pair : overrides) {
        std::size_t place = index++;
        const NameTable::Entry* entry = table.find(pair.To);
        if (entry != nullptr && entry->Counts[indexOf(ComparedList::OverrideFrom)] > 0) {
            report({"rpm_packages: override: to", place,
                    fmt::format("Fatal: Package '{}' is scheduled in 'to' section for installation and removal "
                                "sections 'from'; this may cause conflicts.",
                                pair.To)});
            found = true;
        }
    }
    return found;
}

bool checkPackageConflicts(const Config& config, NameTable& table, const FindingSink& report) {
    const auto& packages = config.RpmPackages;
    // Each check's line for a name and its place in the walked list.
    auto reporting = [&report](std::string_view list, std::string_view sections) {
        return [&report, list, sections](std::string_view name, std::size_t place) {
            report({list, place,
                    fmt::format("Fatal: Package '{}' is scheduled in {}; this may cause conflicts.", name, sections)});
        };
    };
    constexpr std::string_view kInstall = "rpm_packages: install";
    constexpr std::string_view kUninstall = "rpm_packages: uninstall";
    // Every check runs to its end, so that the user sees all conflicts at once.
    bool found = false;
    found |= logEqualPairs(packages.Install, table, ComparedList::Uninstall, 1 << 0,
                           reporting(kInstall, "'install' and 'uninstall'"));
    found |= logEqualPairs(packages.Install, table, ComparedList::OverrideTo, 1 << 1,
                           reporting(kInstall, "'install' and 'override: to' sections"));
    found |= logEqualPairs(packages.Install, table, ComparedList::OverrideFrom, 1 << 2,
                           reporting(kInstall, "'install' and 'override: from' sections"));
    found |= logEqualPairs(packages.Uninstall, table, ComparedList::OverrideTo, 1 << 3,
                           reporting(kUninstall, "'uninstall' and 'override: to' sections"));
    found |= logEqualPairs(packages.Uninstall, table, ComparedList::OverrideFrom, 1 << 4,
                           reporting(kUninstall, "'uninstall' and 'override: from' sections"));
    found |= logOverridesAgainstThemselves(packages.Override, table, report);
    return found;
}

bool checkUnitConflicts(const Config& config, NameTable& table, const FindingSink& report) {
    return logEqualPairs(config.SystemdUnits.Enable, table, ComparedList::Disable, 1 << 5,
                         [&report](std::string_view name, std::size_t place) {
                             report({"systemd_units: enable", place,
                                     fmt::format("Fatal: Unit '{}' is scheduled in 'disabled' and 'enabled'; this "
                                                 "may cause conflicts.",
                                                 name)});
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

bool logUnsafeEntry(std::string_view entry, std::string_view list, std::size_t place, const FindingSink& report) {
    if (!isUnsafeArgument(entry)) {
        return false;
    }
    // Escaped and quoted, so that a NUL or a line break cannot garble the log.
    report({list, place,
            fmt::format("Fatal: Entry {} in '{}' could be taken as an option by a host tool or cannot be passed as "
                        "an argument.",
                        quoteText(entry), list)});
    return true;
}

// Whether `bytes` may hold a control character: a byte below 0x20, DEL, or the lead byte of C1 in
// UTF-8. Without an early exit, so that the compiler can test many bytes at once.
bool mayHoldControlCharacter(std::string_view bytes) {
    bool suspicious = false;
    for (char c : bytes) {
        auto byte = static_cast<unsigned char>(c);
        suspicious |= byte < 0x20 || byte == 0x7F || byte == 0xC2;
    }
    return suspicious;
}

// An entry that a pass over all its list's bytes cannot clear; `controls` when that pass met a
// byte that may begin a control character.
bool mayBeUnsafe(std::string_view entry, bool controls) {
    return controls || entry.empty() || entry.front() == '-';
}

bool logUnsafeEntries(const NameList& entries, std::string_view list, const FindingSink& report) {
    bool controls = mayHoldControlCharacter(entries.chars());
    bool found = false;
    std::size_t index = 0;
    for (std::string_view entry : entries) {
        std::size_t place = index++;
        if (mayBeUnsafe(entry, controls)) {
            found |= logUnsafeEntry(entry, list, place, report);
        }
    }
    return found;
}

// The pairs in their order, each with its "from" before its "to".
bool logUnsafeOverrides(const OverrideList& overrides, const FindingSink& report) {
    bool controls = mayHoldControlCharacter(overrides.from().chars()) || mayHoldControlCharacter(overrides.to().chars());
    bool found = false;
    std::size_t index = 0;
    for (OverridePair pair : overrides) {
        std::size_t place = index++;
        if (mayBeUnsafe(pair.From, controls)) {
            found |= logUnsafeEntry(pair.From, "rpm_packages: override: from", place, report);
        }
        if (mayBeUnsafe(pair.To, controls)) {
            found |= logUnsafeEntry(pair.To, "rpm_packages: override: to", place, report);
        }
    }
    return found;
}

void logFinding(const EntryFinding& finding) { logMessage(finding.Message); }

}  // namespace

bool checkConfigForConflicts(const Config& config) { return checkConfigForConflicts(config, logFinding); }

bool checkConfigForConflicts(const Config& config, const FindingSink& report) {
    // Nearly every configuration has no conflict: a quick pass says so, and only a configuration
    // that may have one pays for the check that logs each conflict in its order.
    if (!mayShareNames(config)) {
        return false;
    }
    NameTable table = tableOfComparedNames(config);
    bool found = checkPackageConflicts(config, table, report);
    found |= checkUnitConflicts(config, table, report);
    return found;
}

bool checkConfigForUnsafeEntries(const Config& config) { return checkConfigForUnsafeEntries(config, logFinding); }

bool checkConfigForUnsafeEntries(const Config& config, const FindingSink& report) {
    bool found = false;
    found |= logUnsafeEntries(config.RpmRepositories.Add, "rpm_repositories: add", report);
    found |= logUnsafeEntries(config.RpmRepositories.Remove, "rpm_repositories: remove", report);
    found |= logUnsafeEntries(config.RpmPackages.Install, "rpm_packages: install", report);
    found |= logUnsafeEntries(config.RpmPackages.Uninstall, "rpm_packages: uninstall", report);
    found |= logUnsafeOverrides(config.RpmPackages.Override, report);
    found |= logUnsafeEntries(config.SystemdUnits.Enable, "systemd_units: enable", report);
    found |= logUnsafeEntries(config.SystemdUnits.Disable, "systemd_units: disable", report);
    found |= logUnsafeEntries(config.DockerImages.Pull, "docker_images: pull", report);
    return found;
}

}  // namespace hostprep::state
