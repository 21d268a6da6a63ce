/*
 * Runs claims on files in scratch folders and checks the owner found, the files left behind and
 * the line told. Each table case lays out its files in SetUp, looks with findStatusOwner, claims
 * with claimStatusFile, and then compares the folder with what the case expects. Two tests outside
 * the table cover what it cannot express: a lock that is already held, and a status path that is a
 * device.
 */
#include "ctl/status_owner.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "state/status/status_lock.hpp"
#include "support/scratch_directory.hpp"

namespace hostprep::ctl {
namespace {

using testing::ScratchDirectory;

// Both IDs have 32 lower-case hexadecimal digits, so isMachineId accepts them and a case turns
// only on whether they are equal.
constexpr const char* kThisId = "0123456789abcdef0123456789abcdef";
constexpr const char* kOtherId = "fedcba9876543210fedcba9876543210";
// A claim does not parse this text. It only has to come out unchanged, at its old path or at the
// aside path.
const std::string kStatus = "system:\n    deployed_at: \"2024-05-01T10:00:00Z\"\n    rebooted: true\n";
// The two names are spelled out here instead of built with machineRecordPath and asidePathOf, so a
// changed suffix makes the tests fail.
const std::string kRecord = "hostprep-status.yaml.machine-id";
const std::string kAside = std::string("hostprep-status.yaml.of-machine-") + kOtherId;

// The files of the folder before a claim: nothing stands for a file that is not there.
struct ClaimCase {
    const char* Name;
    std::optional<std::string> MachineId;  // /etc/machine-id, in a folder of its own
    std::optional<std::string> Status;
    std::optional<std::string> Record;
    std::optional<std::string> Aside;
    StatusOwnership Found;
    // After the claim.
    std::optional<std::string> StatusAfter;
    // The exact bytes matter: SameIdWithoutItsLineFeed expects the ID still without its line feed,
    // which shows that this machine's own record is not written again.
    std::optional<std::string> RecordAfter;
    std::optional<std::string> AsideAfter;
    std::string Line;  // a part of the line claimText says, or "" for none
};

// GoogleTest makes a new fixture object for each case, so no case sees the files_ of another.
class ClaimTable : public ::testing::TestWithParam<ClaimCase> {
protected:
    void SetUp() override {
        const ClaimCase& c = GetParam();
        ::mkdir(files_.path("state").c_str(), 0755);
        ::mkdir(files_.path("etc").c_str(), 0755);
        // The machine ID lies outside "state", because the test lists that folder at the end and
        // accepts only the names that belong to a status file.
        put("etc/machine-id", c.MachineId);
        put("state/hostprep-status.yaml", c.Status);
        put("state/" + kRecord, c.Record);
        put("state/" + kAside, c.Aside);
    }

    void put(const std::string& name, const std::optional<std::string>& text) {
        // Nothing and an empty text differ: the first leaves the file out, as in
        // MissingMachineIdChangesNothing, the second writes an empty file, as in
        // EmptyMachineIdChangesNothing.
        if (text) {
            files_.write(name, *text);
        }
    }
    std::optional<std::string> get(const std::string& name) const {
        struct stat info {};
        // An absent file comes back as nothing, so it can be compared directly with a case's
        // expected value and is not mistaken for an empty file.
        if (::stat(files_.path(name).c_str(), &info) != 0) {
            return std::nullopt;
        }
        return files_.read(name);
    }
    std::string statusPath() const { return files_.path("state/hostprep-status.yaml"); }
    std::string machineIdPath() const { return files_.path("etc/machine-id"); }

