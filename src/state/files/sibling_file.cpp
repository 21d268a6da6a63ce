#include "state/files/sibling_file.hpp"

#include <cerrno>
#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "common/interrupted.hpp"

namespace hostprep::state {

namespace {

constexpr std::string_view kPrefix = ".hostprep-";
constexpr std::string_view kSuffix = ".tmp";

std::string directoryOf(const std::string& target) {
    std::string parent = std::filesystem::path(target).parent_path().string();
    return parent.empty() ? "." : parent;
}

// A fresh name of our pattern in `directory`: short, so that it fits whatever the target's name.
std::string nextSiblingName(const std::string& directory) {
    static unsigned counter = 0;
    return directory + "/" + std::string(kPrefix) + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
           std::string(kSuffix);
}

bool isNumber(std::string_view text, long& value) {
    auto [end, failure] = std::from_chars(text.data(), text.data() + text.size(), value);
    return !text.empty() && failure == std::errc() && end == text.data() + text.size();
}

// The process id in a name of our pattern, or 0 when the name is not of our pattern.
pid_t siblingNameOwner(std::string_view name) {
    if (!name.starts_with(kPrefix) || !name.ends_with(kSuffix)) {
        return 0;
    }
    name.remove_prefix(kPrefix.size());
    name.remove_suffix(kSuffix.size());
    std::size_t dash = name.find('-');
    long pid = 0;
    long counter = 0;
    if (dash == std::string_view::npos || !isNumber(name.substr(0, dash), pid) ||
        !isNumber(name.substr(dash + 1), counter) || pid <= 0 || counter < 0) {
        return 0;
    }
    return static_cast<pid_t>(pid);
}

// This process has no sibling file open when it cleans up, so a name with its own id is a leftover
// of an ended process whose id has been reused.
bool hasEnded(pid_t pid) {
    return pid == ::getpid() || (::kill(pid, 0) != 0 && errno == ESRCH);
}

// An unnamed file can be linked in through /proc, or by root with AT_EMPTY_PATH.
bool canLinkUnnamedFiles() {
    return ::access("/proc/self/fd", X_OK) == 0 || ::geteuid() == 0;
}

}  // namespace

SiblingFile::SiblingFile(const std::string& target) : target_(target), directory_(directoryOf(target)) {
    if (canLinkUnnamedFiles()) {
        fd_ = UniqueFd(
            retryInterrupted([&] { return ::open(directory_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); }));
        if (fd_.isOpen()) {
            return;
        }
    }
    // The file system cannot make unnamed files (or the directory is missing, which the named
    // attempt reports as well).
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = nextSiblingName(directory_);
        fd_ = UniqueFd(
            retryInterrupted([&] { return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666); }));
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

SiblingFile::~SiblingFile() {
    fd_.reset();
    if (!name_.empty()) {
        ::unlink(name_.c_str());
    }
}

bool SiblingFile::linkUnnamedFile() {
    std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = nextSiblingName(directory_);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0 ||
            (errno != EEXIST && ::linkat(fd_.get(), "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0)) {
            name_ = std::move(name);
            return true;
        }
        if (errno != EEXIST) {
            return false;
        }
    }
    return false;
}

bool SiblingFile::renameOverTarget() {
    // A rename cannot take an unnamed file, and a link cannot replace the target: the file gets
    // a name only for the moment between the two calls.
    if (name_.empty() && !linkUnnamedFile()) {
        return false;
    }
    fd_.reset();
    if (::rename(name_.c_str(), target_.c_str()) != 0) {
        return false;
    }
    name_.clear();
    return true;
}

void removeStaleSiblingFiles(const std::string& directory) {
    DIR* listing = nullptr;
    do {
        listing = ::opendir(directory.c_str());
    } while (listing == nullptr && errno == EINTR);
    if (listing == nullptr) {
        return;
    }
    while (const dirent* entry = ::readdir(listing)) {
        pid_t owner = siblingNameOwner(entry->d_name);
        if (owner != 0 && hasEnded(owner)) {
            ::unlinkat(::dirfd(listing), entry->d_name, 0);
        }
    }
    ::closedir(listing);
}

}  // namespace hostprep::state
