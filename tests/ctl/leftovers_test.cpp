// hostprepctl leftovers: a package that rpm holds in two versions is named at warning priority,
// with dnf's duplicate check; nothing else is, and nothing is repaired.

#include <filesystem>
#include <fstream>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "ctl/ctl_fixture.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;

// Stand-in rpm: notes its call as the other stand-ins do, and answers `rpm -qa --qf FORMAT` with
// the rows of "rpmdb" beside it, as the real rpm prints the query's format once per installed
// package; with "rpm.exit" it fails with that status instead, as rpm does without a database.
constexpr const char* kRpmStandIn = R"(#!/bin/sh
dir=${0%/*}
{ printf rpm; for a do printf '\037%s' "$a"; done; printf '\n'; } >>"$dir/calls.log"
if [ -r "$dir/rpm.exit" ]; then read -r code <"$dir/rpm.exit"; exit "$code"; fi
while IFS= read -r row; do printf '%s\n' "$row"; done <"$dir/rpmdb"
)";

class LeftoversCli : public CtlCli {
protected:
    void SetUp() override {
        CtlCli::SetUp();
        fs::remove(tools_ / "rpm");
        std::ofstream(tools_ / "rpm") << kRpmStandIn;
        fs::permissions(tools_ / "rpm", fs::perms::owner_all);
    }
    void installed(const std::string& rows) const { std::ofstream(tools_ / "rpmdb") << rows; }
};

const std::string kRows =
    "bash\tx86_64\tbash-5.2.26-3.fc40.x86_64\tbash bash(x86-64) \n"
    "tinyclock\tnoarch\ttinyclock-1.0-1.noarch\ttinyclock \n"
    "kernel-core\tx86_64\tkernel-core-6.8.5-301.fc40.x86_64\tkernel-core installonlypkg(kernel) \n"
    "tinyclock\tnoarch\ttinyclock-1.1-1.noarch\ttinyclock \n"
    "kernel-core\tx86_64\tkernel-core-6.9.1-200.fc40.x86_64\tkernel-core installonlypkg(kernel) \n"
    "gpg-pubkey\t(none)\tgpg-pubkey-a15b79cc-63d04c2c.(none)\tgpg-pubkey \n"
    "gpg-pubkey\t(none)\tgpg-pubkey-18b8e74c-62f2920f.(none)\tgpg-pubkey \n";

const std::string kWarning =
    "hostprepctl: warning: rpm holds 2 versions of tinyclock.noarch (tinyclock-1.0-1.noarch, tinyclock-1.1-1.noarch), "
    "the leftover of an interrupted package transaction; 'dnf check --duplicates' lists them, and with dnf 4 'dnf "
    "remove --duplicates' removes the older ones\n";

TEST_F(LeftoversCli, NamesAPackageHeldInTwoVersionsAndNothingElse) {
    installed(kRows);
    Outcome outcome = ctl({"leftovers"});
    EXPECT_EQ(outcome.ExitStatus, 0);
    EXPECT_EQ(outcome.Stderr, kWarning);
    EXPECT_EQ(outcome.Stdout, "");
    EXPECT_EQ(calls(), (Calls{{"rpm", "-qa", "--qf",
                               "%{NAME}\\t%{ARCH}\\t%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}\\t[%{PROVIDENAME} ]\\n"}}))
        << "one query, and no repair";
}

TEST_F(LeftoversCli, InTheJournalTheWarningCarriesItsPriority) {
    installed(kRows);
    // As systemd starts the unit's step: standard error is the journal's stream, named by
    // JOURNAL_STREAM. The run's standard error is this file, opened anew but the same inode.
    std::ofstream(root_ / "stderr").close();
    struct stat stream {};
    ASSERT_EQ(::stat((root_ / "stderr").c_str(), &stream), 0);
    extraEnvironment_ = {"JOURNAL_STREAM=" + std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino)};
    Outcome outcome = ctl({"leftovers"});
    EXPECT_EQ(outcome.ExitStatus, 0);
    EXPECT_EQ(outcome.Stderr, "<4>" + kWarning);
}

TEST_F(LeftoversCli, SaysNothingWhenEveryPackageIsHeldOnce) {
    installed(
        "bash\tx86_64\tbash-5.2.26-3.fc40.x86_64\tbash \ntinyclock\tnoarch\ttinyclock-1.1-1.noarch\ttinyclock \n");
    Outcome outcome = ctl({"leftovers"});
    EXPECT_EQ(outcome.ExitStatus, 0);
    EXPECT_EQ(outcome.Stderr, "");
}

TEST_F(LeftoversCli, FailsWhenRpmGivesNoAnswer) {
    std::ofstream(tools_ / "rpm.exit") << "1\n";
    Outcome outcome = ctl({"leftovers"});
    EXPECT_EQ(outcome.ExitStatus, 1);
    EXPECT_EQ(outcome.Stderr, "hostprepctl: cannot list the installed packages: rpm: exit status 1\n");
}

TEST_F(LeftoversCli, TakesNoOperand) {
    Outcome outcome = ctl({"leftovers", "tinyclock"});
    EXPECT_EQ(outcome.ExitStatus, 1);
    EXPECT_THAT(outcome.Stderr, ::testing::HasSubstr("leftovers takes no operand"));
    EXPECT_TRUE(calls().empty());
}

}  // namespace
}  // namespace hostprep::testing
