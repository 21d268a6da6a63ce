#pragma once

#include <string>
#include <variant>

#include "common/result.hpp"

namespace hostprep::state {

// A run's exclusive hold on its status file: a flock on a lock file beside it, which is never
// deleted (a deleted lock file lets two runs lock two different files). The lock dies with the
// process, so a run that was killed never blocks the next one. An empty StatusLock holds nothing.
class StatusLock {
public:
    StatusLock() = default;
    explicit StatusLock(int fd) : fd_(fd) {}
    ~StatusLock();
    StatusLock(StatusLock&& other) noexcept;
    StatusLock& operator=(StatusLock&& other) noexcept;
    StatusLock(const StatusLock&) = delete;
    StatusLock& operator=(const StatusLock&) = delete;

    bool isHeld() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Another run holds the lock. `HolderPid` is the pid that run wrote into the lock file, or 0
// when there is none yet.
struct HeldByOtherRun {
    long HolderPid = 0;
};

// The lock file of the status file at `statusPath`: its name with ".lock" added, cut so that the
// name stays within what a directory entry can hold.
std::string statusLockPath(const std::string& statusPath);

// Takes the lock of the status file at `statusPath` without waiting and writes our pid into the
// lock file. Returns HeldByOtherRun when another run has it, or the system's error. Returns an
// empty StatusLock where no lock is needed or none can be made: a status path that is not a
// regular file (such as /dev/null), and a directory that is missing or cannot be written, where
// this run cannot write a status file either.
std::variant<StatusLock, HeldByOtherRun, Error> lockStatusFile(const std::string& statusPath);

}  // namespace hostprep::state
