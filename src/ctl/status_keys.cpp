#include "ctl/status_keys.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "common/quoted_text.hpp"
#include "ctl/hostprepctl.hpp"
#include "state/files/whole_file.hpp"
#include "state/status/status_lock.hpp"

namespace hostprep::ctl {

namespace {

std::string fileKeyOf(const state::StatusFlagName& flag) {
    return std::string(flag.Group) + "." + std::string(flag.Key);
}

}  // namespace

std::string lockRefusal(const std::string& statusPath, const Error& error) {
    if (!state::isHeldByOtherRun(error)) {
        return "error locking status file: " + error.Message;
    }
    if (long holder = state::statusLockHolder(statusPath); holder > 0) {
        return fmt::format("a hostprep run (pid {}) is using status file {}; nothing changed", holder, statusPath);
    }
    return fmt::format("a hostprep run is using status file {}; nothing changed", statusPath);
}

std::optional<std::string_view> statusKeyOf(std::string_view fileKey) {
    for (const state::StatusFlagName& flag : state::statusFlagNames()) {
        if (fileKeyOf(flag) == fileKey) {
            return flag.StatusKey;
        }
    }
    return std::nullopt;
}

std::string fileKeyOf(std::string_view statusKey) {
    for (const state::StatusFlagName& flag : state::statusFlagNames()) {
        if (flag.StatusKey == statusKey) {
            return fileKeyOf(flag);
        }
    }
    return std::string(statusKey);
}

std::vector<std::string> fileKeys() {
    std::vector<std::string> keys;
    for (const state::StatusFlagName& flag : state::statusFlagNames()) {
        keys.push_back(fileKeyOf(flag));
    }
    return keys;
}

Result<std::optional<state::ConfigInit>> readStatusIfPresent(const std::string& path) {
    Result<std::string> text = state::readWholeFile(path);
    if (!text) {
        if (text.error().Errno == ENOENT) {
            return std::optional<state::ConfigInit>();
        }
        return text.error();
    }
    Result<state::ConfigInit> init = state::parseConfigInit(*text);
    if (!init) {
        return init.error();
    }
    return std::optional<state::ConfigInit>(*init);
}

int setStatusFlags(const std::string& statusPath, const std::vector<std::string>& keys, bool value) {
    std::vector<std::string_view> statusKeys;
    for (const std::string& key : keys) {
        std::optional<std::string_view> statusKey = statusKeyOf(key);
        if (!statusKey) {
            printError(
                fmt::format("unknown status key {}; the keys are {}", quoteText(key), fmt::join(fileKeys(), ", ")));
            return 1;
        }
        statusKeys.push_back(*statusKey);
    }
    Result<state::StatusLock> lock = state::lockStatusFile(statusPath);
    if (!lock) {
        printError(lockRefusal(statusPath, lock.error()));
        return 1;
    }
    Result<state::ConfigInit> init = state::readConfigInit(statusPath);
    if (!init) {
        printError("error reading status file: " + init.error().Message);
        return 1;
    }
    state::ConfigInit record = *init;
    for (std::string_view statusKey : statusKeys) {
        *state::statusFlag(record, statusKey) = value;
    }
    // One write of the whole record, so that the file holds all the keys or none.
    if (Result<void> written = state::updateYAMLValue(statusPath, statusKeys.back(), value, record); !written) {
        printError("error updating status file: " + written.error().Message);
        return 1;
    }
    return 0;
}

}  // namespace hostprep::ctl
