#pragma once

// The lists of a configuration that must not share a name, and what the checks of them share.

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "state/config/config.hpp"

namespace hostprep::state {

// The lists that are compared, and the rules of which must not share a name with which.
enum class ComparedList : std::uint8_t { Install, Uninstall, OverrideTo, OverrideFrom, Enable, Disable };
inline constexpr std::size_t kComparedListCount = 6;

constexpr std::size_t indexOf(ComparedList list) {
    return static_cast<std::size_t>(list);
}
constexpr std::uint8_t bitOf(ComparedList list) {
    return static_cast<std::uint8_t>(1U << indexOf(list));
}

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
inline constexpr Rule kRules[] = {
    {ComparedList::Install, ComparedList::Uninstall, "Package", "'install' and 'uninstall'"},
    {ComparedList::Install, ComparedList::OverrideTo, "Package", "'install' and 'override: to' sections"},
    {ComparedList::Install, ComparedList::OverrideFrom, "Package", "'install' and 'override: from' sections"},
    {ComparedList::Uninstall, ComparedList::OverrideTo, "Package", "'uninstall' and 'override: to' sections"},
    {ComparedList::Uninstall, ComparedList::OverrideFrom, "Package", "'uninstall' and 'override: from' sections"},
    {ComparedList::OverrideTo, ComparedList::OverrideFrom, "Package",
     "'to' section for installation and removal sections 'from'", true},
    {ComparedList::Enable, ComparedList::Disable, "Unit", "'disabled' and 'enabled'"},
};

// For each list, the lists it must not share a name with, as bits: the rules read both ways.
inline constexpr std::array<std::uint8_t, kComparedListCount> kRivals = [] {
    std::array<std::uint8_t, kComparedListCount> rivals{};
    for (const Rule& rule : kRules) {
        rivals[indexOf(rule.Outer)] |= bitOf(rule.Rival);
        rivals[indexOf(rule.Rival)] |= bitOf(rule.Outer);
    }
    return rivals;
}();

// The lists that some rule compares against, as bits.
inline constexpr std::uint8_t kRivalLists = [] {
    std::uint8_t lists = 0;
    for (const Rule& rule : kRules) {
        lists |= bitOf(rule.Rival);
    }
    return lists;
}();

// Calls `visit(name, list)` for every name of the compared lists, list by list.
template <typename Visit>
void forEachComparedName(const Config& config, Visit visit) {
    using enum ComparedList;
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

// Whether two rival lists of `config` may share a name. A quick pass that never misses one: it
// may say yes where they do not, never no where they do.
bool mayShareNames(const Config& config);

}  // namespace hostprep::state
