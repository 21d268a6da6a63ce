// The status file as a store on disk: first-run creation, rewrites, and their failures.
#include "state/status/status_store.hpp"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "state/status/status_file.hpp"
#include "support/scratch_directory.hpp"

namespace hostprep::state {
namespace {

// Several tests compare the folder's whole listing with this one name, so a temporary file left
// behind shows up as an extra entry.
constexpr const char* kName = "hostprep-status.yaml";

// Sets the process umask for the scope of one test.
class UmaskGuard {
public:
    // umask() returns the old mask as it installs the new one, so one call saves and sets. The
    // mask belongs to the whole process, hence the restore in the destructor.
    explicit UmaskGuard(mode_t mask) : saved_(::umask(mask)) {}
    ~UmaskGuard() { ::umask(saved_); }
    UmaskGuard(const UmaskGuard&) = delete;
    UmaskGuard& operator=(const UmaskGuard&) = delete;

private:
    mode_t saved_;
};

// Sets TZ for the scope of one test.
class TimeZoneGuard {
public:
    TimeZoneGuard() {
        const char* saved = std::getenv("TZ");
        // Kept apart from the value because an unset TZ and an empty one mean different things:
        // the first selects the system's default zone, so it must be restored by unsetting.
        hadValue_ = saved != nullptr;
        // Copied, because a later setenv() may invalidate the text that getenv() points to.
        saved_ = hadValue_ ? saved : "";
    }
    ~TimeZoneGuard() {
        if (hadValue_) {
            ::setenv("TZ", saved_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    TimeZoneGuard(const TimeZoneGuard&) = delete;
    TimeZoneGuard& operator=(const TimeZoneGuard&) = delete;

    // tzset() makes the C library take up the new value; localtime_r(), unlike localtime(), need
    // not look at TZ again by itself.
    void set(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }

private:
    bool hadValue_ = false;
    std::string saved_;
};

// Runs `work` in a child process whose files may not grow beyond `limit` bytes, with SIGXFSZ
// ignored so that the write fails with EFBIG instead of killing the child. Returns what `work`
// returned.
template <typename Work>
std::string runWithFileSizeLimit(rlim_t limit, Work work) {
    int channel[2];
    if (::pipe2(channel, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe2 failed";
        return {};
    }
    // The child works on a copy of the parent's memory, so what `work` does to captured objects is
    // lost with it. Only the report in the pipe and the files on disk reach the parent.
    pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        // Lowered in the child alone: an unprivileged process cannot raise a hard limit again, so
        // the later tests would inherit it.
        rlimit fileSize{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &fileSize);
        std::string report = work();
        // The limit applies to regular files, not to the pipe, so a report longer than `limit`
        // still gets through. _exit() then ends the child without running inherited exit handlers
        // or returning into the test body.
        bool sent = ::write(channel[1], report.data(), report.size()) == static_cast<ssize_t>(report.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[512];
    // Reads until end of file, which comes only when every write end is closed; that is why the
    // parent closes its own first. Reading before waitpid() also keeps a child with a long report
    // from blocking on a full pipe.
    for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;) {
        report.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A crash or an incomplete report is turned into a failure here, in the parent, because a
    // failure recorded in the child would vanish with it.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return report;
}

// Turns a result into text, so that one comparison checks both success and the exact message.
std::string errorOf(const Result<void>& result) {
    return result ? "no error" : result.error().Message;
}

std::string errorOf(const Result<ConfigInit>& result) {
    return result ? "no error" : result.error().Message;
}

// The record of the status file at `path`, opened as a run opens it: made when it is missing.
Result<ConfigInit> openRecord(const std::string& path) {
    Result<FileStatusStore> store = FileStatusStore::open(path);
    if (!store) {
        return store.error();
    }
    // Returns a copy, since the store itself ends with this function.
    return store->record();
}

// Sets the flag of `key` through a store of `init` in the file at `path`; `init` becomes its record.
Result<void> setInFile(const std::string& path, std::string_view key, bool value, ConfigInit& init) {
    // Built directly instead of through open(), so the file is not read first: what gets written
    // comes from `init` alone, whatever the path holds.
    FileStatusStore store(path, init);
    Result<void> set = store.set(key, value);
    // Copied back after a failure too, so a test can see what a refused change left in the record.
    init = store.record();
    return set;
}

ConfigInit recordWithStamp(const char* stamp) {
    ConfigInit init;
    init.System.DeployedAt = stamp;
    return init;
}

// Lets records be compared as text. A failed encoding yields a message, which shows up in the
// comparison.
std::string encoded(const ConfigInit& init) {
    auto text = encodeConfigInit(init);
    return text ? *text : "encoding failed: " + text.error().Message;
}

TEST(StatusTimeStamp, FormatsLocalTimeWithOffset) {
    TimeZoneGuard zone;
    const std::time_t when = 1714550400;  // 2024-05-01T08:00:00Z
    // POSIX zone strings count hours west of Greenwich as positive, so "<+02>-2" lies two hours
    // east: 08:00 UTC becomes 10:00+02:00. Likewise "+5:30" gives 02:30-05:30. The part in angle
    // brackets is only the zone's abbreviation.
    const std::pair<const char*, const char*> cases[] = {
        {"UTC0", "2024-05-01T08:00:00Z"},
        {"<+02>-2", "2024-05-01T10:00:00+02:00"},
        {"<-0530>+5:30", "2024-05-01T02:30:00-05:30"},
        {"<+1245>-12:45", "2024-05-01T20:45:00+12:45"},
    };
    for (const auto& [tz, expected] : cases) {
        zone.set(tz);
        EXPECT_EQ(formatTimeStamp(when), expected) << tz;
    }
}

class StatusFileOnDisk : public ::testing::Test {
protected:
    testing::ScratchDirectory dir_;
    // Must stay below dir_, which its initializer uses: members are initialized in the order of
    // their declaration.
    const std::string path_ = dir_.path(kName);
};

TEST_F(StatusFileOnDisk, FirstRunCreatesFileStampedNowWithEveryFlagFalse) {
    // An unusual mask, so the mode checked below cannot come from a fixed 0644 or 0600: 0666
    // without the bits of 062 is 0604.
    UmaskGuard umask(062);
    std::time_t before = std::time(nullptr);
    auto init = openRecord(path_);
    std::time_t after = std::time(nullptr);
    ASSERT_TRUE(init.has_value()) << init.error().Message;

    EXPECT_TRUE(
        std::regex_match(init->System.DeployedAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
        << init->System.DeployedAt;
    bool stampedInRun = false;
    // The clock may move on to another second during the call, so a stamp for any second from
    // `before` to `after` is accepted.
    for (std::time_t t = before; t <= after; ++t) {
        stampedInRun = stampedInRun || init->System.DeployedAt == formatTimeStamp(t);
    }
    EXPECT_TRUE(stampedInRun) << init->System.DeployedAt;

    EXPECT_EQ(encoded(*init), encoded(recordWithStamp(init->System.DeployedAt.c_str())));  // every flag false
    EXPECT_EQ(dir_.read(kName), encoded(*init));
    EXPECT_EQ(dir_.mode(kName), 0604u);
    EXPECT_EQ(dir_.names(), std::vector<std::string>{kName});
}

TEST_F(StatusFileOnDisk, ReadsExistingFileWithoutTouchingIt) {
    // The comment line and the two-space indent would not survive a rewrite from the record, which
    // is encoded with four spaces, so the comparison at the end detects one.
    const std::string text = "# kept as it is\nsystem:\n  deployed_at: then\n  rebooted: true\n";
    dir_.write(kName, text);
    auto init = openRecord(path_);
    ASSERT_TRUE(init.has_value()) << init.error().Message;
    EXPECT_EQ(init->System.DeployedAt, "then");
    EXPECT_TRUE(init->System.Rebooted);
    EXPECT_EQ(dir_.read(kName), text);
}

TEST_F(StatusFileOnDisk, ReturnsOtherReadErrorsUnchangedAndCreatesNothing) {
    // A directory in the file's place gives a read error other than ENOENT, so open() must hand it
    // back without trying to create a file.
    ASSERT_TRUE(std::filesystem::create_directory(path_));
    EXPECT_EQ(errorOf(openRecord(path_)), "read " + path_ + ": is a directory");
    EXPECT_TRUE(std::filesystem::is_empty(path_));
    EXPECT_EQ(dir_.names(), std::vector<std::string>{kName});

    std::filesystem::remove(path_);
    // An unclosed list makes the parser fail. The text must stay for the user to repair, not be
    // replaced by a fresh record.
    dir_.write(kName, "system: [\n");
    EXPECT_EQ(errorOf(openRecord(path_)), "yaml: line 2, column 1: did not find expected node content");
    EXPECT_EQ(dir_.read(kName), "system: [\n");
}

TEST_F(StatusFileOnDisk, EmptyFileReadsAsNothingDoneAndGetsAnEmptyQuotedStamp) {
    dir_.write(kName, "");
    auto init = openRecord(path_);
    ASSERT_TRUE(init.has_value()) << init.error().Message;
    // Only a missing file gets a time stamp; an empty one exists, so its record keeps the default
    // empty stamp.
    EXPECT_EQ(init->System.DeployedAt, "");
    EXPECT_EQ(encoded(*init), encoded(ConfigInit{}));
    EXPECT_EQ(dir_.read(kName), "");

    ASSERT_EQ(errorOf(setInFile(path_, "RpmRepositoriesAdd", true, *init)), "no error");
    std::string text = dir_.read(kName);
    EXPECT_EQ(text.substr(0, text.find("    rebooted")), "system:\n    deployed_at: \"\"\n");
    // The record started with every flag false, so an `add` line that is true can only come from
    // the key just set.
    EXPECT_NE(text.find("    add: true\n"), std::string::npos);
}

TEST_F(StatusFileOnDisk, TwoUpdatesLeaveBothFlagsTrueInRecordAndFile) {
    ConfigInit init = recordWithStamp("2024-05-01T10:00:00+02:00");
    dir_.write(kName, encoded(init));
    ASSERT_EQ(errorOf(setInFile(path_, "RpmRepositoriesAdd", true, init)), "no error");
    // `init` already carries the first flag from the call before. Each store rewrites the file
    // from its record, so passing the old record here would set that flag back to false.
    ASSERT_EQ(errorOf(setInFile(path_, "RpmPackagesInstall", true, init)), "no error");

    EXPECT_TRUE(init.RpmRepositories.Add);
    EXPECT_TRUE(init.RpmPackages.Install);
    auto reread = openRecord(path_);
    ASSERT_TRUE(reread.has_value()) << reread.error().Message;
    EXPECT_EQ(encoded(*reread), encoded(init));
    EXPECT_EQ(dir_.read(kName), encoded(init));
    EXPECT_EQ(dir_.names(), std::vector<std::string>{kName});
}

TEST_F(StatusFileOnDisk, RewriteKeepsTheExistingMode) {
    // With a zero umask a newly made file would get 0666, so 0640 at the end can only be the mode
    // taken over from the replaced file.
    UmaskGuard umask(0);
    ConfigInit init = recordWithStamp("2024-05-01T10:00:00+02:00");
    dir_.write(kName, encoded(init));
    ASSERT_EQ(::chmod(path_.c_str(), 0640), 0);
    ASSERT_EQ(errorOf(setInFile(path_, "DockerImagesPull", true, init)), "no error");
    EXPECT_EQ(dir_.mode(kName), 0640u);
}

TEST_F(StatusFileOnDisk, UnknownKeyLeavesRecordAndFileAsTheyWere) {
    const std::string text = "# hand-made\nsystem:\n  rebooted: false\n";
    dir_.write(kName, text);
    ConfigInit init;
    // The misspelt key is refused before keep() runs. A write at this point would replace the
    // hand-made text with the encoding of an empty record.
    EXPECT_EQ(errorOf(setInFile(path_, "RpmPackagesInstal", true, init)),
              "key not found in YAML file: RpmPackagesInstal");
    EXPECT_EQ(encoded(init), encoded(ConfigInit{}));
    EXPECT_EQ(dir_.read(kName), text);
}

TEST_F(StatusFileOnDisk, MarshallingErrorLeavesFileWhole) {
    const std::string text = encoded(ConfigInit{});
    dir_.write(kName, text);
    // The byte 0xff never occurs in valid UTF-8, so encoding fails, and it does so before the file
    // is touched.
    ConfigInit init = recordWithStamp("bad\xff");
    EXPECT_EQ(errorOf(setInFile(path_, "SystemRebooted", true, init)),
              "error marshalling YAML: yaml: invalid UTF-8 in \"bad\\xff\"");
    EXPECT_EQ(dir_.read(kName), text);
    EXPECT_EQ(dir_.names(), std::vector<std::string>{kName});
}

TEST_F(StatusFileOnDisk, CreatingErrorNamesTheStatusPath) {
    // A missing folder also reads as ENOENT, so open() goes on to create the file, and it is that
    // step which fails.
    const std::string inMissingDirectory = dir_.path("missing/" + std::string(kName));
    EXPECT_EQ(errorOf(openRecord(inMissingDirectory)),
              "error creating YAML file: open " + inMissingDirectory + ": no such file or directory");

    ASSERT_TRUE(std::filesystem::create_directory(path_));
    ConfigInit init;
    // The helper skips the read, so here the directory is first met by the write. The error must
    // name the status path, not the temporary file.
    EXPECT_EQ(errorOf(setInFile(path_, "SystemRebooted", true, init)),
              "error creating YAML file: open " + path_ + ": is a directory");
    EXPECT_TRUE(std::filesystem::is_empty(path_));
    EXPECT_EQ(dir_.names(), std::vector<std::string>{kName});
}

TEST_F(StatusFileOnDisk, FailedRewriteLeavesPreviousFileByteForByte) {
    const std::string previous = encoded(recordWithStamp("2024-05-01T10:00:00+02:00"));
    dir_.write(kName, previous);
    // The encoded record exceeds 64 bytes early on: 8 for the `system:` line, at least 43 for the
    // stamp line and 20 for `rebooted` make 71. The write therefore stops part-way through.
    std::string report = runWithFileSizeLimit(64, [&] {
        ConfigInit init = recordWithStamp("2024-05-01T10:00:00+02:00");
        return errorOf(setInFile(path_, "RpmPackagesUpdate", true, init));
    });
    EXPECT_EQ(report, "error writing YAML file: write " + path_ + ": file too large");
    EXPECT_EQ(dir_.read(kName), previous);
    EXPECT_EQ(dir_.names(), std::vector<std::string>{kName});
}

TEST_F(StatusFileOnDisk, FailedFirstWriteLeavesNoFile) {
    std::string report = runWithFileSizeLimit(64, [&] { return errorOf(openRecord(path_)); });
    EXPECT_EQ(report, "error writing YAML file: write " + path_ + ": file too large");
    // An empty listing shows that neither a partial status file nor a temporary one remains.
    EXPECT_EQ(dir_.names(), std::vector<std::string>{});
}

// The null device stands in for a status file that keeps nothing: it reads as nothing done and
// takes every write. Any other device, or a pipe, is refused before it can block or fill memory.
TEST_F(StatusFileOnDisk, NullDeviceKeepsWorkingAndOtherSpecialFilesAreRefused) {
    auto fromNull = openRecord("/dev/null");
    ASSERT_TRUE(fromNull.has_value()) << fromNull.error().Message;
    EXPECT_EQ(encoded(*fromNull), encoded(ConfigInit{}));
    EXPECT_EQ(errorOf(setInFile("/dev/null", "RpmPackagesInstall", true, *fromNull)), "no error");

    EXPECT_EQ(errorOf(openRecord("/dev/full")), "read /dev/full: not a regular file");
    EXPECT_EQ(errorOf(openRecord("/dev/zero")), "read /dev/zero: not a regular file");

    // Opening a pipe that has no other end normally waits for one, so without a non-blocking
    // refusal this test would hang instead of failing.
    ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
    EXPECT_EQ(errorOf(openRecord(path_)), "read " + path_ + ": not a regular file");
    ConfigInit init;
    EXPECT_EQ(errorOf(setInFile(path_, "RpmPackagesInstall", true, init)),
              "error creating YAML file: open " + path_ + ": not a regular file");
    EXPECT_EQ(errorOf(setInFile("/dev/full", "RpmPackagesInstall", true, init)),
              "error creating YAML file: open /dev/full: not a regular file");
    EXPECT_EQ(dir_.names(), std::vector<std::string>{kName});
}

TEST_F(StatusFileOnDisk, RefusesAFileLargerThanTheLimit) {
    dir_.write(kName, "");
    // 64 << 20 is 67108864 bytes, exactly 64 MiB; one byte more is the smallest size over the
    // limit.
    ASSERT_EQ(::truncate(path_.c_str(), (64 << 20) + 1), 0);  // sparse: takes no disk space
    EXPECT_EQ(errorOf(openRecord(path_)), "read " + path_ + ": file larger than the limit of 64 MiB");
}

// A dangling link is followed: the file is made where the link points, and the link stays.
TEST_F(StatusFileOnDisk, FollowsADanglingSymbolicLinkAndCreatesItsTarget) {
    ASSERT_TRUE(std::filesystem::create_directory(dir_.path("state")));
    // A relative target counts from the folder of the link, not from the working directory, so
    // this one points to state/real.yaml inside the scratch folder.
    std::filesystem::create_symlink("state/real.yaml", path_);
    std::filesystem::create_symlink(dir_.path("state/second.yaml"), dir_.path("first.yaml"));
    // Makes a chain of two links across folders: state/chained.yaml leads to first.yaml, which
    // leads by an absolute path to state/second.yaml, and that does not exist yet.
    std::filesystem::create_symlink("../first.yaml", dir_.path("state/chained.yaml"));

    auto init = openRecord(path_);
    ASSERT_TRUE(init.has_value()) << init.error().Message;
    // The target exists by now, so this covers the replacing case as well: renaming over `path_`
    // itself would turn the link into a regular file.
    ASSERT_EQ(errorOf(setInFile(path_, "RpmPackagesInstall", true, *init)), "no error");
    EXPECT_TRUE(std::filesystem::is_symlink(path_));
    EXPECT_EQ(dir_.read("state/real.yaml"), encoded(*init));

    auto chained = openRecord(dir_.path("state/chained.yaml"));
    ASSERT_TRUE(chained.has_value()) << chained.error().Message;
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.path("state/chained.yaml")));
    EXPECT_TRUE(std::filesystem::is_symlink(dir_.path("first.yaml")));
    EXPECT_EQ(dir_.read("state/second.yaml"), encoded(*chained));
    // The parentheses keep the macro from taking the commas inside the braces as separators of its
    // arguments.
    EXPECT_EQ(dir_.names(), (std::vector<std::string>{"first.yaml", kName, "state"}));
}

// The temporary name does not grow with the status file's name, which may use all 255 bytes.
TEST_F(StatusFileOnDisk, WritesAStatusFileWithAVeryLongName) {
    // 250 letters and the 5 of ".yaml" make 255, the longest name common Linux file systems
    // accept. A temporary name built by adding to it would fail with ENAMETOOLONG.
    const std::string name(255 - 5, 's');
    const std::string path = dir_.path(name + ".yaml");
    auto init = openRecord(path);
    ASSERT_TRUE(init.has_value()) << init.error().Message;
    ASSERT_EQ(errorOf(setInFile(path, "DockerImagesPull", true, *init)), "no error");
    EXPECT_EQ(dir_.read(name + ".yaml"), encoded(*init));
    EXPECT_EQ(dir_.names(), std::vector<std::string>{name + ".yaml"});
}

// The process id of a child that has already ended.
pid_t endedProcessId() {
    pid_t child = ::fork();
    if (child == 0) {
        ::_exit(0);
    }
    ::waitpid(child, nullptr, 0);
    // The child has been reaped by now. Until then its id would still belong to a zombie, which a
    // check by process id counts as existing.
    return child;
}

// A run killed while writing may leave a temporary file of our pattern; the next write removes it,
// but not one of a process that still runs, nor a file of any other pattern.
TEST_F(StatusFileOnDisk, RemovesTemporaryFilesLeftByEndedRuns) {
    ConfigInit init = recordWithStamp("2024-05-01T10:00:00+02:00");
    dir_.write(kName, encoded(init));
    const std::string ended = ".hostprep-" + std::to_string(endedProcessId()) + "-0.tmp";
    // The parent process gives an id that is in use during the test and is not our own.
    const std::string running = ".hostprep-" + std::to_string(::getppid()) + "-3.tmp";
    // Each name misses the pattern in one way: a letter for the process id, no number after the
    // second dash, no leading dot, and extra text after the suffix.
    const std::vector<std::string> others = {".hostprep-x-0.tmp", ".hostprep-12-.tmp", "hostprep-1-0.tmp",
                                             ".hostprep-1-0.tmp.keep"};
    for (const std::string& name : others) {
        dir_.write(name, "not ours\n");
    }
    dir_.write(ended, "partial");
    dir_.write(running, "in progress");

    ASSERT_EQ(errorOf(setInFile(path_, "RpmPackagesInstall", true, init)), "no error");

    std::vector<std::string> expected = others;
    expected.push_back(running);
    expected.push_back(kName);
    // Sorted to match the order of the listing. `ended` is left out on purpose, since the write
    // must have removed it.
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir_.names(), expected);
    EXPECT_EQ(dir_.read(kName), encoded(init));
}

// Several flags go in one write; a list with an unknown key changes nothing, in the record or the file.
TEST_F(StatusFileOnDisk, SetsSeveralFlagsInOneWriteOrNone) {
    auto store = FileStatusStore::open(path_);
    ASSERT_TRUE(store.has_value()) << store.error().Message;
    const std::string before = dir_.read(kName);
    // The known key comes first, so a set() that changed flags while still checking keys would
    // leave DockerImagesPull true.
    const std::string_view withUnknown[] = {"DockerImagesPull", "RpmPackagesInstal"};
    EXPECT_EQ(errorOf(store->set(withUnknown, true)), "key not found in YAML file: RpmPackagesInstal");
    EXPECT_FALSE(store->isSet("DockerImagesPull"));
    EXPECT_EQ(dir_.read(kName), before);

    const std::string_view keys[] = {"DockerImagesPull", "SystemRebooted"};
    ASSERT_EQ(errorOf(store->set(keys, true)), "no error");
    EXPECT_TRUE(store->isSet("DockerImagesPull") && store->isSet("SystemRebooted"));
    EXPECT_FALSE(store->isSet("RpmPackagesInstall"));
    EXPECT_FALSE(store->isSet("NoSuchKey"));
    EXPECT_EQ(dir_.read(kName), encoded(store->record()));
}

}  // namespace
}  // namespace hostprep::state
