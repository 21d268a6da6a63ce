/*
 * Runs planRuns on small configurations against a fake host, so no real tool is needed. Two of the
 * tests compare the whole rendered plan, text or JSON, which ties them to the wording in the
 * output code as well as to the order of calls. The others check the error lines of a refused
 * configuration and the fields of a plan with nothing pending.
 */
#include "ctl/plan.hpp"

#include <map>
#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ctl/plan_output.hpp"

namespace hostprep::ctl {
namespace {

using ::testing::HasSubstr;

// The host as booted, with a count of the questions asked about each name.
class FakeHost final : public BootedPackages {
public:
    explicit FakeHost(std::set<std::string> installed) : installed_(std::move(installed)) {}
    bool isInstalled(const std::string& name) override {
        // A name's count starts at zero on first use, so comparing the whole map also shows that
        // no other name was asked about.
        ++asked[name];
        return installed_.contains(name);
    }
    std::map<std::string, int> asked;

private:
    std::set<std::string> installed_;
};

// The check is EXPECT because ASSERT returns without a value and cannot be used in a function that
// returns one. After a parse failure the test is marked failed and goes on with an empty
// configuration.
state::Config configFrom(const std::string& text) {
    Result<state::Config> config = state::parseConfig(text);
    EXPECT_TRUE(config) << config.error().Message;
    return config ? *config : state::Config{};
}

PlanRequest request(driver::Categories selected, std::uint64_t reboot) {
    return {selected, reboot, "/status.yaml"};
}

// Both swaps install f, which the booted host lacks. The first swap is only staged, so the second
// probe must still find f absent. Had the plan treated f as live, the swap of h would be missing
// from the calls.
TEST(Plan, FcosStagesSwapsSoTheSecondSwapToOneTargetStillRunsAndTheHostIsAskedOnce) {
    FakeHost host({});
    state::Config config = configFrom(
        "variant: fcos\nrpm_packages:\n  override:\n    - {from: e, to: f}\n"
        "    - {from: h, to: f}\n");
    driver::Categories selected;
    selected.Override = true;
    Result<Plan> plan = planRuns(config, state::ConfigInit{}, request(selected, 3), host);
    ASSERT_TRUE(plan) << plan.error().Message;
    EXPECT_EQ(planText(*plan),
              "calls:\n"
              "  rpm -q f\n"
              "  rpm-ostree override remove e --install f\n"
              "  rpm -q f\n"
              "  rpm-ostree override remove h --install f\n"
              "  systemctl reboot\n"
              "records: rpm_packages.override, system.rebooted\n"
              "reboot: after 3 minutes\n"
              "after the reboot:\n"
              "  calls: none\n"
              "  records: none\n"
              "pending: yes\n");
    // The plan lists two probes of f but the host was asked once, so the second answer came from
    // the first.
    EXPECT_EQ(host.asked, (std::map<std::string, int>{{"f", 1}}));
}

// Only b is installed, so both names are probed but dnf gets just the other one. That name
// contains a blank and quotes, which shows that it stays one argument and that its quotes are
// escaped in the JSON.
TEST(Plan, DnfInstallMakesTheNameLiveAndJsonQuotesArguments) {
    FakeHost host({"b"});
    state::Config config = configFrom("rpm_packages:\n  install: [\"a \\\"x\\\"\", b]\n");
    driver::Categories selected;
    selected.Install = true;
    Result<Plan> plan = planRuns(config, state::ConfigInit{}, request(selected, 0), host);
    ASSERT_TRUE(plan) << plan.error().Message;
    EXPECT_EQ(
        planJson(*plan),
        R"({"calls":[["rpm","-q","a \"x\""],["rpm","-q","b"],["dnf","-y","-v","install","a \"x\""]],)"
        R"("records":["rpm_packages.install"],"reboot":null,"after_reboot":null,"not_in_effect":[],"pending":true})"
        "\n");
}

// Unit x is in both lists, a conflict that ends the run. The error must carry the logged lines,
// both the one naming the unit and the closing one.
TEST(Plan, ARefusedConfigurationGivesTheLinesThatHostprepLogs) {
    FakeHost host({});
    state::Config config = configFrom("systemd_units:\n  enable: [x]\n  disable: [x]\n");
    driver::Categories selected;
    selected.Units = true;
    Result<Plan> plan = planRuns(config, state::ConfigInit{}, request(selected, 0), host);
    ASSERT_FALSE(plan);
    EXPECT_THAT(plan.error().Message, HasSubstr("Fatal: Unit 'x' is scheduled in 'disabled' and 'enabled'"));
    EXPECT_THAT(plan.error().Message, HasSubstr("Duplication conflists found."));
}

// The host lacks c, so the probe is the only call. It is listed in Calls, yet isPending() stays
// false.
TEST(Plan, RecordedWorkLeavesOnlyProbesAndNothingPending) {
    FakeHost host({});
    state::Config config = configFrom("rpm_packages:\n  uninstall: [c]\n");
    state::ConfigInit init;
    init.RpmPackages.Install = true;
    init.System.Rebooted = true;
    driver::Categories selected;
    selected.Uninstall = true;
    Result<Plan> plan = planRuns(config, init, request(selected, 5), host);
    ASSERT_TRUE(plan) << plan.error().Message;
    EXPECT_FALSE(plan->isPending());
    EXPECT_EQ(plan->First.Calls, (std::vector<Call>{{"rpm", "-q", "c"}}));
    // A delay of 5 was requested, but a delay alone must not make the plan reboot.
    EXPECT_FALSE(plan->RebootMinutes);
}

}  // namespace
}  // namespace hostprep::ctl
