// When standard error is the journal's stream (JOURNAL_STREAM names its device and inode), each of
// hostprep's lines begins with its syslog priority, which journald takes off; the tools' own lines
// and every other byte are as on a terminal or in a file.

#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "cli/cli_fixture.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;

// `text` with each time stamp at the start of a line, after a priority or not, as "TIME ", and the
// deployment time of the status report as "D".
std::string maskTimes(const std::string& text) {
    static const std::regex stamp(R"((^|\n)(<\d>)?\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    static const std::regex deployed("Deployed at: [^\n]*");
    return std::regex_replace(std::regex_replace(text, stamp, "$1$2TIME "), deployed, "Deployed at: D");
}

class JournalCli : public CliTest {
protected:
    // Runs a run in which one repository fails and the removal succeeds, with the tools' output
    // shown, and returns its exit status and output.
    Outcome runFailingRun() {
        fs::remove(work_ / "hostprep-status.yaml");
        writeFile("hostprep.yaml",
                  "variant: fedora\nrpm_repositories:\n  add: [bad]\nrpm_packages:\n  uninstall: [c]\n");
        failToolOn("dnf", {"bad"});
        markInstalled({"c"});
        Outcome outcome = run({"--repo", "--uninstall", "--verbose"});
        std::ifstream written(root_ / "stderr", std::ios::binary);
        outcome.Stderr = maskTimes(std::string(std::istreambuf_iterator<char>(written), {}));
        return outcome;
    }
};

TEST_F(JournalCli, LinesCarryTheirPriorityOnlyOnTheJournalStream) {
    // The run's standard error is this file, opened anew but the same inode each time.
    std::ofstream(root_ / "stderr").close();
    struct stat stream {};
    ASSERT_EQ(::stat((root_ / "stderr").c_str(), &stream), 0);
    extraEnvironment_ = {"JOURNAL_STREAM=" + std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino)};

    Outcome journal = runFailingRun();

    EXPECT_EQ(journal.ExitStatus, 1);
    EXPECT_EQ(journal.Stderr,
              "<6>TIME OS variant: fedora\n"
              "<6>TIME Config version: 0.0\n"
              "<6>TIME Repository 'bad' is not enabled, enabling...\n"
              "dnf: standard output\n"
              "dnf: standard error\n"
              "<3>TIME Error enabling repository 'bad': exit status 1\n"
              "<6>TIME Uninstalling packages: 'c'.\n"
              "dnf: standard output\n"
              "dnf: standard error\n"
              "<6>TIME Packages successfully uninstalled: 'c'.\n"
              "<6>TIME Status:\n"
              "<6>TIME - Deployed at: D\n"
              "<6>TIME - Repositories added: false\n"
              "<6>TIME - Repositories removed: false\n"
              "<6>TIME - Packages updated: false\n"
              "<6>TIME - Packages installed: false\n"
              "<6>TIME - Packages uninstalled: true\n"
              "<6>TIME - Packages overridden: false\n"
              "<6>TIME - Systemd units enabled: false\n"
              "<6>TIME - Systemd units disabled: false\n"
              "<6>TIME - Docker images pulled: false\n"
              "<6>TIME Done!\n");

    // Another stream (the variable inherited, standard error redirected): not one byte more.
    extraEnvironment_ = {"JOURNAL_STREAM=" + std::to_string(stream.st_dev) + ":" + std::to_string(stream.st_ino + 1)};
    Outcome elsewhere = runFailingRun();
    extraEnvironment_.clear();
    Outcome plain = runFailingRun();

    const std::string withoutPriorities = std::regex_replace(journal.Stderr, std::regex(R"((^|\n)<\d>)"), "$1");
    EXPECT_EQ(plain.Stderr, withoutPriorities);
    EXPECT_EQ(elsewhere.Stderr, withoutPriorities);
    EXPECT_EQ(plain.ExitStatus, 1);
}

}  // namespace
}  // namespace hostprep::testing