    ScratchDirectory files_;
};

TEST_P(ClaimTable, FindsTheOwnerAndLeavesTheFilesAsTheRunNeedsThem) {
    const ClaimCase& c = GetParam();
    // The look comes while the files are as SetUp left them, and the claim below must then come to
    // the same owner.
    Result<StatusOwner> looked = findStatusOwner(statusPath(), machineIdPath());
    ASSERT_TRUE(looked) << looked.error().Message;
    EXPECT_EQ(looked->Ownership, c.Found);

    Result<Claim> claim = claimStatusFile(statusPath(), machineIdPath());
    ASSERT_TRUE(claim) << claim.error().Message;
    EXPECT_EQ(claim->Found.Ownership, c.Found);
    EXPECT_EQ(get("state/hostprep-status.yaml"), c.StatusAfter);
    EXPECT_EQ(get("state/" + kRecord), c.RecordAfter);
    EXPECT_EQ(get("state/" + kAside), c.AsideAfter);
    std::string line = claimText(statusPath(), *claim);
    // The empty Line needs a test of its own: find("") succeeds at position 0 of any text, so the
    // search below would pass whatever claimText said.
    if (c.Line.empty()) {
        EXPECT_EQ(line, "");
    } else {
        EXPECT_NE(line.find(c.Line), std::string::npos) << line;
    }
    // Only the status file, its lock, its record and the aside file, never a temporary file.
    for (const auto& entry : std::filesystem::directory_iterator(files_.path("state"))) {
        std::string name = entry.path().filename().string();
        // This bars other names but requires none of these four; the comparisons above tell which
        // of the three data files must be there.
        EXPECT_TRUE(name == "hostprep-status.yaml" || name == "hostprep-status.yaml.lock" || name == kRecord ||
                    name == kAside)
            << name;
    }
}

// A record as writeRecord leaves it: the ID and one line feed.
const std::string kThisLine = std::string(kThisId) + "\n";
const std::string kOtherLine = std::string(kOtherId) + "\n";

// The values follow the order of ClaimCase's fields: four files before, the owner, three files
// after, the line. In OtherIdGoesAsideAndTheRunStartsOver, kStatus with kOtherLine becomes no
// status file, kThisLine as the record and kStatus aside. The record "../../etc/passwd" has 16
// characters where an ID has 32, so it counts as NoRecord and the status file stays in place.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClaimTable,
    ::testing::Values(
        ClaimCase{"NoStatusFileGetsTheRecordForTheOneToCome", kThisLine, std::nullopt, std::nullopt, std::nullopt,
                  StatusOwnership::NoStatusFile, std::nullopt, kThisLine, std::nullopt, ""},
        ClaimCase{"NoRecordIsAdopted", kThisLine, kStatus, std::nullopt, std::nullopt, StatusOwnership::NoRecord,
                  kStatus, kThisLine, std::nullopt, "had no machine record: adopted as this machine's"},
        ClaimCase{"ARecordWithoutAnIdIsAdoptedAndNamesNoFile", kThisLine, kStatus, "../../etc/passwd\n", std::nullopt,
                  StatusOwnership::NoRecord, kStatus, kThisLine, std::nullopt, "adopted"},
        ClaimCase{"SameIdChangesNothing", kThisLine, kStatus, kThisLine, std::nullopt, StatusOwnership::ThisMachine,
                  kStatus, kThisLine, std::nullopt, ""},
        ClaimCase{"SameIdWithoutItsLineFeed", kThisId, kStatus, kThisId, std::nullopt, StatusOwnership::ThisMachine,
                  kStatus, kThisId, std::nullopt, ""},
        ClaimCase{"OtherIdGoesAsideAndTheRunStartsOver", kThisLine, kStatus, kOtherLine, std::nullopt,
                  StatusOwnership::OtherMachine, std::nullopt, kThisLine, kStatus,
                  std::string("was machine ") + kOtherId + "'s, not this machine's (" + kThisId + "): kept as "},
        ClaimCase{"AStaleAsideFileIsReplaced", kThisLine, kStatus, kOtherLine, "an older status file\n",
                  StatusOwnership::OtherMachine, std::nullopt, kThisLine, kStatus,
                  "in place of an older one of that machine"},
        ClaimCase{"AStaleAsideFileAloneIsLeftAlone", kThisLine, kStatus, kThisLine, "an older status file\n",
                  StatusOwnership::ThisMachine, kStatus, kThisLine, "an older status file\n", ""},
        ClaimCase{"EmptyMachineIdChangesNothing", "", kStatus, kOtherLine, std::nullopt,
                  StatusOwnership::UnknownMachine, kStatus, kOtherLine, std::nullopt, "holds no machine ID"},
        ClaimCase{"UninitializedMachineIdChangesNothing", "uninitialized\n", kStatus, kOtherLine, std::nullopt,
                  StatusOwnership::UnknownMachine, kStatus, kOtherLine, std::nullopt, "holds no machine ID"},
        ClaimCase{"MissingMachineIdChangesNothing", std::nullopt, kStatus, kOtherLine, std::nullopt,
                  StatusOwnership::UnknownMachine, kStatus, kOtherLine, std::nullopt, "no such file"}),
    [](const auto& testInfo) { return std::string(testInfo.param.Name); });

// The record names the other machine, so a claim that got past the lock would move the status file
// and rewrite the record. Finding both unchanged shows that the refusal comes before either step.
TEST(StatusOwner, AClaimWhileARunHoldsTheLockChangesNothing) {
    ScratchDirectory files;
    files.write("machine-id", kThisLine);
    files.write("hostprep-status.yaml", kStatus);
    files.write(kRecord, kOtherLine);
    // This result lives to the end of the test, so the lock is still held while the claim below
    // asks for it.
    Result<state::StatusLock> held = state::lockStatusFile(files.path("hostprep-status.yaml"));
    ASSERT_TRUE(held && held->isHeld());
    // A lock of another open file description, as another process has it.
    Result<Claim> claim = claimStatusFile(files.path("hostprep-status.yaml"), files.path("machine-id"));
    ASSERT_FALSE(claim);
    // The text is checked so that a failure for some other reason, such as an unreadable file,
    // does not pass for the lock's refusal.
    EXPECT_NE(claim.error().Message.find("is using status file"), std::string::npos) << claim.error().Message;
    EXPECT_EQ(files.read("hostprep-status.yaml"), kStatus);
    EXPECT_EQ(files.read(kRecord), kOtherLine);
}

TEST(StatusOwner, AStatusPathThatIsNoFileIsNobodysAndGetsNoRecord) {
    ScratchDirectory files;
    files.write("machine-id", kThisLine);
    // /dev/null is a character device, so stat succeeds but S_ISREG is false, which gives
    // NotAFile.
    Result<Claim> claim = claimStatusFile("/dev/null", files.path("machine-id"));
    ASSERT_TRUE(claim) << claim.error().Message;
    EXPECT_EQ(claim->Found.Ownership, StatusOwnership::NotAFile);
    struct stat info {};
    // A claim that tried to write a record would either leave this file or, without the right to
    // write in /dev, have failed the assertion on the claim.
    EXPECT_NE(::stat("/dev/null.machine-id", &info), 0);
}

}  // namespace
}  // namespace hostprep::ctl
