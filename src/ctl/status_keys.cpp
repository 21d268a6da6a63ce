/*
 * Translates between the two spellings of a status flag, and reads or changes the status file for
 * hostprepctl. The translations search the table from state::statusFlagNames(), so a flag added
 * there is known here too. Reading takes no lock and creates nothing. Writing resolves the keys
 * first, then takes the lock, opens the store with it and writes once.
 */
#include "ctl/status_keys.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "common/quoted_text.hpp"
#include "state/files/whole_file.hpp"
#include "state/status/status_lock.hpp"
#include "state/status/status_store.hpp"

namespace hostprep::ctl {

namespace {

std::string fileKeyOf(const state::StatusFlagName& flag) {
    return std::string(flag.Group) + "." + std::string(flag.Key);
}

}  // namespace

// Only a lock held by another run is worded as a refusal. Other errors keep the system's own
// message.
std::string lockRefusal(const std::string& statusPath, const Error& error) {
    if (!state::isHeldByOtherRun(error)) {
        return "error locking status file: " + error.Message;
    }
    // The holder may be gone or its pid unreadable by now, so a pid that is not positive falls
    // through to the message without one.
    if (long holder = state::statusLockHolder(statusPath); holder > 0) {
        return fmt::format("a hostprep run (pid {}) is using status file {}; nothing changed", holder, statusPath);
    }
    return fmt::format("a hostprep run is using status file {}; nothing changed", statusPath);
}

// The returned view is the table's own key, not a part of `fileKey`.
std::optional<std::string_view> statusKeyOf(std::string_view fileKey) {
    for (const state::StatusFlagName& flag : state::statusFlagNames()) {
        if (fileKeyOf(flag) == fileKey) {
            return flag.StatusKey;
        }
    }
    return std::nullopt;
}

// A key that is not in the table comes back unchanged, so unlike statusKeyOf this cannot report an
// unknown one.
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
        // Only ENOENT means that there is no file. A file that exists but cannot be read or parsed
        // is an error, so it is not mistaken for a fresh host.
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

Result<void> setStatusFlags(const std::string& statusPath, const std::vector<std::string>& keys, bool value) {
    // All keys are resolved before the lock is taken, so one misspelt key among several stops the
    // call with the file untouched.
    std::vector<std::string_view> statusKeys;
    for (const std::string& key : keys) {
        std::optional<std::string_view> statusKey = statusKeyOf(key);
        if (!statusKey) {
            return Error{
                fmt::format("unknown status key {}; the keys are {}", quoteText(key), fmt::join(fileKeys(), ", "))};
        }
        statusKeys.push_back(*statusKey);
    }
    Result<state::StatusLock> lock = state::lockStatusFile(statusPath);
    if (!lock) {
        return Error{lockRefusal(statusPath, lock.error())};
    }
    // The lock is moved into the store, so `lock` must not be used after this line.
    Result<state::FileStatusStore> store = state::FileStatusStore::open(statusPath, std::move(*lock));
    if (!store) {
        return Error{"error reading status file: " + store.error().Message};
    }
    // One write of the whole record, so that the file holds all the keys or none.
    if (Result<void> written = store->set(statusKeys, value); !written) {
        return Error{"error updating status file: " + written.error().Message};
    }
    return {};
}

}  // namespace hostprep::ctl
