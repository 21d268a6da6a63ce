#include "actions/dnf_flavour.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/scratch_directory.hpp"

namespace hostprep::actions {
namespace {

namespace fs = std::filesystem;

// One file of the host: an executable script, a file without execute permission, or a symbolic
// link to `Target` (relative to the link's folder, as packages make them).
struct HostFile {
    enum class Kind { Executable, NotExecutable, Link } What;
    std::string Path;  // under the scratch directory, in one of the folders a, b and c
    std::string Target = "";
};

struct DetectionCase {
    const char* Name;
    std::vector<HostFile> Files;  // PATH is a:b, in that order
    DnfFlavour Expected;
};

using Kind = HostFile::Kind;

class DnfDetection : public ::testing::TestWithParam<DetectionCase> {
protected:
    void makeHost() const {
        for (const char* folder : {"a", "b", "c"}) {
            fs::create_directory(scratch_.path(folder));
        }
        for (const HostFile& file : GetParam().Files) {
            const std::string path = scratch_.path(file.Path);
            if (file.What == Kind::Link) {
                fs::create_symlink(file.Target, path);
                continue;
            }
            scratch_.write(file.Path, "#!/bin/sh\n");
            fs::permissions(path, file.What == Kind::Executable ? fs::perms::owner_all : fs::perms::owner_read);
        }
    }

    std::string pathVariable() const { return scratch_.path("a") + ":" + scratch_.path("b"); }

private:
    state::testing::ScratchDirectory scratch_;
};

TEST_P(DnfDetection, FollowsTheLinksOfTheDnfOnPath) {
    makeHost();
    EXPECT_EQ(dnfFlavourOnPath(pathVariable()), GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Hosts, DnfDetection,
    ::testing::Values(
        DetectionCase{"PlainFile", {{Kind::Executable, "a/dnf"}}, DnfFlavour::Dnf4},
        DetectionCase{"LinkToDnf3", {{Kind::Link, "a/dnf", "dnf-3"}, {Kind::Executable, "a/dnf-3"}}, DnfFlavour::Dnf4},
        DetectionCase{"LinkToDnf5", {{Kind::Link, "a/dnf", "dnf5"}, {Kind::Executable, "a/dnf5"}}, DnfFlavour::Dnf5},
        DetectionCase{"TwoLinksToDnf5",
                      {{Kind::Link, "a/dnf", "../b/dnf-current"},
                       {Kind::Link, "b/dnf-current", "../c/dnf5"},
                       {Kind::Executable, "c/dnf5"}},
                      DnfFlavour::Dnf5},
        DetectionCase{"Dnf5WithoutDnf", {{Kind::Executable, "a/dnf5"}, {Kind::Executable, "b/dnf5"}}, DnfFlavour::Dnf4},
        DetectionCase{"NoDnfAtAll", {}, DnfFlavour::Dnf4},
        // The last target's name counts, not the name of a link on the way.
        DetectionCase{"LinkCalledDnf5ToDnf3",
                      {{Kind::Link, "a/dnf", "dnf5"}, {Kind::Link, "a/dnf5", "dnf-3"}, {Kind::Executable, "a/dnf-3"}},
                      DnfFlavour::Dnf4},
        // The dnf that a command would run: the first executable one on PATH.
        DetectionCase{"FirstOnPathIsDnf4",
                      {{Kind::Executable, "a/dnf"}, {Kind::Link, "b/dnf", "dnf5"}, {Kind::Executable, "b/dnf5"}},
                      DnfFlavour::Dnf4},
        DetectionCase{"NonExecutableDnfPassedOver",
                      {{Kind::NotExecutable, "a/dnf"}, {Kind::Link, "b/dnf", "dnf5"}, {Kind::Executable, "b/dnf5"}},
                      DnfFlavour::Dnf5},
        DetectionCase{"LinkToNonExecutableDnf5",
                      {{Kind::Link, "a/dnf", "dnf5"}, {Kind::NotExecutable, "a/dnf5"}},
                      DnfFlavour::Dnf4}),
    [](const auto& testInfo) { return std::string(testInfo.param.Name); });

}  // namespace
}  // namespace hostprep::actions
