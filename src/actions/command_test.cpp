/*
 * Checks how a command's tool is found, how its arguments are kept and how its ending is put into
 * words. The lookup tests lay out files called dnf below the scratch root and hand findInPath a
 * list of directories, so only the test of the environment changes PATH. A Command makes the same
 * lookup while it is being built and keeps the path or the error for later.
 */
#include "actions/command.hpp"

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/cli_fixture.hpp"

namespace hostprep::actions {
namespace {

namespace fs = std::filesystem;

// A scratch directory (the fixture's root) in which each test lays out candidate tools.
class FindInPath : public testing::CliTest {
protected:
    // Leaves the contents of an existing directory alone, so a test may call it for a folder that
    // tool() has already filled.
    std::string directory(const std::string& name) const {
        fs::create_directories(root_ / name);
        return (root_ / name).string();
    }
    // Returns the file's path in the form that findInPath is expected to answer. The mode is set
    // after the writing because a test may ask for one without owner write; an empty `dir` puts
    // the file in the root itself.
    std::string tool(const std::string& dir, fs::perms perms) const {
        fs::path file = root_ / dir / "dnf";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << "#!/bin/sh\n";
        fs::permissions(file, perms);
        return file.string();
    }
};

// As octal modes these are 0750 and 0640; they differ only in the execute bits of owner and group.
constexpr auto kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec;
constexpr auto kPlain = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;

TEST_F(FindInPath, TakesTheFirstDirectoryThatHoldsTheTool) {
    std::string first = tool("a", kExecutable);
    tool("b", kExecutable);
    // The empty directory in front shows that the search goes on after a miss, and the second dnf
    // in b shows that it stops at the first hit.
    auto found = findInPath("dnf", directory("empty") + ":" + directory("a") + ":" + directory("b"));
    ASSERT_TRUE(found) << found.error().Message;
    EXPECT_EQ(*found, first);
}

TEST_F(FindInPath, PassesOverFilesWithoutExecuteBitAndDirectories) {
    tool("plain", kPlain);
    // Directories normally carry execute bits too, so a lookup that checked the bits alone would
    // take this one for the tool.
    fs::create_directories(root_ / "dir" / "dnf");
    std::string wanted = tool("last", kExecutable);
    auto found = findInPath("dnf", directory("plain") + ":" + directory("dir") + ":" + directory("last"));
    ASSERT_TRUE(found) << found.error().Message;
    EXPECT_EQ(*found, wanted);
}

TEST_F(FindInPath, AnyExecuteBitWillDo) {
    // This is mode 0401: neither owner nor group may execute the file, so a lookup that asked for
    // the owner's bit would miss it.
    std::string wanted = tool("other", fs::perms::owner_read | fs::perms::others_exec);
    auto found = findInPath("dnf", directory("other"));
    ASSERT_TRUE(found) << found.error().Message;
    EXPECT_EQ(*found, wanted);
}

TEST_F(FindInPath, NeverLooksInTheWorkingDirectory) {
    // Empty and relative entries would all mean the working directory or a place below it.
    tool("", kExecutable);
    tool("rel", kExecutable);
    fs::path previous = fs::current_path();
    fs::current_path(root_);
    // The list splits into six entries: empty, ".", "rel", empty, "./rel" and empty. From the
    // root, any of them would lead to one of the two executable files above.
    auto found = findInPath("dnf", ":.:rel::./rel:");
    // The working directory belongs to the whole process, and a failing ASSERT leaves the test at
    // once, so it is put back before the checks.
    fs::current_path(previous);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error().Message, R"(exec: "dnf": executable file not found in $PATH)");
}

TEST_F(FindInPath, ReportsAMissingToolByName) {
    tool("plain", kPlain);
    // The text depends only on the tool asked for, not on which directories were searched or what
    // they hold.
    for (const std::string& pathVariable : {std::string(), directory("plain"), directory("empty")}) {
        auto found = findInPath("rpm-ostree", pathVariable);
        ASSERT_FALSE(found) << pathVariable;
        EXPECT_EQ(found.error().Message, R"(exec: "rpm-ostree": executable file not found in $PATH)");
    }
}

TEST_F(FindInPath, CommandLooksUpThePathOfTheEnvironmentWhenBuilt) {
    std::string wanted = tool("bin", kExecutable);
    // Stays empty when PATH was not set at all, which is then left unset at the end instead of
    // becoming an empty value.
    std::optional<std::string> saved;
    if (const char* value = std::getenv("PATH")) {
        saved = value;
    }
    ::setenv("PATH", directory("bin").c_str(), 1);
    // Built while PATH names the bin folder but asked for its path only after PATH is gone, so the
    // answer must date from construction.
    Command found("dnf", {"-y"});
    ::unsetenv("PATH");
    Command unset("dnf");
    // Restored before the checks, since a failing ASSERT would otherwise leave later tests without
    // a PATH.
    if (saved) {
        ::setenv("PATH", saved->c_str(), 1);
    }
    ASSERT_TRUE(found.path()) << found.path().error().Message;
    EXPECT_EQ(found.path().value(), wanted);
    ASSERT_FALSE(unset.path());
    EXPECT_EQ(unset.path().error().Message, R"(exec: "dnf": executable file not found in $PATH)");
}

TEST(Command, KeepsEachArgumentAsBuilt) {
    Command command("dnf", {"-y", "config-manager"});
    // arg returns the command, so calls chain. A space, an empty text or a glob still makes
    // exactly one argument.
    command.arg("my repo").arg("").arg("*");
    EXPECT_EQ(command.name(), "dnf");
    EXPECT_EQ(command.args(), (std::vector<std::string>{"-y", "config-manager", "my repo", "", "*"}));
}

struct ExitStatusCase {
    ExitStatus Status;
    const char* Text;
};

class DescribeExitStatus : public ::testing::TestWithParam<ExitStatusCase> {};

TEST_P(DescribeExitStatus, NamesTheCodeOrTheSignal) {
    EXPECT_EQ(describeExitStatus(GetParam().Status), GetParam().Text);
}

// Exit codes are printed as numbers, up to 255, the largest that an exit status holds. Signals are
// printed by description; 99 lies above Linux's highest signal, 64, so it has none and its number
// appears instead.
INSTANTIATE_TEST_SUITE_P(Statuses, DescribeExitStatus,
                         ::testing::Values(ExitStatusCase{{ExitStatus::Kind::Exited, 1}, "exit status 1"},
                                           ExitStatusCase{{ExitStatus::Kind::Exited, 100}, "exit status 100"},
                                           ExitStatusCase{{ExitStatus::Kind::Exited, 255}, "exit status 255"},
                                           ExitStatusCase{{ExitStatus::Kind::Signaled, SIGKILL}, "signal: killed"},
                                           ExitStatusCase{{ExitStatus::Kind::Signaled, SIGTERM}, "signal: terminated"},
                                           ExitStatusCase{{ExitStatus::Kind::Signaled, SIGHUP}, "signal: hangup"},
                                           ExitStatusCase{{ExitStatus::Kind::Signaled, SIGINT}, "signal: interrupt"},
                                           ExitStatusCase{{ExitStatus::Kind::Signaled, SIGSEGV},
                                                          "signal: segmentation fault"},
                                           ExitStatusCase{{ExitStatus::Kind::Signaled, 99}, "signal: signal 99"}));

}  // namespace
}  // namespace hostprep::actions
