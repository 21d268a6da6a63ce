#include "common/log.hpp"

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

#include "support/captured_log.hpp"

namespace hostprep {
namespace {

using testing::capturedLog;

TEST(Log, EndsEveryMessageWithExactlyOneNewline) {
    std::string log = capturedLog([] {
        logMessage("plain");
        logMessage("ends with a newline\n");
        logLine("formatted {} and {:.1f}", "text", 1.0);
        logMessage("first line\nsecond line");
    });
    EXPECT_EQ(log,
              "TIME plain\n"
              "TIME ends with a newline\n"
              "TIME formatted text and 1.0\n"
              "TIME first line\nsecond line\n");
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

}  // namespace
}  // namespace hostprep
