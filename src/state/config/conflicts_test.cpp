/*
 * Builds configurations in memory, runs the conflict check or the unsafe-entry check on them, and
 * compares the whole log and the returned flag with what is expected. Input comes from small
 * builders or from fields set in a test; runCheck catches what the check writes to stderr and
 * masks the time stamps; the line builders spell out the expected text. Because complete logs are
 * compared, an extra line, a lost one or a changed order fails a test just as wrong wording does.
 * New wording in a log line has to be matched in the line builders.
 */
#include "state/config/conflicts.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_fixture.hpp"

namespace hostprep::state {
namespace {

using hostprep::testing::maskTimestamps;

// What one run of a check gave. Tests look at both fields, since a check could log a line and
// still return false, or the reverse.
struct CheckOutcome {
    bool Found = false;
    std::string Log;  // time stamps masked as "TIME "
};

// The parameter's type picks the overload that takes only a Config and writes to the log, so a
// test can pass the bare function name although a second overload takes a FindingSink. The capture
// has to start before the check and end after it, and Google Test allows one stderr capture at a
// time.
CheckOutcome runCheck(bool (*check)(const Config&), const Config& config) {
    ::testing::internal::CaptureStderr();
    CheckOutcome outcome;
    outcome.Found = check(config);
    outcome.Log = maskTimestamps(::testing::internal::GetCapturedStderr());
    return outcome;
}

// The line builders include the masked time and the line break, so that a whole log is made by
// joining their results.
std::string installUninstallLine(const std::string& name) {
    return "TIME Fatal: Package '" + name + "' is scheduled in 'install' and 'uninstall'; this may cause conflicts.\n";
}

// `field` is "to" or "from". This wording has the word "sections" after the second list, which the
// line for install against uninstall lacks.
std::string sectionsLine(const std::string& name, const std::string& list, const std::string& field) {
    return "TIME Fatal: Package '" + name + "' is scheduled in '" + list + "' and 'override: " + field +
           "' sections; this may cause conflicts.\n";
}

// `name` is the target of the override that logs the line, not the package it replaces: for a to b
// and b to c it is b.
std::string overrideSelfLine(const std::string& name) {
    return "TIME Fatal: Package '" + name +
           "' is scheduled in 'to' section for installation and removal sections 'from'; this may cause conflicts.\n";
}

// The text names 'disabled' first, although the check walks the enable list and looks its names up
// in the disable list.
std::string unitLine(const std::string& name) {
    return "TIME Fatal: Unit '" + name + "' is scheduled in 'disabled' and 'enabled'; this may cause conflicts.\n";
}

// ExpectedLog carries both expectations: when it is empty, the check must also return false.
struct ConflictCase {
    const char* Name;
    Config Input;
    std::string ExpectedLog;
};

// Overrides are given as {from, to} pairs. The unit and repository lists stay as a default Config
// has them, so only package checks can add lines.
Config withPackages(std::vector<std::string> install, std::vector<std::string> uninstall, OverrideList overrides = {}) {
    Config config;
    config.RpmPackages.Install = std::move(install);
    config.RpmPackages.Uninstall = std::move(uninstall);
    config.RpmPackages.Override = std::move(overrides);
    return config;
}

Config withUnits(std::vector<std::string> enable, std::vector<std::string> disable) {
    Config config;
    config.SystemdUnits.Enable = std::move(enable);
    config.SystemdUnits.Disable = std::move(disable);
    return config;
}

// Serves to show that one repository in both lists is no conflict for this check.
Config withRepositories(std::vector<std::string> add, std::vector<std::string> remove) {
    Config config;
    config.RpmRepositories.Add = std::move(add);
    config.RpmRepositories.Remove = std::move(remove);
    return config;
}

// Overrides collide target against source. In the chain a to b, b to c only b is both, so one line
// comes. In t to x, t to y, z to t the name t is a source twice but a target once, and lines are
// counted per target, so again one line comes. Names must match byte for byte: a trailing blank or
// another case makes them different, and two empty names are equal.
TEST(ConflictCheck, LogsOneLinePerCollidingPair) {
    const std::vector<ConflictCase> cases = {
        {"EmptyConfig", Config{}, ""},
        {"NameTwiceInUninstall", withPackages({"a"}, {"a", "a"}),
         installUninstallLine("a") + installUninstallLine("a")},
        {"OverrideOntoItself", withPackages({}, {}, {{"a", "a"}}), overrideSelfLine("a")},
        {"OverrideChain", withPackages({}, {}, {{"a", "b"}, {"b", "c"}}), overrideSelfLine("b")},
        {"CaseDiffers", withUnits({"x.service"}, {"X.service"}), ""},
        {"NoTrimming", withPackages({"a "}, {"a"}), ""},
        {"RepositoriesNotCompared", withRepositories({"r"}, {"r"}), ""},
        {"EmptyOverride", withPackages({}, {}, {{"", ""}}), overrideSelfLine("")},
        {"TargetOfSeveralSources", withPackages({}, {}, {{"t", "x"}, {"t", "y"}, {"z", "t"}}), overrideSelfLine("t")},
        {"NameRepeatedInOneList", withPackages({"a", "a"}, {"b", "b"}), ""},
    };
    for (const ConflictCase& test : cases) {
        // The cases share their assertions, so a failure needs the case's name to tell which input
        // it was.
        SCOPED_TRACE(test.Name);
        CheckOutcome outcome = runCheck(checkConfigForConflicts, test.Input);
        EXPECT_EQ(outcome.Log, test.ExpectedLog);
        EXPECT_EQ(outcome.Found, !test.ExpectedLog.empty());
    }
}

// Lines follow the checks' order, and within a check the walk over the outer list with a scan of
// the inner list for each entry: an entry logs once per equal inner entry, except that a name
// repeated in the outer list logs once more, not once per inner entry again.
TEST(ConflictCheck, KeepsOrderAcrossChecksAndMultiplicityOfPairs) {
    // Both a and b stand in all four package lists, so every package check has something to log
    // and the order of the checks shows.
    Config config = withPackages({"a", "b", "a"}, {"b", "a", "a"}, {{"a", "b"}, {"b", "a"}});
    config.SystemdUnits.Enable = {"u", "v"};
    config.SystemdUnits.Disable = {"v", "u", "v"};

    CheckOutcome outcome = runCheck(checkConfigForConflicts, config);

    std::string expected;
    // The first a in install meets two equal entries in uninstall and logs twice, b logs once, and
    // the second a logs once more instead of twice.
    for (const char* name : {"a", "a", "b", "a"}) {
        expected += installUninstallLine(name);
    }
    // Each override field holds a and b once, so the three install entries give one line each, in
    // install's order.
    for (const char* name : {"a", "b", "a"}) {
        expected += sectionsLine(name, "install", "to");
    }
    for (const char* name : {"a", "b", "a"}) {
        expected += sectionsLine(name, "install", "from");
    }
    // Here uninstall is the outer list, so its own order b, a, a shows.
    for (const char* name : {"b", "a", "a"}) {
        expected += sectionsLine(name, "uninstall", "to");
    }
    for (const char* name : {"b", "a", "a"}) {
        expected += sectionsLine(name, "uninstall", "from");
    }
    // Pair order, not name order: target b of the first pair, then target a of the second.
    expected += overrideSelfLine("b") + overrideSelfLine("a");
    // Enable names v once but disable holds it twice, so v logs two lines and u one.
    expected += unitLine("u") + unitLine("v") + unitLine("v");
    EXPECT_EQ(outcome.Log, expected);
    EXPECT_TRUE(outcome.Found);
}

// One name repeated 3,000 times on both sides would be 9 million pairs; the log grows with the
// lists instead, and every occurrence still shows in a line.
TEST(ConflictCheck, LogGrowsLinearlyWhenBothListsRepeatAName) {
    const std::size_t repeats = 3000;
    Config config = withPackages(std::vector<std::string>(repeats, "a"), std::vector<std::string>(repeats, "a"));
    // A second name behind the repeats shows that the walk goes on past them and still logs it.
    config.RpmPackages.Install.push_back("b");
    config.RpmPackages.Uninstall.push_back("b");
    config.SystemdUnits.Enable = std::vector<std::string>(repeats, "u");
    config.SystemdUnits.Disable = std::vector<std::string>(repeats, "u");

    CheckOutcome outcome = runCheck(checkConfigForConflicts, config);

    std::string expected;
    // The first a logs 3,000 lines, one per equal entry of the other list, and the 2,999 repeats
    // log one each: 5,999 in all, which is 2 * 3,000 - 1.
    for (std::size_t i = 0; i < 2 * repeats - 1; ++i) {
        expected += installUninstallLine("a");
    }
    expected += installUninstallLine("b");
    for (std::size_t i = 0; i < 2 * repeats - 1; ++i) {
        expected += unitLine("u");
    }
    EXPECT_EQ(outcome.Log, expected);
    EXPECT_TRUE(outcome.Found);
}

// Big lists are checked in partitions of their names: one shared name among tens of thousands
// is found for every pair of lists that must not share one, and none is found without it.
TEST(ConflictCheck, FindsOneSharedNameAmongManyInEveryPairOfRivalLists) {
    // None matches no list that the builder below fills, so that case leaves all the names as
    // generated.
    enum List { Install, Uninstall, From, To, Enable, Disable, None };
    struct Planted {
        const char* Name;
        List Into;
        std::size_t At;
        std::string Shared;  // a name of another list, written over the entry At of Into
        std::string ExpectedLog;
    };
    // Lists of 20,000 names, prefixed with their list, with one entry replaced.
    auto bigConfig = [](const Planted& planted) {
        // Six lists of 20,000 make 120,000 names. The quick filter adds partition bits until at
        // most 2,048 names fall to a partition on average: 120,000 >> 6 is 1,875, so it uses 64
        // partitions. With 2,048 names or fewer there would be one, and the split would go
        // untested.
        const std::size_t count = 20000;
        auto name = [&](List list, const char* prefix, std::size_t i) {
            return list == planted.Into && i == planted.At ? planted.Shared : prefix + std::to_string(i);
        };
        Config config;
        for (std::size_t i = 0; i < count; ++i) {
            config.RpmPackages.Install.push_back(name(Install, "install-", i));
            config.RpmPackages.Uninstall.push_back(name(Uninstall, "uninstall-", i));
            // The two strings are temporaries and the pair only views them; they last to the end
            // of this statement, by which time push_back has copied their bytes.
            config.RpmPackages.Override.push_back({name(From, "from-", i), name(To, "to-", i)});
            config.SystemdUnits.Enable.push_back(name(Enable, "enable-", i));
            config.SystemdUnits.Disable.push_back(name(Disable, "disable-", i));
        }
        return config;
    };
    // The places cover the first entry, the last (19999) and some between, both for the entry
    // replaced and for the name it repeats. One planted name makes one equal pair, hence one line.
    // The last case puts a package name among the units, which are not compared with packages.
    const std::vector<Planted> cases = {
        {"None", None, 0, "", ""},
        {"InstallUninstall", Uninstall, 7777, "install-123", installUninstallLine("install-123")},
        {"InstallTo", To, 19999, "install-0", sectionsLine("install-0", "install", "to")},
        {"InstallFrom", From, 5, "install-19999", sectionsLine("install-19999", "install", "from")},
        {"UninstallTo", To, 100, "uninstall-4242", sectionsLine("uninstall-4242", "uninstall", "to")},
        {"UninstallFrom", From, 0, "uninstall-0", sectionsLine("uninstall-0", "uninstall", "from")},
        {"ToFrom", From, 3, "to-17000", overrideSelfLine("to-17000")},
        {"EnableDisable", Disable, 12345, "enable-4321", unitLine("enable-4321")},
        {"PackageAndUnitListsAreApart", Enable, 1, "install-1", ""},
    };
    for (const Planted& test : cases) {
        SCOPED_TRACE(test.Name);
        CheckOutcome outcome = runCheck(checkConfigForConflicts, bigConfig(test));
        EXPECT_EQ(outcome.Log, test.ExpectedLog);
        EXPECT_EQ(outcome.Found, !test.ExpectedLog.empty());
    }
}

// With no package conflict, the result rests on the unit check alone, so it fails if that check's
// result gets lost on the way to the caller.
TEST(ConflictCheck, UnitCollisionAloneIsReported) {
    CheckOutcome outcome = runCheck(checkConfigForConflicts, withUnits({"x.service"}, {"x.service"}));
    EXPECT_EQ(outcome.Log, unitLine("x.service"));
    EXPECT_TRUE(outcome.Found);
}

// `quotedEntry` is passed as the log shows it, quotes and escapes included, so the tests state the
// escaping outright instead of computing it.
std::string unsafeLine(const std::string& quotedEntry, const std::string& list) {
    return "TIME Fatal: Entry " + quotedEntry + " in '" + list +
           "' could be taken as an option by a host tool or cannot be passed as an argument.\n";
}

// A dash counts only as the first byte, so " -y" passes. Bytes C2 9B are the control character
// U+009B, while C4 80 and C2 A0 are printable: neither the lead byte C2 nor a following byte 80 is
// enough on its own to refuse an entry.
TEST(UnsafeEntries, RefusesOptionsEmptyEntriesAndControlCharacters) {
    struct Case {
        const char* Name;
        // A std::string, since an entry may hold a NUL byte. The NulByte case has to pass the
        // length 5: built from the literal alone, the string would end at the NUL and be "vim",
        // which the check accepts.
        std::string Entry;
        std::string ExpectedLog;
    };
    const std::vector<Case> cases = {
        {"LeadingDash", "-y", unsafeLine("\"-y\"", "rpm_packages: install")},
        {"LoneDash", "-", unsafeLine("\"-\"", "rpm_packages: install")},
        {"NulByte", std::string("vim\0x", 5), unsafeLine("\"vim\\x00x\"", "rpm_packages: install")},
        {"LineBreakAfterDash", "--x\nTIME forged", unsafeLine("\"--x\\nTIME forged\"", "rpm_packages: install")},
        {"DashInside", "kernel-devel", ""},
        {"TrailingDash", "x-", ""},
        {"LeadingBlankThenDash", " -y", ""},
        {"Empty", "", unsafeLine("\"\"", "rpm_packages: install")},
        {"Blank", " ", ""},
        {"LineBreak", "unit\nTIME Done!", unsafeLine("\"unit\\nTIME Done!\"", "rpm_packages: install")},
        {"Escape", "a\x1b[8mb", unsafeLine("\"a\\x1b[8mb\"", "rpm_packages: install")},
        {"Tab", "a\tb", unsafeLine("\"a\\tb\"", "rpm_packages: install")},
        {"Delete", "a\x7f", unsafeLine("\"a\\x7f\"", "rpm_packages: install")},
        {"C1Control", "a\xc2\x9b", unsafeLine("\"a\\u009b\"", "rpm_packages: install")},
        {"PrintableBeyondAscii", "paquet-\xc3\xa9-\xc4\x80-\xc2\xa0", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Name);
        Config config;
        config.RpmPackages.Install = {test.Entry};
        CheckOutcome outcome = runCheck(checkConfigForUnsafeEntries, config);
        EXPECT_EQ(outcome.Log, test.ExpectedLog);
        EXPECT_EQ(outcome.Found, !test.ExpectedLog.empty());
    }
}

// A different letter in each list makes a line under the wrong list name, or out of order, show
// up. The "ok" entries must log nothing.
TEST(UnsafeEntries, ChecksEveryListThatReachesATool) {
    Config config;
    config.RpmRepositories.Add = {"ok", "-a"};
    config.RpmRepositories.Remove = {"-b"};
    config.RpmPackages.Install = {"-c"};
    config.RpmPackages.Uninstall = {"-d"};
    // One pair is bad in its source and the other in its target, as the two fields are checked
    // apart and logged under their own names.
    config.RpmPackages.Override = {{"-e", "ok"}, {"ok", "-f"}};
    config.SystemdUnits.Enable = {"-g"};
    config.SystemdUnits.Disable = {"-h"};
    config.DockerImages.Pull = {"-i", "ok"};

    CheckOutcome outcome = runCheck(checkConfigForUnsafeEntries, config);

    EXPECT_EQ(outcome.Log,
              unsafeLine("\"-a\"", "rpm_repositories: add") + unsafeLine("\"-b\"", "rpm_repositories: remove") +
                  unsafeLine("\"-c\"", "rpm_packages: install") + unsafeLine("\"-d\"", "rpm_packages: uninstall") +
                  unsafeLine("\"-e\"", "rpm_packages: override: from") +
                  unsafeLine("\"-f\"", "rpm_packages: override: to") + unsafeLine("\"-g\"", "systemd_units: enable") +
                  unsafeLine("\"-h\"", "systemd_units: disable") + unsafeLine("\"-i\"", "docker_images: pull"));
    EXPECT_TRUE(outcome.Found);
}

// An override pair that lacks a field, or an empty item anywhere, would reach a tool as an empty
// argument (dnf -y swap vim-minimal '').
TEST(UnsafeEntries, RefusesEmptyEntriesInEveryList) {
    Config config;
    config.RpmRepositories.Add = {""};
    config.RpmRepositories.Remove = {"ok", ""};
    config.RpmPackages.Install = {""};
    config.RpmPackages.Uninstall = {""};
    // Within a pair the source is checked before the target, and pairs are walked in order, so the
    // lines read to, from, from, to.
    config.RpmPackages.Override = {{"vim-minimal", ""}, {"", "vim"}, {"", ""}};
    config.SystemdUnits.Enable = {""};
    config.SystemdUnits.Disable = {""};
    config.DockerImages.Pull = {""};

    CheckOutcome outcome = runCheck(checkConfigForUnsafeEntries, config);

    const std::string empty = "\"\"";
    EXPECT_EQ(outcome.Log,
              unsafeLine(empty, "rpm_repositories: add") + unsafeLine(empty, "rpm_repositories: remove") +
                  unsafeLine(empty, "rpm_packages: install") + unsafeLine(empty, "rpm_packages: uninstall") +
                  unsafeLine(empty, "rpm_packages: override: to") + unsafeLine(empty, "rpm_packages: override: from") +
                  unsafeLine(empty, "rpm_packages: override: from") + unsafeLine(empty, "rpm_packages: override: to") +
                  unsafeLine(empty, "systemd_units: enable") + unsafeLine(empty, "systemd_units: disable") +
                  unsafeLine(empty, "docker_images: pull"));
    EXPECT_TRUE(outcome.Found);
}

}  // namespace
}  // namespace hostprep::state
