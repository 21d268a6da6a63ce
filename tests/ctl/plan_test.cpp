// hostprepctl plan against what hostprep then does with the stand-in tools: a table of hosts, a
// generated sweep, nothing to do, a dnf 5 host.

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "ctl/ctl_fixture.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// One host and one hostprep command line. There is no expected plan here: expectPlanFollowed takes
// the plan first and then compares it with a real run on the same host.
struct PlanCase {
    // Becomes the test's name suffix as well as the failure trace, so it has to be unique in the
    // table and made of characters that GoogleTest accepts in a name.
    const char* Name;
    std::string Config;
    std::vector<std::string> Installed;
    std::string Status;  // "" for none yet
    std::vector<std::string> Options;
};

// Two swaps to one target: on dnf the second finds it installed, on fcos it is only staged.
const std::string kSharedTarget =
    "rpm_packages:\n  install: [g]\n  override:\n    - {from: e, to: f}\n    - {from: h, to: f}\n";
class PlanFollowed : public CtlCli, public ::testing::WithParamInterface<PlanCase> {};

// The whole host is laid out before the plan is taken, since plan and run must start from the same
// state. An empty Status leaves the file out, which tests a first run and not an empty file.
TEST_P(PlanFollowed, CallsAndRecordsAreWhatHostprepThenDoes) {
    const PlanCase& c = GetParam();
    writeFile("hostprep.yaml", c.Config);
    markInstalled(c.Installed);
    if (!c.Status.empty()) {
        writeFile("hostprep-status.yaml", c.Status);
    }
    expectPlanFollowed(c.Options, c.Name);
}

// The two swap cases share configuration and options and differ only in variant, which sets dnf's
// immediate changes against rpm-ostree's staged ones. In ConflictRefused the package a is both
// installed and uninstalled: the plan must exit 1, and hostprep must then exit 1 without a single
// call.
INSTANTIATE_TEST_SUITE_P(
    Hosts, PlanFollowed,
    ::testing::Values(
        PlanCase{"DnfAllNothingInstalled", packageConfig("fedora", kPackages), {}, "", {"--all"}},
        PlanCase{
            "DnfAllWithReboot", packageConfig("fedora", kPackages), {"a", "c", "e"}, "", {"--all", "--reboot", "5"}},
        PlanCase{"FcosAllWithReboot", packageConfig("fcos", kPackages), {"b", "d"}, "", {"--all", "--reboot", "1"}},
        PlanCase{"DnfSwapsToOneTarget",
                 packageConfig("fedora", kSharedTarget),
                 {},
                 "",
                 {"--override", "--install", "--reboot", "2"}},
        PlanCase{"FcosSwapsToOneTargetStaged",
                 packageConfig("fcos", kSharedTarget),
                 {},
                 "",
                 {"--override", "--install", "--reboot", "2"}},
        PlanCase{"EarlierPackageWorkRebootsAnImagesRun",
                 packageConfig("fedora", kPackages),
                 {},
                 kStatusPartlyRecorded,
                 {"--images", "--reboot", "5"}},
        PlanCase{
            "NothingLeftToUninstall", packageConfig("fedora", kPackages), {}, "", {"--uninstall", "--reboot", "5"}},
        PlanCase{"ConflictRefused",
                 packageConfig("fedora", "rpm_packages:\n  install: [a]\n  uninstall: [a]\n"),
                 {},
                 "",
                 {"--all"}}),
    [](const ::testing::TestParamInfo<PlanCase>& param) { return std::string(param.param.Name); });

// Package a is already there and c is already gone, so the queries are all that is left. With no
// change made, the requested reboot is dropped too: "reboot" is null and the exit status 0, not 2.
TEST_F(CtlCli, NothingToDoExitsZeroAndSaysSo) {
    writeFile("hostprep.yaml", packageConfig("fedora", "rpm_packages:\n  uninstall: [c]\n  install: [a]\n"));
    markInstalled({"a"});
    Outcome planned = ctl({"plan", "--json", "--install", "--uninstall", "--reboot", "5"});
    EXPECT_EQ(planned.ExitStatus, 0) << planned.Stderr;
    // Compared as text, so the order of the fields and the final newline count as well. The query
    // for a comes first although the configuration lists uninstall before install.
    EXPECT_EQ(planned.Stdout, R"({"calls":[["rpm","-q","a"],["rpm","-q","c"]],"records":[],"reboot":null,)"
                              R"("after_reboot":null,"not_in_effect":[],"pending":false})"
                              "\n");
    // Planning must not create the status file that a run would write.
    EXPECT_FALSE(fileExists("hostprep-status.yaml"));
}

