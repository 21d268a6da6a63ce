// Black-box tests of hostprepctl: the plan against what hostprep then does with stand-in tools
// whose `rpm -q` follows what the stand-in dnf and rpm-ostree did, the read-only commands, the
// check of a misspelt configuration, and the status edits against a run that holds the lock.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "cli/cli_fixture.hpp"
#include "driver/task_sequence.hpp"
#include "state/status/status_file.hpp"
#include "support/host_actions.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// hostprepctl as a process, hostprep in this process (so that its reboot does not wait), both in
// the work directory with the stand-in tools on PATH.
class CtlCli : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        putStandInsOnPath();
        enterWorkDirectory();
        std::ofstream(tools_ / "follows");
        hostprep_ = hostActionsWithRebootWait();
    }

    // hostprepctl with `args`, on the files that hostprep reads by default.
    Outcome ctl(const std::vector<std::string>& args, const ChildSetup& setup = {}) {
        // The file options stand before `args`, so ahead of the command name. A caller that passes
        // --config itself therefore gives it twice.
        std::vector<std::string> withFiles = {"--config", "hostprep.yaml", "--status", "hostprep-status.yaml"};
        withFiles.insert(withFiles.end(), args.begin(), args.end());
        // run() starts whatever binary_ names, so the hostprepctl path is swapped in for this one
        // call and swapped out again. Without the second swap, a later start() in the same test
        // would launch hostprepctl instead of hostprep.
        std::swap(binary_, ctlBinary_);
        program_ = "hostprepctl";
        Outcome outcome = run(withFiles, setup);
        std::swap(binary_, ctlBinary_);
        program_ = "hostprep";
        return outcome;
    }

    // The calls of one hostprep run in this process, and its exit status.
    Calls hostprepCalls(const std::vector<std::string>& args, int& exitStatus) {
        // The log must go first: the plan's own `rpm -q` calls were written to the same file and
        // would otherwise be counted as hostprep's. Removing a log that does not exist is no
        // error.
        fs::remove(tools_ / "calls.log");
        runHostprepInProcess(args, hostprep_, exitStatus);
        return calls();
    }

    // What a reboot into the new deployment does: rpm-ostree's staged changes take effect.
    void applyStagedChanges() const {
        // Reads both lists in full before anything is written. With no staged file the second loop
        // does not run and the installed list is written back as it was, so the method can be
        // called after a reboot on a dnf host too.
        std::ifstream staged(tools_ / "staged");
        std::vector<std::string> installed;
        std::ifstream current(tools_ / "installed");
        for (std::string line; std::getline(current, line);) {
            installed.push_back(line);
        }
        // A staged line is one sign character and a package name, so it must not be empty. The
        // name is erased before it is added, which keeps it in the list once: "+f" staged twice,
        // as by two swaps to one target, still leaves a single f. Any sign but '+' only removes.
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
        // The changes have taken effect, so a later reboot must not apply them again.
        fs::remove(tools_ / "staged");
    }

    // The flags that turned true from `before` to `after`, as "group.key".
    static std::multiset<std::string> newlyRecorded(const std::string& before, const std::string& after) {
        auto was = state::parseConfigInit(before);
        auto now = state::parseConfigInit(after);
        // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a
        // value. The explicit return below is what keeps an unparsable file from being
        // dereferenced.
        EXPECT_TRUE(was && now);
        std::multiset<std::string> keys;
        if (!was || !now) {
            return keys;
        }
        state::ConfigInit oldRecord = *was;
        state::ConfigInit newRecord = *now;
        for (const state::StatusFlagName& flag : state::statusFlagNames()) {
            // Only a change from false to true counts. A flag that was already true, or that fell
            // back to false, is not in the result.
            if (!*state::statusFlag(oldRecord, flag.StatusKey) && *state::statusFlag(newRecord, flag.StatusKey)) {
                keys.insert(std::string(flag.Group) + "." + std::string(flag.Key));
            }
        }
        return keys;
    }

    // Calls are compared in order, argument by argument. A plan without the key makes at() throw,
    // which fails the test.
    static Calls callsOf(const json& run) { return run.at("calls").get<Calls>(); }
    // A multiset drops the order, as the plan may list its records in another order than
    // statusFlagNames(), but keeps duplicates: a record planned twice does not equal a flag that
    // turned true once.
    static std::multiset<std::string> recordsOf(const json& run) {
        auto records = run.at("records").get<std::vector<std::string>>();
        return {records.begin(), records.end()};
    }

    // Takes the plan, then runs hostprep (twice when it reboots) and holds the plan to what it did.
    void expectPlanFollowed(const std::vector<std::string>& options, const std::string& context) {
        SCOPED_TRACE(context);
        std::vector<std::string> args = {"plan", "--json"};
        args.insert(args.end(), options.begin(), options.end());
        // The plan has to be taken before the run, which changes both the status file and the set
        // of installed packages that the plan is worked out from.
        Outcome planned = ctl(args);
        // No status file yet reads as every flag false, as an empty one does.
        std::string statusBefore = fileExists("hostprep-status.yaml") ? readFile("hostprep-status.yaml") : "";
        // Starts at a value that matches no expected exit status, so a run that never set it
        // cannot pass for a success.
        int exitStatus = -1;
        Calls made = hostprepCalls(options, exitStatus);
        // A refused plan is right only if hostprep refuses too, and before it calls a single tool.
        // Standard output is not parsed on this path, since a refusal need not print JSON.
        if (planned.ExitStatus == 1) {
            EXPECT_EQ(exitStatus, 1) << "the plan refused what hostprep ran:\n" << planned.Stderr;
            EXPECT_EQ(made, Calls{});
            return;
        }
        json plan = json::parse(planned.Stdout);
        // Exit status 2 means that the plan holds work and 0 that it holds none, so a script can
        // tell them apart without reading the JSON. It must agree with the plan's own "pending".
        ASSERT_EQ(planned.ExitStatus, plan.at("pending").get<bool>() ? 2 : 0) << planned.Stdout;
        EXPECT_EQ(exitStatus, 0);
        EXPECT_EQ(callsOf(plan), made);
        std::string statusAfter = readFile("hostprep-status.yaml");
        EXPECT_EQ(recordsOf(plan), newlyRecorded(statusBefore, statusAfter)) << planned.Stdout;
        // Without a planned reboot there must be no second half of the plan, and hostprep must not
        // have asked systemctl for a reboot either.
        if (plan.at("reboot").is_null()) {
            EXPECT_TRUE(plan.at("after_reboot").is_null());
            EXPECT_EQ(std::count(made.begin(), made.end(), std::vector<std::string>{"systemctl", "reboot"}), 0);
            return;
        }
        ASSERT_FALSE(plan.at("after_reboot").is_null()) << planned.Stdout;
        // Has to come between the two runs: the second one asks `rpm -q` again, and the
        // after_reboot part of the plan counts on the staged packages being in place by then.
        applyStagedChanges();
        // The second run gets the same options as the first and finds what is left from the status
        // file. Its records are then measured from `statusAfter`, so that flags set before the
        // reboot are not counted twice.
        Calls afterReboot = hostprepCalls(options, exitStatus);
        EXPECT_EQ(exitStatus, 0);
        EXPECT_EQ(callsOf(plan.at("after_reboot")), afterReboot);
        EXPECT_EQ(recordsOf(plan.at("after_reboot")), newlyRecorded(statusAfter, readFile("hostprep-status.yaml")));
    }

    // The actions that the in-process runs go through, set in SetUp and reused for both runs
    // around a reboot.
    driver::Actions hostprep_;

