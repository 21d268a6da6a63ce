/*
 * Checks the command builders of the three tool sets by comparing argument vectors and declared
 * package effects with literal expectations. For the package commands, a table holds one row per
 * tool set; builtFrom flattens each command into a Built, and expectBuilt compares that with the
 * row. The update and repository commands are checked only for naming no package in their effect.
 */
#include "actions/tool_set.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hostprep::actions {
namespace {

using Names = std::vector<std::string>;

// A package command as its tool sees it and as it declares its effect.
struct Built {
    Names Line;
    Names Installs;
    Names Removes;
    bool Staged;
};

Built builtFrom(const Command& command) {
    // The program name goes first, so one comparison covers the tool, its arguments and their
    // order.
    Names line{command.name()};
    line.insert(line.end(), command.args().begin(), command.args().end());
    return {line, command.effect().Installs, command.effect().Removes, command.effect().Staged};
}

void expectBuilt(const Command& command, const Built& expected) {
    Built built = builtFrom(command);
    EXPECT_EQ(built.Line, expected.Line);
    EXPECT_EQ(built.Installs, expected.Installs);
    EXPECT_EQ(built.Removes, expected.Removes);
    EXPECT_EQ(built.Staged, expected.Staged);
    // No package command may declare Asks, whatever the tool set, so Built has no member for it.
    EXPECT_TRUE(command.effect().Asks.empty());
}

// Each package command declares what its arguments do: the swap removes its first name and
// installs its second, and only rpm-ostree's changes wait for the next boot.
TEST(ToolSet, PackageCommandsDeclareWhatTheirArgumentsDo) {
    struct Case {
        ToolSet Tools;
        Built Override, Install, Uninstall;
    };
    // The two dnf rows differ only by -v in install and remove. In the rpm-ostree swap, "e" must
    // precede --install and "f" follow it.
    const Case cases[] = {
        {ToolSet::Dnf,
         {{"dnf", "-y", "swap", "e", "f"}, {"f"}, {"e"}, false},
         {{"dnf", "-y", "-v", "install", "a", "b"}, {"a", "b"}, {}, false},
         {{"dnf", "-y", "-v", "remove", "c", "d"}, {}, {"c", "d"}, false}},
        {ToolSet::Dnf5,
         {{"dnf", "-y", "swap", "e", "f"}, {"f"}, {"e"}, false},
         {{"dnf", "-y", "install", "a", "b"}, {"a", "b"}, {}, false},
         {{"dnf", "-y", "remove", "c", "d"}, {}, {"c", "d"}, false}},
        {ToolSet::RpmOstree,
         {{"rpm-ostree", "override", "remove", "e", "--install", "f"}, {"f"}, {"e"}, true},
         {{"rpm-ostree", "install", "--idempotent", "a", "b"}, {"a", "b"}, {}, true},
         {{"rpm-ostree", "override", "remove", "c", "d"}, {}, {"c", "d"}, true}},
    };
    for (const Case& test : cases) {
        // The trace shows the enum's number: 0 for Dnf, 1 for Dnf5, 2 for RpmOstree.
        SCOPED_TRACE(::testing::Message() << "tool set " << static_cast<int>(test.Tools));
        expectBuilt(overrideCommand(test.Tools, state::OverridePair{"e", "f"}), test.Override);
        // The builder supplies only the fixed options; names added afterwards must land behind
        // them in call order, "a" before "b".
        expectBuilt(installCommand(test.Tools).installs("a").installs("b"), test.Install);
        expectBuilt(uninstallCommand(test.Tools).removes("c").removes("d"), test.Uninstall);
    }
}

// Commands that change no package's presence declare nothing.
TEST(ToolSet, OtherCommandsDeclareNoPackageEffect) {
    for (ToolSet tools : {ToolSet::Dnf, ToolSet::Dnf5, ToolSet::RpmOstree}) {
        // The braced list owns the three commands until the loop ends, so the reference stays
        // valid.
        for (const Command& command :
             {updateCommand(tools), enableRepositoryCommand(tools, "base"), disableRepositoryCommand(tools, "old")}) {
            EXPECT_TRUE(command.effect().Installs.empty() && command.effect().Removes.empty()) << command.name();
        }
    }
}

}  // namespace
}  // namespace hostprep::actions
