#include "ctl/config_places.hpp"

#include <algorithm>
#include <span>

#include "state/config/config.hpp"

namespace hostprep::ctl {

namespace {

// Edits that turn `a` into `b`: inserting, deleting or changing a character, or swapping two
// neighbours ("form" for "from" is one slip).
std::size_t editDistance(std::string_view a, std::string_view b) {
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

// Collects what the reader's walk notes.
class PlaceCollector final : public state::ConfigPlaceVisitor {
public:
    explicit PlaceCollector(ConfigPlaces& places) : places_(places) {}

    void unknownKey(std::string_view key, int line, int column, const std::vector<std::string_view>& known) override {
        places_.UnknownKeys.push_back({{line, column}, std::string(key), nearestKey(key, known)});
    }

    void entry(std::string_view list, int line, int column) override {
        auto found = places_.Entries.find(list);
        if (found == places_.Entries.end()) {
            found = places_.Entries.emplace(std::string(list), std::vector<Place>{}).first;
        }
        found->second.push_back({line, column});
    }

    void variant(int line, int column) override { places_.Variant = {line, column}; }

private:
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

Result<ConfigPlaces> findConfigPlaces(std::string_view text) {
    ConfigPlaces places;
    PlaceCollector collector(places);
    if (auto walked = state::visitConfigPlaces(text, collector); !walked) {
        return walked.error();
    }
    return places;
}

std::string nearestKey(std::string_view word, const std::vector<std::string_view>& known) {
    // A third of the word's length, at least one and at most three edits: "rpm_package" finds
    // "rpm_packages", "abc" finds nothing.
    std::size_t allowed = std::clamp<std::size_t>(word.size() / 3, 1, 3);
    std::string_view best;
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
