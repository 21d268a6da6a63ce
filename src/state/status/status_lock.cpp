#include "state/status/status_lock.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/interrupted.hpp"

namespace hostprep::state {

namespace {

constexpr std::string_view kLockSuffix = ".lock";

// True when `path` names something that exists and is not a regular file (after symbolic links):
// a device such as /dev/null records nothing, so there is nothing to lock, and no lock file
// belongs beside it.
bool isSpecialFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// Errors of creating the lock file that mean the directory cannot take a new file at all, so a
// status write through it would fail as well.
bool isDirectoryUnwritable(int errnum) {
    return errnum == ENOENT || errnum == ENOTDIR || errnum == EACCES || errnum == EPERM || errnum == EROFS;
}

long readHolderPid(int fd) {
    char text[32];
    ssize_t got = ::pread(fd, text, sizeof text, 0);
    if (got <= 0) {
        return 0;
    }
    long pid = 0;
    auto [end, error] = std::from_chars(text, text + got, pid);
    if (error != std::errc() || end == text || pid <= 0) {
        return 0;
    }
    return pid;
}

// Written for the line of a run that finds the lock taken; a failure only leaves that line
// without the pid.
void writeOwnPid(int fd) {
    // Written first and cut to its length after: truncating a file to zero makes ext4 flush it
    // on close, which would cost every run a disk write.
    std::string text = std::to_string(::getpid()) + "\n";
    if (::pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) {
        [[maybe_unused]] int cut = ::ftruncate(fd, static_cast<off_t>(text.size()));
    }
}

}  // namespace

std::string statusLockPath(const std::string& statusPath) {
    std::size_t nameStart = statusPath.rfind('/') + 1;  // 0 when there is no slash
    std::size_t nameLength = statusPath.size() - nameStart;
    std::size_t kept = std::min(nameLength, static_cast<std::size_t>(NAME_MAX) - kLockSuffix.size());
    return statusPath.substr(0, nameStart + kept) + std::string(kLockSuffix);
}

Result<StatusLock> lockStatusFile(const std::string& statusPath) {
    if (isSpecialFile(statusPath)) {
        return StatusLock();
    }
    const std::string lockPath = statusLockPath(statusPath);
    // O_NOFOLLOW: the pid is written into this file, so a link planted in its place must not
    // lead that write elsewhere. O_CLOEXEC: a tool that inherited the lock would keep it alive
    // after hostprep was killed.
    UniqueFd fd(
        retryInterrupted([&] { return ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666); }));
    if (!fd.isOpen()) {
        int errnum = errno;
        if (isDirectoryUnwritable(errnum)) {
            return StatusLock();
        }
        return systemError("open", lockPath, errnum);
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return systemError("stat", lockPath, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return systemError("open", lockPath, EINVAL);
    }
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return systemError("lock", lockPath, errno);
        }
    }
    writeOwnPid(fd.get());
    return StatusLock(std::move(fd));
}

bool isHeldByOtherRun(const Error& error) {
    return error.Errno == EWOULDBLOCK;
}

long statusLockHolder(const std::string& statusPath) {
    // Read only, and O_NONBLOCK: whatever stands in the lock file's place, this read neither
    // follows a link nor waits.
    UniqueFd fd(retryInterrupted(
        [&] { return ::open(statusLockPath(statusPath).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC); }));
    return fd.isOpen() ? readHolderPid(fd.get()) : 0;
}

}  // namespace hostprep::state
