#include "state/config/conflicts.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "common/log.hpp"
#include "common/quoted_text.hpp"
#include "state/config/compared_names.hpp"

namespace hostprep::state {

namespace {

// A name of `Outer` must not stand in `Rival`; a line "Fatal: WHAT 'NAME' is scheduled in WHERE;
// this may cause conflicts." says where it does. `OncePerEntry`: one line for each entry of Outer
// that Rival holds, however often Rival holds it; otherwise the first entry of a name logs one
// line for each time Rival holds it, and every repeat of it in Outer one line more, so that every
// occurrence of a colliding name is shown and the log stays linear in the size of the lists.
struct Rule {
    ComparedList Outer;
    ComparedList Rival;
    std::string_view What;
    std::string_view Where;
    bool OncePerEntry = false;
};

// In the order of the log. Every rule runs to its end, so that the user sees all conflicts at once.
constexpr Rule kRules[] = {
    {ComparedList::Install, ComparedList::Uninstall, "Package", "'install' and 'uninstall'"},
    {ComparedList::Install, ComparedList::OverrideTo, "Package", "'install' and 'override: to' sections"},
    {ComparedList::Install, ComparedList::OverrideFrom, "Package", "'install' and 'override: from' sections"},
    {ComparedList::Uninstall, ComparedList::OverrideTo, "Package", "'uninstall' and 'override: to' sections"},
    {ComparedList::Uninstall, ComparedList::OverrideFrom, "Package", "'uninstall' and 'override: from' sections"},
    {ComparedList::OverrideTo, ComparedList::OverrideFrom, "Package",
     "'to' section for installation and removal sections 'from'", true},
    {ComparedList::Enable, ComparedList::Disable, "Unit", "'disabled' and 'enabled'"},
};

// For each list, the lists it must not share a name with: the rules read both ways.
constexpr RivalLists kRivals = [] {
    RivalLists rivals{};
    for (const Rule& rule : kRules) {
        rivals[indexOf(rule.Outer)] |= bitOf(rule.Rival);
        rivals[indexOf(rule.Rival)] |= bitOf(rule.Outer);
    }
    return rivals;
}();

// The lists that some rule compares against, as bits.
constexpr std::uint8_t kRivalLists = [] {
    std::uint8_t lists = 0;
    for (const Rule& rule : kRules) {
        lists |= bitOf(rule.Rival);
    }
    return lists;
}();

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

// The table of the lists that the rules compare against.
NameTable tableOfComparedNames(const Config& config) {
    std::size_t names = 0;
    for (const ComparedListSpec& spec : kComparedLists) {
        if ((kRivalLists & bitOf(spec.List)) != 0) {
            names += spec.Of(config).size();
        }
    }
    NameTable table(names);
    forEachComparedName(config, [&table](std::string_view name, ComparedList list) {
        if ((kRivalLists & bitOf(list)) != 0) {
            table.count(name, list);
        }
    });
    return table;
}

bool logRule(const Config& config, const Rule& rule, std::uint8_t bit, NameTable& table, const FindingSink& report) {
    bool found = false;
    std::size_t place = 0;
    for (std::string_view name : specOf(rule.Outer).Of(config)) {
        std::size_t index = place++;
        NameTable::Entry* entry = table.find(name);
        if (entry == nullptr || entry->Counts[indexOf(rule.Rival)] == 0) {
            continue;
        }
        bool once = rule.OncePerEntry || (entry->Shown & bit) != 0;
        std::size_t lines = once ? 1 : entry->Counts[indexOf(rule.Rival)];
        entry->Shown |= bit;
        for (std::size_t i = 0; i < lines; ++i) {
            report({specOf(rule.Outer).DisplayName, index,
                    fmt::format("Fatal: {} '{}' is scheduled in {}; this may cause conflicts.", rule.What, name,
                                rule.Where)});
        }
        found = true;
    }
    return found;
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
    bool controls =
        mayHoldControlCharacter(overrides.from().chars()) || mayHoldControlCharacter(overrides.to().chars());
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

void logFinding(const EntryFinding& finding) {
    logMessage(finding.Message, Priority::Error);
}

}  // namespace

bool checkConfigForConflicts(const Config& config) {
    return checkConfigForConflicts(config, logFinding);
}

bool checkConfigForConflicts(const Config& config, const FindingSink& report) {
    // Nearly every configuration has no conflict: a quick pass says so, and only a configuration
    // that may have one pays for the check that logs each conflict in its order. The pass earns
    // its place: at 100k names per list the whole check takes about 0.1 s with it, 0.7 s without
    // it, and 1.3 s with std::unordered_map in place of the flat table (scripts/bench.sh, the
    // conflict row, whose growth from 10k to 100k stays near x12 only with it).
    if (!mayShareNames(config, kRivals)) {
        return false;
    }
    NameTable table = tableOfComparedNames(config);
    bool found = false;
    for (std::size_t i = 0; i < std::size(kRules); ++i) {
        found |= logRule(config, kRules[i], static_cast<std::uint8_t>(1U << i), table, report);
    }
    return found;
}

bool checkConfigForUnsafeEntries(const Config& config) {
    return checkConfigForUnsafeEntries(config, logFinding);
}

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
