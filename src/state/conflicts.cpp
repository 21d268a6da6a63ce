#include "state/conflicts.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"
#include "common/quoted_text.hpp"

namespace hostprep::state {

namespace {

// A quick 64-bit hash of a name, eight bytes at a time; names are short, and std::hash takes
// them a byte at a time at the end. The mixing steps are splitmix64's.
std::uint64_t hashName(std::string_view name) {
    auto mix = [](std::uint64_t value) {
        value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9U;
        value = (value ^ (value >> 27)) * 0x94D049BB133111EBU;
        return value ^ (value >> 31);
    };
    std::uint64_t hash = name.size();
    std::size_t at = 0;
    for (; at + 8 <= name.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, name.data() + at, 8);
        hash = mix(hash ^ word);
    }
    std::uint64_t rest = 0;
    std::memcpy(&rest, name.data() + at, name.size() - at);
    return mix(hash ^ rest ^ 0x9E3779B97F4A7C15U);
}

// The names of the lists that others are compared against, each once, with how often it stands in
// each of them. One flat table with open addressing, so that a configuration of a hundred thousand
// names is checked in time proportional to its size. Views point into the Config, which outlives it.
class NameTable {
public:
    enum List : std::uint8_t { Uninstall, OverrideTo, OverrideFrom, Disable, kListCount };

    struct Entry {
        std::string_view Name;
        std::array<std::uint32_t, kListCount> Counts{};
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

