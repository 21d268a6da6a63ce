// hostprepctl verify, reset --drifted and what plan and status learn from the host, against
// tests/cli/probe-stand-in.sh: the host's read-only tools answering as the real
// ones do, and failing the test for any call that is not one of those questions.

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include "cli/cli_fixture.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;

// The host that a case lays out, and what verify must say of one entry.
struct Row {
    // The part before the dot is the group in the configuration and the part after it the key
    // within that group; writeConfig splits it there.
    std::string Key;   // the category's key, "rpm_packages.install"
    // Empty for entries that are not part of a swap, as is the "side" read from verify's JSON when
    // it has none.
    std::string Side;  // a swap's "from" or "to"
    std::string Entry;
    std::string HostFile;  // the stand-in's file that gets `HostLine`; empty for none
    std::string HostLine;
    // The state word that verify reports for the entry, the same in its JSON and in its text
    // lines.
    std::string Found;
    // Depends on the key as well as on Found: "not installed" is in effect under uninstall and not
    // under install.
    bool InEffect;
};

// A swap's "from" row must be followed directly by its "to" row, because writeConfig joins the two
// into one item. For units, static counts as enabled, masked satisfies disable but not enable, and
// a unit that does not exist satisfies neither. The entry "plain" has no suffix and must still
// match plain.service on the host.
const std::vector<Row> kPackageUnitImageRows = {
    {"rpm_packages.override", "from", "s-old", "installed", "s-old", "installed", false},
    {"rpm_packages.override", "to", "s-new", "", "", "not installed", false},
    {"rpm_packages.override", "from", "t-old", "", "", "not installed", true},
    {"rpm_packages.override", "to", "t-new", "installed", "t-new", "installed", true},
    {"rpm_packages.install", "", "p-in", "installed", "p-in", "installed", true},
    {"rpm_packages.install", "", "p-out", "", "", "not installed", false},
    {"rpm_packages.uninstall", "", "u-out", "", "", "not installed", true},
    {"rpm_packages.uninstall", "", "u-in", "installed", "u-in", "installed", false},
    {"systemd_units.enable", "", "e-on.service", "units", "e-on.service enabled", "enabled", true},
    {"systemd_units.enable", "", "e-off.service", "units", "e-off.service disabled", "disabled", false},
    {"systemd_units.enable", "", "e-gone.service", "", "", "not-found", false},
    {"systemd_units.enable", "", "e-static.service", "units", "e-static.service static", "static", true},
    {"systemd_units.enable", "", "e-masked.service", "units", "e-masked.service masked", "masked", false},
    {"systemd_units.enable", "", "plain", "units", "plain.service enabled", "enabled", true},
    {"systemd_units.disable", "", "d-off.service", "units", "d-off.service disabled", "disabled", true},
    {"systemd_units.disable", "", "d-on.service", "units", "d-on.service enabled", "enabled", false},
    {"systemd_units.disable", "", "d-gone.service", "", "", "not-found", false},
    {"systemd_units.disable", "", "d-masked.service", "units", "d-masked.service masked", "masked", true},
    {"docker_images.pull", "", "img-here:1", "images", "img-here:1", "present", true},
    {"docker_images.pull", "", "img-gone:1", "", "", "absent", false},
};

// dnf's repositories, enabled or disabled in their .repo files; on dnf 5 the override file
// decides the last two.
const std::vector<Row> kDnfRepositoryRows = {
    {"rpm_repositories.add", "", "on", "repos", "on enabled", "enabled", true},
    {"rpm_repositories.add", "", "off", "repos", "off disabled", "disabled", false},
    {"rpm_repositories.add", "", "gone", "", "", "absent", false},
    {"rpm_repositories.remove", "", "r-off", "repos", "r-off disabled", "disabled", true},
    {"rpm_repositories.remove", "", "r-on", "repos", "r-on enabled", "enabled", false},
    {"rpm_repositories.remove", "", "r-gone", "", "", "absent", true},
};

const std::vector<Row> kDnf4OverriddenRows = {
    {"rpm_repositories.add", "", "set-on", "repos", "set-on disabled", "disabled", false},
    {"rpm_repositories.remove", "", "set-off", "repos", "set-off enabled", "enabled", false},
};

// Here the override file that the test writes turns both states round: set-on is disabled in its
// .repo file but enabled in effect, and set-off the reverse.
const std::vector<Row> kDnf5OverriddenRows = {
    {"rpm_repositories.add", "", "set-on", "repos", "set-on disabled", "enabled", true},
    {"rpm_repositories.remove", "", "set-off", "repos", "set-off enabled", "disabled", true},
};

// A remote is judged only by being there or not, so the words are "present" and "absent", with no
// enabled state between them.
const std::vector<Row> kOstreeRemoteRows = {
    {"rpm_repositories.add", "", "there", "remotes", "there", "present", true},
    {"rpm_repositories.add", "", "missing", "", "", "absent", false},
    {"rpm_repositories.remove", "", "stale", "remotes", "stale", "present", false},
    {"rpm_repositories.remove", "", "deleted", "", "", "absent", true},
};

