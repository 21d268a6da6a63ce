#pragma once

// The keys of the configuration file: what each value must be, where it goes in Config, and in
// which order a reader that decodes field by field would meet its errors.

#include <cstdint>
#include <string_view>

namespace hostprep::state {

enum class SlotKind : std::uint8_t { Text, Number, Group, TextList, OverrideList };
enum class Field : std::uint8_t {
    Variant, Version, Repositories, Packages, Units, Images,
    Add, Remove, Install, Uninstall, Override, Enable, Disable, Pull, From, To,
};

// A key of the configuration: what its value must be, where it goes, and when its errors come in
// the order of the fields.
struct Slot {
    std::string_view Key;
    SlotKind Kind;
    Field Target;
    int Rank;
    std::string_view Path;  // as decode errors name it
    int SubRank = 0;
};

constexpr Slot kRootSlots[] = {
    {"variant", SlotKind::Text, Field::Variant, 1, "variant"},
    {"version", SlotKind::Number, Field::Version, 2, "version"},
    {"rpm_repositories", SlotKind::Group, Field::Repositories, 3, "rpm_repositories"},
    {"rpm_packages", SlotKind::Group, Field::Packages, 6, "rpm_packages"},
    {"systemd_units", SlotKind::Group, Field::Units, 10, "systemd_units"},
    {"docker_images", SlotKind::Group, Field::Images, 13, "docker_images"},
};
constexpr Slot kRepositorySlots[] = {
    {"add", SlotKind::TextList, Field::Add, 4, "rpm_repositories.add"},
    {"remove", SlotKind::TextList, Field::Remove, 5, "rpm_repositories.remove"},
};
constexpr Slot kPackageSlots[] = {
    {"install", SlotKind::TextList, Field::Install, 7, "rpm_packages.install"},
    {"uninstall", SlotKind::TextList, Field::Uninstall, 8, "rpm_packages.uninstall"},
    {"override", SlotKind::OverrideList, Field::Override, 9, "rpm_packages.override"},
};
constexpr Slot kUnitSlots[] = {
    {"enable", SlotKind::TextList, Field::Enable, 11, "systemd_units.enable"},
    {"disable", SlotKind::TextList, Field::Disable, 12, "systemd_units.disable"},
};
constexpr Slot kImageSlots[] = {
    {"pull", SlotKind::TextList, Field::Pull, 14, "docker_images.pull"},
};
constexpr Slot kPairSlots[] = {
    {"from", SlotKind::Text, Field::From, 9, "rpm_packages.override.from", 1},
    {"to", SlotKind::Text, Field::To, 9, "rpm_packages.override.to", 2},
};

}  // namespace hostprep::state
