#include "state/whole_file.hpp"

#include <cerrno>
#include <filesystem>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostprep::state {

namespace {

// An open descriptor, closed when it goes out of scope. A failed close is not reported: the data
// that matters has been synced before.
class UniqueFd {
public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }

    bool isOpen() const { return fd_ >= 0; }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = -1;
    }

private:
    int fd_;
};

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

// A new, uniquely named file beside `target`, removed again unless it is renamed over `target`.
class SiblingFile {
public:
    explicit SiblingFile(const std::string& target) {
        std::filesystem::path targetPath(target);
        std::filesystem::path directory = targetPath.parent_path().empty() ? "." : targetPath.parent_path();
        std::string stem = "." + targetPath.filename().string() + ".tmp" + std::to_string(::getpid()) + "-";
        static unsigned counter = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string name = (directory / (stem + std::to_string(counter++))).string();
            fd_ = UniqueFd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
            if (fd_.isOpen()) {
                name_ = std::move(name);
                return;
            }
            if (errno != EEXIST) {
                break;
            }
        }
        errno_ = errno;
    }
    ~SiblingFile() {
        fd_.reset();
        if (!name_.empty()) {
            ::unlink(name_.c_str());
        }
    }
    SiblingFile(const SiblingFile&) = delete;
    SiblingFile& operator=(const SiblingFile&) = delete;

    bool isOpen() const { return fd_.isOpen(); }
    int creationErrno() const { return errno_; }
    int fd() const { return fd_.get(); }

    // Closes the file and renames it over `target`; false with errno set on failure.
    bool renameOver(const std::string& target) {
        fd_.reset();
        if (::rename(name_.c_str(), target.c_str()) != 0) {
            return false;
        }
        name_.clear();
        return true;
    }

private:
    UniqueFd fd_;
    std::string name_;
    int errno_ = 0;
};

// Makes a rename in `directory` durable; the run may reboot the host right after a status write.
// A failure here changes nothing that was written, so it is not reported.
void syncDirectoryOf(const std::string& target) {
    std::filesystem::path directory = std::filesystem::path(target).parent_path();
    UniqueFd fd(::open(directory.empty() ? "." : directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isOpen()) {
        ::fsync(fd.get());
    }
}

// Writes `text` to a new sibling of `target` and renames it over `target`. Errors name `path`,
// the name the caller knows the file by.
std::optional<ReplaceFailure> replaceThroughSibling(const std::string& target, const std::string& path,
                                                    std::string_view text, std::optional<mode_t> keptMode) {
    using Step = ReplaceFailure::Step;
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
    if (::fsync(sibling.fd()) != 0) {
        return failure(Step::Write, "sync", path, errno);
    }
    if (!sibling.renameOver(target)) {
        return failure(Step::Write, "rename", path, errno);
    }
    syncDirectoryOf(target);
    return std::nullopt;
}

}  // namespace

Result<std::string> readWholeFile(const std::string& path, int* errnum) {
    auto failed = [&](std::string_view op, int error) {
        if (errnum != nullptr) {
            *errnum = error;
        }
        return systemError(op, path, error);
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.isOpen()) {
        return failed("open", errno);
    }
    std::string text;
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return failed("read", errno);
        }
        if (got == 0) {
            return text;
        }
        text.append(buffer, static_cast<std::size_t>(got));
    }
}

std::optional<ReplaceFailure> replaceWholeFile(const std::string& path, std::string_view text) {
    // Opening the existing file for writing, without truncating it, keeps a file that may not be
    // written from being replaced behind its owner's back.
    UniqueFd existing(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    if (!existing.isOpen()) {
        if (errno != ENOENT) {
            return failure(ReplaceFailure::Step::Create, "open", path, errno);
        }
        return replaceThroughSibling(path, path, text, std::nullopt);
    }
    struct stat status {};
    if (::fstat(existing.get(), &status) != 0) {
        return failure(ReplaceFailure::Step::Create, "stat", path, errno);
    }
    if (!S_ISREG(status.st_mode)) {
        // A device or a pipe cannot be replaced by renaming, nor should it be.
        if (!writeAll(existing.get(), text)) {
            return failure(ReplaceFailure::Step::Write, "write", path, errno);
        }
        return std::nullopt;
    }
    existing.reset();
    std::error_code error;
    std::filesystem::path target = std::filesystem::canonical(path, error);
    return replaceThroughSibling(error ? path : target.string(), path, text, status.st_mode & 07777);
}

}  // namespace hostprep::state