// The order of the status file's categories, which verify's lines follow.
const std::vector<std::string> kKeyOrder = {"rpm_repositories.add",  "rpm_repositories.remove", "rpm_packages.override",
                                            "rpm_packages.install",  "rpm_packages.uninstall",  "systemd_units.enable",
                                            "systemd_units.disable", "docker_images.pull"};

// Runs hostprepctl as a process against tools that answer questions and log anything else as
// forbidden. A test lays out the host with layOut and declares it with writeConfig, from the same
// rows, then compares verify's answer with what those rows expect.
class VerifyCli : public CliTest {
protected:
    // The base class sets up its own tools first; each is then replaced by the probe script. The
    // removal has to come before the copy, since copy_file throws when the target exists.
    void SetUp() override {
        CliTest::SetUp();
        for (const std::string& tool : toolNames()) {
            fs::remove(tools_ / tool);
            copyProbeStandIn(tool);
        }
        binary_ = HOSTPREPCTL_BINARY;
        program_ = "hostprepctl";
    }

    // Tests that need a real hostprep run swap this with binary_ and set program_ along with it,
    // then swap back, because the helpers of these fixtures expect hostprepctl in binary_.
    std::string hostprepBinary_ = HOSTPREP_BINARY;

    // Every tool is a copy of one script under the tool's own name. The target must not exist yet,
    // and the permissions make the copy executable.
    void copyProbeStandIn(const std::string& tool) const {
        fs::copy_file(fs::path(HOSTPREP_STAND_IN_TOOL).parent_path() / "probe-stand-in.sh", tools_ / tool);
        fs::permissions(tools_ / tool, fs::perms::owner_all);
    }

    // dnf 5 as on Fedora 41: dnf a link to dnf5.
    void useProbeDnf5() const {
        // The link cannot be created while a file of that name exists. Its target is relative and
        // so resolves beside it, in the tools folder.
        fs::remove(tools_ / "dnf");
        copyProbeStandIn("dnf5");
        fs::create_symlink("dnf5", tools_ / "dnf");
    }

    // Appends, because many rows share one file, such as "installed" or "units". A row without a
    // HostFile writes nothing, which is how an entry comes to be missing from the host. A second
    // call adds to the first one's host and does not replace it.
    void layOut(const std::vector<Row>& rows) const {
        for (const Row& row : rows) {
            if (!row.HostFile.empty()) {
                std::ofstream(tools_ / row.HostFile, std::ios::app) << row.HostLine << "\n";
            }
        }
    }

    // A configuration of `variant` that declares every row's entry.
    void writeConfig(const std::string& variant, const std::vector<Row>& rows) const {
        // Holds pointers into `rows`, which outlives the map; the rows of one key keep their
        // order, so swap pairs stay side by side.
        std::map<std::string, std::vector<const Row*>> byKey;
        for (const Row& row : rows) {
            byKey[row.Key].push_back(&row);
        }
        std::string text = "variant: " + variant + "\nversion: 1\n";
        std::string group;
        // Goes by kKeyOrder and not by the rows' order, so that the keys of one group come
        // together and its heading is written once. A heading repeated further down would be a
        // duplicate key in the YAML.
        for (const std::string& key : kKeyOrder) {
            if (!byKey.contains(key)) {
                continue;
            }
            // "rpm_packages.install" gives the group "rpm_packages" here and the key "install"
            // below.
            std::string keyGroup = key.substr(0, key.find('.'));
            if (keyGroup != group) {
                text += keyGroup + ":\n";
                group = keyGroup;
            }
            text += "  " + key.substr(key.find('.') + 1) + ":\n";
            const std::vector<const Row*>& entries = byKey[key];
            for (std::size_t i = 0; i < entries.size(); ++i) {
                // Takes two rows for one list item: s-old and the s-new after it become one
                // from/to pair, and the extra increment steps over the second. A "from" row at the
                // end of its key would read past the vector.
                if (entries[i]->Side == "from") {
                    text += "    - from: " + entries[i]->Entry + "\n      to: " + entries[i + 1]->Entry + "\n";
                    ++i;
                } else {
                    // Quoted, so that names with a colon, such as img-here:1, stay plain strings.
                    text += "    - \"" + entries[i]->Entry + "\"\n";
                }
            }
        }
        writeFile("hostprep.yaml", text);
    }

    // The status file gets a folder of its own, apart from the configuration, so that a test can
    // tell whether verify left anything beside it.
    Outcome verify(const std::vector<std::string>& args = {}) {
        std::vector<std::string> line = {"--config", "hostprep.yaml", "--status", "status/hostprep-status.yaml",
                                         "verify"};
        line.insert(line.end(), args.begin(), args.end());
        return run(line);
    }