// Random configurations over a few shared names, random hosts and partly recorded status files:
// the plan is what hostprep does, before and after its reboot, or a refusal where hostprep refuses.
TEST_F(CtlCli, GeneratedSweepOfPlansMatchesTheRuns) {
    const std::vector<std::string> names = {"p0", "p1", "p2", "p3", "p4"};
    const std::vector<std::string> categories = {"--repo",      "--update", "--override", "--install",
                                                 "--uninstall", "--units",  "--images"};
    // The fixed seed makes repeated runs of one build draw the same thirty hosts, so a failing
    // round can be run again.
    std::mt19937 random(16);
    // Draws 0 to 99, so chance(30) holds for the thirty values 0 to 29.
    auto chance = [&random](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    // Draws with replacement: a list may name a package twice, and a count of 0 gives "[]".
    // Install and uninstall are drawn separately and may overlap, which brings in configurations
    // that hostprep refuses.
    auto someNames = [&](int most) {
        std::string list = "[";
        int count = std::uniform_int_distribution<int>(0, most)(random);
        for (int i = 0; i < count; ++i) {
            list += (i > 0 ? ", " : "") + names[random() % names.size()];
        }
        return list + "]";
    };
    for (int round = 0; round < 30; ++round) {
        // The previous round's run leaves its record, its installed packages and perhaps staged
        // changes behind. Each would leak into this round's host.
        fs::remove(work_ / "hostprep-status.yaml");
        fs::remove(tools_ / "installed");
        fs::remove(tools_ / "staged");
        // Drawn once and added up to twice below: with both chances the same swap stands there
        // twice, with neither the override key has no value. From and to may also be the same
        // package.
        std::string overrides =
            "    - {from: " + names[random() % names.size()] + ", to: " + names[random() % names.size()] + "}\n";
        std::string packages = "rpm_packages:\n  install: " + someNames(3) + "\n  uninstall: " + someNames(3) +
                               "\n  override:\n" + (chance(60) ? overrides : "") + (chance(40) ? overrides : "");
        std::string variant = chance(50) ? "fcos" : "fedora";
        writeFile("hostprep.yaml", packageConfig(variant, packages));
        for (const std::string& name : names) {
            if (chance(40)) {
                markInstalled({name});
            }
        }
        // The other rounds have no status file at all. Those that have one leave out the groups
        // for repositories, units and images, so absent flags are covered too.
        if (chance(50)) {
            std::string status =
                "system:\n    rebooted: " + std::string(chance(30) ? "true" : "false") + "\nrpm_packages:\n";
            for (const char* key : {"update", "override", "install", "uninstall"}) {
                status += std::string("    ") + key + ": " + (chance(30) ? "true" : "false") + "\n";
            }
            writeFile("hostprep-status.yaml", status);
        }
        std::vector<std::string> options;
        for (const std::string& category : categories) {
            if (chance(50)) {
                options.push_back(category);
            }
        }
        // No category drawn has odds of 1 in 128, and --all then stands in, so the command line
        // always names some work. Otherwise --all sometimes joins single categories.
        if (options.empty() || chance(20)) {
            options.push_back("--all");
        }
        if (chance(50)) {
            options.insert(options.end(), {"--reboot", "1"});
        }
        // The configuration goes into the trace, so a failure shows the input that caused it.
        expectPlanFollowed(options, "round " + std::to_string(round) + ": " + readFile("hostprep.yaml"));
        // A failed ASSERT inside expectPlanFollowed returns only from that helper. This check ends
        // the sweep at the first failing round instead of burying it under later ones.
        if (HasFailure()) {
            break;
        }
    }
}

// The explicit list pins dnf 5's form of the commands, which a comparison of plan and run alone
// would not: both could agree on a wrong one.
TEST_F(CtlCli, PlanOnADnf5HostShowsDnf5sCommandLine) {
    writeFile("hostprep.yaml", "variant: fedora\nrpm_repositories:\n  add: [base]\n  remove: [old]\n");
    useDnf5();
    declareRepositories({"base", "old"});
    Outcome planned = ctl({"plan", "--json", "--repo", "--update"});
    ASSERT_EQ(planned.ExitStatus, 2) << planned.Stderr;
    EXPECT_EQ(callsOf(json::parse(planned.Stdout)),
              (Calls{{"dnf", "-y", "config-manager", "setopt", "base.enabled=1", "--create-missing-dir"},
                     {"dnf", "-y", "config-manager", "setopt", "old.enabled=0", "--create-missing-dir"},
                     {"dnf", "-y", "upgrade"}}));
    // Runs last because it changes the host and records the categories; the plan above left both
    // as they were.
    expectPlanFollowed({"--repo", "--update"}, "the same plan, followed by hostprep on the dnf 5 host");
}

}  // namespace
}  // namespace hostprep::testing
