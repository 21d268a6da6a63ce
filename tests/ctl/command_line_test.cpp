// What every hostprepctl command shares: the read-only ones change nothing, output that cannot be
// written fails, and command-line mistakes say why.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "ctl/ctl_fixture.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;

// Every file of the work directory with its bytes.
std::map<std::string, std::string> snapshot(const fs::path& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(directory)) {
        std::ifstream in(entry.path(), std::ios::binary);
        files[entry.path().filename().string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

TEST_F(CtlCli, ReadOnlyCommandsStartNoToolButReadOnlyProbesAndChangeNoByte) {
    writeFile("hostprep.yaml", packageConfig("fedora", kPackages));
    for (bool withStatus : {false, true}) {
        SCOPED_TRACE(withStatus ? "with a status file" : "without a status file");
        if (withStatus) {
            writeFile("hostprep-status.yaml", kStatusPartlyRecorded);
        }
        std::map<std::string, std::string> before = snapshot(work_);
        fs::remove(tools_ / "calls.log");
        for (const std::vector<std::string>& args :
             std::vector<std::vector<std::string>>{{"plan", "--all", "--reboot", "5", "--verbose"},
                                                   {"plan", "--json", "--all"},
                                                   {"status"},
                                                   {"status", "--json"},
                                                   {"verify"},
                                                   {"check"},
                                                   {"--config", "hostprep.yaml", "check", "hostprep.yaml"}}) {
            Outcome outcome = ctl(args);
            // verify reads the tools' answers, which these stand-ins do not give: it fails, and
            // still only asks.
            if (args.front() != "verify") {
                EXPECT_NE(outcome.ExitStatus, 1) << args.front() << ": " << outcome.Stderr;
            }
        }
        // rpm -q, and the probes of what the record skips (verify's), which ask and change nothing.
        const std::vector<std::vector<std::string>> readOnly = {{"rpm", "-q"},
                                                                {"systemctl", "is-enabled"},
                                                                {"systemctl", "show", "hostprep.service"},
                                                                {"docker", "image", "inspect", "--format"},
                                                                {"dnf", "repolist", "--all"}};
        for (const auto& call : calls()) {
            EXPECT_TRUE(std::any_of(readOnly.begin(), readOnly.end(),
                                    [&](const std::vector<std::string>& probe) {
                                        return call.size() >= probe.size() &&
                                               std::equal(probe.begin(), probe.end(), call.begin());
                                    }))
                << "a read-only command started " << call.front() << " " << (call.size() > 1 ? call[1] : "");
        }
        EXPECT_EQ(snapshot(work_), before);
    }
}

TEST_F(CtlCli, OutputThatCannotBeWrittenExitsOne) {
    writeFile("hostprep.yaml", packageConfig("fedora", kPackages));
    // Standard output on a full device: every write to it fails with ENOSPC.
    auto fullStdout = [] {
        int full = ::open("/dev/full", O_WRONLY);
        if (full < 0 || ::dup2(full, 1) < 0) {
            ::_exit(125);
        }
    };
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"plan", "--all"}, {"plan", "--json"}, {"status"}, {"version"}, {"--help"}}) {
        EXPECT_EQ(ctl(args, fullStdout).ExitStatus, 1) << args.front();
    }
}

TEST_F(CtlCli, CommandLineMistakesExitOneWithTheirReason) {
    struct Mistake {
        std::vector<std::string> Args;
        std::string Stderr;
    };
    for (const Mistake& m : std::vector<Mistake>{
             {{"bogus"}, "hostprepctl: unknown command \"bogus\"; try 'hostprepctl --help'\n"},
             // An unknown command is named as such, before what its options would need.
             {{"bogus", "--json"}, "hostprepctl: unknown command \"bogus\"; try 'hostprepctl --help'\n"},
             {{"check", "--json"}, "hostprepctl: --json applies to plan, status and verify only\n"},
             {{"status", "--install"},
              "hostprepctl: the category options, --reboot and --verbose apply to plan only\n"},
             {{"check", "--verbose"}, "hostprepctl: the category options, --reboot and --verbose apply to plan only\n"},
             {{"plan", "--all", "--reboot", "1x"},
              "hostprepctl: invalid value \"1x\" for --reboot: parse error\nTry 'hostprepctl --help'.\n"},
             // The longest delay hostprep takes, plus one: hostprep refuses it, so a plan does too.
             {{"plan", "--all", "--reboot", "153722868"},
              "hostprepctl: invalid value \"153722868\" for --reboot: value out of range\nTry 'hostprepctl --help'.\n"},
             {{"plan", "extra"}, "hostprepctl: plan takes no operand, not \"extra\"\n"},
             {{"reset"}, "hostprepctl: reset needs at least one status key\n"},
         }) {
        Outcome outcome = ctl(m.Args);
        EXPECT_EQ(outcome.ExitStatus, 1) << m.Args.front();
        EXPECT_EQ(outcome.Stderr, m.Stderr);
        EXPECT_EQ(outcome.Stdout, "");
    }
    EXPECT_FALSE(fileExists("hostprep-status.yaml"));
}

}  // namespace
}  // namespace hostprep::testing
