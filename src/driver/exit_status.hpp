#pragma once

namespace hostprep::driver {

// The exit statuses of hostprep.
// The run reached its status report or started the reboot, and no tool failed on the way; also
// the usage case and help.
inline constexpr int kExitDone = 0;
// The run ended on an error (a file that cannot be read or written, a refused configuration, a
// reboot that could not be recorded or did not happen, another run holding the lock), or a host
// tool failed in a run that went on.
inline constexpr int kExitFailed = 1;
// The command line could not be parsed.
inline constexpr int kExitBadCommandLine = 2;

// The exit status of a run stopped by `signal`, as a shell reports a process that it ended.
constexpr int exitStatusForSignal(int signal) {
    return 128 + signal;
}

}  // namespace hostprep::driver
