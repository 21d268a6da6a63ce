/*
 * Tests the reading of rpm's package list on made-up output, without starting rpm. The row helper
 * builds lines in the layout that leftoverQuery asks for, and the cases check what findLeftovers
 * reports, what it passes over and in which order. A change to the query's fields needs the same
 * change in row, or the tests go on checking the old layout.
 */
#include "ctl/leftovers.hpp"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace hostprep::ctl {
namespace {

using ::testing::IsEmpty;

// One line of the query's output for a package that provides its own name and `provides`.
std::string row(const std::string& name, const std::string& version, const std::string& arch,
                const std::string& provides = "") {
    // The package's own name comes first among the provides, as the "Kernels" case needs.
    // row("bash", "5.2-1", "x86_64") gives bash, x86_64, bash-5.2-1.x86_64 and "bash ", with tabs
    // between them.
    return name + "\t" + arch + "\t" + name + "-" + version + "." + arch + "\t" + name + " " + provides + "\n";
}

TEST(FindLeftovers, NamesAPackageHeldInTwoVersions) {
    std::string installed = row("bash", "5.2.26-3.fc40", "x86_64") + row("tinyclock", "1.0-1", "noarch") +
                            row("tinyclock", "1.1-1", "noarch") + row("tinynotes", "1.0-1", "noarch");
    std::vector<Leftover> leftovers = findLeftovers(installed);
    // ASSERT and not EXPECT: the lines below index the first element, which an empty result does
    // not have.
    ASSERT_EQ(leftovers.size(), 1u);
    EXPECT_EQ(leftovers[0].Package, "tinyclock.noarch");
    EXPECT_EQ(leftovers[0].Versions, (std::vector<std::string>{"tinyclock-1.0-1.noarch", "tinyclock-1.1-1.noarch"}));
    EXPECT_EQ(leftoverWarning(leftovers[0]),
              "warning: rpm holds 2 versions of tinyclock.noarch (tinyclock-1.0-1.noarch, tinyclock-1.1-1.noarch), the "
              "leftover of an interrupted package transaction; 'dnf check --duplicates' lists them, and with dnf 4 "
              "'dnf remove --duplicates' removes the older ones");
}

TEST(FindLeftovers, PassesOverWhatIsInstalledSideBySideOnPurpose) {
    struct Case {
        const char* Name;
        std::string Installed;
    };
    // MultilibPair differs only in architecture. Kernels is exempt through the provided name
    // "kernel", whereas kernel-core, kernel-modules and kernel-uek are exempt only through the
    // extra provide. SigningKeys is exempt by its package name, and NotALine holds an error text
    // and an empty line, neither of which parses.
    const Case cases[] = {
        {"OneVersionEach", row("bash", "5.2-1", "x86_64") + row("glibc", "2.39-1", "x86_64")},
        {"MultilibPair", row("glibc", "2.39-1", "x86_64") + row("glibc", "2.39-1", "i686")},
        {"Kernels", row("kernel", "6.8.5-301.fc40", "x86_64") + row("kernel", "6.9.1-200.fc40", "x86_64")},
        {"KernelCores", row("kernel-core", "6.8.5-1", "x86_64", "installonlypkg(kernel)") +
                            row("kernel-core", "6.9.1-1", "x86_64", "installonlypkg(kernel)")},
        {"KernelModules", row("kernel-modules", "6.8.5-1", "x86_64", "installonlypkg(kernel-module)") +
                              row("kernel-modules", "6.9.1-1", "x86_64", "installonlypkg(kernel-module)")},
        {"Multiversion", row("kernel-uek", "5.15-1", "x86_64", "multiversion(kernel)") +
                             row("kernel-uek", "5.16-1", "x86_64", "multiversion(kernel)")},
        {"SigningKeys",
         row("gpg-pubkey", "a15b79cc-63d04c2c", "(none)") + row("gpg-pubkey", "18b8e74c-62f2920f", "(none)")},
        {"NotALine", "error: rpmdb open failed\n\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_THAT(findLeftovers(c.Installed), IsEmpty());
    }
}

TEST(FindLeftovers, ThreeVersionsAndTwoPackagesInTheirOrder) {
    // The versions of b and a alternate, so grouping cannot rely on neighbouring lines, and b
    // comes first, so a result sorted by name would fail.
    std::string installed = row("b", "1-1", "noarch") + row("a", "1-1", "x86_64") + row("b", "2-1", "noarch") +
                            row("a", "2-1", "x86_64") + row("b", "3-1", "noarch");
    std::vector<Leftover> leftovers = findLeftovers(installed);
    ASSERT_EQ(leftovers.size(), 2u);
    EXPECT_EQ(leftovers[0].Package, "b.noarch");
    EXPECT_EQ(leftovers[0].Versions.size(), 3u);
    EXPECT_EQ(leftovers[1].Package, "a.x86_64");
}

}  // namespace
}  // namespace hostprep::ctl
