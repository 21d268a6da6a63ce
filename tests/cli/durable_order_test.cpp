// The order of a status write, read from an strace of a real run: the new file is written, synced,
// given its name, renamed over the old one, and then its folder is synced, before the run goes on.
// A flag must survive a power cut at any moment once the run has gone past its write.

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/cli_fixture.hpp"

namespace hostprep::testing {
namespace {

namespace fs = std::filesystem;

// One status write as the trace shows it: the steps in the order they came.
struct Write {
    std::string File;  // the new file's name once it has one
    std::vector<std::string> Steps;
};

// Reads the status writes out of a trace of openat, close, write, fsync, fdatasync, linkat and the
// rename calls. A write begins when a new file is made and ends at the next log line.
class StatusWrites {
public:
    explicit StatusWrites(const std::string& trace) {
        std::istringstream lines(trace);
        for (std::string line; std::getline(lines, line);) {
            read(line);
        }
    }
    const std::vector<Write>& writes() const { return writes_; }

private:
    void read(const std::string& line) {
        static const std::regex unnamed(R"re(^openat\(AT_FDCWD, "[^"]*", [^)]*O_TMPFILE[^)]*\)\s+= (\d+))re");
        static const std::regex named(R"re(^openat\(AT_FDCWD, "([^"]*\.tmp)", [^)]*O_CREAT[^)]*\)\s+= (\d+))re");
        static const std::regex folder(R"re(^openat\(AT_FDCWD, "([^"]*)", [^)]*O_DIRECTORY[^)]*\)\s+= (\d+))re");
        static const std::regex closed(R"re(^close\((\d+)\))re");
        static const std::regex written(R"re(^write\((\d+), )re");
        static const std::regex synced(R"re(^f(?:data)?sync\((\d+)\)\s+= 0)re");
        static const std::regex linked(R"re(^linkat\((?:AT_FDCWD, "/proc/self/fd/(\d+)"|(\d+), "")[^"]*"([^"]*)")re");
        static const std::regex renamed(
            R"re(^rename(?:at2?)?\((?:AT_FDCWD, )?"([^"]*)", (?:AT_FDCWD, )?"([^"]*)"[^)]*\)\s+= 0)re");
        std::smatch match;
        if (std::regex_search(line, match, unnamed)) {
            writes_.push_back({"", {"create"}});
            fileFd_ = match[1];
            active_ = true;
        } else if (std::regex_search(line, match, named)) {
            writes_.push_back({match[1], {"create named"}});
            fileFd_ = match[2];
            active_ = true;
        } else if (std::regex_search(line, match, folder)) {
            folderFds_[match[2]] = match[1];
        } else if (writes_.empty()) {
            return;
        } else if (std::regex_search(line, match, closed)) {
            if (match[1] == fileFd_) {
                fileFd_.clear();  // its number may now stand for another file
            }
        } else if (std::regex_search(line, match, written)) {
            if (match[1] == fileFd_) {
                step("write");
            } else if (match[1] == "2") {
                active_ = false;  // the run went on: a later step is no longer part of this write
            }
        } else if (std::regex_search(line, match, synced)) {
            if (match[1] == fileFd_) {
                step("sync file");
            } else if (folderFds_.contains(match[1])) {
                step("sync folder " + folderFds_[match[1]]);
            }
        } else if (std::regex_search(line, match, linked)) {
            if (!fileFd_.empty() && (match[1] == fileFd_ || match[2] == fileFd_)) {
                writes_.back().File = match[3];
                step("name");
            }
        } else if (std::regex_search(line, match, renamed)) {
            if (match[1] == writes_.back().File) {
                step("rename over " + std::string(match[2]));
            }
        }
    }

    void step(const std::string& what) {
        if (active_ && writes_.back().Steps.back() != what) {  // one write may take several calls
            writes_.back().Steps.push_back(what);
        }
    }

    std::vector<Write> writes_;
    bool active_ = false;                           // the last write has not been followed by a log line
    std::string fileFd_;                            // the new file's descriptor until it is closed
    std::map<std::string, std::string> folderFds_;  // descriptor -> folder
};

