#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "state/config/name_list.hpp"

namespace hostprep::state {

// The desired state, as read from the configuration file. Lists keep the file's order, which is
// the order in which the actions work through them.
struct Config {
    std::string Variant;
    double Version = 0;
    struct {
        NameList Add;
        NameList Remove;
    } RpmRepositories;
    struct {
        NameList Install;
        NameList Uninstall;
        OverrideList Override;
    } RpmPackages;
    struct {
        NameList Enable;
        NameList Disable;
    } SystemdUnits;
    struct {
        NameList Pull;
    } DockerImages;
};

// Decodes `text`, one YAML document, into a Config. Returns the YAML reader's error, naming the
// line where there is one, when the text does not decode.
Result<Config> parseConfig(std::string_view text);

// Reads the configuration file at `path`. Returns the system's error ("open PATH: reason") when
// the file cannot be read, or parseConfig's error.
Result<Config> readConfig(const std::string& path);

}  // namespace hostprep::state
