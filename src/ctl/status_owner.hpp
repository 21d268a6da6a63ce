#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"

namespace hostprep::ctl {

// A status file belongs to the machine whose ID (/etc/machine-id) the record beside it holds:
// "<status>.machine-id", one line as /etc/machine-id has it. A host made from an image of one
// that had run finds the other machine's status file there, with the other machine's ID beside
// it; hostprep would take every task of that file as done on this host.
enum class StatusOwnership {
    NoStatusFile,    // none yet: the run about to come makes this machine's
    NotAFile,        // the status path names no regular file (/dev/null): nothing is recorded
    NoRecord,        // written by a version that kept no record, or the record holds no ID
    ThisMachine,     //
    OtherMachine,    // the record holds another ID
    UnknownMachine,  // this machine's ID cannot be read, so nothing can be told
};

struct StatusOwner {
    StatusOwnership Ownership = StatusOwnership::NoStatusFile;
    std::string ThisId;      // empty for UnknownMachine
    std::string RecordedId;  // OtherMachine: the ID beside the status file
    std::string Problem;     // UnknownMachine: why this machine's ID cannot be had
};

// The record of the owner beside the status file at `statusPath`.
std::string machineRecordPath(const std::string& statusPath);

// The name under which the status file at `statusPath` of the machine `machineId` is kept aside:
// "<status>.of-machine-<ID>".
std::string asidePathOf(const std::string& statusPath, std::string_view machineId);

// Whether `text` is a machine ID as machine-id(5) writes it: 32 lower-case hexadecimal digits.
// Only such an ID ever becomes part of a file name.
bool isMachineId(std::string_view text);

// Whose the status file at `statusPath` (absolute) is, by this machine's ID read from
// `machineIdPath`; changes nothing. Returns the system's error for a status file or a record
// that exists but cannot be read.
Result<StatusOwner> findStatusOwner(const std::string& statusPath, const std::string& machineIdPath);

// What claimStatusFile found and did.
struct Claim {
    StatusOwner Found;
    std::string AsidePath;       // OtherMachine: where the old status file now is
    bool ReplacedAside = false;  // OtherMachine: an older file of that machine stood there
};

// Makes the status file at `statusPath` this machine's, under the status file's lock. Another
// machine's status file is renamed aside (asidePathOf) and its folder synced, and then the record
// is written with this machine's ID, so that the run about to come starts over as on a new host;
// a power cut between the two leaves no status file and the old record, which the next claim
// takes as a new host's. A status file without a record is adopted: the record is written and the
// file kept. Without a status file the record is written for the one the run will make. This
// machine's own status file, or an unknown machine ID, changes nothing. The record is written as
// status files are: a synced sibling renamed into place, its folder synced. Returns why the lock
// could not be had, or the error of a read, the rename or the record's write.
Result<Claim> claimStatusFile(const std::string& statusPath, const std::string& machineIdPath);

// The one line that tells what claimStatusFile did, or the empty text when it has nothing to say
// (no status file yet, this machine's own).
std::string claimText(const std::string& statusPath, const Claim& claim);

// For status and check: the line that tells of another machine's status file, or the empty text.
std::string otherMachineText(const std::string& statusPath, const StatusOwner& owner);

}  // namespace hostprep::ctl
