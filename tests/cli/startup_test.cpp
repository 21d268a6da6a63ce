// Black-box tests of the command line and of start-up: what the binary prints and leaves behind
// before the task sequence takes over.

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "cli/cli_fixture.hpp"
#include "driver/options.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Starts the binary in the fixture's work directory and compares its exit status, its two output
// streams and the files it leaves behind. A command line that selects no category, or asks for
// help, ends with status 0, a malformed one with 2, and a configuration or status file that cannot
// be used with 1. The expected usage text is taken from the driver, so a change of its wording
// needs no change here. Within a test the cases share one work directory, so a test that expects a
// status file to be created deletes the one left by the case before.
const std::string kConfig = "variant: fcos\nversion: 1\n";

class StartupCli : public CliTest {
protected:
    // The usage text as the binary prints it: it is started as "hostprep".
    static std::string usage() { return driver::usageText("hostprep"); }

    // The absolute path of `name` in the work directory, as the binary sees it.
    std::string workPath(const std::string& name) const { return fs::canonical(work_).string() + "/" + name; }

    // Counts direct entries only, without descending into subdirectories. The default-constructed
    // iterator is the end of the range.
    std::size_t workEntries() const {
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(work_), fs::directory_iterator()));
    }
};

TEST_F(StartupCli, WithoutACategoryLogsNoActionAndPrintsUsage) {
    writeFile("hostprep.yaml", kConfig);
    // None of these lines selects a category. In the fourth, --all is taken as the value of
    // --config; in the last four, the first argument that is not a flag, or the bare --, ends flag
    // parsing, so --repo after it is not seen.
    const std::vector<std::string> lines[] = {
        {},
        {"--verbose"},
        {"--reboot", "5"},
        {"--config", "--all"},
        {"--all=false", "--repo=0"},
        {"extra", "--repo"},
        {"--", "--repo"},
        {"-", "--repo"},
        {"", "--repo"},
    };
    for (const std::vector<std::string>& args : lines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Outcome outcome = run(args);
        EXPECT_EQ(outcome.ExitStatus, 0);
        // The whole text is compared, so a variant line or a configuration error logged before the
        // usage would fail the test.
        EXPECT_EQ(outcome.Stderr, "TIME No action specified.\n" + usage());
        EXPECT_EQ(outcome.Stdout, "");
        EXPECT_EQ(workEntries(), 1u) << "only the configuration should be there";
    }
}

TEST_F(StartupCli, HelpRequestPrintsOnlyTheUsage) {
    // The value in --help=yes is not checked as a boolean, unlike --install=yes, which is refused
    // below. In the last line -h ends parsing before the unknown flag is reached, so the result is
    // still 0 and not 2.
    const std::vector<std::string> lines[] = {
        {"-h"}, {"-help"}, {"--h"}, {"--help"}, {"--help=yes"}, {"--repo", "-h", "--frobnicate"},
    };
    for (const std::vector<std::string>& args : lines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Outcome outcome = run(args);
        EXPECT_EQ(outcome.ExitStatus, 0);
        EXPECT_EQ(outcome.Stderr, usage());
        EXPECT_EQ(outcome.Stdout, "");
        // No configuration was written here, so the clean usage output also shows that help is
        // answered before any file is read.
        EXPECT_TRUE(fs::is_empty(work_));
    }
}

// Message is the expected first line without its newline; the test appends that and the usage
// text.
struct RefusedLine {
    std::vector<std::string> Args;
    std::string Message;
};

TEST_F(StartupCli, BadCommandLinePrintsMessageAndUsageWithStatusTwo) {
    // Order decides between an error and help: here the unknown flag stands before -h, so the
    // error wins. Messages about a known or unknown flag name it with one dash however it was
    // typed, while the two syntax errors repeat the argument as given.
    const RefusedLine cases[] = {
        {{"--frobnicate"}, "flag provided but not defined: -frobnicate"},
        {{"--frobnicate=1", "-h"}, "flag provided but not defined: -frobnicate"},
        {{"--repo", "--reboot=abc"}, "invalid value \"abc\" for flag -reboot: parse error"},
        {{"--reboot", "153722868", "--repo"}, "invalid value \"153722868\" for flag -reboot: value out of range"},
        {{"--install=yes"}, "invalid boolean value \"yes\" for -install: parse error"},
        {{"--repo", "--status"}, "flag needs an argument: -status"},
        {{"---repo"}, "bad flag syntax: ---repo"},
        {{"--=repo"}, "bad flag syntax: --=repo"},
    };
    for (const RefusedLine& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        Outcome outcome = run(c.Args);
        EXPECT_EQ(outcome.ExitStatus, 2);
        EXPECT_EQ(outcome.Stderr, c.Message + "\n" + usage());
        EXPECT_EQ(outcome.Stdout, "");
        EXPECT_TRUE(fs::is_empty(work_));
    }
}

