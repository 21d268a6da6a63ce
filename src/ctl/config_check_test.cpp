/*
 * Runs checkConfigFile on small configurations written to a temporary directory and compares the
 * formatted diagnostics with the expected lines, in order and in full. The same directory serves
 * as the host's root, so the outcome does not depend on how the machine running the tests was
 * booted. Each case is one row of the table at the end, and the fixture makes and removes a
 * directory for each.
 */
#include "ctl/config_check.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hostprep::ctl {
namespace {

namespace fs = std::filesystem;

struct CheckCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores.
    const char* Name;
    std::string Config;
    std::vector<std::string> Expected;  // formatted for the file "f"
};

class ConfigCheck : public ::testing::TestWithParam<CheckCase> {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "hostprepctl-check-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself, so the directory's name can be taken from
        // it only after the call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
    }
    void TearDown() override { fs::remove_all(directory_); }

    std::vector<std::string> check(const std::string& config) const {
        // The stream is a temporary: it is closed, and the text flushed, at the end of this
        // statement, before checkConfigFile opens the file.
        std::ofstream(directory_ / "hostprep.yaml") << config;
        std::vector<std::string> lines;
        for (const Diagnostic& diagnostic : checkConfigFile((directory_ / "hostprep.yaml").string(), directory_)) {
            lines.push_back(formatDiagnostic("f", diagnostic));
        }
        return lines;
    }

    fs::path directory_;  // also the host's root, without /run/ostree-booted
};

TEST_P(ConfigCheck, FindsEachProblemAtItsEntry) {
    // Comparing whole vectors also fails on an extra or misplaced finding; an empty list demands
    // that there be none.
    EXPECT_EQ(check(GetParam().Config), GetParam().Expected);
}

// Columns count from 1 and point at the value, not its key. In `    - {from: a, to: b}` the brace
// is at column 7, `a` at 14 and `b` at 21, which gives f:3:21 when the file's third line holds it.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigCheck,
    ::testing::Values(
        CheckCase{"Sound", "variant: fedora\nrpm_packages:\n  install: [a]\n  uninstall: [b]\n", {}},
        CheckCase{
            "ConflictAtTheWalkedEntry",
            "rpm_packages:\n  install:\n    - a\n    - b\n  uninstall:\n    - b\n",
            {"f:4:7: error: Fatal: Package 'b' is scheduled in 'install' and 'uninstall'; this may cause conflicts."}},
        CheckCase{
            "UnitConflict",
            "systemd_units:\n  enable: [x, y]\n  disable: [y]\n",
            {"f:2:15: error: Fatal: Unit 'y' is scheduled in 'disabled' and 'enabled'; this may cause conflicts."}},
        CheckCase{
            "OverrideTargetTakenAway",
            "rpm_packages:\n  override:\n    - {from: a, to: b}\n    - {from: b, to: c}\n",
            {"f:3:21: error: Fatal: Package 'b' is scheduled in 'to' section for installation and removal sections "
             "'from'; this may cause conflicts."}},
        CheckCase{
            "UnsafeOverrideTarget",
            "rpm_packages:\n  override:\n    - from: x\n      to: -y\n",
            {"f:4:11: error: Fatal: Entry \"-y\" in 'rpm_packages: override: to' could be taken as an option by a "
             "host tool or cannot be passed as an argument."}},
        // The reader drops null items, so the places count without them.
        CheckCase{"NullItemsAreNotCounted",
                  "rpm_packages:\n  install: [~, a, -b]\n",
                  {"f:2:19: error: Fatal: Entry \"-b\" in 'rpm_packages: install' could be taken as an option by a "
                   "host tool or cannot be passed as an argument."}},
        CheckCase{"ReaderErrorAtItsPlace",
                  "version: abc\nrpm_package: {}\n",
                  {"f:1:10: error: yaml: line 1, column 10: cannot read \"abc\" as a number for key \"version\""}},
        CheckCase{"NoSuggestionForAFarKey", "packages: {}\n", {"f:1:1: error: unknown key \"packages\""}},
        CheckCase{
            "LineBreakInANameStaysOneLine",
            "docker_images:\n  pull: [\"a\\nb\"]\n",
            {"f:2:10: error: Fatal: Entry \"a\\nb\" in 'docker_images: pull' could be taken as an option by a host "
             "tool or cannot be passed as an argument."}}),
    [](const ::testing::TestParamInfo<CheckCase>& param) { return std::string(param.param.Name); });

}  // namespace
}  // namespace hostprep::ctl
