// A run as root refuses a configuration, or a status folder, that a user other than root can
// change: one line naming it and why, exit 1, no tool started, no status file made. A run as
// another user is not judged.

#include <filesystem>
#include <string>
#include <vector>

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli/cli_fixture.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kUser = 65534;  // nobody

class RootTrustCli : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        if (::geteuid() != 0) {
            GTEST_SKIP() << "runs as root only";
        }
        writeFile("hostprep.yaml", "variant: fedora\nrpm_repositories:\n  add: [base]\n");
        fs::create_directory(work_ / "state");
    }

    std::string config() const { return (work_ / "hostprep.yaml").string(); }
    std::string status() const { return (work_ / "state" / "status.yaml").string(); }
};

TEST_F(RootTrustCli, RefusesWhatAnotherUserCanChangeBeforeAnyTool) {
    struct Case {
        std::string Title;
        unsigned ConfigOwner;
        unsigned ConfigMode;
        unsigned FolderMode;  // of the status file's folder
        std::string Line;     // empty for a run that goes ahead
    };
    const std::string folder = (work_ / "state").string();
    const Case cases[] = {
        {"root's own files", 0, 0644, 0755, ""},
        {"configuration owned by a user", kUser, 0644, 0755,
         "TIME Refusing config file as root: " + config() + " is owned by uid 65534, not root\n"},
        {"configuration writable by the group", 0, 0664, 0755,
         "TIME Refusing config file as root: " + config() + " is writable by group or others (mode 0664)\n"},
        {"configuration writable by all", 0, 0666, 0755,
         "TIME Refusing config file as root: " + config() + " is writable by group or others (mode 0666)\n"},
        {"status folder writable by all", 0, 0644, 0777,
         "TIME Refusing status file as root: folder " + folder +
             " is writable by group or others and has no sticky bit (mode 0777)\n"},
        {"status folder writable by all, sticky", 0, 0644, 01777, ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Title);
        fs::remove(status());
        fs::remove(status() + ".lock");
        fs::remove(tools_ / "calls.log");
        ASSERT_EQ(::chown(config().c_str(), test.ConfigOwner, 0), 0);
        ASSERT_EQ(::chmod(config().c_str(), test.ConfigMode), 0);
        ASSERT_EQ(::chmod(folder.c_str(), test.FolderMode), 0);
        Outcome outcome = run({"--repo", "--status", status()});
        if (test.Line.empty()) {
            EXPECT_EQ(outcome.ExitStatus, 0) << outcome.Stderr;
            EXPECT_TRUE(fileExists("state/status.yaml"));
            EXPECT_FALSE(calls().empty());
            continue;
        }
        EXPECT_EQ(outcome.ExitStatus, 1);
        EXPECT_EQ(outcome.Stderr, test.Line);
        EXPECT_TRUE(calls().empty());
        EXPECT_FALSE(fileExists("state/status.yaml"));
    }
}

// A user's run acts with that user's rights only, so the user's own files are fine.
TEST_F(RootTrustCli, AUsersRunIsNotJudged) {
    for (const fs::path& path : {root_, tools_}) {
        fs::permissions(path, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    }
    for (const std::string& tool : toolNames()) {
        fs::permissions(tools_ / tool, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
    }
    for (const std::string& path : {work_.string(), (work_ / "state").string(), config()}) {
        ASSERT_EQ(::chown(path.c_str(), kUser, kUser), 0);
    }
    ::chmod(config().c_str(), 0666);
    ::chmod((work_ / "state").c_str(), 0777);
    // calls.log is written by the stand-in tools, which run as the user.
    ASSERT_EQ(::chown(tools_.c_str(), kUser, kUser), 0);
    Outcome outcome = run({"--repo", "--status", status()}, [] {
        if (::setgroups(0, nullptr) != 0 || ::setgid(kUser) != 0 || ::setuid(kUser) != 0) {
            ::_exit(125);
        }
    });
    EXPECT_EQ(outcome.ExitStatus, 0) << outcome.Stderr;
    EXPECT_EQ(outcome.Stderr.find("Refusing"), std::string::npos) << outcome.Stderr;
    EXPECT_TRUE(fileExists("state/status.yaml"));
}

}  // namespace
}  // namespace hostprep::testing