    // What a call of the stand-ins noted as not a read-only probe.
    std::string forbiddenCalls() const {
        // A log that was never created reads as an empty string, so comparing with "" works
        // whether or not the file exists.
        std::ifstream in(tools_ / "forbidden.log");
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Each tool's number of starts.
    std::map<std::string, int> startsPerTool() const {
        // Counts the whole log, which grows with each command, so a test has to ask before it runs
        // verify again. A tool that never started has no key, and an unexpected tool adds one;
        // either makes a comparison with the full map fail.
        std::map<std::string, int> starts;
        for (const auto& call : calls()) {
            ++starts[call.front()];
        }
        return starts;
    }
};

// One way for a host to manage repositories, with the rows whose outcome depends on it. Packages,
// units and images are the same in all cases and are joined in by the test.
struct ToolSetCase {
    std::string Name;
    std::string Variant;
    bool Dnf5;
    std::vector<Row> RepositoryRows;
    // The name under which the repository question must appear in the call log, exactly once.
    std::string RepositoryTool;
};

class VerifyToolSets : public VerifyCli, public ::testing::WithParamInterface<ToolSetCase> {};

// Keeps the order within both lists, so swap pairs stay adjacent as writeConfig needs them.
std::vector<Row> joined(const std::vector<Row>& first, const std::vector<Row>& second) {
    std::vector<Row> rows = first;
    rows.insert(rows.end(), second.begin(), second.end());
    return rows;
}

// Lays out a host that has drifted in part and checks verify twice, as JSON for the verdict on
// each entry and as text for the lines on what is not in effect. The expected results are computed
// from the rows, so a new row is covered without touching this test.
TEST_P(VerifyToolSets, SaysOfEachEntryWhatWasFoundAndWhetherItIsInEffect) {
    const ToolSetCase& tools = GetParam();
    if (tools.Dnf5) {
        useProbeDnf5();
        fs::create_directory(tools_ / "repos.override.d");
        // Sets the opposite of what the .repo lines of set-on and set-off say, so their verdicts
        // hold only if verify reads this file as well.
        std::ofstream(tools_ / "repos.override.d" / "99-config_manager.repo")
            << "# Generated by dnf5 config-manager.\n# Do not modify this file manually.\n\n"
               "[set-on]\nenabled=1\n\n[set-off]\nenabled=0\n";
    }
    std::vector<Row> rows = joined(tools.RepositoryRows, kPackageUnitImageRows);
    layOut(rows);
    writeConfig(tools.Variant, rows);
    // Created here and left empty, so that the check at the end can find any lock or file that
    // verify would make.
    fs::create_directory(work_ / "status");

    Outcome asJson = verify({"--json"});
    // Exit status 2 means that verify got its answers and something is not in effect; 1 is kept
    // for errors.
    EXPECT_EQ(asJson.ExitStatus, 2) << asJson.Stderr;
    EXPECT_EQ(forbiddenCalls(), "");
    // Sets, so the order of the entries in the JSON is not tested here; the order of the
    // categories is, through "drifted".
    std::set<std::tuple<std::string, std::string, std::string, std::string, bool>> got;
    json parsed = json::parse(asJson.Stdout);
    for (const json& entry : parsed["entries"]) {
        got.emplace(entry["key"], entry.value("side", ""), entry["entry"], entry["found"], entry["in_effect"]);
    }
    std::set<std::tuple<std::string, std::string, std::string, std::string, bool>> wanted;
    std::vector<std::string> drifted;
    for (const std::string& key : kKeyOrder) {
        for (const Row& row : rows) {
            if (row.Key != key) {
                continue;
            }
            wanted.emplace(row.Key, row.Side, row.Entry, row.Found, row.InEffect);
            // A category is listed once however many of its entries drifted. Looking at the last
            // element is enough, because the outer loop finishes one key before the next: e-off,
            // e-gone and e-masked together add a single systemd_units.enable.
            if (!row.InEffect && (drifted.empty() || drifted.back() != key)) {
                drifted.push_back(key);
            }
        }
    }
    EXPECT_EQ(got, wanted);
    EXPECT_EQ(parsed["drifted"], json(drifted));
    EXPECT_EQ(parsed["in_effect"], false);

    // One start per tool, and one more systemctl for each of the two units that do not exist.
    EXPECT_EQ(startsPerTool(),
              (std::map<std::string, int>{{"rpm", 1}, {"systemctl", 3}, {"docker", 1}, {tools.RepositoryTool, 1}}));

    // Runs after the starts were counted, since this second verify adds its own calls to the log.
    Outcome text = verify();
    EXPECT_EQ(text.ExitStatus, 2) << text.Stderr;
    std::size_t notInEffect = 0;
    for (const Row& row : rows) {
        notInEffect += row.InEffect ? 0 : 1;
    }
    // One line for each entry not in effect and none for the others. The shared rows hold 10 such
    // entries; the dnf 4 rows add 5, the dnf 5 rows 3 and the ostree rows 2, which makes 15, 13
    // and 12 lines.
    EXPECT_EQ(static_cast<std::size_t>(std::count(text.Stdout.begin(), text.Stdout.end(), '\n')), notInEffect);
    EXPECT_THAT(text.Stdout, HasSubstr("rpm_packages.install: \"p-out\": found not installed, declared installed\n"));
    // A swap that has not happened gives two lines, one for each side, with from directly before
    // to.
    EXPECT_THAT(text.Stdout, HasSubstr("rpm_packages.override: from \"s-old\": found installed, declared not "
                                       "installed\nrpm_packages.override: to \"s-new\": found not installed, "
                                       "declared installed\n"));
    // The found word is systemctl's own "not-found", while a missing package reads "not installed"
    // and a missing image "absent".
    EXPECT_THAT(text.Stdout,
                HasSubstr("systemd_units.enable: \"e-gone.service\": found not-found, declared enabled\n"));
    EXPECT_THAT(text.Stdout, HasSubstr("docker_images.pull: \"img-gone:1\": found absent, declared present\n"));
    EXPECT_EQ(text.Stderr, "");
    // verify makes nothing: not the status file's folder's lock, not a file of its own.
    EXPECT_TRUE(fs::is_empty(work_ / "status"));
    // Asked again because the first check came before the text run.
    EXPECT_EQ(forbiddenCalls(), "");
}

// Dnf5 expects its calls under "dnf" as well: there the name is only a link to dnf5, but it is the
// one that gets started.
INSTANTIATE_TEST_SUITE_P(
    ToolSets, VerifyToolSets,
    ::testing::Values(ToolSetCase{"Dnf4", "fedora", false, joined(kDnfRepositoryRows, kDnf4OverriddenRows), "dnf"},
                      ToolSetCase{"Dnf5", "fedora", true, joined(kDnfRepositoryRows, kDnf5OverriddenRows), "dnf"},
                      ToolSetCase{"Ostree", "fcos", false, kOstreeRemoteRows, "ostree"}),
    [](const ::testing::TestParamInfo<ToolSetCase>& param) { return param.param.Name; });

// Keeps just the rows that are in effect and declares exactly those, so nothing on this host has
// drifted. Of the swaps, t-old with t-new stays whole and s-old with s-new goes whole, which keeps
// the pairs that writeConfig relies on.
TEST_F(VerifyCli, AHostAsDeclaredExitsZeroAndPrintsNothing) {
    std::vector<Row> inEffect;
    for (const Row& row : joined(kDnfRepositoryRows, kPackageUnitImageRows)) {
        if (row.InEffect) {
            inEffect.push_back(row);
        }
    }
    layOut(inEffect);
    writeConfig("fedora", inEffect);
    Outcome outcome = verify();
    EXPECT_EQ(outcome.ExitStatus, 0) << outcome.Stderr;
    EXPECT_EQ(outcome.Stdout, "");
    // A host with nothing missing asks each tool once.
    EXPECT_EQ(startsPerTool(), (std::map<std::string, int>{{"rpm", 1}, {"systemctl", 1}, {"docker", 1}, {"dnf", 1}}));
    Outcome asJson = verify({"--json"});
    EXPECT_EQ(asJson.ExitStatus, 0);
    // An empty list must still be there: a missing key would come back as null, which does not
    // equal an empty array.
    EXPECT_EQ(json::parse(asJson.Stdout)["drifted"], json::array());
}

// A tool that cannot answer must not pass for a host where things are missing. verify exits 1 and
// not 2, prints no entries at all, not even those the other tools could judge, and names the tool
// with its reason.
TEST_F(VerifyCli, AToolWithoutAnAnswerIsAnErrorNotAVerdict) {
    writeConfig("fedora", kPackageUnitImageRows);
    layOut(kPackageUnitImageRows);
    struct Broken {
        std::string Tool;
        // Empty leaves the tool out altogether, which tests a failed start instead of a failed
        // answer.
        std::string Script;  // replaces the stand-in
        std::string Said;
    };
    for (const Broken& broken : std::vector<Broken>{
             {"rpm", "",
              "hostprepctl: cannot verify the host: rpm: exec: \"rpm\": executable file not found in $PATH\n"},
             {"rpm", "#!/bin/sh\necho 'error: cannot open Packages database in /var/lib/rpm' >&2\nexit 1\n",
              "hostprepctl: cannot verify the host: rpm ended with exit status 1: error: cannot open Packages "
              "database in /var/lib/rpm\n"},
             {"systemctl", "#!/bin/sh\necho 'Failed to connect to bus: No such file or directory' >&2\nexit 1\n",
              "hostprepctl: cannot verify the host: systemctl ended with exit status 1: Failed to connect to bus: No "
              "such file or directory\n"},
             {"docker", "#!/bin/sh\necho 'Cannot connect to the Docker daemon' >&2\nexit 1\n",
              "hostprepctl: cannot verify the host: docker ended with exit status 1: Cannot connect to the Docker "
              "daemon\n"},
         }) {
        SCOPED_TRACE(broken.Tool + ": " + broken.Said);
        fs::remove(tools_ / broken.Tool);
        if (!broken.Script.empty()) {
            std::ofstream(tools_ / broken.Tool) << broken.Script;
            fs::permissions(tools_ / broken.Tool, fs::perms::owner_all);
        }
        Outcome outcome = verify();
        EXPECT_EQ(outcome.ExitStatus, 1);
        EXPECT_EQ(outcome.Stdout, "");
        EXPECT_EQ(outcome.Stderr, broken.Said);
        // Puts the probe script back, so that the next case has one broken tool only. After the
        // case without a script there is nothing to remove, which fs::remove accepts.
        fs::remove(tools_ / broken.Tool);
        copyProbeStandIn(broken.Tool);
    }
}

// The entry "-e" has the form of an option, not of a package name. hostprep's own checks on the
// configuration come before any question to the host, so the call log stays empty.
TEST_F(VerifyCli, AConfigurationThatHostprepRefusesReachesNoTool) {
    writeFile("hostprep.yaml", "variant: fedora\nrpm_packages:\n  install: [\"-e\", a]\n");
    Outcome outcome = verify();
    EXPECT_EQ(outcome.ExitStatus, 1);
    EXPECT_THAT(outcome.Stderr, HasSubstr("hostprepctl: hostprep would refuse this configuration\n"));
    EXPECT_TRUE(calls().empty());
}

// A status file with every task recorded and the reboot done, as a converged host has it.
const char* const kConverged = R"(system:
    deployed_at: "2024-05-01T10:00:00Z"
    rebooted: true
rpm_repositories:
    add: true
    remove: true
rpm_packages:
    update: true
    override: true
    install: true
    uninstall: true
systemd_units:
    enable: true
    disable: true
docker_images:
    pull: true
)";

