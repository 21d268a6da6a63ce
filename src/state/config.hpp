#pragma once

#include <string>
#include <vector>

#include "common/result.hpp"

namespace hostprep::state {

// One package swap: take `From` away and put `To` in its place.
struct OverridePair {
    std::string From;
    std::string To;
};

// The desired state, as read from the configuration file. Lists keep the file's order, which is
// the order in which the actions work through them.
struct Config {
    std::string Variant;
    double Version = 0;
    struct {
        std::vector<std::string> Add;
        std::vector<std::string> Remove;
    } RpmRepositories;
    struct {
        std::vector<std::string> Install;
        std::vector<std::string> Uninstall;
        std::vector<OverridePair> Override;
    } RpmPackages;
    struct {
        std::vector<std::string> Enable;
        std::vector<std::string> Disable;
    } SystemdUnits;
    struct {
        std::vector<std::string> Pull;
    } DockerImages;
};

// Decodes `text`, one YAML document, into a Config. Returns the YAML reader's error, naming the
// line where there is one, when the text does not decode.
Result<Config> parseConfig(std::string_view text);

// Reads the configuration file at `path`. Returns the system's error ("open PATH: reason") when
// the file cannot be read, or parseConfig's error.
Result<Config> readConfig(const std::string& path);

}  // namespace hostprep::state
