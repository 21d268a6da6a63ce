/*
 * Checks how YAML text becomes a Config, both through parseConfig on text in memory and through
 * readConfig on a path. Most expectations go through one string: a parsed Config is flattened by
 * summary, a failure becomes "error: " and its message, and the two are compared with a literal. A
 * table of documents runs through both entry points against the same literal, so the two readers
 * cannot drift apart unnoticed. Separate tests cover what the string would hide or what needs
 * built input: number forms, the bound on alias expansion, and the kinds of path that readConfig
 * refuses.
 */
#include "state/config/config.hpp"

#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scratch_directory.hpp"

namespace hostprep::state {
namespace {

// Every field that is not at its zero value, in declaration order: "variant=fcos add=[a|b]".
std::string summary(const Config& config) {
    std::vector<std::string> parts;
    // An empty list leaves no trace, so a missing key, a null value and "[]" all look alike in the
    // result. An empty item inside a list does show: "a", "" and "b" print as "a||b".
    auto addList = [&](const char* name, const NameList& list) {
        if (!list.empty()) {
            parts.push_back(fmt::format("{}=[{}]", name, fmt::join(list, "|")));
        }
    };
    if (!config.Variant.empty()) {
        parts.push_back("variant=" + config.Variant);
    }
    // A version of 0 prints nothing, so this text cannot tell "version: 0" from no version at all.
    // A test that needs the difference must look at the field itself.
    if (config.Version != 0) {
        // The plain "{}" gives the shortest form of the double, so 1.0 prints as "1" and not as
        // "1.0"; the expected strings rely on that.
        parts.push_back(fmt::format("version={}", config.Version));
    }
    // The order of these calls fixes the order of the parts, whatever the order of the keys in the
    // document. A new list added here must take the same place in the expected strings.
    addList("add", config.RpmRepositories.Add);
    addList("remove", config.RpmRepositories.Remove);
    addList("install", config.RpmPackages.Install);
    addList("uninstall", config.RpmPackages.Uninstall);
    // Pairs become single names so that addList can print them too. A missing half stays visible:
    // from "d" without a "to" gives "d>", and a lone "to" of "c" gives ">c".
    NameList overrides;
    for (OverridePair pair : config.RpmPackages.Override) {
        overrides.push_back(fmt::format("{}>{}", pair.From, pair.To));
    }
    addList("override", overrides);
    addList("enable", config.SystemdUnits.Enable);
    addList("disable", config.SystemdUnits.Disable);
    addList("pull", config.DockerImages.Pull);
    return fmt::format("{}", fmt::join(parts, " "));
}

// Folds both outcomes into one string, so that a test can compare either with a literal. No
// summary part begins with "error: ", hence a failure cannot pass for a parsed configuration.
std::string parsedSummary(std::string_view text) {
    auto config = parseConfig(text);
    return config ? summary(*config) : "error: " + config.error().Message;
}

// Compares field by field instead of through summary, so that one test of the complete format does
// not depend on the helper the others share.
TEST(ConfigParse, ReadsTheCompleteExample) {
    const char* text =
        "variant: fcos\n"
        "version: 1.2\n"
        "rpm_repositories:\n"
        "  add:\n"
        "    - repo-a\n"
        "  remove:\n"
        "    - repo-b\n"
        "rpm_packages:\n"
        "  install:\n"
        "    - pkg-a\n"
        "    - pkg-b\n"
        "  uninstall:\n"
        "    - pkg-c\n"
        "  override:\n"
        "    - from: pkg-d\n"
        "      to: pkg-e\n"
        "systemd_units:\n"
        "  enable:\n"
        "    - unit-a.service\n"
        "  disable:\n"
        "    - unit-b.service\n"
        "docker_images:\n"
        "  pull:\n"
        "    - image-a:latest\n";
    auto config = parseConfig(text);
    // ASSERT stops the test here on failure, before the lines below dereference an empty result.
    // The streamed message is evaluated only when the check fails, so error() is not called on a
    // success.
    ASSERT_TRUE(config.has_value()) << config.error().Message;
    EXPECT_EQ(config->Variant, "fcos");
    // Compares within a few units in the last place, as 1.2 has no exact binary form.
    EXPECT_DOUBLE_EQ(config->Version, 1.2);
    EXPECT_EQ(config->RpmRepositories.Add, std::vector<std::string>{"repo-a"});
    EXPECT_EQ(config->RpmRepositories.Remove, std::vector<std::string>{"repo-b"});
    // The outer parentheses are needed: without them the preprocessor would split the macro's
    // arguments at the comma between the two names.
    EXPECT_EQ(config->RpmPackages.Install, (std::vector<std::string>{"pkg-a", "pkg-b"}));
    EXPECT_EQ(config->RpmPackages.Uninstall, std::vector<std::string>{"pkg-c"});
    // The size must be asserted, not merely expected, because the next two lines index element 0.
    ASSERT_EQ(config->RpmPackages.Override.size(), 1u);
    EXPECT_EQ(config->RpmPackages.Override[0].From, "pkg-d");
    EXPECT_EQ(config->RpmPackages.Override[0].To, "pkg-e");
    EXPECT_EQ(config->SystemdUnits.Enable, std::vector<std::string>{"unit-a.service"});
    EXPECT_EQ(config->SystemdUnits.Disable, std::vector<std::string>{"unit-b.service"});
    EXPECT_EQ(config->DockerImages.Pull, std::vector<std::string>{"image-a:latest"});
}

struct DocumentCase {
    // Becomes the last part of the test's name, so it must be unique within its table and hold
    // only characters that GoogleTest accepts there.
    const char* Name;
    // Converted to a string_view by its terminating NUL, so a document that itself holds a NUL
    // byte cannot be written in these tables.
    const char* Text;
    const char* Expected;  // the summary of the Config, or "error: " and the message
};

// Holds no state of its own: the two tables below, Accepted and Refused, supply the parameters,
// and the one test body serves both.
class ConfigReadingRules : public ::testing::TestWithParam<DocumentCase> {};

// The same rules hold for a text in memory and for a file, which is read in pieces.
TEST_P(ConfigReadingRules, GiveRecordOrError) {
    EXPECT_EQ(parsedSummary(GetParam().Text), GetParam().Expected);

    // Created anew for each case, so no file of an earlier case can be read by mistake.
    testing::ScratchDirectory dir;
    dir.write("hostprep.yaml", GetParam().Text);
    auto fromFile = readConfig(dir.path("hostprep.yaml"));
    // Uses the same expected text as above, which also proves that a decoding error from a file
    // carries no path or other prefix.
    EXPECT_EQ(fromFile ? summary(*fromFile) : "error: " + fromFile.error().Message, GetParam().Expected);
}

// Documents that must parse, with what is left of them. In NullItemsDropped the bare "~", the
// blank item and the word null vanish while the quoted '' stays as an empty name, so six items
// become "a||b". In SecondDocumentNotRead the unclosed "[broken" does no harm, since reading ends
// with the first document. AliasedList prints install before pull although the document has them
// the other way round, because summary sets the order.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ConfigReadingRules,
    ::testing::Values(
        DocumentCase{"EmptyFile", "", ""},
        DocumentCase{"BlanksAndComments", "  \n\n# nothing here\n   # nor here\n", ""},
        DocumentCase{"NullDocument", "~\n", ""}, DocumentCase{"NullWordDocument", "null\n", ""},
        DocumentCase{"OnlyTheFirstDocument", "variant: a\n---\nvariant: b\n", "variant=a"},
        DocumentCase{"SecondDocumentNotRead", "variant: a\n---\n[broken\n", "variant=a"},
        DocumentCase{"UnknownKeysIgnored", "rpm_package:\n  install: [a]\nother: {x: [1, {y: 2}]}\n", ""},
        DocumentCase{"KeysAreCaseSensitive", "Variant: fcos\nRPM_PACKAGES:\n  install: [a]\n", ""},
        DocumentCase{"QuotedKeyMatches", "\"variant\": fcos\n", "variant=fcos"},
        DocumentCase{"VariantTakenAsWritten", "variant: 1.10\n", "variant=1.10"},
        DocumentCase{"VariantWordNotBoolean", "variant: yes\n", "variant=yes"},
        DocumentCase{"VariantQuoted", "variant: 'it''s \"x\"'\n", "variant=it's \"x\""},
        DocumentCase{"VariantNull", "variant: ~\nversion:\n", ""},
        DocumentCase{"VersionInteger", "version: 1\n", "version=1"},
        DocumentCase{"BlockAndFlowLists", "rpm_repositories:\n  add: [a, b]\n  remove:\n  - c\n",
                     "add=[a|b] remove=[c]"},
        DocumentCase{"EmptyListValue", "rpm_packages:\n  install:\n  uninstall: []\n", ""},
        DocumentCase{"NullGroup", "systemd_units:\ndocker_images: ~\n", ""},
        DocumentCase{"NullItemsDropped",
                     "docker_images:\n  pull:\n    - a\n    - ~\n    -\n    - null\n    - ''\n    - b\n",
                     "pull=[a||b]"},
        // Tagged null, a null word is a null item even when quoted; untagged, a quoted one is text.
        DocumentCase{"TaggedNullItemsDropped",
                     "rpm_packages:\n  install: [!!null '', a, !!null \"null\", !<tag:yaml.org,2002:null> ~, '']\n",
                     "install=[a|]"},
        DocumentCase{"TaggedNullVariant", "variant: !!null ''\n", ""},
        DocumentCase{"ItemWithBlankStaysOne", "rpm_packages:\n  install:\n    - two words\n", "install=[two words]"},
        DocumentCase{"ItemsTakenAsWritten", "rpm_packages:\n  install: [ 1.10, true, \"~\", Pkg ]\n",
                     "install=[1.10|true|~|Pkg]"},
        DocumentCase{"OverrideWithoutTo", "rpm_packages:\n  override:\n    - from: d\n      note: x\n",
                     "override=[d>]"},
        DocumentCase{"OverrideFlowAndNullItem", "rpm_packages:\n  override: [{from: a, to: b}, ~, {to: c}]\n",
                     "override=[a>b|>c]"},
        DocumentCase{"AnyConsistentIndentation", "systemd_units:\n      enable:\n          - u\n", "enable=[u]"},
        DocumentCase{"AliasedList", "docker_images:\n  pull: &p [i]\nrpm_packages:\n  install: *p\n",
                     "install=[i] pull=[i]"},
        DocumentCase{"CarriageReturnLineEnds", "variant: fcos\r\nrpm_repositories:\r\n  add: [a]\r\n",
                     "variant=fcos add=[a]"}),
    [](const ::testing::TestParamInfo<DocumentCase>& test) { return std::string(test.param.Name); });

INSTANTIATE_TEST_SUITE_P(
    Refused, ConfigReadingRules,
    ::testing::Values(
        DocumentCase{"SequenceDocument", "- a\n- b\n",
                     "error: yaml: line 1, column 1: cannot read a sequence as a mapping for the document"},
        DocumentCase{"ScalarDocument", "just text\n",
                     "error: yaml: line 1, column 1: cannot read \"just text\" as a mapping for the document"},
        DocumentCase{"DuplicateKey", "variant: a\nversion: 1\nvariant: b\n",
                     "error: yaml: line 3, column 1: mapping key \"variant\" already defined at line 1"},
        DocumentCase{"DuplicateNestedKey", "rpm_packages:\n  install: [a]\n  install: [b]\n",
                     "error: yaml: line 3, column 3: mapping key \"install\" already defined at line 2"},
        DocumentCase{
            "VersionQuoted", "version: \"1.2\"\n",
            "error: yaml: line 1, column 10: cannot read the quoted text \"1.2\" as a number for key \"version\""},
        DocumentCase{"VersionWord", "variant: fcos\nversion: abc\n",
                     "error: yaml: line 2, column 10: cannot read \"abc\" as a number for key \"version\""},
        DocumentCase{"VersionBoolean", "version: true\n",
                     "error: yaml: line 1, column 10: cannot read \"true\" as a number for key \"version\""},
        DocumentCase{"VersionList", "version: [1]\n",
                     "error: yaml: line 1, column 10: cannot read a sequence as a number for key \"version\""},
        DocumentCase{"VariantSequence", "variant: [fcos]\n",
                     "error: yaml: line 1, column 10: cannot read a sequence as text for key \"variant\""},
        DocumentCase{"VariantMapping", "variant:\n  name: fcos\n",
                     "error: yaml: line 2, column 3: cannot read a mapping as text for key \"variant\""},
        DocumentCase{
            "ScalarForList", "rpm_repositories:\n  add: repo-a\n",
            "error: yaml: line 2, column 8: cannot read \"repo-a\" as a list for key \"rpm_repositories.add\""},
        DocumentCase{
            "MappingForList", "rpm_repositories:\n  remove:\n    a: b\n",
            "error: yaml: line 3, column 5: cannot read a mapping as a list for key \"rpm_repositories.remove\""},
        DocumentCase{
            "ListInList", "docker_images:\n  pull:\n    - [a]\n",
            "error: yaml: line 3, column 7: cannot read a sequence as text in the list \"docker_images.pull\""},
        DocumentCase{
            "MappingInList", "systemd_units:\n  disable:\n    - name: u\n",
            "error: yaml: line 3, column 7: cannot read a mapping as text in the list \"systemd_units.disable\""},
        DocumentCase{"ScalarOverrideItem", "rpm_packages:\n  override:\n    - pkg-d\n",
                     "error: yaml: line 3, column 7: cannot read \"pkg-d\" as a from/to pair in the list "
                     "\"rpm_packages.override\""},
        DocumentCase{"OverrideFromList", "rpm_packages:\n  override:\n    - from: [a]\n",
                     "error: yaml: line 3, column 13: cannot read a sequence as text for key "
                     "\"rpm_packages.override.from\""},
        DocumentCase{"ScalarGroup", "systemd_units: unit-a\n",
                     "error: yaml: line 1, column 16: cannot read \"unit-a\" as a mapping for key \"systemd_units\""},
        DocumentCase{"ListGroup", "rpm_packages:\n  - install\n",
                     "error: yaml: line 2, column 3: cannot read a sequence as a mapping for key \"rpm_packages\""},
        DocumentCase{"TabIndentation", "rpm_packages:\n\tinstall: [a]\n",
                     "error: yaml: line 2, column 1: found a tab character used as indentation"},
        DocumentCase{"TabAfterEveryKindOfLineBreak",
                     "\xEF\xBB\xBFvariant: a\r\nversion: 1\rb: [x,\xC2\x85 y,\xE2\x80\xA8 z,\n \tw]\n",
                     "error: yaml: line 6, column 3: found a tab character used as indentation"},
        DocumentCase{"InvalidUtf8", "variant: a\r\nrpm_packages: {install: [b\xFF]}\n",
                     "error: yaml: line 2, column 27: invalid leading UTF-8 octet #xFF"},
        DocumentCase{"SyntaxError", "variant: a: b\n",
                     "error: yaml: line 1, column 11: mapping values are not allowed in this context"},
        DocumentCase{"SyntaxErrorBeforeSecondDocument", "variant: [a\n---\nvariant: b\n",
                     "error: yaml: line 2, column 1: did not find expected ',' or ']' (while parsing a flow sequence "
                     "at line 1, column 10)"}),
    [](const ::testing::TestParamInfo<DocumentCase>& test) { return std::string(test.param.Name); });

TEST(ConfigParse, ReadsAnEmptyViewAsAnEmptyFile) {
    // A default string_view has a null data pointer, unlike the "" of the EmptyFile case, so this
    // covers a parser that would hand the pointer on without looking at the length.
    auto config = parseConfig(std::string_view{});
    ASSERT_TRUE(config) << config.error().Message;
    EXPECT_TRUE(config->Variant.empty());
    EXPECT_TRUE(config->RpmPackages.Install.empty());
}

TEST(ConfigParse, ReadsVersionInEveryNumberForm) {
    // The prefixes choose the base: 0x1F is 16 + 15 = 31, 0b101 is 4 + 1 = 5, and both 0o17 and
    // the older 017 are octal, 8 + 7 = 15. Underscores only group digits.
    const std::pair<const char*, double> cases[] = {
        {"1", 1},
        {"1.2", 1.2},
        {"-3", -3},
        {"0x1F", 31},
        {"0o17", 15},
        {"017", 15},
        {"0b101", 5},
        {"1_000", 1000},
        {"2.5e1", 25},
        {".inf", std::numeric_limits<double>::infinity()},
        {"-.Inf", -std::numeric_limits<double>::infinity()},
    };
    for (const auto& [written, expected] : cases) {
        auto config = parseConfig(std::string("version: ") + written + "\n");
        ASSERT_TRUE(config.has_value()) << written << ": " << config.error().Message;
        // Exact equality is meant here: the parser must give the same double as the compiler does
        // for the literal, and infinities compare equal to themselves.
        EXPECT_EQ(config->Version, expected) << written;
    }
    // Kept out of the table because NaN is unequal to everything, itself included, so EXPECT_EQ
    // could not succeed.
    auto notANumber = parseConfig("version: .nan\n");
    ASSERT_TRUE(notANumber.has_value());
    EXPECT_TRUE(std::isnan(notANumber->Version));
}

TEST(ConfigParse, ReadsAliasesOfOrdinaryUse) {
    // An anchor may sit on a list or on a single text, and its alias may stand in another group:
    // "common" fills both install and pull, while "minimal", set on a "from", serves as a "to" and
    // as an item of disable. Expansion this small must stay clear of the bound tested below.
    EXPECT_EQ(parsedSummary("rpm_packages:\n"
                            "  install: &common [a, b]\n"
                            "  override:\n"
                            "    - from: &minimal vim-minimal\n"
                            "      to: vim\n"
                            "    - {from: nano, to: *minimal}\n"
                            "systemd_units:\n"
                            "  enable: &units\n"
                            "    - x.service\n"
                            "  disable:\n"
                            "    - *minimal\n"
                            "docker_images: {pull: *common}\n"),
              "install=[a|b] override=[vim-minimal>vim|nano>vim-minimal] enable=[x.service] disable=[vim-minimal] "
              "pull=[a|b]");
}

// A small file whose aliases stand for gigabytes is refused at the alias that passes the bound,
// before anything is copied out.
TEST(ConfigParse, RefusesAliasesThatExpandBeyondTheBound) {
    std::string flat = "variant: &a " + std::string(100000, 'x') + "\nrpm_packages:\n  install:\n";
    // Twenty aliases are well more than the eleven needed, so the expected line shows that reading
    // stops at the alias that crosses the bound and not at the end of the list.
    for (int i = 0; i < 20; ++i) {
        flat += "  - *a\n";
    }
    // Each alias stands for 100,001 bytes, so the eleventh, on line 14, passes 1 MiB.
    EXPECT_EQ(parsedSummary(flat), "error: yaml: line 14, column 5: aliases expand to more than 1048576 bytes");

    // Ten levels of ten aliases each stand for ten billion nodes; the fourth alias of e passes 1 MiB.
    std::string nested = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    // Each line repeats the alias of the line before ten times, from "b: &b [*a, *a, ...]" up to
    // k, so the text grows by one short line while its meaning grows tenfold. The cast is needed
    // because name - 1 is an int.
    for (char name = 'b'; name <= 'k'; ++name) {
        std::string previous = "*" + std::string(1, static_cast<char>(name - 1));
        nested += fmt::format("{}: &{} [{}]\n", name, name, fmt::join(std::vector<std::string>(10, previous), ", "));
    }
    nested += "rpm_packages: {install: *k}\n";
    EXPECT_EQ(parsedSummary(nested), "error: yaml: line 6, column 20: aliases expand to more than 1048576 bytes");
}

class ConfigFile : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test, so the tests below do not share files.
    testing::ScratchDirectory dir_;
};