// Starts from a record that calls everything done, so each false flag seen later was put there by
// the command under test. The configuration and the state of the host are left to each test.
class ResetDrifted : public VerifyCli {
protected:
    void SetUp() override {
        VerifyCli::SetUp();
        // The folder comes first, as the status file is written into it.
        fs::create_directory(work_ / "status");
        writeFile("status/hostprep-status.yaml", kConverged);
    }

    // Does for this fixture what CtlCli's method of the same name does there, but without a swap,
    // since binary_ already is hostprepctl.
    Outcome ctl(const std::vector<std::string>& args) {
        std::vector<std::string> line = {"--config", "hostprep.yaml", "--status", "status/hostprep-status.yaml"};
        line.insert(line.end(), args.begin(), args.end());
        return run(line);
    }

    // The flags that the status file holds as false, as "group.key".
    std::vector<std::string> falseFlags() const {
        // Reads the file as text and relies on its layout: groups at the margin, keys indented by
        // four spaces. The result follows the order of the file, so expected lists must too.
        std::vector<std::string> flags;
        std::string group;
        std::istringstream text(readFile("status/hostprep-status.yaml"));
        for (std::string line; std::getline(text, line);) {
            if (!line.starts_with(" ")) {
                // Drops the colon at the end of the heading: "rpm_packages:" becomes
                // "rpm_packages".
                group = line.substr(0, line.size() - 1);
            } else if (line.ends_with(": false")) {
                // For "    install: false" the colon is at position 11, so 7 characters from
                // position 4 give "install". The deployed_at line has no ": false" at its end and
                // is passed over.
                flags.push_back(group + "." + line.substr(4, line.find(':') - 4));
            }
        }
        return flags;
    }
};