class DurableOrder : public CliTest {
protected:
    void SetUp() override {
        CliTest::SetUp();
        for (const char* candidate : {"/usr/bin/strace", "/bin/strace"}) {
            if (fs::exists(candidate)) {
                strace_ = candidate;
            }
        }
        if (strace_.empty()) {
            GTEST_SKIP() << "strace is not installed (scripts/install-deps.sh installs it)";
        }
    }

    // Runs hostprep with `args` under strace; returns the trace.
    std::string traced(const std::vector<std::string>& args) {
        const fs::path trace = root_ / "trace.txt";
        launcher_ = {strace_, "-qq",
                     "-o",    trace.string(),
                     "-E",    "ASAN_OPTIONS=detect_leaks=0",
                     "-e",    "trace=openat,close,write,fsync,fdatasync,linkat,rename,renameat,renameat2",
                     "--"};
        Outcome outcome = run(args);
        launcher_.clear();
        EXPECT_EQ(outcome.ExitStatus, 0) << outcome.Stderr;
        std::ifstream in(trace);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    std::string strace_;
};

TEST_F(DurableOrder, NewFileIsSyncedNamedRenamedAndItsFolderSynced) {
    writeFile("hostprep.yaml", "variant: fedora\nrpm_repositories:\n  add: [base]\n");
    fs::create_directory(work_ / "state");
    const std::string status = (work_ / "state" / "status.yaml").string();
    const std::string trace = traced({"--repo", "--status", status});
    if (trace.find("openat(") == std::string::npos) {
        GTEST_SKIP() << "this machine does not let strace trace a process";
    }
    const std::vector<std::string> unnamed = {
        "create", "write", "sync file", "name", "rename over " + status, "sync folder " + (work_ / "state").string()};
    const std::vector<std::string> named = {"create named", "write", "sync file", "rename over " + status,
                                            "sync folder " + (work_ / "state").string()};
    StatusWrites reading(trace);
    // The file is made at start-up, then rewritten once for the repositories' flag.
    ASSERT_EQ(reading.writes().size(), 2u) << trace;
    for (const Write& write : reading.writes()) {
        const std::vector<std::string>& expected = write.Steps.front() == "create" ? unnamed : named;
        EXPECT_EQ(write.Steps, expected) << trace;
    }
}

// hostprepctl claim on a host made from an image: the other machine's status file is renamed aside
// and the folder synced before the record of this machine is written as status files are. The
// other way round, a power cut in between would leave the other machine's flags under this
// machine's record.
TEST_F(DurableOrder, ClaimMovesTheOtherMachinesFileAsideDurablyBeforeTheRecord) {
    fs::create_directories(root_ / "host/etc");
    std::ofstream(root_ / "host/etc/machine-id") << "0123456789abcdef0123456789abcdef\n";
    extraEnvironment_ = {"HOSTPREPCTL_ROOT=" + (root_ / "host").string()};
    fs::create_directory(work_ / "state");
    const std::string folder = (work_ / "state").string();
    const std::string status = folder + "/status.yaml";
    const std::string aside = status + ".of-machine-fedcba9876543210fedcba9876543210";
    writeFile("state/status.yaml", "system:\n    rebooted: true\n");
    writeFile("state/status.yaml.machine-id", "fedcba9876543210fedcba9876543210\n");
    binary_ = HOSTPREPCTL_BINARY;
    const std::string trace = traced({"--status", status, "claim"});
    if (trace.find("openat(") == std::string::npos) {
        GTEST_SKIP() << "this machine does not let strace trace a process";
    }
    // The lines of the move aside, of the folder's sync after it, and of the record's creation.
    std::istringstream lines(trace);
    std::string folderFd;
    int number = 0, moved = 0, folderSynced = 0, recordMade = 0;
    const std::regex folderOpen("^openat\\(AT_FDCWD, \"" + folder + "\", [^)]*O_DIRECTORY[^)]*\\)\\s+= (\\d+)");
    std::smatch match;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        if (line.find("rename(\"" + status + "\", \"" + aside + "\") = 0") != std::string::npos) {
            moved = number;
        } else if (std::regex_search(line, match, folderOpen)) {
            folderFd = match[1];
        } else if (moved && !folderSynced && !folderFd.empty() &&
                   std::regex_search(line, std::regex("^fsync\\(" + folderFd + "\\)\\s+= 0"))) {
            folderSynced = number;
        } else if (moved && !recordMade && line.find("O_TMPFILE") != std::string::npos) {
            recordMade = number;
        }
    }
    EXPECT_GT(moved, 0) << trace;
    EXPECT_GT(folderSynced, moved) << trace;
    EXPECT_GT(recordMade, folderSynced) << trace;
    StatusWrites reading(trace);
    ASSERT_EQ(reading.writes().size(), 1u) << trace;
    EXPECT_EQ(reading.writes()[0].Steps,
              (std::vector<std::string>{"create", "write", "sync file", "name", "rename over " + status + ".machine-id",
                                        "sync folder " + folder}))
        << trace;
    EXPECT_EQ(readFile("state/status.yaml.machine-id"), "0123456789abcdef0123456789abcdef\n");
}

