/*
 * Records the line and column of configuration entries and collects keys that the reader's slot
 * tables do not hold. Walk descends from the root mapping to the groups, then to their lists,
 * writing into one ConfigPlaces as it goes. Lists are stored under the names the configuration
 * checks use, with null items skipped, so a list name and index from a finding lead to a place.
 * Unknown keys are compared with their permitted siblings by edit distance to suggest a spelling.
 */
#include "ctl/config_places.hpp"

#include <algorithm>
#include <span>

#include "state/config/config_keys.hpp"

namespace hostprep::ctl {

namespace {

using state::Slot;
using state::SlotKind;
using state::yaml::Node;
using state::yaml::NodeKind;

// Any group without a case of its own gets the image slots, so a new group needs a case here or
// its keys are judged against the wrong table.
std::span<const Slot> groupSlots(state::Field group) {
    switch (group) {
    case state::Field::Repositories:
        return state::kRepositorySlots;
    case state::Field::Packages:
        return state::kPackageSlots;
    case state::Field::Units:
        return state::kUnitSlots;
    default:
        return state::kImageSlots;
    }
}

// Edits that turn `a` into `b`: inserting, deleting or changing a character, or swapping two
// neighbours ("form" for "from" is one slip).
std::size_t editDistance(std::string_view a, std::string_view b) {
    // d[i][j] is the number of edits between the first i characters of `a` and the first j of `b`.
    // The extra row and column stand for the empty prefix, from which a prefix of length n costs n
    // edits.
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // The three choices are to delete from `a`, to insert from `b`, or to keep or change
            // the last character, which is free when both are equal.
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            // The last two characters are swapped. For "form" and "from" at i = j = 3 this takes
            // d[1][1] + 1 = 1, where two changes would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

Place placeOf(const Node& node) { return {node.Line, node.Column}; }

class Walk {
public:
    explicit Walk(ConfigPlaces& places) : places_(places) {}

    void root(const Node& document) {
        if (document.Kind != NodeKind::Mapping) {
            return;
        }
        for (const auto& [key, value] : document.Entries) {
            const Slot* slot = known(*key, state::kRootSlots);
            // What stands below an unknown key is not walked, so one misspelt group gives one
            // finding and not one for each key in it.
            if (slot == nullptr) {
                continue;
            }
            // A null `variant` leaves the default place, the start of the file.
            if (slot->Target == state::Field::Variant && value->Kind != NodeKind::Null) {
                places_.Variant = placeOf(*value);
            }
            if (slot->Kind == SlotKind::Group && value->Kind == NodeKind::Mapping) {
                group(*value, *slot);
            }
        }
    }

private:
    // The slot that `key` names among `slots`; an unknown key is noted and gives nullptr.
    const Slot* known(const Node& key, std::span<const Slot> slots) {
        if (key.Kind == NodeKind::Scalar) {
            for (const Slot& slot : slots) {
                if (slot.Key == key.Text) {
                    return &slot;
                }
            }
        }
        // Reached when no slot matches, and also for a key that is not a scalar. Suggestions come
        // only from the slots allowed in this mapping.
        std::vector<std::string_view> names;
        for (const Slot& slot : slots) {
            names.push_back(slot.Key);
        }
        places_.UnknownKeys.push_back({placeOf(key), key.Text, nearestKey(key.Text, names)});
        return nullptr;
    }

    void group(const Node& mapping, const Slot& under) {
        for (const auto& [key, value] : mapping.Entries) {
            const Slot* slot = known(*key, groupSlots(under.Target));
            if (slot == nullptr || value->Kind != NodeKind::Sequence) {
                continue;
            }
            // This must match the checks' spelling exactly, for example "rpm_packages: install";
            // with another spelling entry() finds no list and its findings land at 1:1.
            std::string list = std::string(under.Key) + ": " + std::string(slot->Key);
            if (slot->Kind == SlotKind::OverrideList) {
                overrides(*value, list);
            } else {
                entries(*value, list);
            }
        }
    }

    void entries(const Node& sequence, const std::string& list) {
        std::vector<Place>& places = places_.Entries[list];
        for (const auto& item : sequence.Items) {
            // Counting a null would shift every later index: in `[~, a, -b]` the entry `-b` has
            // index 1, not 2.
            if (item->Kind != NodeKind::Null) {
                places.push_back(placeOf(*item));
            }
        }
    }

    void overrides(const Node& sequence, const std::string& list) {
        std::vector<Place>& from = places_.Entries[list + ": from"];
        // Adding this second list leaves the reference `from` valid, because std::map does not
        // move its elements on insertion.
        std::vector<Place>& to = places_.Entries[list + ": to"];
        for (const auto& item : sequence.Items) {
            if (item->Kind == NodeKind::Null) {
                continue;
            }
            // A missing "from" or "to" is an empty name: the pair itself is its place.
            Place fromPlace = placeOf(*item);
            Place toPlace = placeOf(*item);
            for (const auto& [key, value] : item->Entries) {
                const Slot* slot = known(*key, state::kPairSlots);
                if (slot != nullptr) {
                    (slot->Target == state::Field::From ? fromPlace : toPlace) = placeOf(*value);
                }
            }
            // Both lists grow by one for each pair, even when a key is absent, so index n means
            // the same pair in either. For `{from: a}` the place in "to" is that of the pair.
            from.push_back(fromPlace);
            to.push_back(toPlace);
        }
    }

    ConfigPlaces& places_;
};

}  // namespace

Place ConfigPlaces::entry(std::string_view list, std::size_t index) const {
    auto found = Entries.find(list);
    if (found == Entries.end() || index >= found->second.size()) {
        return {};
    }
    return found->second[index];
}

ConfigPlaces findConfigPlaces(const Node& document) {
    ConfigPlaces places;
    Walk(places).root(document);
    return places;
}

std::string nearestKey(std::string_view word, const std::vector<std::string_view>& known) {
    // A third of the word's length, at least one and at most three edits: "rpm_package" finds
    // "rpm_packages", "abc" finds nothing.
    std::size_t allowed = std::clamp<std::size_t>(word.size() / 3, 1, 3);
    std::string_view best;
    // Starting one above the limit means only a distance within it can win. "packages" allows 8 /
    // 3 = 2 edits, but "rpm_packages" is 4 away, so the result is empty. On a tie the earlier
    // candidate stays.
    std::size_t bestDistance = allowed + 1;
    for (std::string_view candidate : known) {
        std::size_t distance = editDistance(word, candidate);
        if (distance < bestDistance) {
            best = candidate;
            bestDistance = distance;
        }
    }
    return std::string(best);
}

}  // namespace hostprep::ctl
