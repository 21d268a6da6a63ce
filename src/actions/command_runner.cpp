#include "actions/command_runner.hpp"

#include <cerrno>
#include <csignal>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include "actions/stop_signals.hpp"
#include "common/interrupted.hpp"
#include "state/files/unique_fd.hpp"

extern char** environ;

namespace hostprep::actions {

namespace {

// Signals whose disposition a parent or a library may have set to "ignore", which a tool would
// otherwise inherit across exec (an ignored SIGPIPE or SIGCHLD breaks many programs).
// The stop signals have handlers here, which exec resets anyway; they are named all the same.
constexpr int kSignalsResetForTools[] = {SIGPIPE, SIGCHLD, SIGINT, SIGQUIT, SIGTERM, SIGHUP};

// The spawn attributes and file actions of one start, released on every path.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attributes_);
        posix_spawn_file_actions_init(&files_);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&files_);
        posix_spawnattr_destroy(&attributes_);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;

    // A tool starts with no blocked signals and the default disposition for the ones above.
    void cleanSignals() {
        sigset_t empty;
        sigemptyset(&empty);
        posix_spawnattr_setsigmask(&attributes_, &empty);
        sigset_t reset;
        sigemptyset(&reset);
        for (int signal : kSignalsResetForTools) {
            sigaddset(&reset, signal);
        }
        posix_spawnattr_setsigdefault(&attributes_, &reset);
        posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    }

    // Standard input from the null device; output to our standard error when `shown`, otherwise
    // to the null device. The tool writes into fd 2 directly: no pipe, nothing to copy.
    void wireOutput(bool shown) {
        posix_spawn_file_actions_addopen(&files_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        if (shown) {
            posix_spawn_file_actions_adddup2(&files_, STDERR_FILENO, STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&files_, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_adddup2(&files_, STDOUT_FILENO, STDERR_FILENO);
        }
    }

    // Standard input from the null device; standard output into `out` and standard error into
    // `err`, files in memory that the tool writes at its own pace: nothing to drain, no deadlock.
    void captureOutput(int out, int err) {
        posix_spawn_file_actions_addopen(&files_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&files_, out, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&files_, err, STDERR_FILENO);
    }

    const posix_spawnattr_t* attributes() const { return &attributes_; }
    const posix_spawn_file_actions_t* files() const { return &files_; }

private:
    posix_spawnattr_t attributes_;
    posix_spawn_file_actions_t files_;
};

ExitStatus exitStatusOf(int status) {
    if (WIFSIGNALED(status)) {
        return ExitStatus{ExitStatus::Kind::Signaled, WTERMSIG(status)};
    }
    return ExitStatus{ExitStatus::Kind::Exited, WEXITSTATUS(status)};
}

ExitStatus exitStatusOf(const siginfo_t& ended) {
    if (ended.si_code == CLD_EXITED) {
        return ExitStatus{ExitStatus::Kind::Exited, ended.si_status};
    }
    return ExitStatus{ExitStatus::Kind::Signaled, ended.si_status};
}

// Waits for the tool `pid` to end and reaps it. A stop signal is passed on to the tool until it
// has ended; the tool stays a zombie until then, so its pid cannot have been reused by the time
// a signal is passed on. A failed wait does not make a tool that ran count as failed: the reaping
// wait stands in for it, and once the tool was seen to end, its status stands even if reaping
// fails twice.
Result<ExitStatus> waitForExit(pid_t pid, const std::string& path) {
    siginfo_t ended{};
    const bool seen =
        retryInterrupted([&] { return ::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOWAIT); }) == 0 &&
        ended.si_pid == pid;
    StopSignalsHeld held;
    setRunningTool(0);
    int status = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (retryInterrupted([&] { return ::waitpid(pid, &status, 0); }) == pid) {
            return exitStatusOf(status);
        }
    }
    if (seen) {
        return exitStatusOf(ended);
    }
    return systemError("wait for", path, errno);
}

// Starts the tool at `path` and names it as the running tool, with the stop signals held, so a
// signal that arrives meanwhile reaches it. Starts nothing once a stop signal has arrived.
Result<pid_t> startTool(const std::string& path, const SpawnSetup& setup, char* const* argv) {
    StopSignalsHeld held;
    if (int signal = stopSignal(); signal != 0) {
        return Error{"not started: stopped by signal " + signalName(signal)};
    }
    pid_t pid = 0;
    // posix_spawn returns the error number rather than setting errno.
    int spawnError = ::posix_spawn(&pid, path.c_str(), setup.files(), setup.attributes(), argv, environ);
    if (spawnError != 0) {
        return Error{"cannot start " + path + ": " + errnoText(spawnError)};
    }
    setRunningTool(pid);
    return pid;
}

// Starts `command` as `setup` wires it and waits for its end.
Result<ExitStatus> runToEnd(const Command& command, const SpawnSetup& setup) {
    if (!command.path()) {
        return command.path().error();
    }
    const std::string& path = command.path().value();

    std::vector<std::string> argvText;
    argvText.reserve(command.args().size() + 1);
    argvText.push_back(command.name());
    argvText.insert(argvText.end(), command.args().begin(), command.args().end());
    std::vector<char*> argv;
    argv.reserve(argvText.size() + 1);
    for (std::string& argument : argvText) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    Result<pid_t> pid = startTool(path, setup, argv.data());
    if (!pid) {
        return pid.error();
    }
    return waitForExit(*pid, path);
}

// The whole of the file in memory `fd`, from its start.
Result<std::string> readBack(int fd) {
    std::string text;
    char buffer[65536];
    off_t at = 0;
    for (;;) {
        ssize_t got = retryInterrupted([&] { return ::pread(fd, buffer, sizeof buffer, at); });
        if (got < 0) {
            return Error{"cannot read a tool's output: " + errnoText(errno), errno};
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        at += got;
    }
}

}  // namespace

DnfFlavour ProcessRunner::dnfFlavour() const {
    return dnfFlavourOnPath(pathOfEnvironment());
}

Result<ToolAnswer> CommandRunner::ask(const Command& command) {
    return Error{"cannot read what " + command.name() + " answers"};
}

Result<void> ProcessRunner::run(const Command& command, Output output) {
    SpawnSetup setup;
    setup.cleanSignals();
    setup.wireOutput(verbose_ && output == Output::Switched);
    Result<ExitStatus> status = runToEnd(command, setup);
    if (!status) {
        return status.error();
    }
    if (status->How == ExitStatus::Kind::Exited && status->Value == 0) {
        return {};
    }
    return Error{describeExitStatus(*status)};
}

Result<ToolAnswer> ProcessRunner::ask(const Command& command) {
    state::UniqueFd out(::memfd_create("hostprep-tool-out", MFD_CLOEXEC));
    state::UniqueFd err(::memfd_create("hostprep-tool-err", MFD_CLOEXEC));
    if (out.get() < 0 || err.get() < 0) {
        return Error{"cannot make room for a tool's output: " + errnoText(errno), errno};
    }
    SpawnSetup setup;
    setup.cleanSignals();
    setup.captureOutput(out.get(), err.get());
    Result<ExitStatus> status = runToEnd(command, setup);
    if (!status) {
        return status.error();
    }
    Result<std::string> outText = readBack(out.get());
    if (!outText) {
        return outText.error();
    }
    Result<std::string> errText = readBack(err.get());
    if (!errText) {
        return errText.error();
    }
    return ToolAnswer{*status, *outText, *errText};
}

}  // namespace hostprep::actions
