#pragma once

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"

namespace hostprep::state {

// What has been done on this host, as recorded in the status file.
struct ConfigInit {
    struct {
        std::string DeployedAt;
        bool Rebooted = false;
    } System;
    struct {
        bool Add = false;
        bool Remove = false;
    } RpmRepositories;
    struct {
        bool Update = false;
        bool Override = false;
        bool Install = false;
        bool Uninstall = false;
    } RpmPackages;
    struct {
        bool Enable = false;
        bool Disable = false;
    } SystemdUnits;
    struct {
        bool Pull = false;
    } DockerImages;
};

// The flag of `init` that the status key `key` (such as "RpmPackagesInstall") names, or nullptr
// when no flag has that key.
bool* statusFlag(ConfigInit& init, std::string_view key);

// The names of one flag: its group and key in the file, and its status key.
struct StatusFlagName {
    std::string_view Group;      // "rpm_packages"
    std::string_view Key;        // "install"
    std::string_view StatusKey;  // "RpmPackagesInstall"
};

// The names of every flag, in the order of the file.
std::vector<StatusFlagName> statusFlagNames();

// Decodes `text`, one YAML document, into a ConfigInit. Returns the YAML reader's error.
Result<ConfigInit> parseConfigInit(std::string_view text);

// Encodes `init` in the status file's layout.
Result<std::string> encodeConfigInit(const ConfigInit& init);

// `when` as local time in RFC 3339 form with whole seconds and the numeric offset, "Z" for offset
// zero: 2024-05-01T10:00:00+02:00. The form of `deployed_at` in a new status file.
std::string formatTimeStamp(std::time_t when);

}  // namespace hostprep::state
