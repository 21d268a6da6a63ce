// The configuration file, decoded by our YAML decoder from the table of its keys.
#include <array>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "state/config/config.hpp"
#include "state/yaml/decoder.hpp"

namespace hostprep::state {

namespace {

// The fields of Config, as the slots name them.
struct Field {
    enum : int { Variant, Version, Add, Remove, Install, Uninstall, Override, Enable, Disable, Pull, From, To };
};

using yaml::Slot;
using yaml::SlotKind;

// The keys of the configuration file: what each value must be, where it goes in Config, and in
// which order a reader that decodes field by field would meet its errors.
constexpr Slot kRepositorySlots[] = {
    {"add", SlotKind::TextList, Field::Add},
    {"remove", SlotKind::TextList, Field::Remove},
};
constexpr Slot kPairSlots[] = {
    {"from", SlotKind::Text, Field::From},
    {"to", SlotKind::Text, Field::To},
};
constexpr Slot kPackageSlots[] = {
    {"install", SlotKind::TextList, Field::Install},
    {"uninstall", SlotKind::TextList, Field::Uninstall},
    {"override", SlotKind::PairList, Field::Override, kPairSlots},
};
constexpr Slot kUnitSlots[] = {
    {"enable", SlotKind::TextList, Field::Enable},
    {"disable", SlotKind::TextList, Field::Disable},
};
constexpr Slot kImageSlots[] = {
    {"pull", SlotKind::TextList, Field::Pull},
};
constexpr Slot kRootSlots[] = {
    {"variant", SlotKind::Text, Field::Variant},
    {"version", SlotKind::Number, Field::Version},
    {"rpm_repositories", SlotKind::Group, -1, kRepositorySlots},
    {"rpm_packages", SlotKind::Group, -1, kPackageSlots},
    {"systemd_units", SlotKind::Group, -1, kUnitSlots},
    {"docker_images", SlotKind::Group, -1, kImageSlots},
};

// Config as the decoder fills it: the override pair being read waits here until it ends.
class ConfigRecord final : public yaml::Record {
public:
    explicit ConfigRecord(Config& config) : config_(config) {}

    void setText(int target, std::string_view text) override {
        if (target == Field::Variant) {
            config_.Variant.assign(text);
        } else {
            (target == Field::From ? pairFrom_ : pairTo_).assign(text);
        }
    }

    void setNumber(int /*target*/, double value) override { config_.Version = value; }

    void addItem(int target, std::string_view text) override { list(target).push_back(text); }

    void endPair(int /*target*/) override {
        config_.RpmPackages.Override.push_back({pairFrom_, pairTo_});
        pairFrom_.clear();
        pairTo_.clear();
    }

private:
    NameList& list(int target) {
        switch (target) {
        case Field::Add:
            return config_.RpmRepositories.Add;
        case Field::Remove:
            return config_.RpmRepositories.Remove;
        case Field::Install:
            return config_.RpmPackages.Install;
        case Field::Uninstall:
            return config_.RpmPackages.Uninstall;
        case Field::Enable:
            return config_.SystemdUnits.Enable;
        case Field::Disable:
            return config_.SystemdUnits.Disable;
        default:
            return config_.DockerImages.Pull;
        }
    }

    Config& config_;
    std::string pairFrom_;
    std::string pairTo_;
};

// The lists' names, as the checks name them, from the key tables: "rpm_packages: install",
// "rpm_packages: override: from".
std::array<std::string, Field::To + 1> listNames() {
    std::array<std::string, Field::To + 1> names;
    for (const Slot& group : kRootSlots) {
        for (const Slot& list : group.Inner) {
            std::string name = std::string(group.Key) + ": " + std::string(list.Key);
            for (const Slot& part : list.Inner) {
                names[static_cast<std::size_t>(part.Target)] = name + ": " + std::string(part.Key);
            }
            names[static_cast<std::size_t>(list.Target)] = std::move(name);
        }
    }
    return names;
}

// Hands the places that the decoder notes to a visitor. A pair's "from" and "to" stand where the
// pair begins until their values say otherwise, so that a missing one still has a place.
class PlacesRecord final : public yaml::Record {
public:
    explicit PlacesRecord(ConfigPlaceVisitor& visitor) : visitor_(visitor) {}

    void setText(int /*target*/, std::string_view /*text*/) override {}

    void notePlace(int target, int line, int column) override {
        if (target == Field::Variant) {
            visitor_.variant(line, column);
        } else if (target == Field::Override) {
            pairFrom_ = pairTo_ = {line, column};
        } else if (target == Field::From || target == Field::To) {
            (target == Field::From ? pairFrom_ : pairTo_) = {line, column};
        } else if (target != Field::Version) {
            visitor_.entry(names_[static_cast<std::size_t>(target)], line, column);
        }
    }

    void endPair(int /*target*/) override {
        visitor_.entry(names_[Field::From], pairFrom_.first, pairFrom_.second);
        visitor_.entry(names_[Field::To], pairTo_.first, pairTo_.second);
    }

    void noteUnknownKey(std::string_view key, int line, int column, std::span<const Slot> known) override {
        std::vector<std::string_view> keys;
        for (const Slot& slot : known) {
            keys.push_back(slot.Key);
        }
        visitor_.unknownKey(key, line, column, keys);
    }

private:
    ConfigPlaceVisitor& visitor_;
    std::array<std::string, Field::To + 1> names_ = listNames();
    std::pair<int, int> pairFrom_{1, 1};
    std::pair<int, int> pairTo_{1, 1};
};

}  // namespace

Result<void> visitConfigPlaces(std::string_view text, ConfigPlaceVisitor& visitor) {
    PlacesRecord record(visitor);
    return yaml::decodeText(text, kRootSlots, record);
}

Result<Config> parseConfig(std::string_view text) {
    Config config;
    ConfigRecord record(config);
    if (auto decoded = yaml::decodeText(text, kRootSlots, record); !decoded) {
        return decoded.error();
    }
    return config;
}

Result<Config> readConfig(const std::string& path) {
    Config config;
    ConfigRecord record(config);
    if (auto decoded = yaml::decodeFile(path, kRootSlots, record); !decoded) {
        return decoded.error();
    }
    return config;
}

}  // namespace hostprep::state
