#include "state/status/status_file.hpp"

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "state/files/whole_file.hpp"
#include "state/yaml/yaml.hpp"

namespace hostprep::state {

namespace {

using yaml::Node;
using yaml::NodeKind;

// One flag of the status file: its group and key in the file, its status key, and its field.
struct FlagField {
    std::string_view Group;
    std::string_view Key;
    std::string_view StatusKey;
    bool& (*Field)(ConfigInit&);
};

// In the order of the file.
constexpr std::string_view kGroups[] = {"system", "rpm_repositories", "rpm_packages", "systemd_units",
                                        "docker_images"};

constexpr FlagField kFlags[] = {
    {"system", "rebooted", "SystemRebooted", [](ConfigInit& i) -> bool& { return i.System.Rebooted; }},
    {"rpm_repositories", "add", "RpmRepositoriesAdd", [](ConfigInit& i) -> bool& { return i.RpmRepositories.Add; }},
    {"rpm_repositories", "remove", "RpmRepositoriesRemove",
     [](ConfigInit& i) -> bool& { return i.RpmRepositories.Remove; }},
    {"rpm_packages", "update", "RpmPackagesUpdate", [](ConfigInit& i) -> bool& { return i.RpmPackages.Update; }},
    {"rpm_packages", "override", "RpmPackagesOverride", [](ConfigInit& i) -> bool& { return i.RpmPackages.Override; }},
    {"rpm_packages", "install", "RpmPackagesInstall", [](ConfigInit& i) -> bool& { return i.RpmPackages.Install; }},
    {"rpm_packages", "uninstall", "RpmPackagesUninstall",
     [](ConfigInit& i) -> bool& { return i.RpmPackages.Uninstall; }},
    {"systemd_units", "enable", "SystemdUnitsEnable", [](ConfigInit& i) -> bool& { return i.SystemdUnits.Enable; }},
    {"systemd_units", "disable", "SystemdUnitsDisable", [](ConfigInit& i) -> bool& { return i.SystemdUnits.Disable; }},
    {"docker_images", "pull", "DockerImagesPull", [](ConfigInit& i) -> bool& { return i.DockerImages.Pull; }},
};

bool isOneOf(std::string_view text, std::initializer_list<std::string_view> words) {
    for (std::string_view word : words) {
        if (text == word) {
            return true;
        }
    }
    return false;
}

// A flag: true and false words only bare, the yes/no and on/off words bare or quoted.
Result<void> readFlag(const Node* value, std::string_view path, bool& out) {
    if (value == nullptr || value->Kind == NodeKind::Null) {
        return {};
    }
    if (value->Kind == NodeKind::Scalar) {
        const std::string& word = value->Text;
        bool bare = value->Style == yaml::ScalarStyle::Plain;
        if ((bare && isOneOf(word, {"true", "True", "TRUE"})) || isOneOf(word, {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"})) {
            out = true;
            return {};
        }
        if ((bare && isOneOf(word, {"false", "False", "FALSE"})) || isOneOf(word, {"n", "N", "no", "No", "NO", "off", "Off", "OFF"})) {
            out = false;
            return {};
        }
    }
    return yaml::cannotRead(*value, "as a boolean", yaml::forKey(path));
}

Result<void> readGroup(const Node& root, std::string_view group, ConfigInit& init) {
    auto mapping = yaml::readMapping(yaml::findValue(root, group), yaml::forKey(group));
    if (!mapping) {
        return mapping.error();
    }
    if (*mapping == nullptr) {
        return {};
    }
    std::string prefix = std::string(group) + ".";
    if (group == "system") {
        auto deployedAt = yaml::readText(yaml::findValue(**mapping, "deployed_at"), yaml::forKey(prefix + "deployed_at"),
                                         init.System.DeployedAt);
        if (!deployedAt) {
            return deployedAt;
        }
    }
    for (const FlagField& flag : kFlags) {
        if (flag.Group != group) {
            continue;
        }
        auto read = readFlag(yaml::findValue(**mapping, flag.Key), prefix + std::string(flag.Key), flag.Field(init));
        if (!read) {
            return read;
        }
    }
    return {};
}

// Encodes `init` and replaces the status file with it, with the three error texts of a status write.
Result<void> writeStatusFile(const std::string& path, const ConfigInit& init) {
    auto text = encodeConfigInit(init);
    if (!text) {
        return Error{"error marshalling YAML: " + text.error().Message};
    }
    if (auto failure = replaceWholeFile(path, *text)) {
        bool creating = failure->FailedStep == ReplaceFailure::Step::Create;
        return Error{(creating ? "error creating YAML file: " : "error writing YAML file: ") + failure->Cause.Message};
    }
    return {};
}

}  // namespace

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
    for (const FlagField& flag : kFlags) {
        names.push_back({flag.Group, flag.Key, flag.StatusKey});
    }
    return names;
}

Result<ConfigInit> parseConfigInit(std::string_view text) {
    auto document = yaml::parseDocument(text);
    if (!document) {
        return document.error();
    }
    ConfigInit init;
    auto root = yaml::readMapping(&*document, "for the document");
    if (!root) {
        return root.error();
    }
    if (*root == nullptr) {
        return init;
    }
    for (std::string_view group : kGroups) {
        if (auto read = readGroup(**root, group, init); !read) {
            return read.error();
        }
    }
    return init;
}

Result<std::string> encodeConfigInit(const ConfigInit& init) {
    ConfigInit record = init;  // the field accessors of kFlags take a record they may change
    yaml::Writer writer;
    writer.startMapping();
    for (std::string_view group : kGroups) {
        writer.writePlain(group);
        writer.startMapping();
        if (group == "system") {
            writer.writePlain("deployed_at");
            writer.writeText(record.System.DeployedAt);
        }
        for (const FlagField& flag : kFlags) {
            if (flag.Group == group) {
                writer.writePlain(flag.Key);
                writer.writePlain(flag.Field(record) ? "true" : "false");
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
    std::string stamp = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                                    local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    long offsetMinutes = local.tm_gmtoff / 60;
    if (offsetMinutes == 0) {
        return stamp + "Z";
    }
    char sign = offsetMinutes < 0 ? '-' : '+';
    offsetMinutes = std::labs(offsetMinutes);
    return fmt::format("{}{}{:02}:{:02}", stamp, sign, offsetMinutes / 60, offsetMinutes % 60);
}

Result<ConfigInit> readConfigInit(const std::string& path) {
    int errnum = 0;
    auto text = readWholeFile(path, &errnum);
    if (text) {
        return parseConfigInit(*text);
    }
    if (errnum != ENOENT) {
        return text.error();
    }
    ConfigInit init;
    init.System.DeployedAt = formatTimeStamp(std::time(nullptr));
    if (auto written = writeStatusFile(path, init); !written) {
        return written.error();
    }
    return init;
}

Result<void> updateYAMLValue(const std::string& path, std::string_view key, bool value, ConfigInit& init) {
    bool* flag = statusFlag(init, key);
    if (flag == nullptr) {
        return Error{"key not found in YAML file: " + std::string(key)};
    }
    *flag = value;
    return writeStatusFile(path, init);
}

}  // namespace hostprep::state
