#pragma once

// The keys of the configuration file: what each value must be, where it goes in Config, and in
// which order a reader that decodes field by field would meet its errors.

#include "state/yaml/decoder.hpp"

namespace hostprep::state {

// The fields of Config, as the slots name them.
struct Field {
    enum : int { Variant, Version, Add, Remove, Install, Uninstall, Override, Enable, Disable, Pull, From, To };
};

namespace config_keys {

using yaml::Slot;
using yaml::SlotKind;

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

}  // namespace config_keys

}  // namespace hostprep::state