private:
    // Trades places with binary_ while ctl() runs, so during that time it holds hostprep's path.
    std::string ctlBinary_ = HOSTPREPCTL_BINARY;
};

// Package work is recorded but no reboot since, so a run with --reboot that asks only for images
// still has a reason to reboot. The timestamp is there to show that later edits of the flags leave
// it alone.
const char* const kStatusPartlyRecorded = R"(system:
    deployed_at: "2024-05-01T10:00:00Z"
    rebooted: false
rpm_packages:
    install: true
)";

// One host and one command line. Name becomes part of the test's name, so it must be unique and
// made of letters and digits. Options go unchanged to both the plan and the run.
struct PlanCase {
    const char* Name;
    std::string Config;
    std::vector<std::string> Installed;
    std::string Status;  // "" for none yet
    std::vector<std::string> Options;
};

// `packages` is pasted in as a whole top-level block and must end in a line feed, because
// systemd_units follows directly. The repository name with a space checks that plan and run both
// pass it as one argument.
std::string packageConfig(const std::string& variant, const std::string& packages) {
    return "variant: " + variant + "\nrpm_repositories:\n  add: [base, \"my repo\"]\n  remove: [old]\n" + packages +
           "systemd_units:\n  enable: [x.service]\n  disable: [y.service]\ndocker_images:\n  pull: [img]\n";
}

