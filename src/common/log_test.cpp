#include "common/log.hpp"

#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/captured_log.hpp"

namespace hostprep {
namespace {

using testing::capturedLog;

TEST(Log, EndsEveryMessageWithExactlyOneNewline) {
    std::string log = capturedLog([] {
        logMessage("plain");
        logMessage("ends with a newline\n");
        logLine("formatted {} and {:.1f}", "text", 1.0);
        logMessage("two newlines\n\n");
        logMessage("");
    });
    EXPECT_EQ(log,
              "TIME plain\n"
              "TIME ends with a newline\n"
              "TIME formatted text and 1.0\n"
              "TIME two newlines\\n\n"
              "TIME \n");
}

// A name from the configuration or a tool's error text must not forge a second line or send an
// escape sequence to the terminal: only the line's own newline is written raw.
TEST(Log, EscapesEveryControlCharacterButTheLinesNewline) {
    struct Case {
        std::string Message;
        std::string Line;
    };
    const Case cases[] = {
        {"unit x\nTIME Done!", "TIME unit x\\nTIME Done!\n"},
        {"a\r\t\b\a\f\v", "TIME a\\r\\t\\b\\a\\f\\v\n"},
        {"hidden\x1b[8mtext\x1b[0m", "TIME hidden\\x1b[8mtext\\x1b[0m\n"},
        {std::string("nul\0del\x7f", 8), "TIME nul\\x00del\\x7f\n"},
        {"c1 csi \xc2\x9b, raw \x9b and \xff", "TIME c1 csi \\u009b, raw \\x9b and \\xff\n"},
        {"kept: 'q' \"d\" \\ \xc3\xa9 \xe6\x97\xa5", "TIME kept: 'q' \"d\" \\ \xc3\xa9 \xe6\x97\xa5\n"},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Line);
        EXPECT_EQ(capturedLog([&] { logMessage(test.Message); }), test.Line);
        EXPECT_EQ(capturedLog([&] { logLine("{}", test.Message); }), test.Line);
    }
}

TEST(Log, StampsLinesWithLocalDateAndTime) {
    const char* saved = std::getenv("TZ");
    std::string previous = saved != nullptr ? saved : "";
    ::setenv("TZ", "UTC-2", 1);
    ::tzset();
    std::string stamp = logTimestamp(1714550400);  // 2024-05-01 08:00:00 UTC
    if (saved != nullptr) {
        ::setenv("TZ", previous.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
    EXPECT_EQ(stamp, "2024/05/01 10:00:00 ");
}

TEST(Log, KnowsTheJournalStreamByItsDeviceAndInode) {
    struct Case {
        const char* Value;
        bool Names;
    };
    const Case cases[] = {
        {"8:1234", true},   {"8:123", false},   {"9:1234", false},   {"8:12345", false},  {"8:1234 ", false},
        {" 8:1234", false}, {"8:", false},      {":1234", false},    {"8 1234", false},   {"", false},
        {"+8:1234", false}, {"8:-1234", false}, {"8:1234:5", false}, {"0x8:1234", false},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.Value);
        EXPECT_EQ(namesStream(test.Value, 8, 1234), test.Names);
    }
}

// Logs one line of each priority while standard error is a capture file and JOURNAL_STREAM is
// what `makeValue` makes of that file's stat (an empty text: unset). Returns the lines with their
// time stamps masked and whatever stands before them kept.
template <typename MakeValue>
std::string logEachPriorityWithJournalStream(MakeValue makeValue) {
    const char* saved = std::getenv("JOURNAL_STREAM");
    std::string previous = saved != nullptr ? saved : "";
    ::testing::internal::CaptureStderr();
    struct stat stream {};
    EXPECT_EQ(::fstat(STDERR_FILENO, &stream), 0);
    std::string value = makeValue(stream);
    if (value.empty()) {
        ::unsetenv("JOURNAL_STREAM");
    } else {
        ::setenv("JOURNAL_STREAM", value.c_str(), 1);
    }
    logLine("Status:");
    logWarning("Stopped by signal {}.", "SIGTERM");
    logError("Error updating system: {}\n", "exit status 1");
    logMessage("Fatal: a line", Priority::Error);
    std::string log = ::testing::internal::GetCapturedStderr();
    if (saved != nullptr) {
        ::setenv("JOURNAL_STREAM", previous.c_str(), 1);
    } else {
        ::unsetenv("JOURNAL_STREAM");
    }
    static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    return std::regex_replace(log, stamp, "TIME ");
}

TEST(Log, PrefixesEachLineWithItsPriorityOnlyWhenStandardErrorIsTheJournal) {
    std::string journal = logEachPriorityWithJournalStream(
        [](const struct stat& s) { return std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino); });
    EXPECT_EQ(journal,
              "<6>TIME Status:\n"
              "<4>TIME Stopped by signal SIGTERM.\n"
              "<3>TIME Error updating system: exit status 1\n"
              "<3>TIME Fatal: a line\n");

    const std::string plain =
        "TIME Status:\n"
        "TIME Stopped by signal SIGTERM.\n"
        "TIME Error updating system: exit status 1\n"
        "TIME Fatal: a line\n";
    // Another stream, such as the journal's when standard error was redirected to a file.
    EXPECT_EQ(logEachPriorityWithJournalStream(
                  [](const struct stat& s) { return std::to_string(s.st_dev) + ":" + std::to_string(s.st_ino + 1); }),
              plain);
    EXPECT_EQ(logEachPriorityWithJournalStream([](const struct stat&) { return std::string(); }), plain);
}

TEST(Log, WritesRawTextWithoutTimestamp) {
    ::testing::internal::CaptureStderr();
    writeToStderr("Usage of hostprep:\n");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Usage of hostprep:\n");
}

// A line that cannot be written leaves a gap that the next line tells of, once.
TEST(Log, TellsOfLinesThatCouldNotBeWritten) {
    std::string log = capturedLog([] {
        int captured = ::dup(STDERR_FILENO);
        int readOnly = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        ASSERT_GE(readOnly, 0);
        ::dup2(readOnly, STDERR_FILENO);  // every write to it fails
        logMessage("lost one");
        logMessage("lost two");
        ::dup2(captured, STDERR_FILENO);
        ::close(readOnly);
        ::close(captured);
        logMessage("written");
        logMessage("written too");
    });
    EXPECT_EQ(log,
              "TIME 2 earlier log line(s) could not be written\n"
              "TIME written\n"
              "TIME written too\n");
}

// A sink that keeps what it is handed.
class KeepingSink final : public LogSink {
public:
    void writeLine(Priority priority, std::string_view text) override {
        lines.push_back({priority, std::string(text)});
    }
    std::vector<std::pair<Priority, std::string>> lines;
};

// A sink set for a scope takes every line, escaped, its newline taken off, with its priority;
// standard error sees none of them, and has the lines again once the scope ends, nested or not.
TEST(Log, ScopedSinkTakesTheLinesUntilItEnds) {
    KeepingSink outer;
    KeepingSink inner;
    std::string log = capturedLog([&] {
        logMessage("before");
        {
            ScopedLogSink toOuter(outer);
            logError("failed: {}\n", "a\nb");
            {
                ScopedLogSink toInner(inner);
                logWarning("stopped");
            }
            logMessage("after inner");
        }
        logMessage("after");
    });
    EXPECT_EQ(log, "TIME before\nTIME after\n");
    using Line = std::pair<Priority, std::string>;
    EXPECT_EQ(outer.lines, (std::vector<Line>{{Priority::Error, "failed: a\\nb"}, {Priority::Info, "after inner"}}));
    EXPECT_EQ(inner.lines, (std::vector<Line>{{Priority::Warning, "stopped"}}));
}

}  // namespace
}  // namespace hostprep
