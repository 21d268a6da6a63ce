#pragma once

#include <string>
#include <utility>

#include "common/result.hpp"
#include "state/files/unique_fd.hpp"

namespace hostprep::state {

// A run's exclusive hold on its status file: a flock on a lock file beside it, which is never
// deleted (a deleted lock file lets two runs lock two different files). The lock dies with the
// process, so a run that was killed never blocks the next one. An empty StatusLock holds nothing.
class StatusLock {
public:
    StatusLock() = default;
    explicit StatusLock(UniqueFd fd) : fd_(std::move(fd)) {}

    bool isHeld() const { return fd_.isOpen(); }

private:
    UniqueFd fd_;
};

// The lock file of the status file at `statusPath`: its name with ".lock" added, cut so that the
// name stays within what a directory entry can hold.
std::string statusLockPath(const std::string& statusPath);

// Takes the lock of the status file at `statusPath` without waiting and writes our pid into the
// lock file. Returns the system's error: one that isHeldByOtherRun() tells when another run has
// the lock. Returns an empty StatusLock where no lock is needed or none can be made: a status path
// that is not a regular file (such as /dev/null), and a directory that is missing or cannot be
// written, where this run cannot write a status file either.
Result<StatusLock> lockStatusFile(const std::string& statusPath);

// True when `error`, from lockStatusFile(), says that another run holds the lock.
bool isHeldByOtherRun(const Error& error);

// The pid that the run holding the lock of the status file at `statusPath` wrote into the lock
// file, or 0 when there is none yet or it cannot be read.
long statusLockHolder(const std::string& statusPath);

}  // namespace hostprep::state
