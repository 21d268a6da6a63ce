/*
 * Checks the parsing on texts held in memory: environmentValue against a table of file contents,
 * and unquotedWords on mixed blanks. No file is read, so the functions that take a path are not
 * exercised here.
 */
#include "ctl/unit_options.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hostprep::ctl {
namespace {

struct EnvironmentCase {
    std::string Text;
    // Nothing means not assigned, while "" means assigned an empty value; the table has both.
    std::optional<std::string> Value;  // of HOSTPREP_OPTIONS
};

TEST(UnitOptions, ReadsTheFileAsSystemdReadsAnEnvironmentFile) {
    // In the unquoted joined case one blank stands before the backslash and two begin the next
    // line, hence the three blanks expected.
    const std::vector<EnvironmentCase> cases = {
        {"HOSTPREP_OPTIONS=\"--all --reboot 1 --verbose\"\n", "--all --reboot 1 --verbose"},
        {"# HOSTPREP_OPTIONS=\"--all\"\n; HOSTPREP_OPTIONS=--units\n", std::nullopt},
        {"HOSTPREP_OPTIONS=--units   \n", "--units"},
        {"  HOSTPREP_OPTIONS = '--install  --units'\n", "--install  --units"},
        {"HOSTPREP_OPTIONS=--all\nHOSTPREP_OPTIONS=--images\n", "--images"},
        {"HOSTPREP_OPTIONS=\"--all \\\n--reboot 5\"\n", "--all --reboot 5"},
        {"HOSTPREP_OPTIONS=--all \\\n  --reboot 5\n", "--all   --reboot 5"},
        {"HOSTPREP_OPTIONS=\"say \\\"so\\\"\"", "say \"so\""},
        {"HOSTPREP_CONVERGE=no\nOTHER=\"HOSTPREP_OPTIONS=--all\"\n", std::nullopt},
        {"HOSTPREP_OPTIONS=\n", ""},
        {"", std::nullopt},
    };
    for (const EnvironmentCase& example : cases) {
        EXPECT_EQ(environmentValue(example.Text, "HOSTPREP_OPTIONS"), example.Value) << example.Text;
    }
}

TEST(UnitOptions, AnUnquotedVariableSplitsAtBlanks) {
    // A tab splits like a space, and blanks in a row or at the ends make no empty words.
    EXPECT_EQ(unquotedWords("  --all\t--reboot  1 "), (std::vector<std::string>{"--all", "--reboot", "1"}));
    EXPECT_TRUE(unquotedWords(" ").empty());
}

}  // namespace
}  // namespace hostprep::ctl
