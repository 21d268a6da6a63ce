#pragma once

#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "cli/cli_fixture.hpp"

namespace hostprep::testing {

// Runs `body` and returns what it wrote to fd 2, with the log's time stamps masked as "TIME ".
template <typename Body>
std::string capturedLog(Body&& body) {
    ::testing::internal::CaptureStderr();
    std::forward<Body>(body)();
    return maskTimestamps(::testing::internal::GetCapturedStderr());
}

}  // namespace hostprep::testing
