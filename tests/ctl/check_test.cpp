// hostprepctl check: misspelt keys at their places, the refusal as root, the dnf it finds, the
// variant that does not match the host.

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

#include "ctl/ctl_fixture.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;

// Runs hostprepctl check on small configurations and compares its two streams separately. Findings
// about a file go to standard output as file, line, column, severity and message, while what is
// said about the host's dnf goes to standard error. An error makes the exit status 1; a warning
// leaves it 0. Most tests run check, change one thing, such as a file mode, a tool or a marker
// file, and run it again, so the difference in output comes from that change.
TEST_F(CtlCli, CheckNamesEachMisspeltKeyWithItsPlace) {
    writeFile("hostprep.yaml", R"(variant: fedora
rpm_package:
  install:
    - vim
systemd_unit:
  enable:
    - sshd.service
rpm_packages:
  instal: [git]
  override:
    - {from: a, to: b, form: c}
)");
    Outcome outcome = ctl({"check", "hostprep.yaml"});
    EXPECT_EQ(outcome.ExitStatus, 1);
    EXPECT_EQ(outcome.Stdout,
              "hostprep.yaml:2:1: error: unknown key \"rpm_package\"; did you mean \"rpm_packages\"?\n"
              "hostprep.yaml:5:1: error: unknown key \"systemd_unit\"; did you mean \"systemd_units\"?\n"
              "hostprep.yaml:9:3: error: unknown key \"instal\"; did you mean \"install\"?\n"
              "hostprep.yaml:11:24: error: unknown key \"form\"; did you mean \"from\"?\n");
}

TEST_F(CtlCli, CheckRefusesAsRootWhatHostprepRefusesAsRoot) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root: only a run as root judges who can change the file";
    }
    writeFile("hostprep.yaml", "variant: fedora\n");
    // Replaces the mode with exactly 0644, whatever the umask produced. This is the accepted
    // baseline for the comparison that follows.
    fs::permissions(work_ / "hostprep.yaml",
                    fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
    EXPECT_EQ(ctl({"check", "hostprep.yaml"}).ExitStatus, 0);
    // Adds one bit, turning 0644 into 0664. The content stays the same, so the refusal can only
    // come from the mode.
    fs::permissions(work_ / "hostprep.yaml", fs::perms::group_write, fs::perm_options::add);
    Outcome outcome = ctl({"check", "hostprep.yaml"});
    EXPECT_EQ(outcome.ExitStatus, 1);
    EXPECT_TRUE(outcome.Stdout.starts_with("hostprep.yaml:1:1: error: hostprep run as root refuses it: "))
        << outcome.Stdout;
    EXPECT_NE(outcome.Stdout.find("writable by group or others (mode 0664)"), std::string::npos) << outcome.Stdout;
}

TEST_F(CtlCli, CheckSaysWhichDnfItFound) {
    writeFile("hostprep.yaml", "variant: fedora\n");
    Outcome dnf4 = ctl({"check"});
    EXPECT_EQ(dnf4.ExitStatus, 0);
    EXPECT_EQ(dnf4.Stderr, "hostprepctl: dnf on PATH: " + (tools_ / "dnf").string() +
                               ", dnf 4; hostprep speaks dnf 4's command line\n");
    // The path in the message stays the same; only the version found behind it, and so the command
    // line described, changes.
    useDnf5();
    Outcome dnf5 = ctl({"check"});
    EXPECT_EQ(dnf5.ExitStatus, 0);
    EXPECT_EQ(dnf5.Stderr, "hostprepctl: dnf on PATH: " + (tools_ / "dnf").string() +
                               ", dnf 5; hostprep speaks dnf 5's command line (no -v, upgrade, config-manager "
                               "setopt)\n");
    removeTool("dnf");
    removeTool("dnf5");
    EXPECT_EQ(ctl({"check"}).Stderr,
              "hostprepctl: no dnf on PATH: every repository and package task of a dnf host would fail\n");
}

TEST_F(CtlCli, CheckWarnsOfAVariantThatDoesNotMatchTheHost) {
    fs::create_directories(root_ / "host/run");
    // Makes check look for the marker under this directory instead of the real root, so the result
    // does not depend on the machine running the test. The messages still name the path without
    // the prefix.
    extraEnvironment_ = {"HOSTPREPCTL_ROOT=" + (root_ / "host").string()};
    writeFile("fcos.yaml", "version: 1\nvariant: fcos\n");
    writeFile("fedora.yaml", "variant: fedora\n");
    Outcome onDnfHost = ctl({"check", "fcos.yaml", "fedora.yaml"});
    EXPECT_EQ(onDnfHost.ExitStatus, 0);
    // Only the file that does not fit is mentioned. Column 10 is where the value starts, after the
    // nine characters of "variant: ".
    EXPECT_EQ(onDnfHost.Stdout,
              "fcos.yaml:2:10: warning: variant \"fcos\" changes the host with rpm-ostree, but this "
              "host was not booted from an ostree deployment (no /run/ostree-booted)\n");
    // The temporary stream creates an empty file and closes it at the end of the statement. Its
    // existence alone turns the result around.
    std::ofstream(root_ / "host/run/ostree-booted");
    Outcome onOstreeHost = ctl({"check", "fcos.yaml", "fedora.yaml"});
    EXPECT_EQ(onOstreeHost.ExitStatus, 0);
    EXPECT_EQ(onOstreeHost.Stdout,
              "fedora.yaml:1:10: warning: variant \"fedora\" changes the host with dnf, but this host was booted "
              "from an ostree deployment (/run/ostree-booted); its variant is \"fcos\"\n");
}

}  // namespace
}  // namespace hostprep::testing
