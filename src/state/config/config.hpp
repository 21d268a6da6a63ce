#pragma once

#include <string>
#include <string_view>
#include <vector>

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

// Where the parts of a configuration stand (lines and columns 1-based), for tools that point at
// them. The lists are named as the checks name them: "rpm_packages: install",
// "rpm_packages: override: from".
class ConfigPlaceVisitor {
public:
    virtual ~ConfigPlaceVisitor() = default;
    // A key that the reader passes over, with the keys that its mapping may hold.
    virtual void unknownKey(std::string_view key, int line, int column, const std::vector<std::string_view>& known) = 0;
    // The next entry of `list`, null items left out as the reader leaves them out.
    virtual void entry(std::string_view list, int line, int column) = 0;
    virtual void variant(int line, int column) = 0;
};

// Walks `text`, as parseConfig reads it, for the places of its keys, entries and variant.
Result<void> visitConfigPlaces(std::string_view text, ConfigPlaceVisitor& visitor);

// Reads the configuration file at `path`. Returns the system's error ("open PATH: reason") when
// the file cannot be read, or parseConfig's error.
Result<Config> readConfig(const std::string& path);

}  // namespace hostprep::state