const std::string kPackages =
    "rpm_packages:\n  install: [a, b]\n  uninstall: [c, d]\n  override:\n    - {from: e, to: f}\n";
// Two swaps to one target: on dnf the second finds it installed, on fcos it is only staged.
const std::string kSharedTarget =
    "rpm_packages:\n  install: [g]\n  override:\n    - {from: e, to: f}\n    - {from: h, to: f}\n";

class PlanFollowed : public CtlCli, public ::testing::WithParamInterface<PlanCase> {};

TEST_P(PlanFollowed, CallsAndRecordsAreWhatHostprepThenDoes) {
    const PlanCase& c = GetParam();
    writeFile("hostprep.yaml", c.Config);
    markInstalled(c.Installed);
    if (!c.Status.empty()) {
        writeFile("hostprep-status.yaml", c.Status);
    }
    expectPlanFollowed(c.Options, c.Name);
}

// The installed sets give each package list something to decide. With {a, c, e}, a is present and
// b is not, c can be removed while d is already gone, and e is there to be swapped for f. The fcos
// host with {b, d} has the opposite half. The two shared-target cases differ only in the variant,
// so they isolate the difference between an immediate and a staged swap.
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

TEST_F(CtlCli, NothingToDoExitsZeroAndSaysSo) {
    writeFile("hostprep.yaml", packageConfig("fedora", "rpm_packages:\n  uninstall: [c]\n  install: [a]\n"));
    markInstalled({"a"});
    Outcome planned = ctl({"plan", "--json", "--install", "--uninstall", "--reboot", "5"});
    EXPECT_EQ(planned.ExitStatus, 0) << planned.Stderr;
    // The whole text is compared, which also fixes the order of the JSON keys. The queries are
    // listed as calls but do not make the plan pending: a is already installed and c is already
    // absent. With no work done, --reboot 5 plans no reboot. The query for a comes first although
    // the file lists uninstall first.
    EXPECT_EQ(planned.Stdout, R"({"calls":[["rpm","-q","a"],["rpm","-q","c"]],"records":[],"reboot":null,)"
                              R"("after_reboot":null,"pending":false})"
                              "\n");
    EXPECT_FALSE(fileExists("hostprep-status.yaml"));
}

