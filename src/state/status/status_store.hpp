#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/result.hpp"
#include "state/status/status_file.hpp"
#include "state/status/status_lock.hpp"

namespace hostprep::state {

// The one door to the status record: every change goes through set(), which changes the record
// and keeps it. The file store keeps it in the status file; a plan keeps it in memory.
class StatusStore {
public:
    virtual ~StatusStore() = default;

    // The record with every change made so far.
    const ConfigInit& record() const { return record_; }

    // Whether the flag of the status key `key` ("RpmPackagesInstall") is true; false for a key
    // that names no flag.
    bool isSet(std::string_view key) const;

    // Sets the flag of `key` to `value` and keeps the whole record. Returns "key not found in YAML
    // file: KEY" for an unknown key, with nothing changed, or the error of keeping it, after which
    // the record holds the new value but the store may not.
    Result<void> set(std::string_view key, bool value);

    // The same for the flags of all of `keys`, kept at once: all of them or none.
    Result<void> set(std::span<const std::string_view> keys, bool value);

protected:
    explicit StatusStore(ConfigInit record) : record_(std::move(record)) {}
    StatusStore(const StatusStore&) = default;
    StatusStore(StatusStore&&) = default;
    StatusStore& operator=(const StatusStore&) = default;
    StatusStore& operator=(StatusStore&&) = default;

    // Keeps `record`, in which the flags of `keys` were just set to `value`.
    virtual Result<void> keep(const ConfigInit& record, std::span<const std::string_view> keys, bool value) = 0;

private:
    ConfigInit record_;
};

// The status file as a store. Each change rewrites the whole file atomically through a synced
// sibling that is renamed into place, and syncs the folder; the lock it holds keeps other runs
// out meanwhile.
class FileStatusStore final : public StatusStore {
public:
    // Reads the status file at `path`, or creates it, stamped with the current local time and every
    // flag false, when it does not exist; the store holds `lock` as long as it lives. Returns the
    // system's error for an unreadable file, the reader's error for a malformed one, or a prefixed
    // error when it cannot be created.
    static Result<FileStatusStore> open(const std::string& path, StatusLock lock = {});

    // A store of `record` that keeps it in the file at `path`, as it is until the first change.
    FileStatusStore(std::string path, ConfigInit record, StatusLock lock = {})
        : StatusStore(std::move(record)), path_(std::move(path)), lock_(std::move(lock)) {}

private:
    Result<void> keep(const ConfigInit& record, std::span<const std::string_view> keys, bool value) override;

    std::string path_;
    StatusLock lock_;
};

}  // namespace hostprep::state