TEST_F(StartupCli, MissingConfigurationEndsTheRunWithoutStatusFile) {
    // The reported path is absolute and tidied: conf/./../other.yaml loses its dot, conf and ..
    // cancel out, and other.yaml is left under the work directory.
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{"--repo"}, workPath("hostprep.yaml")},
        {{"--all", "--config", "conf/./../other.yaml"}, workPath("other.yaml")},
        {{"--units", "--config=/nonexistent//x/../hostprep.yaml"}, "/nonexistent/hostprep.yaml"},
    };
    for (const auto& [args, path] : cases) {
        SCOPED_TRACE(::testing::PrintToString(args));
        Outcome outcome = run(args);
        EXPECT_EQ(outcome.ExitStatus, 1);
        EXPECT_EQ(outcome.Stderr, "TIME Error reading config: open " + path + ": no such file or directory\n");
        EXPECT_EQ(outcome.Stdout, "");
        // An empty directory shows that the configuration is read before a status file is created.
        EXPECT_TRUE(fs::is_empty(work_));
    }
}

TEST_F(StartupCli, MalformedConfigurationEndsTheRunWithoutStatusFile) {
    // The bracket is never closed, so this is a YAML syntax error and not merely an unexpected
    // value.
    writeFile("hostprep.yaml", "variant: [fcos\n");
    Outcome outcome = run({"--repo"});
    EXPECT_EQ(outcome.ExitStatus, 1);
    EXPECT_THAT(outcome.Stderr, StartsWith("TIME Error reading config: "));
    EXPECT_THAT(outcome.Stderr, Not(HasSubstr("OS variant")));
    EXPECT_EQ(outcome.Stdout, "");
    EXPECT_FALSE(fileExists("hostprep-status.yaml"));
}

TEST_F(StartupCli, PresentConfigurationLogsVariantAndVersionAndCreatesStatusFile) {
    // The version is printed with one decimal, so 1 becomes 1.0 and 2.75 becomes 2.8. An empty
    // configuration is accepted and gives an empty variant and version 0.0.
    const std::pair<std::string, std::string> cases[] = {
        {kConfig, "TIME OS variant: fcos\nTIME Config version: 1.0\n"},
        {"variant: centos\nversion: 2.75\n", "TIME OS variant: centos\nTIME Config version: 2.8\n"},
        {"", "TIME OS variant: \nTIME Config version: 0.0\n"},
    };
    for (const auto& [config, lines] : cases) {
        SCOPED_TRACE(config);
        // Without this, the file from the previous case would satisfy the existence check at the
        // end.
        fs::remove(work_ / "hostprep-status.yaml");
        writeFile("hostprep.yaml", config);
        Outcome outcome = run({"--repo"});
        EXPECT_EQ(outcome.ExitStatus, 0);
        EXPECT_THAT(outcome.Stderr, StartsWith(lines));
        EXPECT_EQ(outcome.Stdout, "");
        EXPECT_TRUE(fileExists("hostprep-status.yaml"));
    }
}

TEST_F(StartupCli, AnyCategoryStartsTheRun) {
    writeFile("hostprep.yaml", kConfig);
    // An extra argument after the category does no harm, in contrast to one before it. One dash
    // works as well as two, and a boolean flag may carry an explicit true or 1.
    const std::vector<std::string> lines[] = {
        {"--all"},
        {"--repo", "extra"},
        {"-images=true", "--verbose"},
        {"--update=1", "--reboot", "0"},
        {"--override", "--install", "--uninstall", "--units"},
    };
    for (const std::vector<std::string>& args : lines) {
        SCOPED_TRACE(::testing::PrintToString(args));
        fs::remove(work_ / "hostprep-status.yaml");
        Outcome outcome = run(args);
        EXPECT_EQ(outcome.ExitStatus, 0);
        EXPECT_THAT(outcome.Stderr, StartsWith("TIME OS variant: fcos\nTIME Config version: 1.0\n"));
        EXPECT_EQ(outcome.Stdout, "");
        EXPECT_TRUE(fileExists("hostprep-status.yaml"));
    }
}

TEST_F(StartupCli, ReadsBothFilesFromTheGivenPaths) {
    fs::create_directory(work_ / "conf");
    writeFile("conf/site.yaml", kConfig);
    // The status path reduces to run.yaml, as conf/.. and state/.. each cancel out. No directory
    // named state is made here, so the path has to be tidied as text before the file is opened.
    Outcome outcome = run({"--repo", "--config", "conf/site.yaml", "--status=conf/../state/.././run.yaml"});
    EXPECT_EQ(outcome.ExitStatus, 0);
    EXPECT_THAT(outcome.Stderr, StartsWith("TIME OS variant: fcos\nTIME Config version: 1.0\n"));
    EXPECT_TRUE(fileExists("run.yaml"));
    EXPECT_FALSE(fileExists("hostprep-status.yaml"));
}

TEST_F(StartupCli, StatusFileThatCannotBeMadeEndsTheRunBeforeTheVariantLine) {
    writeFile("hostprep.yaml", kConfig);
    // The parent directory does not exist, and the run is expected to fail rather than create it.
    Outcome outcome = run({"--repo", "--status", "missing/status.yaml"});
    EXPECT_EQ(outcome.ExitStatus, 1);
    EXPECT_THAT(outcome.Stderr, StartsWith("TIME Error reading status file: error creating YAML file: "));
    EXPECT_THAT(outcome.Stderr, HasSubstr(workPath("missing/status.yaml")));
    EXPECT_THAT(outcome.Stderr, Not(HasSubstr("OS variant")));
    EXPECT_EQ(outcome.Stdout, "");
    // The run must stop before any tool is started.
    EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace hostprep::testing
