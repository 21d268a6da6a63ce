#include "state/files/whole_file.hpp"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "common/interrupted.hpp"
#include "state/files/sibling_file.hpp"
#include "state/files/unique_fd.hpp"

namespace hostprep::state {

namespace {

// Writes all of `text`, retrying short writes; false with errno set on failure.
bool writeAll(int fd, std::string_view text) {
    while (!text.empty()) {
        ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        text.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

ReplaceFailure failure(ReplaceFailure::Step step, std::string_view op, const std::string& path, int errnum) {
    return ReplaceFailure{step, systemError(op, path, errnum)};
}

// The null device reads as an empty file and swallows what is written, so it may stand in for a
// status file; every other device, pipe or socket could block or never end.
bool isNullDevice(const struct stat& status) {
    return S_ISCHR(status.st_mode) && status.st_rdev == makedev(1, 3);
}

std::string directoryOf(const std::string& target) {
    std::string parent = std::filesystem::path(target).parent_path().string();
    return parent.empty() ? "." : parent;
}

// `path` with every symbolic link of its last part followed, also one whose target does not exist
// yet, so that the target is what gets written. Links that loop are left to the open that follows.
std::string followLinks(const std::string& path) {
    std::filesystem::path current(path);
    for (int hop = 0; hop < 40; ++hop) {
        std::error_code error;
        if (!std::filesystem::is_symlink(std::filesystem::symlink_status(current, error))) {
            break;
        }
        std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) {
            break;
        }
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    return current.string();
}

bool syncFile(int fd) {
    return retryInterrupted([fd] { return ::fsync(fd); }) == 0;
}

// Makes the rename over `target` durable: the run may reboot the host right after a status write,
// and a task counts as recorded only once its flag survives a power cut. Returns the failure,
// which names the directory.
std::optional<ReplaceFailure> syncDirectoryOf(const std::string& target) {
    const std::string directory = directoryOf(target);
    UniqueFd fd(retryInterrupted([&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }));
    if (!fd.isOpen()) {
        return failure(ReplaceFailure::Step::Write, "open", directory, errno);
    }
    if (!syncFile(fd.get())) {
        return failure(ReplaceFailure::Step::Write, "sync", directory, errno);
    }
    return std::nullopt;
}

// Writes `text` to a new sibling of `target` and renames it over `target`. Errors name `path`,
// the name the caller knows the file by.
std::optional<ReplaceFailure> replaceThroughSibling(const std::string& target, const std::string& path,
                                                    std::string_view text, std::optional<mode_t> keptMode) {
    using Step = ReplaceFailure::Step;
    removeStaleSiblingFiles(directoryOf(target));
    SiblingFile sibling(target);
    if (!sibling.isOpen()) {
        return failure(Step::Create, "open", path, sibling.creationErrno());
    }
    if (keptMode && ::fchmod(sibling.fd(), *keptMode) != 0) {
        return failure(Step::Create, "chmod", path, errno);
    }
    if (!writeAll(sibling.fd(), text)) {
        return failure(Step::Write, "write", path, errno);
    }
    if (!syncFile(sibling.fd())) {
        return failure(Step::Write, "sync", path, errno);
    }
    if (!sibling.renameOverTarget()) {
        return failure(Step::Write, "rename", path, errno);
    }
    return syncDirectoryOf(target);
}

}  // namespace

Error fileTooLarge(const std::string& path) {
    return Error{"read " + path + ": file larger than the limit of 64 MiB"};
}

Result<FileToRead> openFileToRead(const std::string& path) {
    // Without O_NONBLOCK, opening a FIFO would wait for a writer for ever.
    UniqueFd fd(retryInterrupted([&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); }));
    if (!fd.isOpen()) {
        return systemError("open", path, errno);
    }
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) {
        return systemError("stat", path, errno);
    }
    if (S_ISDIR(status.st_mode)) {
        return systemError("read", path, EISDIR);
    }
    if (!S_ISREG(status.st_mode) && !isNullDevice(status)) {
        return Error{"read " + path + ": not a regular file"};
    }
    if (static_cast<std::size_t>(status.st_size) > kMaxReadFileSize) {
        return fileTooLarge(path);
    }
    return FileToRead{std::move(fd), static_cast<std::size_t>(status.st_size)};
}

Result<std::string> readWholeFile(const std::string& path) {
    auto file = openFileToRead(path);
    if (!file) {
        return file.error();
    }
    std::string text;
    text.reserve(file->Size);
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(file->Fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return systemError("read", path, errno);
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
        if (text.size() > kMaxReadFileSize) {  // it grew while being read
            return fileTooLarge(path);
        }
    }
}

namespace {

// True for a device (the null device excepted), a pipe or a socket.
bool isSpecialFile(const struct stat& status) {
    return !S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode) && !isNullDevice(status);
}

ReplaceFailure notARegularFile(const std::string& path) {
    return ReplaceFailure{ReplaceFailure::Step::Create, Error{"open " + path + ": not a regular file"}};
}

}  // namespace

std::optional<ReplaceFailure> replaceWholeFile(const std::string& path, std::string_view text) {
    const std::string target = followLinks(path);
    // Looked at before opening: opening a pipe for writing fails or waits for a reader.
    struct stat status {};
    if (::stat(target.c_str(), &status) == 0 && isSpecialFile(status)) {
        return notARegularFile(path);
    }
    // Opening the existing file for writing, without truncating it, keeps a file that may not be
    // written from being replaced behind its owner's back.
    UniqueFd existing(retryInterrupted([&] { return ::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC); }));
    if (!existing.isOpen()) {
        if (errno != ENOENT) {
            return failure(ReplaceFailure::Step::Create, "open", path, errno);
        }
        return replaceThroughSibling(target, path, text, std::nullopt);
    }
    if (::fstat(existing.get(), &status) != 0) {
        return failure(ReplaceFailure::Step::Create, "stat", path, errno);
    }
    if (isNullDevice(status)) {
        // A device cannot be replaced by renaming, nor should it be.
        if (!writeAll(existing.get(), text)) {
            return failure(ReplaceFailure::Step::Write, "write", path, errno);
        }
        return std::nullopt;
    }
    if (!S_ISREG(status.st_mode)) {
        return notARegularFile(path);
    }
    existing.reset();
    return replaceThroughSibling(target, path, text, status.st_mode & 07777);
}

Result<void> renameDurably(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return systemError("rename", from, errno);
    }
    if (auto failure = syncDirectoryOf(to)) {
        return failure->Cause;
    }
    return {};
}

}  // namespace hostprep::state
