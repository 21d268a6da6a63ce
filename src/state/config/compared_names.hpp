#pragma once

// The lists of a configuration whose names the conflict check compares, and the quick pass over them.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string_view>

#include "state/config/config.hpp"

namespace hostprep::state {

// The lists whose names are compared.
enum class ComparedList : std::uint8_t { Install, Uninstall, OverrideTo, OverrideFrom, Enable, Disable };
inline constexpr std::size_t kComparedListCount = 6;

constexpr std::size_t indexOf(ComparedList list) {
    return static_cast<std::size_t>(list);
}
constexpr std::uint8_t bitOf(ComparedList list) {
    return static_cast<std::uint8_t>(1U << indexOf(list));
}

// One compared list: how the checks' lines name it, and where a configuration keeps it.
struct ComparedListSpec {
    ComparedList List;
    std::string_view DisplayName;
    const NameList& (*Of)(const Config&);
};

// Every compared list, in the order of ComparedList.
inline constexpr ComparedListSpec kComparedLists[] = {
    {ComparedList::Install, "rpm_packages: install",
     [](const Config& c) -> const NameList& { return c.RpmPackages.Install; }},
    {ComparedList::Uninstall, "rpm_packages: uninstall",
     [](const Config& c) -> const NameList& { return c.RpmPackages.Uninstall; }},
    {ComparedList::OverrideTo, "rpm_packages: override: to",
     [](const Config& c) -> const NameList& { return c.RpmPackages.Override.to(); }},
    {ComparedList::OverrideFrom, "rpm_packages: override: from",
     [](const Config& c) -> const NameList& { return c.RpmPackages.Override.from(); }},
    {ComparedList::Enable, "systemd_units: enable",
     [](const Config& c) -> const NameList& { return c.SystemdUnits.Enable; }},
    {ComparedList::Disable, "systemd_units: disable",
     [](const Config& c) -> const NameList& { return c.SystemdUnits.Disable; }},
};
static_assert([] {
    std::size_t index = 0;
    for (const ComparedListSpec& spec : kComparedLists) {
        if (indexOf(spec.List) != index++) {
            return false;
        }
    }
    return index == kComparedListCount;
}());

// The entry of `list` in kComparedLists.
constexpr const ComparedListSpec& specOf(ComparedList list) {
    return kComparedLists[indexOf(list)];
}

// For each list, as bits, the lists it must not share a name with.
using RivalLists = std::array<std::uint8_t, kComparedListCount>;

// Calls `visit(name, list)` for every name of the compared lists, list by list.
template <typename Visit>
void forEachComparedName(const Config& config, Visit visit) {
    for (const ComparedListSpec& spec : kComparedLists) {
        for (std::string_view name : spec.Of(config)) {
            visit(name, spec.List);
        }
    }
}

// A quick 64-bit hash of a name: one multiply per eight bytes, as the compiler's own hash maps
// do, then splitmix64's finalizer once, so that the top bits and the low bits are both well mixed.
inline std::uint64_t hashName(std::string_view name) {
    constexpr std::uint64_t kMultiplier = 0x517CC1B727220A95U;
    std::uint64_t hash = name.size();
    std::size_t at = 0;
    for (; at + 8 <= name.size(); at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, name.data() + at, 8);
        hash = (std::rotl(hash, 5) ^ word) * kMultiplier;
    }
    if (at < name.size()) {  // an empty name may have no bytes at all
        std::uint64_t rest = 0;
        std::memcpy(&rest, name.data() + at, name.size() - at);
        hash = (std::rotl(hash, 5) ^ rest) * kMultiplier;
    }
    hash = (hash ^ (hash >> 30)) * 0xBF58476D1CE4E5B9U;
    hash = (hash ^ (hash >> 27)) * 0x94D049BB133111EBU;
    return hash ^ (hash >> 31);
}

// Whether two lists of `config` that `rivals` sets against each other may share a name. A quick
// pass that never misses one: it may say yes where they do not, never no where they do.
bool mayShareNames(const Config& config, const RivalLists& rivals);

}  // namespace hostprep::state
