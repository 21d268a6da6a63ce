// hostprepctl reset and mark: refused while a run holds the lock, followed by the next run.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ctl/ctl_fixture.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;

// The holder stops inside its dnf call at the gate, so it keeps the lock for as long as both
// commands are tried. Each command has something to change: install is recorded true, which reset
// would clear, and rebooted is false, which mark would set, so an unchanged file shows a real
// refusal.
TEST_F(CtlCli, ResetAndMarkRefuseWhileARunHoldsTheLock) {
    writeFile("hostprep.yaml", "variant: fedora\nrpm_repositories:\n  add: [base]\n");
    writeFile("hostprep-status.yaml", kStatusPartlyRecorded);
    addGate("dnf");
    Started holder = start({"--repo"});
    int gate = awaitToolAtGate("dnf");
    // Read only once the run stands at its gate, so that the comparison below covers the two
    // commands and not the run's own start.
    std::string status = readFile("hostprep-status.yaml");
    for (const char* command : {"reset", "mark"}) {
        Outcome refused = ctl({command, "rpm_packages.install", "system.rebooted"});
        EXPECT_EQ(refused.ExitStatus, 1) << command;
        EXPECT_EQ(refused.Stderr, "hostprepctl: a hostprep run (pid " + std::to_string(holder.Pid) +
                                      ") is using status file " + fs::canonical(work_).string() +
                                      "/hostprep-status.yaml; nothing changed\n");
        EXPECT_EQ(readFile("hostprep-status.yaml"), status) << command;
    }
    // The holder cannot end before its dnf returns, so the gate opens before the run is waited
    // for.
    openGate(gate);
    EXPECT_EQ(finish(holder).ExitStatus, 0);
}

TEST_F(CtlCli, ResetAndMarkSetFlagsThatTheNextRunFollows) {
    writeFile("hostprep.yaml", "variant: fedora\nrpm_packages:\n  install: [a]\n");
    writeFile("hostprep-status.yaml", kStatusPartlyRecorded);
    Outcome reset = ctl({"reset", "rpm_packages.install"});
    EXPECT_EQ(reset.ExitStatus, 0) << reset.Stderr;
    int exitStatus = -1;
    // The status file began with install recorded as true, which would skip the category. The
    // query and the install show that the run read the flag that reset cleared.
    EXPECT_EQ(hostprepCalls({"--install"}, exitStatus),
              (Calls{{"rpm", "-q", "a"}, {"dnf", "-y", "-v", "install", "a"}}));
    Outcome marked = ctl({"mark", "system.rebooted", "docker_images.pull"});
    EXPECT_EQ(marked.ExitStatus, 0) << marked.Stderr;
    auto init = state::parseConfigInit(readFile("hostprep-status.yaml"));
    ASSERT_TRUE(init);
    // Only the first two flags come from mark; Install is true again because the run above
    // recorded it.
    EXPECT_TRUE(init->System.Rebooted && init->DockerImages.Pull && init->RpmPackages.Install);
    EXPECT_EQ(init->System.DeployedAt, "2024-05-01T10:00:00Z");
    std::string before = readFile("hostprep-status.yaml");
    // The second key lacks its last letter, and one unknown key fails the whole command, valid
    // keys included.
    Outcome unknown = ctl({"mark", "docker_images.pull", "rpm_packages.instal"});
    EXPECT_EQ(unknown.ExitStatus, 1);
    EXPECT_EQ(readFile("hostprep-status.yaml"), before);
}

}  // namespace
}  // namespace hostprep::testing
