#include "ctl/host_probes.hpp"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace hostprep::ctl {
namespace {

TEST(HostProbes, RpmNamesTheMissingPackagesOneALine) {
    // rpm 4.18's own output for "rpm -q bash nosuch vim-enhanced".
    EXPECT_EQ(notInstalledNames("bash-5.2.15-2.fc38.x86_64\npackage nosuch is not installed\n"
                                "vim-enhanced-9.0.1-1.fc38.x86_64\npackage  is not installed\n"),
              (std::set<std::string>{"nosuch"}));
}

TEST(HostProbes, RepositoryTablesOfBothDnfs) {
    // dnf 4.14's "repolist --all", measured.
    const std::string dnf4 =
        "repo id                             repo name                           status\n"
        "_dnf_local                          _dnf_local                          enabled\n"
        "alpha                               Alpha repo                          enabled\n"
        "beta                                Beta                                disabled\n";
    EXPECT_EQ(repositoriesOfTable(dnf4),
              (std::map<std::string, bool>{{"_dnf_local", true}, {"alpha", true}, {"beta", false}}));
    // dnf 5.4.6's "repo list --all", measured after "config-manager setopt gamma.enabled=0
    // beta.enabled=1" over .repo files that enable alpha and gamma: the override file decides.
    EXPECT_EQ(repositoriesOfTable("repo id repo name                           status\n"
                                  "alpha   Alpha repository with a long name  enabled\n"
                                  "beta    Beta                               enabled\n"
                                  "gamma   Gamma                             disabled\n"),
              (std::map<std::string, bool>{{"alpha", true}, {"beta", true}, {"gamma", false}}));
}

TEST(HostProbes, AnImageIsMissingWhenAnErrorLineNamesItAsAWord) {
    const std::string docker = "Error: No such image: registry.local/app:1\n";
    // podman 4.3.1's own, measured, for two missing images (exit status 125).
    const std::string podman =
        "error inspecting object: other/x:2: image not known\n"
        "Error: inspecting object: registry.local/app:1: image not known\n";
    EXPECT_TRUE(isNamedInErrors(podman, "other/x:2"));
    for (const std::string& err : {docker, podman}) {
        EXPECT_TRUE(isNamedInErrors(err, "registry.local/app:1")) << err;
        EXPECT_FALSE(isNamedInErrors(err, "registry.local/app")) << err;
        EXPECT_FALSE(isNamedInErrors(err, "app:1")) << err;
    }
}

}  // namespace
}  // namespace hostprep::ctl
