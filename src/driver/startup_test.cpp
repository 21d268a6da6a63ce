/*
 * Checks how start-up turns the command line into a run: making paths absolute, reporting paths
 * that cannot be, and handing categories and reboot delay to the task sequence. The fixture
 * changes the working directory of the whole test process, because relative paths and the default
 * file names are resolved against it. The path tests call absolutePath directly; the others run
 * hostprep in-process and judge it by its standard error, its exit status and, in the last test,
 * the actions it called.
 */
#include "driver/startup.hpp"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/cli_fixture.hpp"
#include "support/scratch_directory.hpp"

namespace hostprep::driver {
namespace {

namespace fs = std::filesystem;

// Runs each test in a fresh directory ROOT/a/b and returns to the previous one afterwards.
class StartupTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A descriptor leads back to the old directory through fchdir without needing its path.
        previous_ = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ASSERT_GE(previous_, 0);
        fs::create_directories(root_ + "/a/b");
        ASSERT_EQ(::chdir((root_ + "/a/b").c_str()), 0);
    }

    // GoogleTest calls this before the fixture's members are destroyed, so the process has left
    // the scratch directory by the time scratch_ goes.
    void TearDown() override {
        EXPECT_EQ(::fchdir(previous_), 0);
        ::close(previous_);
    }

    // Takes the working directory away, so that it can no longer be named.
    void removeWorkingDirectory() const { ASSERT_EQ(::rmdir((root_ + "/a/b").c_str()), 0); }

    // Runs hostprep in this process with `args` and returns what it wrote to standard error.
    std::string runCapturingStderr(std::vector<std::string> args, int& exitStatus,
                                   const Actions& actions = Actions{}) const {
        // The default `actions` holds no callables, so it suits only runs that end before the
        // first task.
        return hostprep::testing::runHostprepInProcess(std::move(args), actions, exitStatus);
    }

    int previous_ = -1;
    testing::ScratchDirectory scratch_;
    // Initialised from scratch_, which must therefore stay declared above it.
    std::string root_ = scratch_.root().string();
};

struct PathCase {
    std::string Path;
    std::string Expected;  // "ROOT" stands for the test's directory
};

TEST_F(StartupTest, AbsolutePathJoinsToTheWorkingDirectoryAndCleans) {
    // Cleaning works on the text alone: does/not/exist/.. needs no such directories, and only an
    // element that is exactly ".." removes one, so "..." and "y.." stay. For a/../../b the
    // elements after ROOT are a, b, a; the two ".." remove the last two, and adding b gives
    // ROOT/a/b. The long row of ".." must outnumber the elements of the working directory to end
    // at /tmp.
    const PathCase cases[] = {
        {"", "ROOT/a/b"},
        {".", "ROOT/a/b"},
        {"hostprep.yaml", "ROOT/a/b/hostprep.yaml"},
        {"./x/./y/", "ROOT/a/b/x/y"},
        {"x//y///z", "ROOT/a/b/x/y/z"},
        {"../x", "ROOT/a/x"},
        {"x/..", "ROOT/a/b"},
        {"a/../../b", "ROOT/a/b"},
        {"x/.../..y/y..", "ROOT/a/b/x/.../..y/y.."},
        {"does/not/exist/..", "ROOT/a/b/does/not"},
        {"/", "/"},
        {"//", "/"},
        {"/..", "/"},
        {"/../../etc/./hostprep.yaml", "/etc/hostprep.yaml"},
        {"//etc//hostprep/", "/etc/hostprep"},
        {"/a/b/../../c", "/c"},
        {"../../../../../../../../../../../../../../../../../../../../tmp", "/tmp"},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.Path);
        Result<std::string> path = absolutePath(c.Path);
        ASSERT_TRUE(path.has_value()) << path.error().Message;
        // rfind with position 0 matches only at the start. ROOT/a/x becomes root_ plus /a/x, while
        // /tmp is compared as it stands. As getcwd returns a path without symbolic links, root_
        // must be free of them too.
        std::string expected = c.Expected.rfind("ROOT", 0) == 0 ? root_ + c.Expected.substr(4) : c.Expected;
        EXPECT_EQ(*path, expected);
    }
}

