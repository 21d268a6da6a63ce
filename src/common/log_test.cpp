#include "common/log.hpp"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include <fcntl.h>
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

}  // namespace
}  // namespace hostprep