// A host that lost one thing since it converged, and the flags that reset --drifted must clear for
// it.
struct StagedCase {
    std::string Name;
    std::string Variant;
    bool Dnf5;
    std::string Drifted;  // what the host lost: "package" or "unit"
    // In the order of the status file, so system.rebooted comes before the package keys.
    std::vector<std::string> Reset;
};

class ResetDriftedToolSets : public ResetDrifted, public ::testing::WithParamInterface<StagedCase> {};

// Each case has exactly one entry out of effect, either the package "lost" or the unit a.service.
// The other categories must keep their record, or the next run would repeat work that is still in
// effect.
TEST_P(ResetDriftedToolSets, ResetsTheDriftedCategoriesAndTheRebootOnlyWhereChangesAreStaged) {
    const StagedCase& drift = GetParam();
    if (drift.Dnf5) {
        useProbeDnf5();
    }
    writeFile("hostprep.yaml", "variant: " + drift.Variant +
                                   "\nrpm_packages:\n  install: [kept, lost]\nsystemd_units:\n  enable: [a.service]\n");
    // In the package cases "lost" is declared but missing; in the unit cases both packages are
    // there and only the unit's state differs.
    markInstalled(drift.Drifted == "package" ? std::vector<std::string>{"kept"}
                                             : std::vector<std::string>{"kept", "lost"});
    writeFile("../tools/units", drift.Drifted == "unit" ? "a.service disabled\n" : "a.service enabled\n");
    Outcome outcome = ctl({"reset", "--drifted"});
    EXPECT_EQ(outcome.ExitStatus, 0) << outcome.Stderr;
    EXPECT_EQ(forbiddenCalls(), "");
    // An exact comparison, so a flag cleared needlessly fails as surely as one left standing.
    EXPECT_EQ(falseFlags(), drift.Reset);
    std::string said;
    for (const std::string& key : drift.Reset) {
        // The reboot has a reason of its own because no entry of the configuration stands behind
        // it. The others all read "1 entry", since each case loses just one.
        said += key == "system.rebooted" ? "reset system.rebooted: the package changes wait for a reboot\n"
                                         : "reset " + key + ": 1 entry not in effect\n";
    }
    EXPECT_THAT(outcome.Stdout, ::testing::EndsWith(said));
    // Once reset, the same drift finds nothing recorded to reset: the run does it anyway.
    Outcome again = ctl({"reset", "--drifted"});
    EXPECT_EQ(again.ExitStatus, 0);
    // The flag is false already, so nothing is left to clear, although the host still differs from
    // its configuration.
    EXPECT_THAT(again.Stdout, ::testing::EndsWith("nothing reset\n"));
    EXPECT_EQ(falseFlags(), drift.Reset);
}

