/*
 * Runs both root checks against real files and folders whose owners and modes are set on disk, so
 * the tests need root and are skipped otherwise. Tables describe the entries to make, the path to
 * check and the exact error expected. The effective user is passed in as an argument, which lets
 * one process play both root and an ordinary user.
 */
#include "state/files/root_trust.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/scratch_directory.hpp"

namespace hostprep::state {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;

constexpr unsigned kUser = 1000;  // a user other than root

// One file or folder under the scratch directory, with its owner and permission bits.
struct Entry {
    std::string Name;  // a name ending in "/" is a folder
    unsigned Owner;
    unsigned Mode;
};

struct Case {
    std::string Title;
    std::vector<Entry> Entries;  // made in this order, each folder before what it holds
    std::string Checked;         // the path given to the check
    std::string Refusal;         // empty when root may trust it; else the error, with ROOT for the scratch path
};

// The assertions return from this function alone, which is why it returns void; a caller goes on
// after such a failure, with the test already marked as failed.
void makeEntries(const ScratchDirectory& scratch, const std::vector<Entry>& entries) {
    for (const Entry& entry : entries) {
        std::string path = scratch.path(entry.Name);
        if (entry.Name.ends_with("/")) {
            fs::create_directory(path);
        } else {
            scratch.write(entry.Name, "variant: fedora\n");
        }
        ASSERT_EQ(::chown(path.c_str(), entry.Owner, 0), 0) << path;
        // Set explicitly because the umask trims the mode at creation: under umask 022 a new file
        // would have 0644 even where the case wants 0664. It follows chown, which may clear set-id
        // bits.
        ASSERT_EQ(::chmod(path.c_str(), entry.Mode), 0) << path;
    }
}

// Obtained by asking for the path of a made-up entry and dropping its last part, so the result has
// no trailing slash and "ROOT/etc" expands cleanly.
std::string scratchRoot(const ScratchDirectory& scratch) {
    return fs::path(scratch.path("x")).parent_path().string();
}

// Each round searches from the start again, so `root` must not itself contain the word ROOT, or
// the loop would not end. An empty text, meaning no refusal, comes back empty.
std::string withRoot(std::string text, const std::string& root) {
    for (std::size_t at; (at = text.find("ROOT")) != std::string::npos;) {
        text.replace(at, 4, root);
    }
    return text;
}

class RootTrust : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "only root can give files to another owner";
        }
    }
};

TEST_F(RootTrust, RefusesAConfigurationThatAnotherUserCanChange) {
    // A refused case has one thing wrong, so the message shows which check fired. A user's file
    // with mode 0400 is still refused, since an owner can change the mode at will. For the folder
    // further up, a/b passes with 0755 and the walk then stops at a with 0777. The missing file
    // does not resolve, which counts as success.
    const Case cases[] = {
        {"root's file in root's folder", {{"etc/", 0, 0755}, {"etc/h.yaml", 0, 0644}}, "etc/h.yaml", ""},
        {"readable by root alone", {{"etc/", 0, 0700}, {"etc/h.yaml", 0, 0600}}, "etc/h.yaml", ""},
        {"owned by a user",
         {{"etc/", 0, 0755}, {"etc/h.yaml", kUser, 0644}},
         "etc/h.yaml",
         "ROOT/etc/h.yaml is owned by uid 1000, not root"},
        {"owned by a user, read-only",
         {{"etc/", 0, 0755}, {"etc/h.yaml", kUser, 0400}},
         "etc/h.yaml",
         "ROOT/etc/h.yaml is owned by uid 1000, not root"},
        {"writable by the group",
         {{"etc/", 0, 0755}, {"etc/h.yaml", 0, 0664}},
         "etc/h.yaml",
         "ROOT/etc/h.yaml is writable by group or others (mode 0664)"},
        {"writable by others",
         {{"etc/", 0, 0755}, {"etc/h.yaml", 0, 0646}},
         "etc/h.yaml",
         "ROOT/etc/h.yaml is writable by group or others (mode 0646)"},
        {"folder owned by a user",
         {{"home/", kUser, 0755}, {"home/h.yaml", 0, 0644}},
         "home/h.yaml",
         "folder ROOT/home is owned by uid 1000, not root"},
        {"folder writable by all",
         {{"srv/", 0, 0777}, {"srv/h.yaml", 0, 0644}},
         "srv/h.yaml",
         "folder ROOT/srv is writable by group or others and has no sticky bit (mode 0777)"},
        {"folder writable by the group",
         {{"srv/", 0, 0775}, {"srv/h.yaml", 0, 0644}},
         "srv/h.yaml",
         "folder ROOT/srv is writable by group or others and has no sticky bit (mode 0775)"},
        {"folder writable by all, sticky", {{"tmp/", 0, 01777}, {"tmp/h.yaml", 0, 0644}}, "tmp/h.yaml", ""},
        {"sticky folder owned by a user",
         {{"tmp/", kUser, 01777}, {"tmp/h.yaml", 0, 0644}},
         "tmp/h.yaml",
         "folder ROOT/tmp is owned by uid 1000, not root"},
        {"a folder further up",
         {{"a/", 0, 0777}, {"a/b/", 0, 0755}, {"a/b/h.yaml", 0, 0644}},
         "a/b/h.yaml",
         "folder ROOT/a is writable by group or others and has no sticky bit (mode 0777)"},
        {"missing file: reading it tells", {{"etc/", 0, 0755}}, "etc/none.yaml", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Title);
        // A new directory for each case, so that folders such as etc/ can be created again with
        // other owners and modes. The walk does not stop at the scratch directory but goes on to
        // "/", so an accepted case also needs acceptable folders above it.
        ScratchDirectory scratch;
        makeEntries(scratch, test.Entries);
        Result<void> trusted = checkRootMayTrustFile(scratch.path(test.Checked), 0);
        // Success is turned into an empty message, so one comparison covers accepted and refused
        // cases alike.
        EXPECT_EQ(trusted ? "" : trusted.error().Message, withRoot(test.Refusal, scratchRoot(scratch)));
    }
}

