/*
 * Runs whole-file reading and replacing against real files in a scratch directory. The reading
 * tests compare returned bytes and error texts. The replacing tests look at what is left on disk
 * afterwards: file type, permission bits and the directory's full listing, which would also show a
 * leftover sibling file.
 */
#include "state/files/whole_file.hpp"

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include "support/scratch_directory.hpp"

namespace hostprep::state {
namespace {

class WholeFile : public ::testing::Test {
protected:
    testing::ScratchDirectory dir_;
};

TEST_F(WholeFile, ReadsEveryByte) {
    std::string text(200000, 'x');
    // A zero byte early in the text would cut it to 10 characters if the content ever passed
    // through a C string.
    text[10] = '\0';
    text.back() = '\n';
    dir_.write("file", text);
    auto read = readWholeFile(dir_.path("file"));
    ASSERT_TRUE(read.has_value()) << read.error().Message;
    EXPECT_EQ(*read, text);
}

TEST_F(WholeFile, ReportsReadErrorsWithTheirNumber) {
    int errnum = 0;
    auto missing = readWholeFile(dir_.path("missing"), &errnum);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().Message, "open " + dir_.path("missing") + ": no such file or directory");
    EXPECT_EQ(errnum, ENOENT);

    ASSERT_TRUE(std::filesystem::create_directory(dir_.path("directory")));
    auto directory = readWholeFile(dir_.path("directory"), &errnum);
    ASSERT_FALSE(directory.has_value());
    EXPECT_EQ(directory.error().Message, "read " + dir_.path("directory") + ": is a directory");
    EXPECT_EQ(errnum, EISDIR);
}

TEST_F(WholeFile, ReplacesTheFileBehindASymbolicLink) {
    dir_.write("real", "old\n");
    // 0640 differs from the 0644 that a new file gets under the common umask 022, so losing the
    // old bits would show.
    ASSERT_EQ(::chmod(dir_.path("real").c_str(), 0640), 0);
    std::filesystem::create_symlink("real", dir_.path("link"));

    // An empty optional means success here, hence EXPECT_FALSE.
    EXPECT_FALSE(replaceWholeFile(dir_.path("link"), "new\n").has_value());
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.path("link")));
    EXPECT_EQ(dir_.read("real"), "new\n");
    EXPECT_EQ(dir_.mode("real"), 0640u);
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"link", "real"}));
}

TEST_F(WholeFile, WritesADeviceInPlaceInsteadOfReplacingIt) {
    // Character device 1, 3 is the null device on Linux. Making a node needs privileges, so an
    // ordinary user's run skips the test.
    if (::mknod(dir_.path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device node here";
    }
    EXPECT_FALSE(replaceWholeFile(dir_.path("null"), "text\n").has_value());
    struct stat status {};
    ASSERT_EQ(::stat(dir_.path("null").c_str(), &status), 0);
    // A rename over the path would have left a regular file here.
    EXPECT_TRUE(S_ISCHR(status.st_mode));
    EXPECT_EQ(dir_.names(), std::vector<std::string>{"null"});
}

}  // namespace
}  // namespace hostprep::state