// Random configurations over a few shared names, random hosts and partly recorded status files:
// the plan is what hostprep does, before and after its reboot, or a refusal where hostprep refuses.
TEST_F(CtlCli, GeneratedSweepOfPlansMatchesTheRuns) {
    // Five names are few enough that the install, uninstall and override lists often share some,
    // which is where order and conflicts matter.
    const std::vector<std::string> names = {"p0", "p1", "p2", "p3", "p4"};
    const std::vector<std::string> categories = {"--repo",      "--update", "--override", "--install",
                                                 "--uninstall", "--units",  "--images"};
    // The fixed seed gives the same rounds on each run of one build, so a failing round can be
    // repeated.
    std::mt19937 random(16);
    // Draws from 0 to 99, so chance(40) is true for 0 to 39, which is 40 draws in 100.
    auto chance = [&random](int percent) { return std::uniform_int_distribution<int>(0, 99)(random) < percent; };
    // `most` is included in the range, and a name can be drawn more than once. A count of 0 gives
    // "[]", an empty list.
    auto someNames = [&](int most) {
        std::string list = "[";
        int count = std::uniform_int_distribution<int>(0, most)(random);
        for (int i = 0; i < count; ++i) {
            list += (i > 0 ? ", " : "") + names[random() % names.size()];
        }
        return list + "]";
    };
    for (int round = 0; round < 30; ++round) {
        // Each round needs a fresh host. Only about half of the rounds write a status file, so one
        // left from the round before would otherwise steer the next.
        fs::remove(work_ / "hostprep-status.yaml");
        fs::remove(tools_ / "installed");
        fs::remove(tools_ / "staged");
        // One entry is built and then added with 60% and again with 40%. The override list is thus
        // empty in 24% of the rounds (0.4 × 0.6), has the entry once in 52%, and has the same swap
        // twice in 24% (0.6 × 0.4). `from` and `to` can also be the same name.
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
        // A plan needs some category, so an empty choice becomes --all. In about a fifth of the
        // other rounds --all is added beside single categories, to cover the overlap.
        if (options.empty() || chance(20)) {
            options.push_back("--all");
        }
        if (chance(50)) {
            options.insert(options.end(), {"--reboot", "1"});
        }
        expectPlanFollowed(options, "round " + std::to_string(round) + ": " + readFile("hostprep.yaml"));
        // A failed check ends expectPlanFollowed at most, not this loop. Stopping here keeps the
        // output to the first failing round, whose configuration is in the trace.
        if (HasFailure()) {
            break;
        }
    }
}

// Every file of the work directory with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& directory) {
    // Looks at the directory itself, not below it. As the names are the keys, comparing two
    // snapshots also shows a file that was added or removed, such as a stray status file.
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

TEST_F(CtlCli, ReadOnlyCommandsStartNoToolButRpmAndChangeNoByte) {
    writeFile("hostprep.yaml", packageConfig("fedora", kPackages));
    // The order matters: the status file written in the second pass stays, so the pass without one
    // has to come first.
    for (bool withStatus : {false, true}) {
        SCOPED_TRACE(withStatus ? "with a status file" : "without a status file");
        if (withStatus) {
            writeFile("hostprep-status.yaml", kStatusPartlyRecorded);
        }
        std::map<std::string, std::string> before = snapshot(work_);
        fs::remove(tools_ / "calls.log");
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"plan", "--all", "--reboot", "5", "--verbose"},
                                                   {"plan", "--json", "--all"},
                                                   {"status"},
                                                   {"status", "--json"},
                                                   {"check"},
                                                   {"--config", "hostprep.yaml", "check", "hostprep.yaml"}}) {
            Outcome outcome = ctl(args);
            // Not compared with 0, because a plan with work to do exits 2. Only 1 means that the
            // command failed.
            EXPECT_NE(outcome.ExitStatus, 1) << args.front() << ": " << outcome.Stderr;
        }
        for (const auto& call : calls()) {
            EXPECT_EQ(call.front(), "rpm") << "a read-only command started " << call.front();
        }
        EXPECT_EQ(snapshot(work_), before);
    }
}

