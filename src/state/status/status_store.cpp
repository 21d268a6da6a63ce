/*
 * Changes flags of a status record in memory and hands the record to keep(), which for the file
 * store encodes it and replaces the file. open() parses an existing file, or writes a freshly
 * stamped record before it returns a store. set() checks keys before it changes flags, since no
 * step restores the record afterwards.
 */
#include "state/status/status_store.hpp"

#include <cerrno>
#include <ctime>

#include "state/files/whole_file.hpp"

namespace hostprep::state {

namespace {

// Encodes `init` and replaces the status file with it, with the three error texts of a status write.
Result<void> writeStatusFile(const std::string& path, const ConfigInit& init) {
    auto text = encodeConfigInit(init);
    if (!text) {
        return Error{"error marshalling YAML: " + text.error().Message};
    }
    if (auto failure = replaceWholeFile(path, *text)) {
        bool creating = failure->FailedStep == ReplaceFailure::Step::Create;
        return Error{(creating ? "error creating YAML file: " : "error writing YAML file: ") + failure->Cause.Message};
    }
    return {};
}

}  // namespace

bool StatusStore::isSet(std::string_view key) const {
    ConfigInit record = record_;  // statusFlag() hands out a flag that may be changed
    const bool* flag = statusFlag(record, key);
    return flag != nullptr && *flag;
}

Result<void> StatusStore::set(std::string_view key, bool value) {
    // The span covers the by-value parameter `key`, which lives until the inner call returns.
    return set(std::span<const std::string_view>(&key, 1), value);
}

Result<void> StatusStore::set(std::span<const std::string_view> keys, bool value) {
    for (std::string_view key : keys) {
        // A separate pass: with {known, unknown}, a single loop would leave the first flag changed
        // when the second key fails.
        if (statusFlag(record_, key) == nullptr) {
            return Error{"key not found in YAML file: " + std::string(key)};
        }
    }
    for (std::string_view key : keys) {
        *statusFlag(record_, key) = value;
    }
    return keep(record_, keys, value);
}

Result<FileStatusStore> FileStatusStore::open(const std::string& path, StatusLock lock) {
    auto text = readWholeFile(path);
    if (text) {
        Result<ConfigInit> init = parseConfigInit(*text);
        if (!init) {
            return init.error();
        }
        return FileStatusStore(path, *init, std::move(lock));
    }
    // Only a missing file may be created. Any other read error is returned as it is, so a file
    // that exists but cannot be read is not overwritten with a blank record.
    if (text.error().Errno != ENOENT) {
        return text.error();
    }
    ConfigInit init;
    init.System.DeployedAt = formatTimeStamp(std::time(nullptr));
    if (auto written = writeStatusFile(path, init); !written) {
        return written.error();
    }
    return FileStatusStore(path, init, std::move(lock));
}

Result<void> FileStatusStore::keep(const ConfigInit& record, std::span<const std::string_view>, bool) {
    return writeStatusFile(path_, record);
}

}  // namespace hostprep::state