TEST_F(StartupTest, AbsolutePathNeedsTheWorkingDirectoryOnlyForRelativePaths) {
    // From here getcwd fails, which tells apart the two branches of absolutePath: one that begins
    // with a slash never asks for the working directory.
    removeWorkingDirectory();
    Result<std::string> relative = absolutePath("hostprep.yaml");
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(relative.error().Message, "getcwd: no such file or directory");
    Result<std::string> absolute = absolutePath("/etc/./hostprep.yaml");
    ASSERT_TRUE(absolute.has_value());
    EXPECT_EQ(*absolute, "/etc/hostprep.yaml");
}

TEST_F(StartupTest, ReportsAConfigPathThatCannotBeMadeAbsolute) {
    removeWorkingDirectory();
    int exitStatus = -1;
    std::string log = runCapturingStderr({"--repo"}, exitStatus);
    EXPECT_EQ(exitStatus, 1);
    // MatchesRegex must match the whole text, so this line is all the run may write.
    EXPECT_THAT(log, ::testing::MatchesRegex("[0-9/]{10} [0-9:]{8} Error getting absolute path to config file: "
                                             "getcwd: no such file or directory\n"));
}

TEST_F(StartupTest, ReportsAStatusPathThatCannotBeMadeAbsolute) {
    // The configuration is read before the status path is resolved, so it has to be valid for the
    // run to get that far. It lies in ROOT because rmdir needs a/b to be empty.
    std::ofstream(root_ + "/hostprep.yaml") << "variant: fcos\n";
    removeWorkingDirectory();
    int exitStatus = -1;
    std::string log = runCapturingStderr({"--repo", "--config", root_ + "/hostprep.yaml"}, exitStatus);
    EXPECT_EQ(exitStatus, 1);
    EXPECT_THAT(log, ::testing::MatchesRegex("[0-9/]{10} [0-9:]{8} Error getting absolute path to status file: "
                                             "getcwd: no such file or directory\n"));
}

// Actions that only note their names; installing reports progress, so that a reboot can follow.
Actions recordingActions(std::vector<std::string>& called, std::uint64_t& rebootMinutes) {
    auto action = [&called](std::string name) {
        // `name` is copied because the inner lambda outlives the outer call; `called` is a
        // reference and must outlive the returned actions.
        return [&called, name](const state::Config&, actions::CommandRunner&) {
            called.push_back(name);
            return name == "install";
        };
    };
    // Filled by position, so the order must follow the members of Actions. Reboot comes last and
    // is set below, as its signature differs.
    Actions actions{
        action("add repositories"), action("remove repositories"),
        action("update"),           action("override"),
        action("install"),          action("uninstall"),
        action("enable units"),     action("disable units"),
        action("pull images"),      nullptr,
    };
    actions.Reboot = [&rebootMinutes](std::uint64_t minutes, actions::CommandRunner&) {
        rebootMinutes = minutes;
        return actions::RebootOutcome::Started;
    };
    return actions;
}

struct HandOverCase {
    std::vector<std::string> Args;
    std::vector<std::string> Called;
    std::uint64_t RebootMinutes;
};

TEST_F(StartupTest, HandsTheWidenedCategoriesAndTheRebootDelayToTheSequence) {
    std::ofstream("hostprep.yaml") << "variant: fcos\nversion: 1\n";
    // Without --reboot the delay is 0, so the progress of install leads to no reboot and --all
    // reaches all nine actions. With --reboot 7 the recorded install makes the reboot due, and the
    // selected images are not pulled.
    const HandOverCase cases[] = {
        {{"--all"},
         {"add repositories", "remove repositories", "update", "override", "install", "uninstall", "enable units",
          "disable units", "pull images"},
         0},
        {{"--all=false", "--repo", "--units"},
         {"add repositories", "remove repositories", "enable units", "disable units"},
         0},
        {{"--install", "--images", "--reboot", "7"}, {"install"}, 7},
    };
    for (const HandOverCase& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        // The first case records install as done; with that file left in place, the third would
        // skip it and `called` would stay empty.
        fs::remove("hostprep-status.yaml");
        std::vector<std::string> called;
        std::uint64_t rebootMinutes = 0;
        // Starts at a value no case expects, so a status that was never set cannot pass for
        // success.
        int exitStatus = -1;
        std::string log = runCapturingStderr(c.Args, exitStatus, recordingActions(called, rebootMinutes));
        EXPECT_EQ(exitStatus, 0) << log;
        EXPECT_EQ(called, c.Called) << log;
        EXPECT_EQ(rebootMinutes, c.RebootMinutes);
    }
}

}  // namespace
}  // namespace hostprep::driver
