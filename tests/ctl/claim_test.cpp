// hostprepctl claim, and what status and check say of another machine's status file: a host made
// from an image of one that had run starts over.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ctl/ctl_fixture.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;

// A host made from an image of one that had run: the status file and the record beside it are
// the other machine's. status and check say so; claim keeps the file aside, and the run after it
// does everything.
TEST_F(CtlCli, AStatusFileOfAnotherMachineIsToldKeptAsideAndStartedOver) {
    const std::string thisId = "0123456789abcdef0123456789abcdef";
    const std::string otherId = "fedcba9876543210fedcba9876543210";
    fs::create_directories(root_ / "host/etc");
    std::ofstream(root_ / "host/etc/machine-id") << thisId << "\n";
    extraEnvironment_ = {"HOSTPREPCTL_ROOT=" + (root_ / "host").string()};
    writeFile("hostprep.yaml", "variant: fedora\nrpm_packages:\n  install: [a]\n");
    writeFile("hostprep-status.yaml", kStatusPartlyRecorded);
    writeFile("hostprep-status.yaml.machine-id", otherId + "\n");
    const std::string statusPath = fs::canonical(work_).string() + "/hostprep-status.yaml";
    const std::string isOthers =
        "status file " + statusPath + " is machine " + otherId + "'s, not this machine's (" + thisId + ")";

    Outcome status = ctl({"status"});
    EXPECT_EQ(status.ExitStatus, 0);
    EXPECT_NE(status.Stdout.find("\nmachine: " + isOthers), std::string::npos) << status.Stdout;
    EXPECT_EQ(json::parse(ctl({"status", "--json"}).Stdout)["other_machine"], otherId);
    Outcome check = ctl({"check"});
    EXPECT_EQ(check.ExitStatus, 0);
    EXPECT_NE(check.Stderr.find("hostprepctl: " + isOthers), std::string::npos) << check.Stderr;

    Outcome claim = ctl({"claim"});
    EXPECT_EQ(claim.ExitStatus, 0);
    EXPECT_EQ(claim.Stderr, "hostprepctl: status file " + statusPath + " was machine " + otherId +
                                "'s, not this machine's (" + thisId + "): kept as " + statusPath + ".of-machine-" +
                                otherId + "; this machine's first run does everything\n");
    EXPECT_EQ(readFile("hostprep-status.yaml.of-machine-" + otherId), kStatusPartlyRecorded);
    EXPECT_EQ(readFile("hostprep-status.yaml.machine-id"), thisId + "\n");
    EXPECT_FALSE(fs::exists(work_ / "hostprep-status.yaml"));
    int exitStatus = -1;
    EXPECT_EQ(hostprepCalls({"--install"}, exitStatus),
              (Calls{{"rpm", "-q", "a"}, {"dnf", "-y", "-v", "install", "a"}}));

    // From then on the file is this machine's: nothing to say, nothing changed.
    std::string after = readFile("hostprep-status.yaml");
    Outcome again = ctl({"claim"});
    EXPECT_EQ(again.ExitStatus, 0);
    EXPECT_EQ(again.Stderr, "");
    EXPECT_EQ(readFile("hostprep-status.yaml"), after);
    EXPECT_TRUE(json::parse(ctl({"status", "--json"}).Stdout)["other_machine"].is_null());
    EXPECT_EQ(ctl({"check"}).Stderr.find("machine"), std::string::npos);
}

}  // namespace
}  // namespace hostprep::testing
