#pragma once

// The fixture of the task sequence's tests: stand-in actions that record their calls, and a real
// status file in a temporary directory.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_fixture.hpp"
#include "common/log.hpp"
#include "driver/task_sequence.hpp"
#include "state/status/status_store.hpp"
#include "support/scratch_directory.hpp"

namespace hostprep::driver {

using Keys = std::set<std::string>;
using Calls = std::vector<std::string>;

// The ten status keys, each naming one flag of the status file.
inline const std::vector<std::string> kStatusKeys = {
    "SystemRebooted",     "RpmRepositoriesAdd",   "RpmRepositoriesRemove", "RpmPackagesUpdate",   "RpmPackagesOverride",
    "RpmPackagesInstall", "RpmPackagesUninstall", "SystemdUnitsEnable",    "SystemdUnitsDisable", "DockerImagesPull",
};

// The nine category actions in the order of the sequence, each with the key it is recorded under.
inline const std::vector<std::pair<std::string, std::string>> kActionKeys = {
    {"AddRepositories", "RpmRepositoriesAdd"}, {"RemoveRepositories", "RpmRepositoriesRemove"},
    {"UpdatePackages", "RpmPackagesUpdate"},   {"OverridePackages", "RpmPackagesOverride"},
    {"InstallPackages", "RpmPackagesInstall"}, {"UninstallPackages", "RpmPackagesUninstall"},
    {"EnableUnits", "SystemdUnitsEnable"},     {"DisableUnits", "SystemdUnitsDisable"},
    {"PullImages", "DockerImagesPull"},
};

// Every category selected, as `--all` does.
inline const Categories kEverything{
    .Repo = true, .Update = true, .Override = true, .Install = true, .Uninstall = true, .Units = true, .Images = true};

// The names of the nine stand-in actions, in the order of the sequence.
inline Calls allActions() {
    Calls names;
    for (const auto& [name, key] : kActionKeys) {
        names.push_back(name);
    }
    return names;
}

// The same names as a set, for stand-ins that all make progress.
inline std::set<std::string> everyAction() {
    Calls names = allActions();
    return {names.begin(), names.end()};
}

// The keys of the nine tasks, all but the reboot's.
inline Keys everyTaskKey() {
    Keys keys;
    for (const auto& [name, key] : kActionKeys) {
        keys.insert(key);
    }
    return keys;
}

// The sequence only calls actions, which the stand-ins replace, so every command that reaches this
// runner comes from a stand-in. It records each one and fails it, as a tool that exits with
// status 1 would.
class FailingRunner final : public actions::CommandRunner {
public:
    Result<void> run(const actions::Command& command, actions::Output) override {
        calls_.push_back("run " + command.name());
        return Error{"exit status 1"};
    }
    Result<void> probe(const actions::Command& command) override {
        calls_.push_back("probe " + command.name());
        return Error{"exit status 1"};
    }
    actions::DnfFlavour dnfFlavour() const override {
        ADD_FAILURE() << "the sequence asked for the host's dnf itself";
        return actions::DnfFlavour::Dnf4;
    }
    const std::vector<std::string>& calls() const { return calls_; }

private:
    std::vector<std::string> calls_;
};

class TaskSequenceTest : public ::testing::Test {
protected:
    void SetUp() override { statusPath_ = (dir_ / "hostprep-status.yaml").string(); }

    // The stand-ins record their calls; an action reports progress when its name is in
    // `progressing_`, runs a tool that fails when it is in `failingTool_`, and asks a probe that
    // answers no when it is in `probeSaysNo_`. Each one logs a line, so the log shows where it ran.
    Actions standIns() {
        Actions stand;
        auto action = [this](std::string name) {
            return [this, name](const state::Config& config, actions::CommandRunner& runner) {
                EXPECT_EQ(&config, &config_);
                logLine("stand-in: {}", name);
                calls_.push_back(name);
                if (probeSaysNo_.contains(name)) {
                    EXPECT_FALSE(runner.probe(actions::Command("probe-of-" + name)).has_value());
                }
                if (failingTool_.contains(name)) {
                    EXPECT_FALSE(runner.run(actions::Command("tool-of-" + name)).has_value());
                }
                return progressing_.contains(name);
            };
        };
        stand.AddRepositories = action("AddRepositories");
        stand.RemoveRepositories = action("RemoveRepositories");
        stand.UpdatePackages = action("UpdatePackages");
        stand.OverridePackages = action("OverridePackages");
        stand.InstallPackages = action("InstallPackages");
        stand.UninstallPackages = action("UninstallPackages");
        stand.EnableUnits = action("EnableUnits");
        stand.DisableUnits = action("DisableUnits");
        stand.PullImages = action("PullImages");
        stand.Reboot = [this](std::uint64_t minutes, actions::CommandRunner&) {
            reboots_.push_back(minutes);
            // What the status file holds when the wait begins.
            if (std::filesystem::exists(statusPath_)) {
                keysAtReboot_ = recordedKeys();
            }
            return rebootOutcome_;
        };
        return stand;
    }

    // Creates the status file and records `keys` in it, as earlier runs would have.
    state::ConfigInit statusFileWith(const Keys& keys) {
        auto store = state::FileStatusStore::open(statusPath_);
        if (!store) {
            ADD_FAILURE() << store.error().Message;
            return {};
        }
        for (const std::string& key : keys) {
            auto written = store->set(key, true);
            EXPECT_TRUE(written.has_value()) << written.error().Message;
        }
        return store->record();
    }

    // The keys whose flags the status file holds as true.
    Keys recordedKeys() const {
        auto store = state::FileStatusStore::open(statusPath_);
        EXPECT_TRUE(store.has_value()) << store.error().Message;
        Keys keys;
        for (const std::string& key : kStatusKeys) {
            if (store && store->isSet(key)) {
                keys.insert(key);
            }
        }
        return keys;
    }

    std::string readStatusFile() const {
        std::ifstream in(statusPath_, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Runs the sequence with the stand-ins and a store of `init` in the status file, and returns
    // its log, time stamps masked; `init` becomes the store's record, and the exit status goes to
    // `exitStatus_`.
    std::string runSequence(const Categories& selected, std::uint64_t rebootMinutes, state::ConfigInit& init) {
        RunSettings settings{.Selected = selected, .RebootMinutes = rebootMinutes, .StatusPath = statusPath_};
        Actions actions = standIns();
        state::FileStatusStore store(statusPath_, init);
        ::testing::internal::CaptureStderr();
        exitStatus_ = runTaskSequence(settings, config_, store, runner_, actions);
        init = store.record();
        return hostprep::testing::maskTimestamps(::testing::internal::GetCapturedStderr());
    }

    hostprep::testing::ScratchDirectory scratch_;
    std::filesystem::path dir_ = scratch_.root();
    std::string statusPath_;
    state::Config config_;
    FailingRunner runner_;
    std::set<std::string> progressing_;
    std::set<std::string> failingTool_;
    std::set<std::string> probeSaysNo_;
    Calls calls_;
    std::vector<std::uint64_t> reboots_;
    actions::RebootOutcome rebootOutcome_ = actions::RebootOutcome::Started;  // what the stand-in reboot returns
    int exitStatus_ = -1;
    std::optional<Keys> keysAtReboot_;
};

}  // namespace hostprep::driver