// Only OstreePackage clears the reboot too: rpm-ostree stages a package change until the next
// boot, while dnf's changes apply at once. OstreeUnit shows that the variant alone is not the
// reason, as enabling a unit stages nothing.
INSTANTIATE_TEST_SUITE_P(
    ToolSets, ResetDriftedToolSets,
    ::testing::Values(StagedCase{"Dnf4Package", "fedora", false, "package", {"rpm_packages.install"}},
                      StagedCase{"Dnf5Package", "fedora", true, "package", {"rpm_packages.install"}},
                      StagedCase{
                          "OstreePackage", "fcos", false, "package", {"system.rebooted", "rpm_packages.install"}},
                      StagedCase{"OstreeUnit", "fcos", false, "unit", {"systemd_units.enable"}},
                      StagedCase{"Dnf4Unit", "fedora", false, "unit", {"systemd_units.enable"}}),
    [](const ::testing::TestParamInfo<StagedCase>& param) { return param.param.Name; });

// The calls of a plan's first run, from its JSON.
std::vector<std::vector<std::string>> plannedCalls(const std::string& planJson) {
    return json::parse(planJson)["calls"].get<std::vector<std::vector<std::string>>>();
}

// Follows one drifted host all the way: the plain plan only reports the drift, the plan with
// --drifted foresees the repair, and then reset and a real run must make those very calls and
// bring the host and its record back.
TEST_F(ResetDrifted, PlanMarksWhatTheRecordSkipsAndDriftedPlansWhatResetThenTheRunDo) {
    writeFile("hostprep.yaml",
              "variant: fedora\nrpm_repositories:\n  add: [base]\nrpm_packages:\n  install: [kept, lost]\n"
              "systemd_units:\n  enable: [a.service]\n  disable: [b.service]\n"
              "docker_images:\n  pull: [img]\n");
    // "lost" is missing and a.service, below, is disabled; b.service, the image and the repository
    // are as declared and must stay out of every plan.
    markInstalled({"kept"});
    writeFile("../tools/units", "a.service disabled\nb.service disabled\n");
    writeFile("../tools/images", "img\n");
    writeFile("../tools/repos", "base enabled\n");

    Outcome recorded = ctl({"plan", "--all", "--reboot", "1", "--json"});
    // Exit status 0 although the host has drifted: every category is recorded, so a run would do
    // nothing, and the plan describes the run.
    EXPECT_EQ(recorded.ExitStatus, 0) << recorded.Stderr;
    json plan = json::parse(recorded.Stdout);
    EXPECT_EQ(plan["not_in_effect"], json({"rpm_packages.install", "systemd_units.enable"}));
    EXPECT_EQ(plan["calls"], json::array());
    Outcome text = ctl({"plan", "--all", "--reboot", "1"});
    EXPECT_THAT(text.Stdout, HasSubstr("rpm_packages.install: recorded, not in effect\n"
                                       "systemd_units.enable: recorded, not in effect\npending: no\n"));

    // Plans as if the drifted flags were already cleared but leaves the file alone, which the
    // comparison with kConverged confirms.
    Outcome drifted = ctl({"plan", "--drifted", "--all", "--reboot", "1", "--json"});
    EXPECT_EQ(drifted.ExitStatus, 2) << drifted.Stderr;
    EXPECT_EQ(readFile("status/hostprep-status.yaml"), kConverged);
    EXPECT_EQ(forbiddenCalls(), "");
    std::vector<std::vector<std::string>> foreseen = plannedCalls(drifted.Stdout);
    // "kept" is still queried because its whole category runs again, but only "lost" is installed.
    // There is no reboot despite --reboot 1: on this variant system.rebooted stays recorded as
    // done.
    EXPECT_EQ(foreseen, (std::vector<std::vector<std::string>>{{"rpm", "-q", "kept"},
                                                               {"rpm", "-q", "lost"},
                                                               {"dnf", "-y", "-v", "install", "lost"},
                                                               {"systemctl", "enable", "a.service"}}));

    // What reset --drifted and the unit's run then do.
    std::ofstream(tools_ / "changes");
    // Clears install and enable, which is what lets the run below take them up again.
    EXPECT_EQ(ctl({"reset", "--drifted"}).ExitStatus, 0);
    // reset --drifted has questioned the host itself; without this its probes would stand in the
    // log before the run's calls.
    fs::remove(tools_ / "calls.log");
    std::swap(binary_, hostprepBinary_);
    program_ = "hostprep";
    Outcome converged =
        run({"--config", "hostprep.yaml", "--status", "status/hostprep-status.yaml", "--all", "--reboot", "1"});
    // Back to hostprepctl before verify is used again.
    std::swap(binary_, hostprepBinary_);
    program_ = "hostprepctl";
    EXPECT_EQ(converged.ExitStatus, 0) << converged.Stderr;
    EXPECT_EQ(calls(), foreseen);
    // Asks the host and not the record: the run's install and enable must have really taken
    // effect.
    EXPECT_EQ(verify().ExitStatus, 0);
    // Byte for byte the file from the start: the run has set the two cleared flags again and kept
    // deployed_at.
    EXPECT_EQ(readFile("status/hostprep-status.yaml"), kConverged);
}