// The reading of the trace itself: each way the order could go wrong is told apart.
TEST(DurableOrderTrace, ReorderedStepsShowInTheSteps) {
    const std::string create = "openat(AT_FDCWD, \"/s\", O_WRONLY|O_CLOEXEC|O_TMPFILE, 0666) = 4\n";
    // The new file is closed before the rename, so the folder gets its descriptor number.
    const std::string folder = "openat(AT_FDCWD, \"/s\", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 4\n";
    const std::string close = "close(4) = 0\n";
    const std::string folderWhileOpen = "openat(AT_FDCWD, \"/s\", O_RDONLY|O_CLOEXEC|O_DIRECTORY) = 5\n";
    const std::string write = "write(4, \"system:\\n\"..., 294) = 294\n";
    const std::string sync = "fsync(4) = 0\n";
    const std::string name =
        "linkat(AT_FDCWD, \"/proc/self/fd/4\", AT_FDCWD, \"/s/.hostprep-1-0.tmp\", AT_SYMLINK_FOLLOW) = 0\n";
    const std::string rename = "rename(\"/s/.hostprep-1-0.tmp\", \"/s/status.yaml\") = 0\n";
    const std::string syncFolder = "fsync(4) = 0\n";
    const std::string log = "write(2, \"2024/05/01 10:00:00 Done!\\n\", 26) = 26\n";
    struct Case {
        std::string Trace;
        std::vector<std::string> Steps;
    };
    const Case cases[] = {
        {create + write + sync + name + close + rename + folder + syncFolder + log,
         {"create", "write", "sync file", "name", "rename over /s/status.yaml", "sync folder /s"}},
        {create + write + name + rename + sync + close + folder + syncFolder,
         {"create", "write", "name", "rename over /s/status.yaml", "sync file", "sync folder /s"}},
        {create + write + sync + name + close + rename + log + folder + syncFolder,
         {"create", "write", "sync file", "name", "rename over /s/status.yaml"}},
        {create + sync + write + name + close + rename,
         {"create", "sync file", "write", "name", "rename over /s/status.yaml"}},
        {create + write + sync + name + folderWhileOpen + "fsync(5) = 0\n" + close + rename,
         {"create", "write", "sync file", "name", "sync folder /s", "rename over /s/status.yaml"}},
    };
    for (const Case& test : cases) {
        StatusWrites reading(test.Trace);
        ASSERT_EQ(reading.writes().size(), 1u);
        EXPECT_EQ(reading.writes()[0].Steps, test.Steps) << test.Trace;
    }
}

}  // namespace
}  // namespace hostprep::testing