TEST_F(CtlCli, OutputThatCannotBeWrittenExitsOne) {
    writeFile("hostprep.yaml", packageConfig("fedora", kPackages));
    // Standard output on a full device: every write to it fails with ENOSPC.
    auto fullStdout = [] {
        // Runs in the child, on its own descriptor 1. If the device cannot be set up, the child
        // leaves with 125, which is not the expected 1, so a broken set-up cannot pass as the
        // right refusal. _exit skips the exit handlers and buffers inherited from the test
        // process.
        int full = ::open("/dev/full", O_WRONLY);
        if (full < 0 || ::dup2(full, 1) < 0) {
            ::_exit(125);
        }
    };
    // A plan with work to do would exit 2, but output that was lost must win and give 1.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"plan", "--all"}, {"plan", "--json"}, {"status"}, {"version"}, {"--help"}}) {
        EXPECT_EQ(ctl(args, fullStdout).ExitStatus, 1) << args.front();
    }
}

TEST_F(CtlCli, CheckNamesEachMisspeltKeyWithItsPlace) {
    writeFile("hostprep.yaml", R"(variant: fedora
rpm_package:
  install:
    - vim
systemd_unit:
  enable:
    - sshd.service
rpm_packages:
  instal: [git]
  override:
    - {from: a, to: b, form: c}
)");
    Outcome outcome = ctl({"check", "hostprep.yaml"});
    EXPECT_EQ(outcome.ExitStatus, 1);
    // Positions are line and column, both from 1. The last one, 11:24, is worked out from four
    // spaces, "- {" up to column 7, "from: a, " up to 16 and "to: b, " up to 23, which puts "form"
    // at 24. The keys below an unknown key are not reported on their own.
    EXPECT_EQ(outcome.Stdout,
              "hostprep.yaml:2:1: error: unknown key \"rpm_package\"; did you mean \"rpm_packages\"?\n"
              "hostprep.yaml:5:1: error: unknown key \"systemd_unit\"; did you mean \"systemd_units\"?\n"
              "hostprep.yaml:9:3: error: unknown key \"instal\"; did you mean \"install\"?\n"
              "hostprep.yaml:11:24: error: unknown key \"form\"; did you mean \"from\"?\n");
}

TEST_F(CtlCli, CheckRefusesAsRootWhatHostprepRefusesAsRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: only a run as root judges who can change the file";
    }
    writeFile("hostprep.yaml", "variant: fedora\n");
    // Sets 0644 outright, so the outcome does not hang on the umask. The check passes in this
    // state first; adding group write (0020) then gives the 0664 of the message, so that bit alone
    // causes the refusal.
    fs::permissions(work_ / "hostprep.yaml",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(ctl({"check", "hostprep.yaml"}).ExitStatus, 0);
    fs::permissions(work_ / "hostprep.yaml", fs::perms::group_write, fs::perm_options::add);
    Outcome outcome = ctl({"check", "hostprep.yaml"});
    EXPECT_EQ(outcome.ExitStatus, 1);
    EXPECT_TRUE(outcome.Stdout.starts_with("hostprep.yaml:1:1: error: hostprep run as root refuses it: "))
        << outcome.Stdout;
    EXPECT_NE(outcome.Stdout.find("writable by group or others (mode 0664)"), std::string::npos) << outcome.Stdout;
}

TEST_F(CtlCli, PlanOnADnf5HostShowsDnf5sCommandLine) {
    writeFile("hostprep.yaml", "variant: fedora\nrpm_repositories:\n  add: [base]\n  remove: [old]\n");
    useDnf5();
    Outcome planned = ctl({"plan", "--json", "--repo", "--update"});
    ASSERT_EQ(planned.ExitStatus, 2) << planned.Stderr;
    // No `rpm -q` comes before these, since the configuration names no packages. Taking this plan
    // changed nothing, so the call below can plan again from the same host and then run it.
    EXPECT_EQ(callsOf(json::parse(planned.Stdout)),
              (Calls{{"dnf", "-y", "config-manager", "setopt", "base.enabled=1", "--create-missing-dir"},
                     {"dnf", "-y", "config-manager", "setopt", "old.enabled=0", "--create-missing-dir"},
                     {"dnf", "-y", "upgrade"}}));
    expectPlanFollowed({"--repo", "--update"}, "the same plan, followed by hostprep on the dnf 5 host");
}

