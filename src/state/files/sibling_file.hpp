#pragma once

#include <string>

#include "state/files/unique_fd.hpp"

namespace hostprep::state {

// A new file in the directory of a target, written and then renamed over the target. Where the
// file system allows, it has no name until it is linked in just before the rename, so a run
// killed while writing leaves nothing behind; elsewhere it gets a short name of our own pattern
// (".hostprep-PID-N.tmp", whatever the length of the target's name) that a later run removes once
// PID has ended. It is removed again unless it is renamed over the target.
class SiblingFile {
public:
    // Opens the new file beside `target`, whose name holds no symbolic link of its last part.
    // On failure isOpen() is false and creationErrno() tells why.
    explicit SiblingFile(const std::string& target);
    ~SiblingFile();
    SiblingFile(const SiblingFile&) = delete;
    SiblingFile& operator=(const SiblingFile&) = delete;

    bool isOpen() const { return fd_.isOpen(); }
    int creationErrno() const { return errno_; }
    int fd() const { return fd_.get(); }

    // Gives the file its name if it has none yet, closes it and renames it over the target; false
    // with errno set on failure.
    bool renameOverTarget();

private:
    bool linkUnnamedFile();

    std::string target_;
    std::string directory_;
    UniqueFd fd_;
    std::string name_;  // empty while the file has no name
    int errno_ = 0;
};

// Removes the temporary files of our pattern in `directory` that were left by a process that has
// ended (a run killed while writing); a file of a process that still runs is left alone.
void removeStaleSiblingFiles(const std::string& directory);

}  // namespace hostprep::state
