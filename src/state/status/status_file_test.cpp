/*
 * Pins down the status file's text form in both directions, together with the lookup of flags by
 * status key. Encoding is compared with exact text, and most encoded records are parsed again to
 * show that nothing changes on the way. Parsing is tried with accepted and refused flag words,
 * partial and hand-edited documents, and errors whose line and column must match. The helpers
 * trueKeys and encoded reduce records to plain values, so one comparison covers a whole record.
 */
#include "state/status/status_file.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hostprep::state {
namespace {

// The file for a record made at offset +02:00 whose repositories have just been enabled.
constexpr const char* kSample =
    "system:\n"
    "    deployed_at: \"2024-05-01T10:00:00+02:00\"\n"
    "    rebooted: false\n"
    "rpm_repositories:\n"
    "    add: true\n"
    "    remove: false\n"
    "rpm_packages:\n"
    "    update: false\n"
    "    override: false\n"
    "    install: false\n"
    "    uninstall: false\n"
    "systemd_units:\n"
    "    enable: false\n"
    "    disable: false\n"
    "docker_images:\n"
    "    pull: false\n";

// The record that kSample spells out; the two must be changed together.
ConfigInit sampleRecord() {
    ConfigInit init;
    init.System.DeployedAt = "2024-05-01T10:00:00+02:00";
    init.RpmRepositories.Add = true;
    return init;
}

// On failure this notes the error and returns an empty string, so the calling test carries on and
// fails its own comparison too.
std::string encoded(const ConfigInit& init) {
    auto text = encodeConfigInit(init);
    EXPECT_TRUE(text.has_value()) << text.error().Message;
    return text ? *text : std::string();
}

// Spelled out by hand instead of taken from statusFlagNames(), so a key changed by mistake in the
// tables is noticed. The order also sets the order of trueKeys' results.
const char* const kStatusKeys[] = {
    "SystemRebooted",     "RpmRepositoriesAdd",   "RpmRepositoriesRemove", "RpmPackagesUpdate",   "RpmPackagesOverride",
    "RpmPackagesInstall", "RpmPackagesUninstall", "SystemdUnitsEnable",    "SystemdUnitsDisable", "DockerImagesPull"};

// The status keys whose flags are true in `init`.
std::vector<std::string> trueKeys(ConfigInit init) {
    std::vector<std::string> keys;
    for (const char* key : kStatusKeys) {
        // statusFlag needs a record it may change, which is why `init` is taken by value. An
        // unknown key is passed over here; FindsOnlyTheTenKeys is the test that reports it.
        if (bool* flag = statusFlag(init, key); flag != nullptr && *flag) {
            keys.push_back(key);
        }
    }
    return keys;
}

TEST(StatusFileEncode, WritesTheExactLayout) {
    EXPECT_EQ(encoded(sampleRecord()), kSample);
}

// Sets one flag at a time and expects exactly one line of the text to change, which would expose
// two flags with swapped slots.
TEST(StatusFileEncode, PutsEachFlagOnItsOwnLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"SystemRebooted", "    rebooted: true\n"},        {"RpmRepositoriesAdd", "    add: true\n"},
        {"RpmRepositoriesRemove", "    remove: true\n"},   {"RpmPackagesUpdate", "    update: true\n"},
        {"RpmPackagesOverride", "    override: true\n"},   {"RpmPackagesInstall", "    install: true\n"},
        {"RpmPackagesUninstall", "    uninstall: true\n"}, {"SystemdUnitsEnable", "    enable: true\n"},
        {"SystemdUnitsDisable", "    disable: true\n"},    {"DockerImagesPull", "    pull: true\n"},
    };
    ConfigInit allFalse;
    allFalse.System.DeployedAt = "2024-05-01T10:00:00+02:00";
    const std::string allFalseText = encoded(allFalse);
    for (const auto& [key, trueLine] : cases) {
        std::string falseLine = trueLine;
        // Derives the line to look for: "    add: true\n" becomes "    add: false\n".
        falseLine.replace(falseLine.find("true"), 4, "false");
        std::string expected = allFalseText;
        // The four leading blanks keep the match exact: "    install: false\n" is not found inside
        // "    uninstall: false\n", where "un" stands between the blanks and "install".
        std::size_t at = expected.find(falseLine);
        ASSERT_NE(at, std::string::npos) << falseLine;
        expected.replace(at, falseLine.size(), trueLine);

        // A fresh copy for each case, so that flags set by earlier cases do not add up.
        ConfigInit init = allFalse;
        bool* flag = statusFlag(init, key);
        ASSERT_NE(flag, nullptr) << key;
        *flag = true;
        std::string text = encoded(init);
        EXPECT_EQ(text, expected) << key;

        auto back = parseConfigInit(text);
        ASSERT_TRUE(back.has_value()) << back.error().Message;
        // Comparing the full list also catches a parse that sets a second flag.
        EXPECT_EQ(trueKeys(*back), std::vector<std::string>{key});
    }
}

