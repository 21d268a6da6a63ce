/*
 * Tells whose a status file is by comparing this machine's ID with the one in a record beside the
 * file, and makes the file this machine's where it may. findStatusOwner only reads and names the
 * case; claimStatusFile takes the lock, asks it, and then renames or writes as the case needs. The
 * record is written last, so a claim that fails before that leaves the old record as it was.
 * claimText and otherMachineText touch no files: they turn the findings into one line or an empty
 * text.
 */
#include "ctl/status_owner.hpp"

#include <cerrno>

#include <fmt/format.h>
#include <sys/stat.h>

#include "common/quoted_text.hpp"
#include "ctl/status_keys.hpp"
#include "state/files/whole_file.hpp"
#include "state/status/status_lock.hpp"

namespace hostprep::ctl {

namespace {

// Both suffixes go after the whole status path, so the record and the aside file lie in the status
// file's own folder. The rename aside depends on that, as a rename cannot cross file systems.
constexpr std::string_view kRecordSuffix = ".machine-id";
constexpr std::string_view kAsideInfix = ".of-machine-";

// The text of a file that holds one ID a line, as /etc/machine-id does, without its line feed.
std::string firstLine(const std::string& text) {
    // Without a line feed find gives npos, which substr takes as "to the end", so the text comes
    // back whole; an empty text gives an empty line.
    return text.substr(0, text.find('\n'));
}

// This machine's ID, or why there is none: a missing or unreadable file, or one without an ID
// (empty, or "uninitialized" before systemd's first boot has set it).
Result<std::string> readThisMachineId(const std::string& machineIdPath) {
    Result<std::string> text = state::readWholeFile(machineIdPath);
    if (!text) {
        return text.error();
    }
    std::string id = firstLine(*text);
    if (!isMachineId(id)) {
        return Error{machineIdPath + " holds no machine ID"};
    }
    return id;
}

enum class FileState { Missing, Regular, Special };

Result<FileState> statusFileState(const std::string& statusPath) {
    struct stat info {};
    // stat follows symbolic links: a link to a regular file counts as Regular, and a link to
    // nothing as Missing.
    if (::stat(statusPath.c_str(), &info) != 0) {
        if (errno == ENOENT) {
            return FileState::Missing;
        }
        return systemError("stat", statusPath, errno);
    }
    return S_ISREG(info.st_mode) ? FileState::Regular : FileState::Special;
}

Result<void> writeRecord(const std::string& statusPath, const std::string& id) {
    // The test runs the other way from the Result checks around it: replaceWholeFile returns a
    // value only when it failed.
    if (auto failure = state::replaceWholeFile(machineRecordPath(statusPath), id + "\n")) {
        return Error{"error writing machine record: " + failure->Cause.Message};
    }
    return {};
}

bool exists(const std::string& path) {
    struct stat info {};
    // lstat looks at the link itself, so a dangling link counts as there, just as the rename would
    // replace it. A failure of another kind counts as absent, which changes only the wording of
    // claimText.
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string machineRecordPath(const std::string& statusPath) {
    return statusPath + std::string(kRecordSuffix);
}

std::string asidePathOf(const std::string& statusPath, std::string_view machineId) {
    return statusPath + std::string(kAsideInfix) + std::string(machineId);
}

bool isMachineId(std::string_view text) {
    if (text.size() != 32) {
        return false;
    }
    // Upper-case digits are refused too. What passes holds no slash or dot, so an ID put at the
    // end of a path cannot lead to another folder.
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

Result<StatusOwner> findStatusOwner(const std::string& statusPath, const std::string& machineIdPath) {
    StatusOwner owner;
    // The machine ID is read first, so UnknownMachine is the answer even when the status file is
    // missing. It is returned as a finding with its Problem, not as an error.
    Result<std::string> thisId = readThisMachineId(machineIdPath);
    if (!thisId) {
        owner.Ownership = StatusOwnership::UnknownMachine;
        owner.Problem = thisId.error().Message;
        return owner;
    }
    owner.ThisId = *thisId;
    Result<FileState> state = statusFileState(statusPath);
    if (!state) {
        return state.error();
    }
    if (*state != FileState::Regular) {
        owner.Ownership = *state == FileState::Missing ? StatusOwnership::NoStatusFile : StatusOwnership::NotAFile;
        return owner;
    }
    Result<std::string> record = state::readWholeFile(machineRecordPath(statusPath));
    if (!record) {
        // Only a missing record may count as none. Were another read error taken the same way, a
        // claim would adopt a file that may be another machine's.
        if (record.error().Errno != ENOENT) {
            return Error{"error reading machine record: " + record.error().Message};
        }
        owner.Ownership = StatusOwnership::NoRecord;
        return owner;
    }
    std::string recordedId = firstLine(*record);
    // A record whose first line is no ID counts as no record, and its text is not put in
    // RecordedId, from which claimStatusFile builds a path.
    if (!isMachineId(recordedId)) {
        owner.Ownership = StatusOwnership::NoRecord;
    } else if (recordedId == owner.ThisId) {
        owner.Ownership = StatusOwnership::ThisMachine;
    } else {
        owner.Ownership = StatusOwnership::OtherMachine;
        owner.RecordedId = recordedId;
    }
    return owner;
}

Result<Claim> claimStatusFile(const std::string& statusPath, const std::string& machineIdPath) {
    // The lock comes before the look at the owner, so that no other holder of it can change the
    // files between the finding and the steps that rest on it.
    Result<state::StatusLock> lock = state::lockStatusFile(statusPath);
    if (!lock) {
        return Error{lockRefusal(statusPath, lock.error())};
    }
    Result<StatusOwner> owner = findStatusOwner(statusPath, machineIdPath);
    if (!owner) {
        return owner.error();
    }
    Claim claim;
    claim.Found = *owner;
    switch (owner->Ownership) {
    case StatusOwnership::NotAFile:
    case StatusOwnership::ThisMachine:
    case StatusOwnership::UnknownMachine:
        return claim;
    // Here the record alone is written. With no status file this also replaces a record left by
    // another machine.
    case StatusOwnership::NoStatusFile:
    case StatusOwnership::NoRecord:
        break;
    case StatusOwnership::OtherMachine:
        claim.AsidePath = asidePathOf(statusPath, owner->RecordedId);
        // Asked before the rename, since afterwards the aside path exists in either case.
        claim.ReplacedAside = exists(claim.AsidePath);
        // The file goes aside before the record changes: the other way round, a power cut in
        // between would leave the other machine's flags under this machine's record.
        if (Result<void> moved = state::renameDurably(statusPath, claim.AsidePath); !moved) {
            return Error{"error keeping status file aside: " + moved.error().Message};
        }
        break;
    }
    // ThisId is a valid ID here, as UnknownMachine has returned above. If this write fails after a
    // rename, the next claim finds NoStatusFile and writes the record then.
    if (Result<void> written = writeRecord(statusPath, owner->ThisId); !written) {
        return written.error();
    }
    return claim;
}

std::string claimText(const std::string& statusPath, const Claim& claim) {
    const StatusOwner& found = claim.Found;
    // Paths are escaped so that a control character in a name cannot break the line; the IDs need
    // none of it, as isMachineId has passed them.
    std::string path = escapeControlCharacters(statusPath);
    switch (found.Ownership) {
    case StatusOwnership::OtherMachine:
        return fmt::format(
            "status file {} was machine {}'s, not this machine's ({}): kept as {}{}; this machine's first run "
            "does everything",
            path, found.RecordedId, found.ThisId, escapeControlCharacters(claim.AsidePath),
            claim.ReplacedAside ? ", in place of an older one of that machine" : "");
    case StatusOwnership::NoRecord:
        return fmt::format("status file {} had no machine record: adopted as this machine's ({})", path, found.ThisId);
    case StatusOwnership::UnknownMachine:
        return fmt::format("cannot tell whose status file {} is: {}; it stays as it is", path,
                           escapeControlCharacters(found.Problem));
    case StatusOwnership::NoStatusFile:
    case StatusOwnership::NotAFile:
    case StatusOwnership::ThisMachine:
        break;
    }
    return "";
}

std::string otherMachineText(const std::string& statusPath, const StatusOwner& owner) {
    // RecordedId is filled for OtherMachine alone, so the other cases leave before it is used.
    if (owner.Ownership != StatusOwnership::OtherMachine) {
        return "";
    }
    return fmt::format(
        "status file {} is machine {}'s, not this machine's ({}): hostprepctl claim, the unit's step before "
        "each run, keeps it aside and the run starts over",
        escapeControlCharacters(statusPath), owner.RecordedId, owner.ThisId);
}

}  // namespace hostprep::ctl
