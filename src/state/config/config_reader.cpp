// The configuration file, decoded by our YAML decoder from the keys of config_keys.hpp.
#include "state/config/config.hpp"

#include <string>

#include "state/config/config_keys.hpp"
#include "state/yaml/decoder.hpp"

namespace hostprep::state {

namespace {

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
    if (auto decoded = yaml::decodeText(text, config_keys::kRootSlots, record); !decoded) {
        return decoded.error();
    }
    return config;
}

Result<Config> readConfig(const std::string& path) {
    Config config;
    ConfigRecord record(config);
    if (auto decoded = yaml::decodeFile(path, config_keys::kRootSlots, record); !decoded) {
        return decoded.error();
    }
    return config;
}

}  // namespace hostprep::state