TEST_F(CtlCli, CheckSaysWhichDnfItFound) {
    writeFile("hostprep.yaml", "variant: fedora\n");
    Outcome dnf4 = ctl({"check"});
    EXPECT_EQ(dnf4.ExitStatus, 0);
    EXPECT_EQ(dnf4.Stderr, "hostprepctl: dnf on PATH: " + (tools_ / "dnf").string() +
                               ", dnf 4; hostprep speaks dnf 4's command line\n");
    useDnf5();
    Outcome dnf5 = ctl({"check"});
    EXPECT_EQ(dnf5.ExitStatus, 0);
    EXPECT_EQ(dnf5.Stderr, "hostprepctl: dnf on PATH: " + (tools_ / "dnf").string() +
                               ", dnf 5; hostprep speaks dnf 5's command line (no -v, upgrade, config-manager "
                               "setopt)\n");
    // Both names have to go, because after useDnf5() a dnf5 command could still be found.
    removeTool("dnf");
    removeTool("dnf5");
    EXPECT_EQ(ctl({"check"}).Stderr,
              "hostprepctl: no dnf on PATH: every repository and package task of a dnf host would fail\n");
}

TEST_F(CtlCli, CheckWarnsOfAVariantThatDoesNotMatchTheHost) {
    // The host is a directory tree of the test's own. It starts without the ostree-booted marker,
    // and creating that empty file later is all that turns it into an ostree host. Both checks get
    // the same two files, so each variant is seen once as a match and once as a mismatch, which
    // warns but still exits 0.
    fs::create_directories(root_ / "host/run");
    extraEnvironment_ = {"HOSTPREPCTL_ROOT=" + (root_ / "host").string()};
    writeFile("fcos.yaml", "version: 1\nvariant: fcos\n");
    writeFile("fedora.yaml", "variant: fedora\n");
    Outcome onDnfHost = ctl({"check", "fcos.yaml", "fedora.yaml"});
    EXPECT_EQ(onDnfHost.ExitStatus, 0);
    EXPECT_EQ(onDnfHost.Stdout,
              "fcos.yaml:2:10: warning: variant \"fcos\" changes the host with rpm-ostree, but this "
              "host was not booted from an ostree deployment (no /run/ostree-booted)\n");
    std::ofstream(root_ / "host/run/ostree-booted");
    Outcome onOstreeHost = ctl({"check", "fcos.yaml", "fedora.yaml"});
    EXPECT_EQ(onOstreeHost.ExitStatus, 0);
    EXPECT_EQ(onOstreeHost.Stdout,
              "fedora.yaml:1:10: warning: variant \"fedora\" changes the host with dnf, but this host was booted "
              "from an ostree deployment (/run/ostree-booted); its variant is \"fcos\"\n");
}

TEST_F(CtlCli, ResetAndMarkRefuseWhileARunHoldsTheLock) {
    writeFile("hostprep.yaml", "variant: fedora\nrpm_repositories:\n  add: [base]\n");
    writeFile("hostprep-status.yaml", kStatusPartlyRecorded);
    addGate("dnf");
    Started holder = start({"--repo"});
    // Waiting here makes sure that the run has taken the lock and is held inside its tool. Without
    // it, reset could get in first and succeed. The status file is read only after this, so the
    // comparison below sees just what reset and mark do.
    int gate = awaitToolAtGate("dnf");
    std::string status = readFile("hostprep-status.yaml");
    for (const char* command : {"reset", "mark"}) {
        Outcome refused = ctl({command, "rpm_packages.install", "system.rebooted"});
        EXPECT_EQ(refused.ExitStatus, 1) << command;
        EXPECT_EQ(refused.Stderr, "hostprepctl: a hostprep run (pid " + std::to_string(holder.Pid) +
                                      ") is using status file " + fs::canonical(work_).string() +
                                      "/hostprep-status.yaml; nothing changed\n");
        EXPECT_EQ(readFile("hostprep-status.yaml"), status) << command;
    }
    // The gate must open before finish(), which would otherwise wait for a run that cannot go on.
    // Exit status 0 then shows that the refused edits did not disturb it.
    openGate(gate);
    EXPECT_EQ(finish(holder).ExitStatus, 0);
}

