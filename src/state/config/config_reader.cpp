// The configuration file, decoded by our YAML decoder from the table of its keys.
#include "state/config/config.hpp"

#include <string>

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
    {"add", SlotKind::TextList, Field::Add, 4, "rpm_repositories.add"},
    {"remove", SlotKind::TextList, Field::Remove, 5, "rpm_repositories.remove"},
};
constexpr Slot kPairSlots[] = {
    {"from", SlotKind::Text, Field::From, 9, "rpm_packages.override.from", 1},
    {"to", SlotKind::Text, Field::To, 9, "rpm_packages.override.to", 2},
};
constexpr Slot kPackageSlots[] = {
    {"install", SlotKind::TextList, Field::Install, 7, "rpm_packages.install"},
    {"uninstall", SlotKind::TextList, Field::Uninstall, 8, "rpm_packages.uninstall"},
    {"override", SlotKind::PairList, Field::Override, 9, "rpm_packages.override", 0, kPairSlots},
};
constexpr Slot kUnitSlots[] = {
    {"enable", SlotKind::TextList, Field::Enable, 11, "systemd_units.enable"},
    {"disable", SlotKind::TextList, Field::Disable, 12, "systemd_units.disable"},
};
constexpr Slot kImageSlots[] = {
    {"pull", SlotKind::TextList, Field::Pull, 14, "docker_images.pull"},
};
constexpr Slot kRootSlots[] = {
    {"variant", SlotKind::Text, Field::Variant, 1, "variant"},
    {"version", SlotKind::Number, Field::Version, 2, "version"},
    {"rpm_repositories", SlotKind::Group, -1, 3, "rpm_repositories", 0, kRepositorySlots},
    {"rpm_packages", SlotKind::Group, -1, 6, "rpm_packages", 0, kPackageSlots},
    {"systemd_units", SlotKind::Group, -1, 10, "systemd_units", 0, kUnitSlots},
    {"docker_images", SlotKind::Group, -1, 13, "docker_images", 0, kImageSlots},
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

}  // namespace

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