TEST(StatusFlag, FindsOnlyTheTenKeys) {
    ConfigInit init;
    for (const char* key : kStatusKeys) {
        EXPECT_NE(statusFlag(init, key), nullptr) << key;
    }
    // Near misses: the empty key, wrong case, a group without its flag, the text field under two
    // names, and a trailing blank.
    for (const char* key : {"", "systemRebooted", "RPMPACKAGESINSTALL", "RpmPackages", "DeployedAt", "SystemDeployedAt",
                            "RpmPackagesInstall "}) {
        EXPECT_EQ(statusFlag(init, key), nullptr) << key;
    }
}

struct QuotingCase {
    const char* Text;
    const char* Written;  // what follows "    deployed_at:" in the file
};

// Parameterized, so that each text is reported as a test of its own.
class DeployedAtQuoting : public ::testing::TestWithParam<QuotingCase> {};

TEST_P(DeployedAtQuoting, WritesTextSoThatItReadsBackUnchanged) {
    ConfigInit init;
    init.System.DeployedAt = GetParam().Text;
    std::string text = encoded(init);
    // Cuts out what stands between "deployed_at:" and the line of "rebooted:", the next key in the
    // layout. The piece therefore starts with the blank after the colon and ends with a line
    // break, and it also holds values that span several lines.
    std::size_t from = text.find("    deployed_at:") + std::string("    deployed_at:").size();
    std::size_t to = text.find("    rebooted:");
    EXPECT_EQ(text.substr(from, to - from), GetParam().Written);

    auto back = parseConfigInit(text);
    ASSERT_TRUE(back.has_value()) << back.error().Message;
    EXPECT_EQ(back->System.DeployedAt, GetParam().Text);
}

// Texts that YAML readers may take for a date, number, boolean or null get double quotes, and so
// do tabs, carriage returns and control characters, which need escapes. Blanks at the ends and
// YAML punctuation get single quotes, with inner ones doubled. Line breaks give a block: "|-" for
// no final break, "|" for one. A leading break needs the indent stated: "|4-" counts four from the
// key's own four, hence eight blanks. Note that "oFF" is quoted and "tRUE" is not.
INSTANTIATE_TEST_SUITE_P(
    Texts, DeployedAtQuoting,
    ::testing::Values(
        QuotingCase{"2024-05-01T10:00:00+02:00", " \"2024-05-01T10:00:00+02:00\"\n"},
        QuotingCase{"2024-05-01T08:00:00Z", " \"2024-05-01T08:00:00Z\"\n"}, QuotingCase{"", " \"\"\n"},
        QuotingCase{"2024-05-01", " \"2024-05-01\"\n"}, QuotingCase{"true", " \"true\"\n"},
        QuotingCase{"False", " \"False\"\n"}, QuotingCase{"yes", " \"yes\"\n"}, QuotingCase{"oFF", " \"oFF\"\n"},
        QuotingCase{"Y", " \"Y\"\n"}, QuotingCase{"n", " \"n\"\n"}, QuotingCase{"~", " \"~\"\n"},
        QuotingCase{"null", " \"null\"\n"}, QuotingCase{"12", " \"12\"\n"}, QuotingCase{"1.5", " \"1.5\"\n"},
        QuotingCase{"0x1F", " \"0x1F\"\n"}, QuotingCase{"-.inf", " \"-.inf\"\n"},
        QuotingCase{"deployed by hand", " deployed by hand\n"}, QuotingCase{"tRUE", " tRUE\n"},
        QuotingCase{"it's", " it's\n"}, QuotingCase{"ünïcödé", " ünïcödé\n"},
        QuotingCase{" leading blank", " ' leading blank'\n"}, QuotingCase{"trailing blank ", " 'trailing blank '\n"},
        QuotingCase{"#not a comment", " '#not a comment'\n"}, QuotingCase{"key: value", " 'key: value'\n"},
        QuotingCase{"- dash", " '- dash'\n"}, QuotingCase{"[flow]", " '[flow]'\n"},
        QuotingCase{"'quoted'", " '''quoted'''\n"}, QuotingCase{"line\nbreak", " |-\n        line\n        break\n"},
        QuotingCase{"ends with break\n", " |\n        ends with break\n"},
        QuotingCase{"\nleading break", " |4-\n\n        leading break\n"},
        QuotingCase{"two breaks\n\n", " \"two breaks\\n\\n\"\n"}, QuotingCase{"crlf\r\nline", " \"crlf\\r\\nline\"\n"},
        QuotingCase{"tab\there", " \"tab\\there\"\n"}, QuotingCase{"\x01", " \"\\x01\"\n"},
        QuotingCase{"trail\n  ", " \"trail\\n  \"\n"}));

struct FlagWordCase {
    // Owns its text, because the quoted words are put together at run time.
    std::string Written;
    bool Expected;
};

