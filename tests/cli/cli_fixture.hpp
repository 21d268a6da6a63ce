#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "driver/task_sequence.hpp"
#include "support/scratch_directory.hpp"

namespace hostprep::testing {

// Calls of the stand-in tools, in order: each the tool's name, then its arguments.
using Calls = std::vector<std::vector<std::string>>;

// A black-box run of the built hostprep binary in a fresh directory, with the stand-in host tools
// (and nothing else) on PATH. On failure the directory is kept and its path printed.
class CliTest : public ::testing::Test {
protected:
    // The six host tools that get a stand-in.
    static const std::vector<std::string>& toolNames();

    void SetUp() override;
    void TearDown() override;

    struct Outcome {
        int ExitStatus = -1;
        std::string Stderr;  // time stamps at the start of lines replaced by "TIME "
        std::string Stdout;
    };

    // Runs in the child between fork and exec, after its standard streams are set up: changes
    // the process state that hostprep inherits (limits, signal dispositions, descriptors).
    using ChildSetup = std::function<void()>;

    // A hostprep process started in the work directory, with its own files for its output.
    struct Started {
        pid_t Pid = -1;
        std::filesystem::path Stdout;
        std::filesystem::path Stderr;
    };

    // Starts the program (hostprep unless the test chose another) with `args` in the work directory; `name` tells the
    // output files of runs that overlap apart.
    Started start(const std::vector<std::string>& args, const ChildSetup& setup = {}, const std::string& name = "");

    // Waits for a started run. A run killed by signal N reports 128+N.
    Outcome finish(const Started& started);

    // Runs hostprep with `args` (argv[0] is "hostprep") in the work directory and waits for it.
    Outcome run(const std::vector<std::string>& args, const ChildSetup& setup = {});

    // Each call of a stand-in tool so far.
    Calls calls() const;

    // Files in the work directory.
    void writeFile(const std::string& name, const std::string& content) const;
    std::string readFile(const std::string& name) const;
    bool fileExists(const std::string& name) const;

    // Ways to make the stand-in tools answer.
    void setToolExit(const std::string& tool, int status) const;
    void setToolSignal(const std::string& tool, const std::string& signal) const;
    void failToolOn(const std::string& tool, const std::vector<std::string>& arguments) const;
    void markInstalled(const std::vector<std::string>& packages) const;
    void removeTool(const std::string& tool) const;

    // Puts the dnf 5 stand-in (dnf5-stand-in.sh) on PATH as `name`.
    void installDnf5StandIn(const std::string& name = "dnf5") const;
    // Makes the host's dnf dnf 5, as on Fedora 41 and later: the dnf 5 stand-in as dnf5, and dnf
    // a symbolic link to it.
    void useDnf5() const;
    // What the dnf 5 stand-in's host has: the ids of its repositories (config-manager setopt of
    // any other fails), and the packages its enabled repositories offer (an install or a swap to
    // any other that is not installed fails).
    void declareRepositories(const std::vector<std::string>& ids) const;
    void offerPackages(const std::vector<std::string>& names) const;

    // Makes the next call of `tool` wait at a gate until the test opens it.
    void addGate(const std::string& tool) const;
    // Waits until a call of `tool` stands at its gate and returns the gate's write end, or -1
    // (with a failure) when none came within a generous bound. The gate is gone for later calls.
    int awaitToolAtGate(const std::string& tool) const;
    // Lets the waiting call go on, and closes the gate's write end.
    static void openGate(int gate);

    // Makes the stand-in tools' directory this process's own PATH until the test ends, for tests
    // that run commands in-process.
    void putStandInsOnPath();
    // Makes the work directory this process's current directory until the test ends, for tests
    // that run hostprep in-process on the files it reads by default.
    void enterWorkDirectory();

    // Writes hostprep.yaml for a whole cycle on dnf, version 1: repository base to add and old to
    // remove, package a to install, c to uninstall (marked installed) and e to swap for f, unit
    // x.service to enable and y.service to disable, image img to pull.
    void writeWholeCycleConfig() const;

    // A program that starts hostprep, such as a tracer, with its arguments: when set, a run execs
    // it with these arguments followed by the binary's path and hostprep's own arguments.
    std::vector<std::string> launcher_;

    ScratchDirectory scratch_;
    std::filesystem::path root_ = scratch_.root();  // the test's own temporary directory
    std::filesystem::path work_;                    // the working directory of each run
    std::filesystem::path tools_;                   // the only directory on PATH
    // The program that start() and run() start, its argv[0], and what its environment holds
    // besides PATH and TZ.
    std::string binary_ = HOSTPREP_BINARY;
    std::string program_ = "hostprep";
    std::vector<std::string> extraEnvironment_;

private:
    bool pathReplaced_ = false;
    std::optional<std::string> savedPath_;
    std::optional<std::filesystem::path> savedDirectory_;
};

// A whole cycle (writeWholeCycleConfig) whose status file stands alone in a folder of its own, so
// that whatever a run leaves beside it shows.
class StatusFolderCliTest : public CliTest {
protected:
    void SetUp() override;

    std::filesystem::path statusPath() const { return work_ / "state" / "status.yaml"; }

    // The flags named by `statusKeys` (as state::statusFlag() names them) in the status file, in
    // that order: none set while there is no file, nothing when it does not parse.
    std::optional<std::vector<bool>> recordedFlags(const std::vector<std::string_view>& statusKeys) const;

    // Entries of the status folder besides the status file and its lock file.
    std::vector<std::string> strayEntries() const;
};

// Runs hostprep's whole work in this process with `args` (argv[0] is "hostprep") and `actions`,
// stores its exit status in `exitStatus`, and returns what it wrote to standard error, unmasked.
std::string runHostprepInProcess(std::vector<std::string> args, const driver::Actions& actions, int& exitStatus);

// `text` with every "YYYY/MM/DD HH:MM:SS " at the start of a line replaced by "TIME ".
std::string maskTimestamps(const std::string& text);

}  // namespace hostprep::testing