TEST_F(CtlCli, ResetAndMarkSetFlagsThatTheNextRunFollows) {
    writeFile("hostprep.yaml", "variant: fedora\nrpm_packages:\n  install: [a]\n");
    writeFile("hostprep-status.yaml", kStatusPartlyRecorded);
    Outcome reset = ctl({"reset", "rpm_packages.install"});
    EXPECT_EQ(reset.ExitStatus, 0) << reset.Stderr;
    int exitStatus = -1;
    // The status file had install recorded as true, so these calls happen only because reset
    // cleared it. The run sets it again, which is why it is true further down without being
    // marked.
    EXPECT_EQ(hostprepCalls({"--install"}, exitStatus),
              (Calls{{"rpm", "-q", "a"}, {"dnf", "-y", "-v", "install", "a"}}));
    Outcome marked = ctl({"mark", "system.rebooted", "docker_images.pull"});
    EXPECT_EQ(marked.ExitStatus, 0) << marked.Stderr;
    auto init = state::parseConfigInit(readFile("hostprep-status.yaml"));
    ASSERT_TRUE(init);
    EXPECT_TRUE(init->System.Rebooted && init->DockerImages.Pull && init->RpmPackages.Install);
    // The timestamp has come through a reset, a run and a mark, none of which may drop fields they
    // do not set.
    EXPECT_EQ(init->System.DeployedAt, "2024-05-01T10:00:00Z");
    std::string before = readFile("hostprep-status.yaml");
    Outcome unknown = ctl({"mark", "docker_images.pull", "rpm_packages.instal"});
    EXPECT_EQ(unknown.ExitStatus, 1);
    EXPECT_EQ(readFile("hostprep-status.yaml"), before);
}

// A host made from an image of one that had run: the status file and the record beside it are
// the other machine's. status and check say so; claim keeps the file aside, and the run after it
// does everything.
TEST_F(CtlCli, AStatusFileOfAnotherMachineIsToldKeptAsideAndStartedOver) {
    const std::string thisId = "0123456789abcdef0123456789abcdef";
    const std::string otherId = "fedcba9876543210fedcba9876543210";
    fs::create_directories(root_ / "host/etc");
    std::ofstream(root_ / "host/etc/machine-id") << thisId << "\n";
    extraEnvironment_ = {"HOSTPREPCTL_ROOT=" + (root_ / "host").string()};
    writeFile("hostprep.yaml", "variant: fedora\nrpm_packages:\n  install: [a]\n");
    writeFile("hostprep-status.yaml", kStatusPartlyRecorded);
    // The record beside the status file names the other machine, while the machine-id under the
    // test's root names this one. That difference alone makes the file foreign.
    writeFile("hostprep-status.yaml.machine-id", otherId + "\n");
    // The messages print the resolved path, so the expected text has to resolve symbolic links in
    // the work directory as well.
    const std::string statusPath = fs::canonical(work_).string() + "/hostprep-status.yaml";
    const std::string isOthers =
        "status file " + statusPath + " is machine " + otherId + "'s, not this machine's (" + thisId + ")";

    Outcome status = ctl({"status"});
    EXPECT_EQ(status.ExitStatus, 0);
    EXPECT_NE(status.Stdout.find("\nmachine: " + isOthers), std::string::npos) << status.Stdout;
    EXPECT_EQ(json::parse(ctl({"status", "--json"}).Stdout)["other_machine"], otherId);
    Outcome check = ctl({"check"});
    EXPECT_EQ(check.ExitStatus, 0);
    EXPECT_NE(check.Stderr.find("hostprepctl: " + isOthers), std::string::npos) << check.Stderr;

    Outcome claim = ctl({"claim"});
    EXPECT_EQ(claim.ExitStatus, 0);
    EXPECT_EQ(claim.Stderr, "hostprepctl: status file " + statusPath + " was machine " + otherId +
                                "'s, not this machine's (" + thisId + "): kept as " + statusPath + ".of-machine-" +
                                otherId + "; this machine's first run does everything\n");
    // Claiming moves the old file aside byte for byte, writes this machine's id into the record
    // and leaves no status file in place.
    EXPECT_EQ(readFile("hostprep-status.yaml.of-machine-" + otherId), kStatusPartlyRecorded);
    EXPECT_EQ(readFile("hostprep-status.yaml.machine-id"), thisId + "\n");
    EXPECT_FALSE(fs::exists(work_ / "hostprep-status.yaml"));
    int exitStatus = -1;
    // The file kept aside has install recorded as true, so a call to install shows that the run no
    // longer follows it.
    EXPECT_EQ(hostprepCalls({"--install"}, exitStatus),
              (Calls{{"rpm", "-q", "a"}, {"dnf", "-y", "-v", "install", "a"}}));

    // From then on the file is this machine's: nothing to say, nothing changed.
    std::string after = readFile("hostprep-status.yaml");
    Outcome again = ctl({"claim"});
    EXPECT_EQ(again.ExitStatus, 0);
    EXPECT_EQ(again.Stderr, "");
    EXPECT_EQ(readFile("hostprep-status.yaml"), after);
    EXPECT_TRUE(json::parse(ctl({"status", "--json"}).Stdout)["other_machine"].is_null());
    EXPECT_EQ(ctl({"check"}).Stderr.find("machine"), std::string::npos);
}

