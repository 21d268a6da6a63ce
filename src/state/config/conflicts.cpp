#include "state/config/conflicts.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>
#include <unordered_map>

#include "common/log.hpp"
#include "common/quoted_text.hpp"

namespace hostprep::state {

namespace {

// The lists whose names are compared.
enum class List : std::uint8_t { Install, Uninstall, OverrideTo, OverrideFrom, Enable, Disable };
constexpr std::size_t kListCount = 6;

const NameList& listOf(const Config& config, List list) {
    switch (list) {
    case List::Install:
        return config.RpmPackages.Install;
    case List::Uninstall:
        return config.RpmPackages.Uninstall;
    case List::OverrideTo:
        return config.RpmPackages.Override.to();
    case List::OverrideFrom:
        return config.RpmPackages.Override.from();
    case List::Enable:
        return config.SystemdUnits.Enable;
    default:
        return config.SystemdUnits.Disable;
    }
}

// A name of `Outer` must not stand in `Rival`; a line "Fatal: WHAT 'NAME' is scheduled in WHERE;
// this may cause conflicts." says where it does. `OncePerEntry`: one line for each entry of Outer
// that Rival holds, however often Rival holds it; otherwise the first entry of a name logs one
// line for each time Rival holds it, and every repeat of it in Outer one line more, so that every
// occurrence of a colliding name is shown and the log stays linear in the size of the lists.
struct Rule {
    List Outer;
    List Rival;
    std::string_view What;
    std::string_view Where;
    bool OncePerEntry = false;
};

// In the order of the log. Every rule runs to its end, so that the user sees all conflicts at once.
constexpr Rule kRules[] = {
    {List::Install, List::Uninstall, "Package", "'install' and 'uninstall'"},
    {List::Install, List::OverrideTo, "Package", "'install' and 'override: to' sections"},
    {List::Install, List::OverrideFrom, "Package", "'install' and 'override: from' sections"},
    {List::Uninstall, List::OverrideTo, "Package", "'uninstall' and 'override: to' sections"},
    {List::Uninstall, List::OverrideFrom, "Package", "'uninstall' and 'override: from' sections"},
    {List::OverrideTo, List::OverrideFrom, "Package", "'to' section for installation and removal sections 'from'", true},
    {List::Enable, List::Disable, "Unit", "'disabled' and 'enabled'"},
};

// Every name of a rival list, with how often each rival list holds it, and the rules that have
// logged it (a bit per rule). Views point into the Config, which outlives the table.
struct Entry {
    std::array<std::uint32_t, kListCount> Counts{};
    std::uint8_t Shown = 0;
};
using NameTable = std::unordered_map<std::string_view, Entry>;

NameTable tableOfRivals(const Config& config) {
    std::uint8_t rivals = 0;
    for (const Rule& rule : kRules) {
        rivals |= static_cast<std::uint8_t>(1U << static_cast<unsigned>(rule.Rival));
    }
    NameTable table;
    for (std::size_t list = 0; list < kListCount; ++list) {
        if ((rivals >> list & 1U) != 0) {
            for (std::string_view name : listOf(config, static_cast<List>(list))) {
                ++table[name].Counts[list];
            }
        }
    }
    return table;
}

bool logRule(const Config& config, const Rule& rule, std::uint8_t bit, NameTable& table) {
    auto rival = static_cast<std::size_t>(rule.Rival);
    bool found = false;
    for (std::string_view name : listOf(config, rule.Outer)) {
        auto entry = table.find(name);
        if (entry == table.end() || entry->second.Counts[rival] == 0) {
            continue;
        }
        bool once = rule.OncePerEntry || (entry->second.Shown & bit) != 0;
        std::size_t lines = once ? 1 : entry->second.Counts[rival];
        entry->second.Shown |= bit;
        for (std::size_t i = 0; i < lines; ++i) {
            logLine("Fatal: {} '{}' is scheduled in {}; this may cause conflicts.\n", rule.What, name, rule.Where);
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

bool logUnsafeEntries(const NameList& entries, std::string_view list) {
    bool controls = mayHoldControlCharacter(entries.chars());
    bool found = false;
    for (std::string_view entry : entries) {
        if (mayBeUnsafe(entry, controls)) {
            found |= logUnsafeEntry(entry, list);
        }
    }
    return found;
}

// The pairs in their order, each with its "from" before its "to".
bool logUnsafeOverrides(const OverrideList& overrides) {
    bool controls = mayHoldControlCharacter(overrides.from().chars()) || mayHoldControlCharacter(overrides.to().chars());
    bool found = false;
    for (OverridePair pair : overrides) {
        if (mayBeUnsafe(pair.From, controls)) {
            found |= logUnsafeEntry(pair.From, "rpm_packages: override: from");
        }
        if (mayBeUnsafe(pair.To, controls)) {
            found |= logUnsafeEntry(pair.To, "rpm_packages: override: to");
        }
    }
    return found;
}

}  // namespace

bool checkConfigForConflicts(const Config& config) {
    NameTable table = tableOfRivals(config);
    bool found = false;
    for (std::size_t i = 0; i < std::size(kRules); ++i) {
        found |= logRule(config, kRules[i], static_cast<std::uint8_t>(1U << i), table);
    }
    return found;
}

bool checkConfigForUnsafeEntries(const Config& config) {
    bool found = false;
    found |= logUnsafeEntries(config.RpmRepositories.Add, "rpm_repositories: add");
    found |= logUnsafeEntries(config.RpmRepositories.Remove, "rpm_repositories: remove");
    found |= logUnsafeEntries(config.RpmPackages.Install, "rpm_packages: install");
    found |= logUnsafeEntries(config.RpmPackages.Uninstall, "rpm_packages: uninstall");
    found |= logUnsafeOverrides(config.RpmPackages.Override);
    found |= logUnsafeEntries(config.SystemdUnits.Enable, "systemd_units: enable");
    found |= logUnsafeEntries(config.SystemdUnits.Disable, "systemd_units: disable");
    found |= logUnsafeEntries(config.DockerImages.Pull, "docker_images: pull");
    return found;
}

}  // namespace hostprep::state