    void count(std::string_view name, List list) {
        std::size_t slot = probe(name);
        if (slots_[slot] == 0) {
            entries_.push_back(Entry{name});
            slots_[slot] = static_cast<std::uint32_t>(entries_.size());
        }
        ++entries_[slots_[slot] - 1].Counts[list];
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

NameTable tableOfComparedNames(const Config& config) {
    const auto& packages = config.RpmPackages;
    NameTable table(packages.Uninstall.size() + 2 * packages.Override.size() + config.SystemdUnits.Disable.size());
    for (std::string_view name : packages.Uninstall) {
        table.count(name, NameTable::Uninstall);
    }
    for (OverridePair pair : packages.Override) {
        table.count(pair.To, NameTable::OverrideTo);
        table.count(pair.From, NameTable::OverrideFrom);
    }
    for (std::string_view name : config.SystemdUnits.Disable) {
        table.count(name, NameTable::Disable);
    }
    return table;
}

// Logs `logConflict` for the equal pairs of `outer` and the list `inner` of `table`, in the order
// of a walk over `outer` that scans the inner list for each entry. The first time a name comes up
// in `outer` it logs once per equal inner entry; a repeat of it in `outer` logs once more. So every
// occurrence of a colliding name is shown, and the log stays linear in the size of the lists even
// when both repeat one name thousands of times. `check` is this check's bit in Entry::Shown.
bool logEqualPairs(const NameList& outer, NameTable& table, NameTable::List inner, std::uint8_t check,
                   const std::function<void(std::string_view)>& logConflict) {
    bool found = false;
    for (std::string_view name : outer) {
        NameTable::Entry* entry = table.find(name);
        if (entry == nullptr || entry->Counts[inner] == 0) {
            continue;
        }
        std::size_t lines = (entry->Shown & check) == 0 ? entry->Counts[inner] : 1;
        entry->Shown |= check;
        for (std::size_t i = 0; i < lines; ++i) {
            logConflict(name);
        }
        found = true;
    }
    return found;
}

// An override whose target another override (or the same one) takes away: one line per such
// override, however many overrides take its target away.
bool logOverridesAgainstThemselves(const OverrideList& overrides, NameTable& table) {
    bool found = false;
    for (OverridePair pair : overrides) {
        const NameTable::Entry* entry = table.find(pair.To);
        if (entry != nullptr && entry->Counts[NameTable::OverrideFrom] > 0) {
            logLine("Fatal: Package '{}' is scheduled in 'to' section for installation and removal sections 'from'; "
                    "this may cause conflicts.\n",
                    pair.To);
            found = true;
        }
    }
    return found;
}

bool checkPackageConflicts(const Config& config, NameTable& table) {
    const auto& packages = config.RpmPackages;
    // Every check runs to its end, so that the user sees all conflicts at once.
    bool found = false;
    found |= logEqualPairs(packages.Install, table, NameTable::Uninstall, 1 << 0, [](std::string_view name) {
        logLine("Fatal: Package '{}' is scheduled in 'install' and 'uninstall'; this may cause conflicts.\n", name);
    });
    found |= logEqualPairs(packages.Install, table, NameTable::OverrideTo, 1 << 1, [](std::string_view name) {
        logLine("Fatal: Package '{}' is scheduled in 'install' and 'override: to' sections; this may cause "
                "conflicts.\n",
                name);
    });
    found |= logEqualPairs(packages.Install, table, NameTable::OverrideFrom, 1 << 2, [](std::string_view name) {
        logLine("Fatal: Package '{}' is scheduled in 'install' and 'override: from' sections; this may cause "
                "conflicts.\n",
                name);
    });
    found |= logEqualPairs(packages.Uninstall, table, NameTable::OverrideTo, 1 << 3, [](std::string_view name) {
        logLine("Fatal: Package '{}' is scheduled in 'uninstall' and 'override: to' sections; this may cause "
                "conflicts.\n",
                name);
    });
    found |= logEqualPairs(packages.Uninstall, table, NameTable::OverrideFrom, 1 << 4, [](std::string_view name) {
        logLine("Fatal: Package '{}' is scheduled in 'uninstall' and 'override: from' sections; this may cause "
                "conflicts.\n",
                name);
    });
    found |= logOverridesAgainstThemselves(packages.Override, table);
    return found;
}

bool checkUnitConflicts(const Config& config, NameTable& table) {
    return logEqualPairs(config.SystemdUnits.Enable, table, NameTable::Disable, 1 << 5, [](std::string_view name) {
        logLine("Fatal: Unit '{}' is scheduled in 'disabled' and 'enabled'; this may cause conflicts.\n", name);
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

bool logUnsafeEntries(const NameList& entries, std::string_view list) {
    bool found = false;
    for (std::string_view entry : entries) {
        found |= logUnsafeEntry(entry, list);
    }
    return found;
}

// The compared lists as bits of a mask, and for each list the lists it must not share a name with.
enum ComparedList : std::uint8_t { Install, Uninstall, OverrideTo, OverrideFrom, Enable, Disable };
constexpr std::uint8_t bitOf(ComparedList list) { return static_cast<std::uint8_t>(1U << list); }
constexpr std::array<std::uint8_t, 6> kRivals = {
    bitOf(Uninstall) | bitOf(OverrideTo) | bitOf(OverrideFrom),  // install
    bitOf(Install) | bitOf(OverrideTo) | bitOf(OverrideFrom),    // uninstall
    bitOf(Install) | bitOf(Uninstall) | bitOf(OverrideFrom),     // override: to
    bitOf(Install) | bitOf(Uninstall) | bitOf(OverrideTo),       // override: from
    bitOf(Disable),                                              // enable
    bitOf(Enable),                                               // disable
};

template <typename Visit>
void forEachComparedName(const Config& config, Visit visit) {
    const auto& packages = config.RpmPackages;
    for (std::string_view name : packages.Install) {
        visit(name, Install);
    }
    for (std::string_view name : packages.Uninstall) {
        visit(name, Uninstall);
    }
    for (OverridePair pair : packages.Override) {
        visit(pair.To, OverrideTo);
        visit(pair.From, OverrideFrom);
    }
    for (std::string_view name : config.SystemdUnits.Enable) {
        visit(name, Enable);
    }
    for (std::string_view name : config.SystemdUnits.Disable) {
        visit(name, Disable);
    }
}

// Whether two rival lists may share a name. Every name becomes a 64-bit hash tagged with its list
// (the low three bits), sorted by the hash's top bits into partitions of a few thousand, and each
// partition is gathered in a table that fits the cache: so the check of a configuration of a
// million names costs per name what one of a thousand does. Equal hashes of unequal names can
// only make it answer yes, and the exact check runs then.
class SharedNameFilter {
public:
    explicit SharedNameFilter(const Config& config) : config_(config) {
        forEachComparedName(config, [this](std::string_view, ComparedList) { ++names_; });
        while ((names_ >> partitionBits_) > kPartitionSize && partitionBits_ < 20) {
            ++partitionBits_;
        }
    }

    bool mayShareNames() {
        sortIntoPartitions();
        std::size_t capacity = 16;
        while (capacity < 2 * largestPartition()) {
            capacity *= 2;
        }
        hashes_.assign(capacity, 0);
        masks_.assign(capacity, 0);
        for (std::size_t p = 0; p + 1 < starts_.size(); ++p) {
            if (partitionHasRivals(starts_[p], starts_[p + 1])) {
                return true;
            }
        }
        return false;
    }

private:
    static constexpr std::size_t kPartitionSize = 2048;
    static constexpr std::uint64_t kListBits = 7;

    std::size_t partitionOf(std::uint64_t hash) const {
        return partitionBits_ == 0 ? 0 : static_cast<std::size_t>(hash >> (64 - partitionBits_));
    }

    // Hashes every name twice, which costs less than a second array of keys of every name would.
    void sortIntoPartitions() {
        starts_.assign((std::size_t{1} << partitionBits_) + 1, 0);
        forEachComparedName(config_, [this](std::string_view name, ComparedList) {
            ++starts_[partitionOf(hashName(name)) + 1];
        });
        for (std::size_t p = 1; p < starts_.size(); ++p) {
            starts_[p] += starts_[p - 1];
        }
        std::vector<std::size_t> next(starts_.begin(), starts_.end() - 1);
        keys_.resize(names_);
        forEachComparedName(config_, [&](std::string_view name, ComparedList list) {
            std::uint64_t hash = hashName(name);
            keys_[next[partitionOf(hash)]++] = (hash & ~kListBits) | list;
        });
    }

    std::size_t largestPartition() const {
        std::size_t largest = 0;
        for (std::size_t p = 0; p + 1 < starts_.size(); ++p) {
            largest = std::max(largest, starts_[p + 1] - starts_[p]);
        }
        return largest;
    }

    // Gathers the lists of each hash of keys_[begin, end); true as soon as one hash has two rivals.
    bool partitionHasRivals(std::size_t begin, std::size_t end) {
        std::size_t mask = hashes_.size() - 1;
        bool found = false;
        used_.clear();
        for (std::size_t k = begin; k < end && !found; ++k) {
            std::uint64_t hash = keys_[k] & ~kListBits;
            auto list = static_cast<ComparedList>(keys_[k] & kListBits);
            std::size_t slot = (hash >> 3) & mask;
            while (masks_[slot] != 0 && hashes_[slot] != hash) {
                slot = (slot + 1) & mask;
            }
            if (masks_[slot] == 0) {
                hashes_[slot] = hash;
                used_.push_back(slot);
            }
            masks_[slot] |= bitOf(list);
            found = (masks_[slot] & kRivals[list]) != 0;
        }
        for (std::size_t slot : used_) {
            masks_[slot] = 0;
        }
        return found;
    }

    const Config& config_;
    std::size_t names_ = 0;
    unsigned partitionBits_ = 0;
    std::vector<std::size_t> starts_;  // partition p holds keys_[starts_[p], starts_[p + 1])
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint64_t> hashes_;  // the table of one partition
    std::vector<std::uint8_t> masks_;    // its lists per hash; 0 for an empty slot
    std::vector<std::size_t> used_;
};

}  // namespace

bool checkConfigForConflicts(const Config& config) {
    // Nearly every configuration has no conflict: a quick pass says so, and only a configuration
    // that may have one pays for the check that logs each conflict in its order.
    if (!SharedNameFilter(config).mayShareNames()) {
        return false;
    }
    NameTable table = tableOfComparedNames(config);
    bool found = checkPackageConflicts(config, table);
    found |= checkUnitConflicts(config, table);
    return found;
}

bool checkConfigForUnsafeEntries(const Config& config) {
    bool found = false;
    found |= logUnsafeEntries(config.RpmRepositories.Add, "rpm_repositories: add");
    found |= logUnsafeEntries(config.RpmRepositories.Remove, "rpm_repositories: remove");
    found |= logUnsafeEntries(config.RpmPackages.Install, "rpm_packages: install");
    found |= logUnsafeEntries(config.RpmPackages.Uninstall, "rpm_packages: uninstall");
    for (OverridePair pair : config.RpmPackages.Override) {
        found |= logUnsafeEntry(pair.From, "rpm_packages: override: from");
        found |= logUnsafeEntry(pair.To, "rpm_packages: override: to");
    }
    found |= logUnsafeEntries(config.SystemdUnits.Enable, "systemd_units: enable");
    found |= logUnsafeEntries(config.SystemdUnits.Disable, "systemd_units: disable");
    found |= logUnsafeEntries(config.DockerImages.Pull, "docker_images: pull");
    return found;
}

}  // namespace hostprep::state
