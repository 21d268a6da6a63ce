// Fuzz target: a command line through the option parser and, for a run, the cleaning of the two
// file paths that follows it. The input holds the arguments after the program name, separated by
// NUL bytes, which no real argument can hold.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "actions/reboot.hpp"
#include "driver/options.hpp"
#include "driver/startup.hpp"

namespace {

using hostprep::driver::ParseOutcome;

[[noreturn]] void fail(const char* what, std::string_view detail) {
    std::fprintf(stderr, "options: %s: %.*s\n", what, static_cast<int>(detail.size()), detail.data());
    std::abort();
}

std::vector<std::string_view> splitArguments(std::string_view input) {
    std::vector<std::string_view> args;
    if (input.empty()) {
        return args;
    }
    for (;;) {
        std::size_t end = input.find('\0');
        args.push_back(input.substr(0, end));
        if (end == std::string_view::npos) {
            return args;
        }
        input.remove_prefix(end + 1);
    }
}

// What absolutePath promises: rooted, and no empty, "." or ".." element, no trailing slash.
bool isCleanRootedPath(std::string_view path) {
    if (path == "/") {
        return true;
    }
    if (path.empty() || path[0] != '/' || path.back() == '/') {
        return false;
    }
    std::string text = std::string(path) + "/";
    for (std::string_view bad : {"//", "/./", "/../"}) {
        if (text.find(bad) != std::string::npos) {
            return false;
        }
    }
    return true;
}

void checkPath(const std::string& path) {
    auto absolute = hostprep::driver::absolutePath(path);
    if (absolute && !isCleanRootedPath(*absolute)) {
        fail("path not cleaned", *absolute);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    ParseOutcome outcome = hostprep::driver::parseOptions(splitArguments(input));
    switch (outcome.What) {
    case ParseOutcome::Kind::Error:
        if (outcome.Message.empty()) {
            fail("refused with an empty message", input);
        }
        return 0;
    case ParseOutcome::Kind::Help:
        return 0;
    case ParseOutcome::Kind::Run:
        break;
    }
    if (outcome.Parsed.RebootMinutes > hostprep::actions::kLongestRebootDelayMinutes) {
        fail("reboot delay past the longest one", input);
    }
    checkPath(outcome.Parsed.ConfigPath);
    checkPath(outcome.Parsed.StatusPath);
    return 0;
}