// A category on the command line decides whether the file's options count: without one they are
// used and announced, with one they are left aside.
TEST_F(ResetDrifted, PlanAndStatusTakeTheUnitsOptionsWhenGivenNoCategory) {
    writeFile("hostprep.yaml",
              "variant: fedora\nrpm_packages:\n  install: [lost]\nsystemd_units:\n  enable: [a.service]\n");
    // Flags that are not in the file count as false, so the install and the reboot are both still
    // to be done.
    writeFile("status/hostprep-status.yaml", "system:\n    deployed_at: \"2024-05-01T10:00:00Z\"\n");
    writeFile("hostprep.sysconfig", "# the unit's options\nHOSTPREP_OPTIONS=\"--install --reboot 1 --verbose\"\n");
    Outcome unit = ctl({"plan", "--options-file", "hostprep.sysconfig", "--json"});
    EXPECT_EQ(unit.ExitStatus, 2);
    // The notice goes to standard error, which leaves standard output as pure JSON for the parse
    // below.
    EXPECT_EQ(unit.Stderr,
              "hostprepctl: the unit's options, from hostprep.sysconfig: --install --reboot 1 --verbose\n");
    json plan = json::parse(unit.Stdout);
    EXPECT_EQ(plan["calls"],
              json({{"rpm", "-q", "lost"}, {"dnf", "-y", "-v", "install", "lost"}, {"systemctl", "reboot"}}));
    EXPECT_EQ(plan["reboot"], 1);

    // --units names a category, so nothing is taken from the file and no notice appears.
    Outcome own = ctl({"plan", "--options-file", "hostprep.sysconfig", "--units"});
    EXPECT_EQ(own.Stderr, "");
    EXPECT_THAT(own.Stdout, HasSubstr("systemctl enable a.service\n"));

    Outcome status = ctl({"status", "--options-file", "hostprep.sysconfig", "--json"});
    // Unlike plan, status exits 0 while work remains.
    EXPECT_EQ(status.ExitStatus, 0) << status.Stderr;
    // The remaining calls end with the install; the reboot that the plan above listed is not among
    // them.
    EXPECT_EQ(json::parse(status.Stdout)["remaining"]["calls"],
              json({{"rpm", "-q", "lost"}, {"dnf", "-y", "-v", "install", "lost"}}));

    // A value that --reboot cannot take. The error has to name both the variable and the file,
    // because the user typed neither option on the command line.
    writeFile("hostprep.sysconfig", "HOSTPREP_OPTIONS=\"--all --reboot soon\"\n");
    Outcome refused = ctl({"plan", "--options-file", "hostprep.sysconfig"});
    EXPECT_EQ(refused.ExitStatus, 1);
    EXPECT_THAT(refused.Stderr, HasSubstr("hostprepctl: error reading options file: HOSTPREP_OPTIONS in "
                                          "hostprep.sysconfig: "));
    EXPECT_EQ(ctl({"plan", "--options-file", "missing"}).ExitStatus, 1);
    // verify looks at the whole configuration and takes no run options, so it refuses even a file
    // that exists.
    EXPECT_EQ(ctl({"verify", "--options-file", "hostprep.sysconfig"}).ExitStatus, 1);
}

// Follows one run from before it starts until it is gone: status must say none, then the pid with
// its wait, then none again.
TEST_F(ResetDrifted, StatusNamesTheRunThatHoldsTheLockAndWhetherItWaitsToReboot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: only root reads what another process waits in";
    }
    writeFile("hostprep.yaml", "variant: fedora\nrpm_packages:\n  install: [lost]\n");
    writeFile("status/hostprep-status.yaml", "system:\n    deployed_at: \"2024-05-01T10:00:00Z\"\n");
    EXPECT_THAT(ctl({"status"}).Stdout, ::testing::EndsWith("run now: none\n"));
    // Needed before the run starts, since it really installs a package; the probe tools otherwise
    // count such a call as forbidden.
    std::ofstream(tools_ / "changes");
    std::swap(binary_, hostprepBinary_);
    program_ = "hostprep";
    Started run =
        start({"--config", "hostprep.yaml", "--status", "status/hostprep-status.yaml", "--install", "--reboot", "1"});
    // Swapped back while the run goes on: it has been started already, and the status calls below
    // need hostprepctl.
    std::swap(binary_, hostprepBinary_);
    program_ = "hostprepctl";
    std::string expected = "run now: pid " + std::to_string(run.Pid) + ", waiting to reboot\n";
    std::string said;
    // The run reaches its wait after its install and its record: until then it is working.
    for (int attempt = 0; attempt < 500 && !said.ends_with(expected); ++attempt) {
        // Asks again until the wait is reported. With 500 attempts and 10 ms between them it gives
        // the run at least 5 seconds, and leaves as soon as the text matches.
        said = ctl({"status"}).Stdout;
        ::usleep(10000);
    }
    // The loop also ends when its attempts run out, so the result is checked once more here.
    EXPECT_THAT(said, ::testing::EndsWith(expected));
    json asJson = json::parse(ctl({"status", "--json"}).Stdout);
    // nlohmann's initializer list becomes an object here, because each inner list is a pair that
    // starts with a string.
    EXPECT_EQ(asJson["run_now"], json({{"pid", run.Pid}, {"waiting_to_reboot", true}}));
    ::kill(run.Pid, SIGTERM);
    std::swap(binary_, hostprepBinary_);
    // The signal ends the run during its wait, so its exit status is not compared with 0. Only
    // after it has been collected can status be expected to find no holder.
    finish(run);
    std::swap(binary_, hostprepBinary_);
    EXPECT_THAT(ctl({"status"}).Stdout, ::testing::EndsWith("run now: none\n"));
}