TEST_F(CtlCli, CommandLineMistakesExitOneWithTheirReason) {
    struct Mistake {
        std::vector<std::string> Args;
        std::string Stderr;
    };
    // No configuration file is written in this test, yet each message is about the command line,
    // so mistakes there are found before any file is needed.
    for (const Mistake& m : std::vector<Mistake>{
             {{"bogus"}, "hostprepctl: unknown command \"bogus\"; try 'hostprepctl --help'\n"},
             // An unknown command is named as such, before what its options would need.
             {{"bogus", "--json"}, "hostprepctl: unknown command \"bogus\"; try 'hostprepctl --help'\n"},
             {{"check", "--json"}, "hostprepctl: --json applies to plan and status only\n"},
             {{"status", "--install"},
              "hostprepctl: the category options, --reboot and --verbose apply to plan only\n"},
             {{"check", "--verbose"}, "hostprepctl: the category options, --reboot and --verbose apply to plan only\n"},
             {{"plan", "--all", "--reboot", "1x"},
              "hostprepctl: invalid value \"1x\" for --reboot: parse error\nTry 'hostprepctl --help'.\n"},
             // The longest delay hostprep takes, plus one: hostprep refuses it, so a plan does too.
             {{"plan", "--all", "--reboot", "153722868"},
              "hostprepctl: invalid value \"153722868\" for --reboot: value out of range\nTry 'hostprepctl --help'.\n"},
             {{"plan", "extra"}, "hostprepctl: plan takes no operand, not \"extra\"\n"},
             {{"reset"}, "hostprepctl: reset needs at least one status key\n"},
         }) {
        Outcome outcome = ctl(m.Args);
        EXPECT_EQ(outcome.ExitStatus, 1) << m.Args.front();
        EXPECT_EQ(outcome.Stderr, m.Stderr);
        // Reasons go to standard error only, so a script that reads the JSON from standard output
        // never gets an error text in its place.
        EXPECT_EQ(outcome.Stdout, "");
    }
    EXPECT_FALSE(fileExists("hostprep-status.yaml"));
}

}  // namespace
}  // namespace hostprep::testing