TEST_F(RootTrust, JudgesTheFileALinkLeadsTo) {
    ScratchDirectory scratch;
    makeEntries(scratch, {{"etc/", 0, 0755}, {"home/", kUser, 0755}, {"home/h.yaml", 0, 0644}});
    // The link sits in a folder that passes, and the file it leads to belongs to root with mode
    // 0644. Only home, owned by uid 1000, can cause the refusal, so the test fails if the folders
    // of the link are walked instead of those of its target.
    fs::create_symlink(scratch.path("home/h.yaml"), scratch.path("etc/h.yaml"));
    Result<void> trusted = checkRootMayTrustFile(scratch.path("etc/h.yaml"), 0);
    ASSERT_FALSE(trusted);
    EXPECT_EQ(trusted.error().Message, "folder " + scratch.path("home") + " is owned by uid 1000, not root");
}

TEST_F(RootTrust, RefusesAStatusFolderThatAnotherUserCanChange) {
    // The status file is mostly absent here, because only its folder has to resolve. Where it
    // exists with owner 1000 and mode 0666, the result is still success.
    const Case cases[] = {
        {"root's folder", {{"var/", 0, 0755}}, "var/status.yaml", ""},
        {"the file itself is not judged", {{"var/", 0, 0755}, {"var/status.yaml", kUser, 0666}}, "var/status.yaml", ""},
        {"folder owned by a user",
         {{"var/", kUser, 0755}},
         "var/status.yaml",
         "folder ROOT/var is owned by uid 1000, not root"},
        {"folder writable by all",
         {{"var/", 0, 0777}},
         "var/status.yaml",
         "folder ROOT/var is writable by group or others and has no sticky bit (mode 0777)"},
        {"folder writable by all, sticky", {{"var/", 0, 01777}}, "var/status.yaml", ""},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Title);
        ScratchDirectory scratch;
        makeEntries(scratch, test.Entries);
        Result<void> trusted = checkRootMayTrustFolderOf(scratch.path(test.Checked), 0);
        EXPECT_EQ(trusted ? "" : trusted.error().Message, withRoot(test.Refusal, scratchRoot(scratch)));
    }
}

// A user's own run acts with that user's rights only: nothing is refused.
TEST_F(RootTrust, TrustsEverythingForAnotherUser) {
    ScratchDirectory scratch;
    makeEntries(scratch, {{"home/", kUser, 0777}, {"home/h.yaml", kUser, 0666}});
    EXPECT_TRUE(checkRootMayTrustFile(scratch.path("home/h.yaml"), kUser));
    EXPECT_TRUE(checkRootMayTrustFolderOf(scratch.path("home/status.yaml"), kUser));
    // The same file is refused for root, which shows that the successes above come from the user
    // id and not from harmless permissions.
    EXPECT_FALSE(checkRootMayTrustFile(scratch.path("home/h.yaml"), 0));
}

}  // namespace
}  // namespace hostprep::state
