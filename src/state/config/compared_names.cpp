#include "state/config/compared_names.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace hostprep::state {

namespace {

// Whether two rival lists may share a name. Every name becomes a 64-bit hash tagged with its list
// (the low three bits), sorted by the hash's top bits into partitions of a few thousand, and each
// partition is gathered in a table that fits the cache: so the check of a configuration of a
// million names costs per name what one of a thousand does. Equal hashes of unequal names can
// only make it answer yes, and the exact check runs then.
class SharedNameFilter {
public:
    SharedNameFilter(const Config& config, const RivalLists& rivals) : config_(config), rivals_(rivals) {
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
        forEachComparedName(
            config_, [this](std::string_view name, ComparedList) { ++starts_[partitionOf(hashName(name)) + 1]; });
        for (std::size_t p = 1; p < starts_.size(); ++p) {
            starts_[p] += starts_[p - 1];
        }
        std::vector<std::size_t> next(starts_.begin(), starts_.end() - 1);
        keys_.resize(names_);
        forEachComparedName(config_, [&](std::string_view name, ComparedList list) {
            std::uint64_t hash = hashName(name);
            keys_[next[partitionOf(hash)]++] = (hash & ~kListBits) | indexOf(list);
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
            found = (masks_[slot] & rivals_[indexOf(list)]) != 0;
        }
        for (std::size_t slot : used_) {
            masks_[slot] = 0;
        }
        return found;
    }

    const Config& config_;
    const RivalLists& rivals_;
    std::size_t names_ = 0;
    unsigned partitionBits_ = 0;
    std::vector<std::size_t> starts_;  // partition p holds keys_[starts_[p], starts_[p + 1])
    std::vector<std::uint64_t> keys_;
    std::vector<std::uint64_t> hashes_;  // the table of one partition
    std::vector<std::uint8_t> masks_;    // its lists per hash; 0 for an empty slot
    std::vector<std::size_t> used_;
};

}  // namespace

bool mayShareNames(const Config& config, const RivalLists& rivals) {
    return SharedNameFilter(config, rivals).mayShareNames();
}

}  // namespace hostprep::state
