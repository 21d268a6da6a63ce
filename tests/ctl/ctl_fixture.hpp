#pragma once

// The fixture of hostprepctl's black-box tests: hostprepctl as a process and hostprep in this
// process, both in a work directory with the stand-in tools on PATH, whose `rpm -q` follows what
// the stand-in dnf and rpm-ostree did; and the configurations and status files they share.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/cli_fixture.hpp"
#include "driver/task_sequence.hpp"
#include "state/status/status_file.hpp"
#include "support/host_actions.hpp"

namespace hostprep::testing {

// hostprepctl as a process, hostprep in this process (so that its reboot does not wait), both in
// the work directory with the stand-in tools on PATH.
class CtlCli : public CliTest {
protected:
    using json = nlohmann::json;

    void SetUp() override {
        CliTest::SetUp();
        putStandInsOnPath();
        enterWorkDirectory();
        std::ofstream(tools_ / "follows");
        hostprep_ = hostActionsWithRebootWait();
    }

    // hostprepctl with `args`, on the files that hostprep reads by default.
    Outcome ctl(const std::vector<std::string>& args, const ChildSetup& setup = {}) {
        std::vector<std::string> withFiles = {"--config", "hostprep.yaml", "--status", "hostprep-status.yaml"};
        withFiles.insert(withFiles.end(), args.begin(), args.end());
        std::swap(binary_, ctlBinary_);
        program_ = "hostprepctl";
        Outcome outcome = run(withFiles, setup);
        std::swap(binary_, ctlBinary_);
        program_ = "hostprep";
        return outcome;
    }

    // The calls of one hostprep run in this process, and its exit status.
    Calls hostprepCalls(const std::vector<std::string>& args, int& exitStatus) {
        std::filesystem::remove(tools_ / "calls.log");
        runHostprepInProcess(args, hostprep_, exitStatus);
        return calls();
    }

    // What a reboot into the new deployment does: rpm-ostree's staged changes take effect.
    void applyStagedChanges() const {
        std::ifstream staged(tools_ / "staged");
        std::vector<std::string> installed;
        std::ifstream current(tools_ / "installed");
        for (std::string line; std::getline(current, line);) {
            installed.push_back(line);
        }
        for (std::string line; std::getline(staged, line);) {
            std::erase(installed, line.substr(1));
            if (line[0] == '+') {
                installed.push_back(line.substr(1));
            }
        }
        std::ofstream out(tools_ / "installed", std::ios::trunc);
        for (const std::string& name : installed) {
            out << name << "\n";
        }
        std::filesystem::remove(tools_ / "staged");
    }

    // The flags that turned true from `before` to `after`, as "group.key".
    static std::multiset<std::string> newlyRecorded(const std::string& before, const std::string& after) {
        auto was = state::parseConfigInit(before);
        auto now = state::parseConfigInit(after);
        EXPECT_TRUE(was && now);
        std::multiset<std::string> keys;
        if (!was || !now) {
            return keys;
        }
        state::ConfigInit oldRecord = *was;
        state::ConfigInit newRecord = *now;
        for (const state::StatusFlagName& flag : state::statusFlagNames()) {
            if (!*state::statusFlag(oldRecord, flag.StatusKey) && *state::statusFlag(newRecord, flag.StatusKey)) {
                keys.insert(std::string(flag.Group) + "." + std::string(flag.Key));
            }
        }
        return keys;
    }

    static Calls callsOf(const json& run) { return run.at("calls").get<Calls>(); }
    static std::multiset<std::string> recordsOf(const json& run) {
        auto records = run.at("records").get<std::vector<std::string>>();
        return {records.begin(), records.end()};
    }

    // Takes the plan, then runs hostprep (twice when it reboots) and holds the plan to what it did.
    void expectPlanFollowed(const std::vector<std::string>& options, const std::string& context) {
        SCOPED_TRACE(context);
        std::vector<std::string> args = {"plan", "--json"};
        args.insert(args.end(), options.begin(), options.end());
        Outcome planned = ctl(args);
        // No status file yet reads as every flag false, as an empty one does.
        std::string statusBefore = fileExists("hostprep-status.yaml") ? readFile("hostprep-status.yaml") : "";
        int exitStatus = -1;
        Calls made = hostprepCalls(options, exitStatus);
        if (planned.ExitStatus == 1) {
            EXPECT_EQ(exitStatus, 1) << "the plan refused what hostprep ran:\n" << planned.Stderr;
            EXPECT_EQ(made, Calls{});
            return;
        }
        json plan = json::parse(planned.Stdout);
        ASSERT_EQ(planned.ExitStatus, plan.at("pending").get<bool>() ? 2 : 0) << planned.Stdout;
        EXPECT_EQ(exitStatus, 0);
        EXPECT_EQ(callsOf(plan), made);
        std::string statusAfter = readFile("hostprep-status.yaml");
        EXPECT_EQ(recordsOf(plan), newlyRecorded(statusBefore, statusAfter)) << planned.Stdout;
        if (plan.at("reboot").is_null()) {
            EXPECT_TRUE(plan.at("after_reboot").is_null());
            EXPECT_EQ(std::count(made.begin(), made.end(), std::vector<std::string>{"systemctl", "reboot"}), 0);
            return;
        }
        ASSERT_FALSE(plan.at("after_reboot").is_null()) << planned.Stdout;
        applyStagedChanges();
        Calls afterReboot = hostprepCalls(options, exitStatus);
        EXPECT_EQ(exitStatus, 0);
        EXPECT_EQ(callsOf(plan.at("after_reboot")), afterReboot);
        EXPECT_EQ(recordsOf(plan.at("after_reboot")), newlyRecorded(statusAfter, readFile("hostprep-status.yaml")));
    }

    driver::Actions hostprep_;

private:
    std::string ctlBinary_ = HOSTPREPCTL_BINARY;
};

inline const char* const kStatusPartlyRecorded = R"(system:
    deployed_at: "2024-05-01T10:00:00Z"
    rebooted: false
rpm_packages:
    install: true
)";

inline std::string packageConfig(const std::string& variant, const std::string& packages) {
    return "variant: " + variant + "\nrpm_repositories:\n  add: [base, \"my repo\"]\n  remove: [old]\n" + packages +
           "systemd_units:\n  enable: [x.service]\n  disable: [y.service]\ndocker_images:\n  pull: [img]\n";
}

inline const std::string kPackages =
    "rpm_packages:\n  install: [a, b]\n  uninstall: [c, d]\n  override:\n    - {from: e, to: f}\n";

}  // namespace hostprep::testing
