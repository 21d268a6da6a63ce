/*
 * Turns a ConfigInit into YAML text and back, driven by two linked tables. The slot tables give
 * the groups and keys in file order, and a flag slot's number is an index into kFlags, whose
 * accessor reaches the field. Decoding hands the slots to the YAML reader with a StatusRecord to
 * fill, while encoding and name listing walk the same slots, so a layout change reaches all three.
 * The numbers and the order of kFlags must change together.
 */
#include "state/status/status_file.hpp"

#include <cstdlib>

#include <fmt/format.h>

#include "state/yaml/decoder.hpp"
#include "state/yaml/writer.hpp"

namespace hostprep::state {

namespace {

using yaml::Slot;
using yaml::SlotKind;

// One flag of the status file: its status key and its field. The slots below name a flag by its
// place here.
struct FlagField {
    std::string_view StatusKey;
    // Returns a reference, so that one accessor serves both reading and setting the flag.
    bool& (*Field)(ConfigInit&);
};

// A flag's position is its slot number: index 5 is RpmPackagesInstall, which the "install" slot
// names. An entry put in the middle shifts the later ones, and their slots would then reach the
// wrong fields.
constexpr FlagField kFlags[] = {
    {"SystemRebooted", [](ConfigInit& i) -> bool& { return i.System.Rebooted; }},
    {"RpmRepositoriesAdd", [](ConfigInit& i) -> bool& { return i.RpmRepositories.Add; }},
    {"RpmRepositoriesRemove", [](ConfigInit& i) -> bool& { return i.RpmRepositories.Remove; }},
    {"RpmPackagesUpdate", [](ConfigInit& i) -> bool& { return i.RpmPackages.Update; }},
    {"RpmPackagesOverride", [](ConfigInit& i) -> bool& { return i.RpmPackages.Override; }},
    {"RpmPackagesInstall", [](ConfigInit& i) -> bool& { return i.RpmPackages.Install; }},
    {"RpmPackagesUninstall", [](ConfigInit& i) -> bool& { return i.RpmPackages.Uninstall; }},
    {"SystemdUnitsEnable", [](ConfigInit& i) -> bool& { return i.SystemdUnits.Enable; }},
    {"SystemdUnitsDisable", [](ConfigInit& i) -> bool& { return i.SystemdUnits.Disable; }},
    {"DockerImagesPull", [](ConfigInit& i) -> bool& { return i.DockerImages.Pull; }},
};

// The one text of the file.
constexpr int kDeployedAt = -1;

// The layout of the file, in its order, which is also the order in which decode errors count.
constexpr Slot kSystemSlots[] = {
    {"deployed_at", SlotKind::Text, kDeployedAt},
    {"rebooted", SlotKind::Flag, 0},
};
constexpr Slot kRepositorySlots[] = {
    {"add", SlotKind::Flag, 1},
    {"remove", SlotKind::Flag, 2},
};
constexpr Slot kPackageSlots[] = {
    {"update", SlotKind::Flag, 3},
    {"override", SlotKind::Flag, 4},
    {"install", SlotKind::Flag, 5},
    {"uninstall", SlotKind::Flag, 6},
};
constexpr Slot kUnitSlots[] = {
    {"enable", SlotKind::Flag, 7},
    {"disable", SlotKind::Flag, 8},
};
constexpr Slot kImageSlots[] = {
    {"pull", SlotKind::Flag, 9},
};
// Groups carry -1 because they have no field. Encoding takes an inner slot that is not Text for a
// flag, so a group nested inside a group would index kFlags with -1.
constexpr Slot kRootSlots[] = {
    {"system", SlotKind::Group, -1, kSystemSlots},        {"rpm_repositories", SlotKind::Group, -1, kRepositorySlots},
    {"rpm_packages", SlotKind::Group, -1, kPackageSlots}, {"systemd_units", SlotKind::Group, -1, kUnitSlots},
    {"docker_images", SlotKind::Group, -1, kImageSlots},
};

// ConfigInit as the decoder fills it.
class StatusRecord final : public yaml::Record {
public:
    explicit StatusRecord(ConfigInit& init) : init_(init) {}
    // The target can be ignored while deployed_at is the one Text slot; a second one would need a
    // choice by target here.
    void setText(int /*target*/, std::string_view text) override { init_.System.DeployedAt.assign(text); }
    // The index is not checked: it relies on flag slots holding 0 to 9, the positions in kFlags.
    void setFlag(int target, bool value) override { kFlags[target].Field(init_) = value; }

private:
    // Not owned: the ConfigInit must outlive this record.
    ConfigInit& init_;
};

}  // namespace

// Compares keys exactly, case included. The pointer leads into `init` itself, so it can be used to
// set the flag and is valid no longer than `init`.
bool* statusFlag(ConfigInit& init, std::string_view key) {
    for (const FlagField& flag : kFlags) {
        if (flag.StatusKey == key) {
            return &flag.Field(init);
        }
    }
    return nullptr;
}

std::vector<StatusFlagName> statusFlagNames() {
    std::vector<StatusFlagName> names;
    for (const Slot& group : kRootSlots) {
        for (const Slot& flag : group.Inner) {
            // Leaves out deployed_at, whose target of -1 is no index into kFlags.
            if (flag.Kind == SlotKind::Flag) {
                names.push_back({group.Key, flag.Key, kFlags[flag.Target].StatusKey});
            }
        }
    }
    return names;
}

Result<ConfigInit> parseConfigInit(std::string_view text) {
    // Starts with all flags false and the text empty, which is what keys absent from the document
    // keep.
    ConfigInit init;
    StatusRecord record(init);
    if (auto decoded = yaml::decodeText(text, kRootSlots, record); !decoded) {
        // A record filled in part before the error is dropped with this return.
        return decoded.error();
    }
    return init;
}

Result<std::string> encodeConfigInit(const ConfigInit& init) {
    ConfigInit record = init;  // the field accessors of kFlags take a record they may change
    yaml::Writer writer;
    writer.startMapping();
    for (const Slot& group : kRootSlots) {
        writer.writePlain(group.Key);
        writer.startMapping();
        for (const Slot& key : group.Inner) {
            writer.writePlain(key.Key);
            if (key.Kind == SlotKind::Text) {
                // Free text goes through writeText, which picks the quoting it needs; keys and the
                // words true and false can stand plain.
                writer.writeText(record.System.DeployedAt);
            } else {
                writer.writePlain(kFlags[key.Target].Field(record) ? "true" : "false");
            }
        }
        writer.endMapping();
    }
    writer.endMapping();
    return writer.finish();
}

std::string formatTimeStamp(std::time_t when) {
    std::tm local{};
    localtime_r(&when, &local);
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 4 give 2024-05.
    std::string stamp = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // tm_gmtoff is in seconds east of UTC: 7200 becomes 120 minutes.
    long offsetMinutes = local.tm_gmtoff / 60;
    if (offsetMinutes == 0) {
        return stamp + "Z";
    }
    char sign = offsetMinutes < 0 ? '-' : '+';
    // The sign is taken first, since division and remainder of a negative number would both be
    // negative. An offset of -12600 seconds is -210 minutes, giving '-', then 210 / 60 = 3 and 210
    // % 60 = 30: "-03:30".
    offsetMinutes = std::labs(offsetMinutes);
    return fmt::format("{}{}{:02}:{:02}", stamp, sign, offsetMinutes / 60, offsetMinutes % 60);
}

}  // namespace hostprep::state
