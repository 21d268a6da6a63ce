/*
 * Decides whether a process running as root may rely on a file, or on the folder that holds it, by
 * looking at owners and permission bits. The path is first resolved to its real location, then the
 * file is judged if asked for, then its folders one by one up to the root. The first failing check
 * ends the walk and becomes the error. For another effective user, or a path that does not
 * resolve, nothing is examined and the result is success.
 */
#include "state/files/root_trust.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

namespace hostprep::state {

namespace {

namespace fs = std::filesystem;

constexpr mode_t kWritableByOthers = S_IWGRP | S_IWOTH;

// `path` with every symbolic link resolved, or nothing when it does not resolve.
std::optional<fs::path> realPath(const std::string& path) {
    // Given a null buffer, realpath allocates the result with malloc, so it must be released with
    // free, not delete.
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) {
        return std::nullopt;
    }
    return fs::path(real.get());
}

// Root may trust `folder` and every folder above it.
Result<void> checkFolders(fs::path folder) {
    for (;;) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0) {
            return systemError("stat", folder.string(), errno);
        }
        if (info.st_uid != 0) {
            return Error{fmt::format("folder {} is owned by uid {}, not root", folder.string(), info.st_uid)};
        }
        // In a sticky folder, users cannot rename or delete entries of others, so 01777 passes
        // while 0777 and 0775 are refused.
        if ((info.st_mode & kWritableByOthers) != 0 && (info.st_mode & S_ISVTX) == 0) {
            return Error{fmt::format("folder {} is writable by group or others and has no sticky bit (mode {:04o})",
                                     folder.string(), info.st_mode & 07777)};
        }
        // Tested before going up, because the parent of "/" is "/" again and the loop would never
        // end.
        if (folder == folder.root_path()) {
            return {};
        }
        folder = folder.parent_path();
    }
}

}  // namespace

Result<void> checkRootMayTrustFile(const std::string& path, unsigned euid) {
    std::optional<fs::path> real = euid == 0 ? realPath(path) : std::nullopt;
    if (!real) {
        return {};
    }
    struct stat info {};
    // The resolved path is what gets judged, while errors name the path as the caller wrote it.
    if (::stat(real->c_str(), &info) != 0) {
        return systemError("stat", path, errno);
    }
    if (info.st_uid != 0) {
        return Error{fmt::format("{} is owned by uid {}, not root", path, info.st_uid)};
    }
    if ((info.st_mode & kWritableByOthers) != 0) {
        return Error{fmt::format("{} is writable by group or others (mode {:04o})", path, info.st_mode & 07777)};
    }
    return checkFolders(real->parent_path());
}

Result<void> checkRootMayTrustFolderOf(const std::string& path, unsigned euid) {
    std::optional<fs::path> folder = euid == 0 ? realPath(fs::path(path).parent_path().string()) : std::nullopt;
    if (!folder) {
        return {};
    }
    return checkFolders(*folder);
}

Result<void> checkRootMayTrustFile(const std::string& path) {
    return checkRootMayTrustFile(path, ::geteuid());
}

Result<void> checkRootMayTrustFolderOf(const std::string& path) {
    return checkRootMayTrustFolderOf(path, ::geteuid());
}

}  // namespace hostprep::state