TEST_F(ConfigFile, ReadsFileFromDisk) {
    dir_.write("hostprep.yaml", "variant: fcos\nrpm_packages:\n  install: [a]\n");
    std::string path = dir_.path("hostprep.yaml");
    auto config = readConfig(path);
    ASSERT_TRUE(config.has_value()) << config.error().Message;
    EXPECT_EQ(summary(*config), "variant=fcos install=[a]");
}

// The first word of the message tells which step failed, and the path follows as the caller gave
// it. A missing file fails at "open", whereas a directory is reported under "read", since Linux
// lets a directory be opened for reading and refuses only the read.
TEST_F(ConfigFile, ReturnsSystemErrors) {
    std::string missing = dir_.path("missing.yaml");
    auto config = readConfig(missing);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().Message, "open " + missing + ": no such file or directory");

    std::string directory = dir_.path("");
    config = readConfig(directory);
    ASSERT_FALSE(config.has_value());
    EXPECT_EQ(config.error().Message, "read " + directory + ": is a directory");
}

// A device, a pipe or a huge file would fill the memory or block for ever; the null device reads
// as an empty configuration.
TEST_F(ConfigFile, RefusesWhatIsNotARegularFileOfBoundedSize) {
    // These devices never reach an end of file, so a reader that relied on one would not return.
    // The message names the kind of file, not its size.
    for (const char* device : {"/dev/zero", "/dev/full", "/dev/urandom"}) {
        auto config = readConfig(device);
        ASSERT_FALSE(config.has_value()) << device;
        EXPECT_EQ(config.error().Message, "read " + std::string(device) + ": not a regular file");
    }

    std::string fifo = dir_.path("fifo.yaml");
    // Nothing ever opens the other end, so a plain blocking open for reading would hang the test
    // here instead of failing it. The creation is asserted because without the pipe readConfig
    // would report a missing file.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto fromFifo = readConfig(fifo);
    ASSERT_FALSE(fromFifo.has_value());
    EXPECT_EQ(fromFifo.error().Message, "read " + fifo + ": not a regular file");

    std::string huge = dir_.path("huge.yaml");
    // The file must exist first, as truncate changes the length of a file but does not create one.
    dir_.write("huge.yaml", "");
    // (64 << 20) + 1 is 67,108,865 bytes, a single byte over the limit, so the test pins the edge
    // and not just some large size.
    ASSERT_EQ(::truncate(huge.c_str(), (64 << 20) + 1), 0);  // sparse: takes no disk space
    auto fromHuge = readConfig(huge);
    ASSERT_FALSE(fromHuge.has_value());
    EXPECT_EQ(fromHuge.error().Message, "read " + huge + ": file larger than the limit of 64 MiB");

    // Also a device and not a regular file, yet accepted: it must stay an exception to the check
    // that refuses the three devices above.
    auto empty = readConfig("/dev/null");
    ASSERT_TRUE(empty.has_value()) << empty.error().Message;
    EXPECT_EQ(summary(*empty), "");
}

TEST_F(ConfigFile, ReturnsDecodeErrorsUnchanged) {
    dir_.write("hostprep.yaml", "variant: fcos\nversion: one\n");
    auto config = readConfig(dir_.path("hostprep.yaml"));
    ASSERT_FALSE(config.has_value());
    // No "read" and no path stand in front, unlike the system errors above, so a caller that wants
    // to name the file has to add it.
    EXPECT_EQ(config.error().Message, "yaml: line 2, column 10: cannot read \"one\" as a number for key \"version\"");
}

}  // namespace
}  // namespace hostprep::state
