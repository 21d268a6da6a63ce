// Black-box tests of signals and inherited process state: a stop signal is passed on to the
// running tool, nothing is recorded for the interrupted category and the exit status tells the
// signal; a reboot that does not take place is not recorded; and a run started with SIGCHLD
// ignored, with a standard stream closed or with its log reader gone still does its work.

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/cli_fixture.hpp"
#include "state/status/status_file.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;

const std::string kConfig = "variant: fedora\nrpm_repositories:\n  add: [base, extra]\n  remove: [old]\n";

class SignalsCli : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        writeFile("hostprep.yaml", kConfig);
    }

    state::ConfigInit recorded() const {
        auto init = state::parseConfigInit(readFile("hostprep-status.yaml"));
        EXPECT_TRUE(init.has_value()) << init.error().Message;
        return init.has_value() ? *init : state::ConfigInit{};
    }

    static std::string slurp(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Waits until the run's log holds `text`; false (with a failure) after a generous bound.
    static bool awaitLog(const Started& started, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            if (slurp(started.Stderr).find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ADD_FAILURE() << "the log never showed " << text;
        return false;
    }
};

struct StopCase {
    int Signal;
    std::string Name;
};

TEST_F(SignalsCli, StopSignalReachesTheToolAndRecordsNothingForItsCategory) {
    for (const StopCase& c : {StopCase{SIGTERM, "SIGTERM"}, StopCase{SIGINT, "SIGINT"}, StopCase{SIGHUP, "SIGHUP"}}) {
        SCOPED_TRACE(c.Name);
        fs::remove(work_ / "hostprep-status.yaml");
        fs::remove(tools_ / "calls.log");
        addGate("dnf");
        Started started = start({"--repo", "--units"});
        int gate = awaitToolAtGate("dnf");
        // Only hostprep is signalled: the tool can only have it from hostprep.
        ASSERT_EQ(::kill(started.Pid, c.Signal), 0);
        Outcome outcome = finish(started);
        ::close(gate);

        EXPECT_EQ(outcome.ExitStatus, 128 + c.Signal);
        EXPECT_THAT(outcome.Stderr, HasSubstr("TIME Error enabling repository 'base': signal: "));
        EXPECT_THAT(
            outcome.Stderr,
            HasSubstr("TIME Error enabling repository 'extra': not started: stopped by signal " + c.Name + "\n"));
        EXPECT_THAT(outcome.Stderr, EndsWith("TIME Stopped by signal " + c.Name + ".\n"));
        EXPECT_EQ(calls().size(), 1u) << "no tool starts after the signal";
        EXPECT_FALSE(recorded().RpmRepositories.Add);
    }
}

TEST_F(SignalsCli, StopSignalBetweenCategoriesKeepsWhatWasRecorded) {
    writeFile("hostprep.yaml", kConfig + "systemd_units:\n  enable: [x.service]\n");
    addGate("systemctl");
    Started started = start({"--repo", "--units"});
    int gate = awaitToolAtGate("systemctl");
    ASSERT_EQ(::kill(started.Pid, SIGTERM), 0);
    Outcome outcome = finish(started);
    ::close(gate);
    EXPECT_EQ(outcome.ExitStatus, 143);
    EXPECT_THAT(outcome.Stderr, EndsWith("TIME Stopped by signal SIGTERM.\n"));
    state::ConfigInit init = recorded();
    EXPECT_TRUE(init.RpmRepositories.Add && init.RpmRepositories.Remove);
    EXPECT_FALSE(init.SystemdUnits.Enable);
}

TEST_F(SignalsCli, StopSignalDuringTheRebootWaitUndoesTheRecordedReboot) {
    writeFile("hostprep-status.yaml", "rpm_packages:\n    install: true\n");
    Started started = start({"--units", "--reboot", "1"});
    ASSERT_TRUE(awaitLog(started, "Waiting 1 minutes before rebooting.\n"));
    EXPECT_TRUE(recorded().System.Rebooted) << "recorded before the wait";
    ASSERT_EQ(::kill(started.Pid, SIGTERM), 0);
    Outcome outcome = finish(started);
    EXPECT_EQ(outcome.ExitStatus, 143);
    EXPECT_THAT(outcome.Stderr,
                EndsWith("TIME Waiting 1 minutes before rebooting.\n"
                         "TIME Reboot did not take place; the reboot flag is false again in status file: " +
                         fs::canonical(work_).string() +
                         "/hostprep-status.yaml\n"
                         "TIME Stopped by signal SIGTERM.\n"));
    EXPECT_FALSE(recorded().System.Rebooted);
    EXPECT_TRUE(recorded().RpmPackages.Install);
    EXPECT_TRUE(calls().empty()) << "no reboot command";
}

// Inherited state that used to break a run: each case must still run the tools, record the
// category and exit 0.
struct InheritedCase {
    const char* Name;
    std::vector<std::string> Args;
    std::function<void()> Setup;
};

TEST_F(SignalsCli, RunDoesItsWorkWhateverStateItInherits) {
    const InheritedCase cases[] = {
        {"SigchldIgnored", {"--repo"}, [] { ::signal(SIGCHLD, SIG_IGN); }},
        {"StdinClosed", {"--repo", "--verbose"}, [] { ::close(0); }},
        {"StdoutClosed", {"--repo", "--verbose"}, [] { ::close(1); }},
        {"StderrClosed", {"--repo", "--verbose"}, [] { ::close(2); }},
        {"AllStreamsClosed", {"--repo", "--verbose"}, [] { ::close(0), ::close(1), ::close(2); }},
        {"LogReaderGone",
         {"--repo"},
         [] {
             int ends[2];
             if (::pipe(ends) == 0) {
                 ::dup2(ends[1], 2);
                 ::close(ends[0]);
                 ::close(ends[1]);
             }
         }},
    };
    for (const InheritedCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fs::remove(work_ / "hostprep-status.yaml");
        fs::remove(tools_ / "calls.log");
        Started started = start(c.Args, c.Setup);
        Outcome outcome = finish(started);
        EXPECT_EQ(outcome.ExitStatus, 0) << outcome.Stderr;
        EXPECT_EQ(calls().size(), 3u);
        state::ConfigInit init = recorded();
        EXPECT_TRUE(init.RpmRepositories.Add && init.RpmRepositories.Remove);
        EXPECT_THAT(outcome.Stderr, Not(HasSubstr("Error")));
        // Nothing of the log went into a file that took a closed stream's place.
        EXPECT_EQ(readFile("hostprep-status.yaml.lock"), std::to_string(started.Pid) + "\n");
    }
}

}  // namespace
}  // namespace hostprep::testing
