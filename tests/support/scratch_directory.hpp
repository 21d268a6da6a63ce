/*
 * Gives a test its own directory on disk: the constructor creates it, the helpers resolve plain
 * names against the stored root, and the destructor deletes the tree.
 */
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace hostprep::state::testing {

// A fresh directory for one test, removed with everything in it afterwards.
class ScratchDirectory {
public:
    ScratchDirectory() {
        std::string pattern = (std::filesystem::path(::testing::TempDir()) / "hostprep-state-XXXXXX").string();
        // mkdtemp overwrites the trailing X characters in place, so the buffer must be writable
        // and afterwards holds the real path.
        if (::mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "mkdtemp failed for " << pattern;
        }
        root_ = pattern;
    }
    ~ScratchDirectory() {
        // With an error code, remove_all reports a failed removal without throwing from the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    // A copy would remove the same directory while the other object still uses it.
    ScratchDirectory(const ScratchDirectory&) = delete;
    ScratchDirectory& operator=(const ScratchDirectory&) = delete;

    std::string path(const std::string& name) const { return (root_ / name).string(); }

    void write(const std::string& name, const std::string& text) const {
        // The temporary stream closes at the end of this statement, so the text is flushed before
        // returning.
        std::ofstream(path(name), std::ios::binary | std::ios::trunc) << text;
    }

    std::string read(const std::string& name) const {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The permission bits of `name`.
    unsigned mode(const std::string& name) const {
        struct stat status {};
        // The mask drops the file type: 0100644 becomes 0644. A failed stat gives 0.
        return ::stat(path(name).c_str(), &status) == 0 ? status.st_mode & 07777 : 0u;
    }

    // The names in the directory, sorted, hidden ones included.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(root_, error)) {
            found.push_back(entry.path().filename().string());
        }
        // Directory iteration has no specified order.
        std::sort(found.begin(), found.end());
        return found;
    }

private:
    std::filesystem::path root_;
};

}  // namespace hostprep::state::testing