TEST(StatusFileParse, AcceptsTheFlagWords) {
    // These six words are listed without quoted forms, because a quoted "true" is text and is
    // refused as a flag, as the next test shows.
    std::vector<FlagWordCase> cases = {{"true", true},   {"True", true},   {"TRUE", true},
                                       {"false", false}, {"False", false}, {"FALSE", false}};
    for (const char* word : {"y", "Y", "yes", "Yes", "YES", "on", "On", "ON"}) {
        // The older boolean words count with and without quotes, so 16 words in three forms add 48
        // cases to the six above.
        for (const char* quote : {"", "\"", "'"}) {
            cases.push_back({std::string(quote) + word + quote, true});
        }
    }
    for (const char* word : {"n", "N", "no", "No", "NO", "off", "Off", "OFF"}) {
        for (const char* quote : {"", "\"", "'"}) {
            cases.push_back({std::string(quote) + word + quote, false});
        }
    }
    for (const auto& [written, expected] : cases) {
        auto init = parseConfigInit("rpm_packages:\n  install: " + written + "\n");
        ASSERT_TRUE(init.has_value()) << written << ": " << init.error().Message;
        EXPECT_EQ(init->RpmPackages.Install, expected) << written;
    }
}

TEST(StatusFileParse, RefusesOtherFlagValues) {
    // The second member is how the message describes the value: a plain word in quotes, a quoted
    // one as "the quoted text", and a collection by its kind. Mixed case such as tRUE is no flag
    // word.
    const std::pair<const char*, const char*> cases[] = {
        {"1", "\"1\""},
        {"0", "\"0\""},
        {"\"true\"", "the quoted text \"true\""},
        {"'FALSE'", "the quoted text \"FALSE\""},
        {"tRUE", "\"tRUE\""},
        {"yEs", "\"yEs\""},
        {"enabled", "\"enabled\""},
        {"\"\"", "the quoted text \"\""},
        {"[true]", "a sequence"},
        {"{done: true}", "a mapping"},
    };
    for (const auto& [written, described] : cases) {
        auto init =
            parseConfigInit(std::string("system:\n  rebooted: false\nrpm_packages:\n  install: ") + written + "\n");
        ASSERT_FALSE(init.has_value()) << written;
        // The place is the same for all cases: "install" is on the fourth line, and "  install: "
        // takes 11 characters, so the value starts in column 12.
        EXPECT_EQ(init.error().Message, std::string("yaml: line 4, column 12: cannot read ") + described +
                                            " as a boolean for key \"rpm_packages.install\"");
    }
}

TEST(StatusFileParse, FollowsTheReadingRules) {
    // An empty document is no error and gives the default record.
    auto empty = parseConfigInit("");
    ASSERT_TRUE(empty.has_value());
    EXPECT_EQ(empty->System.DeployedAt, "");
    EXPECT_EQ(trueKeys(*empty), std::vector<std::string>{});

    auto rebootedOnly = parseConfigInit("system:\n  rebooted: true\n");
    ASSERT_TRUE(rebootedOnly.has_value());
    EXPECT_EQ(trueKeys(*rebootedOnly), std::vector<std::string>{"SystemRebooted"});

    // Keys outside the layout are skipped at both levels, so "pulled: maybe" raises no boolean
    // error although it sits beside a real flag. The null in "install: ~" leaves the flag at
    // false, and the unquoted time is taken as text.
    auto edited = parseConfigInit(
        "# edited by hand\nsystem:\n  deployed_at: 2024-05-01T10:00:00+02:00\n  note: x\nextra: [1, 2]\n"
        "docker_images:\n  pull: yes\n  pulled: maybe\nrpm_packages:\n  install: ~\n");
    ASSERT_TRUE(edited.has_value()) << edited.error().Message;
    EXPECT_EQ(edited->System.DeployedAt, "2024-05-01T10:00:00+02:00");
    EXPECT_EQ(trueKeys(*edited), std::vector<std::string>{"DockerImagesPull"});

    auto sample = parseConfigInit(kSample);
    ASSERT_TRUE(sample.has_value()) << sample.error().Message;
    EXPECT_EQ(sample->System.DeployedAt, "2024-05-01T10:00:00+02:00");
    EXPECT_EQ(trueKeys(*sample), std::vector<std::string>{"RpmRepositoriesAdd"});
}

TEST(StatusFileParse, ReportsErrorsWithTheirLine) {
    // For a value of the wrong kind the column is where the value starts: "  deployed_at: " has 15
    // characters, so 16. For a repeated key it is the second key itself, and the message also
    // names the line of the first.
    const std::pair<const char*, const char*> cases[] = {
        {"system:\n  deployed_at: [a]\n",
         "yaml: line 2, column 16: cannot read a sequence as text for key \"system.deployed_at\""},
        {"rpm_packages: true\n", "yaml: line 1, column 15: cannot read \"true\" as a mapping for key \"rpm_packages\""},
        {"system:\n  rebooted: true\n  rebooted: false\n",
         "yaml: line 3, column 3: mapping key \"rebooted\" already defined at line 2"},
        {"system:\n\trebooted: true\n", "yaml: line 2, column 1: found a tab character used as indentation"},
    };
    for (const auto& [text, expected] : cases) {
        auto init = parseConfigInit(text);
        ASSERT_FALSE(init.has_value()) << text;
        EXPECT_EQ(init.error().Message, expected);
    }
}

}  // namespace
}  // namespace hostprep::state