// The lock has to be tried before the host is questioned: a refused reset changes no flag and
// starts no tool.
TEST_F(ResetDrifted, RefusesWhileARunHoldsTheLockAndChangesNothing) {
    writeFile("hostprep.yaml", "variant: fedora\nrpm_repositories:\n  add: [base]\nrpm_packages:\n  install: [lost]\n");
    // Install is recorded but "lost" is not on the host, so without the lock there would be
    // something to reset.
    writeFile("status/hostprep-status.yaml", "system:\n    rebooted: true\nrpm_packages:\n    install: true\n");
    // The holder: a hostprep run that waits inside its dnf call, the one tool it needs here.
    fs::remove(tools_ / "dnf");
    fs::copy_file(HOSTPREP_STAND_IN_TOOL, tools_ / "dnf");
    fs::permissions(tools_ / "dnf", fs::perms::owner_all);
    addGate("dnf");
    std::swap(binary_, hostprepBinary_);
    program_ = "hostprep";
    Started holder = start({"--config", "hostprep.yaml", "--status", "status/hostprep-status.yaml", "--repo"});
    std::swap(binary_, hostprepBinary_);
    program_ = "hostprepctl";
    // Once dnf stands at the gate the run is known to hold the lock; a reset tried earlier could
    // get there first.
    int gate = awaitToolAtGate("dnf");
    std::string before = readFile("status/hostprep-status.yaml");
    // Counted while the holder stands still, so any further call could only come from the reset.
    std::size_t callsBefore = calls().size();

    Outcome refused = ctl({"reset", "--drifted"});
    EXPECT_EQ(refused.ExitStatus, 1);
    EXPECT_EQ(refused.Stderr, "hostprepctl: a hostprep run (pid " + std::to_string(holder.Pid) +
                                  ") is using status file " + fs::canonical(work_).string() +
                                  "/status/hostprep-status.yaml; nothing changed\n");
    EXPECT_EQ(refused.Stdout, "");
    EXPECT_EQ(readFile("status/hostprep-status.yaml"), before);
    EXPECT_EQ(calls().size(), callsBefore) << "reset --drifted probed the host while refusing";

    openGate(gate);
    std::swap(binary_, hostprepBinary_);
    // The run must end well: the refused reset has not disturbed it.
    EXPECT_EQ(finish(holder).ExitStatus, 0);
    std::swap(binary_, hostprepBinary_);
}

TEST_F(ResetDrifted, AllSetsEveryFlagFalseAndConvergeNoLeavesThemAsTheyAre) {
    writeFile("hostprep.yaml", "variant: fedora\nrpm_packages:\n  install: [lost]\n");
    Outcome off = ctl({"reset", "--drifted", "--converge=no"});
    EXPECT_EQ(off.ExitStatus, 0);
    // Being switched off is no failure: exit status 0 with a notice that names the setting behind
    // the option. The package has drifted, yet neither the file nor a tool is touched.
    EXPECT_EQ(off.Stderr, "hostprepctl: converging is off (HOSTPREP_CONVERGE=no); nothing reset\n");
    EXPECT_EQ(readFile("status/hostprep-status.yaml"), kConverged);
    EXPECT_TRUE(calls().empty());
    // An empty value counts as on, just like "yes"; only "no" turns converging off.
    for (const char* on : {"--converge=", "--converge=yes"}) {
        // The previous round cleared a flag, so the full record is put back to make both values
        // start alike.
        writeFile("status/hostprep-status.yaml", kConverged);
        Outcome converged = ctl({"reset", "--drifted", on});
        EXPECT_EQ(converged.ExitStatus, 0) << on;
        EXPECT_EQ(falseFlags(), std::vector<std::string>{"rpm_packages.install"}) << on;
    }
    Outcome all = ctl({"reset", "--all"});
    EXPECT_EQ(all.ExitStatus, 0) << all.Stderr;
    // Every flag in kConverged: the reboot, two for repositories, four for packages, two for units
    // and one for images make 10. deployed_at is a time and no flag.
    EXPECT_EQ(falseFlags().size(), 10U);
    // --drifted, --all and named keys each choose the flags in their own way and exclude one
    // another; --converge belongs to --drifted alone and takes no other word; status has no
    // --drifted.
    for (const std::vector<std::string>& mistake :
         std::vector<std::vector<std::string>>{{"reset", "--drifted", "--all"},
                                               {"reset", "--drifted", "rpm_packages.install"},
                                               {"reset", "--drifted", "--converge=maybe"},
                                               {"reset", "--all", "--converge=no"},
                                               {"status", "--drifted"}}) {
        EXPECT_EQ(ctl(mistake).ExitStatus, 1) << mistake.back();
    }
}

}  // namespace
}  // namespace hostprep::testing
