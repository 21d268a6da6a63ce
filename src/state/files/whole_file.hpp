#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "state/files/unique_fd.hpp"

namespace hostprep::state {

// The largest file that readWholeFile reads, far beyond any real configuration or status file:
// a special file such as /dev/zero, or a huge one, must not fill the memory.
inline constexpr std::size_t kMaxReadFileSize = std::size_t{64} << 20;

// "read PATH: file larger than the limit of 64 MiB".
Error fileTooLarge(const std::string& path);

// A file open for reading, found to be a regular file of at most kMaxReadFileSize bytes, or the
// null device.
struct FileToRead {
    UniqueFd Fd;
    std::size_t Size = 0;
};

// Opens the file at `path` for reading. Returns the errors of readWholeFile that come before the
// first read.
Result<FileToRead> openFileToRead(const std::string& path);

// Reads the whole file at `path` into memory. Returns the system's error ("open PATH: reason" or
// "read PATH: reason"), "read PATH: not a regular file" for a device (the null device excepted,
// which reads as empty), a pipe or a socket, and "read PATH: file larger than the limit of 64 MiB".
// The system's errors carry their error number, those two refusals none.
Result<std::string> readWholeFile(const std::string& path);

// The step of replaceWholeFile that failed, and the system's error, which names `path`.
struct ReplaceFailure {
    enum class Step { Create, Write };
    Step FailedStep;
    Error Cause;
};

// Replaces the file at `path` with one holding `text`, atomically: the text goes into a new
// sibling file that is synced and then renamed over `path`, so a failure leaves the old file
// whole and no sibling behind. A new file gets the permission bits 0666 less the umask, a
// replaced one keeps its bits; a symbolic link is followed, also one whose target does not exist
// yet, which is then created. The null device is written in place; any other path that is not a
// regular file fails the Create step with "open PATH: not a regular file". An existing file that
// cannot be opened for writing fails the Create step without being replaced.
std::optional<ReplaceFailure> replaceWholeFile(const std::string& path, std::string_view text);

// Renames `from` to `to` in the same folder, replacing what `to` names, and syncs the folder, so
// that the new name survives a power cut. Returns the system's error, which names `from`.
Result<void> renameDurably(const std::string& from, const std::string& to);

}  // namespace hostprep::state
