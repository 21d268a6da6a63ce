/*
 * Finds out how the boot unit last ended and which process holds the status lock now, and formats
 * both for the status report. The first answer goes from systemctl through propertiesOf into a
 * UnitRun, the second from the lock file and /proc into a LockHolder. Whatever cannot be learned
 * becomes an empty optional instead of an error, and the formatters turn that into a phrase, a
 * null or no line. The holder is a snapshot: the process may end right after it was looked at.
 */
#include "ctl/run_state.hpp"

#include <filesystem>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include "ctl/plan_output.hpp"
#include "state/files/whole_file.hpp"
#include "state/status/status_lock.hpp"

namespace hostprep::ctl {

namespace {

// Each line is cut at its first '=', so a value may contain more of them. Lines without one are
// dropped, a repeated key keeps its last value, and a last line without a newline still counts.
std::map<std::string, std::string> propertiesOf(std::string_view out) {
    std::map<std::string, std::string> properties;
    while (!out.empty()) {
        std::size_t end = out.find('\n');
        std::string_view line = out.substr(0, end);
        // Without a newline the rest is consumed whole, since npos + 1 would wrap to 0 and the
        // loop would never end.
        out.remove_prefix(end == std::string_view::npos ? out.size() : end + 1);
        if (std::size_t equals = line.find('='); equals != std::string_view::npos) {
            properties[std::string(line.substr(0, equals))] = std::string(line.substr(equals + 1));
        }
    }
    return properties;
}

// Whether the process `pid` has a descriptor open on the file that `lock` describes.
bool hasOpen(long pid, const struct stat& lock) {
    std::error_code error;
    // When the directory cannot be opened, because the process is gone or belongs to another user,
    // the error code leaves nothing to iterate and the answer is false.
    for (const auto& entry : std::filesystem::directory_iterator(fmt::format("/proc/{}/fd", pid), error)) {
        struct stat open {};
        // stat follows the descriptor's link to the open file itself. Device and inode together
        // identify a file, so the path under which the process opened it does not matter.
        if (::stat(entry.path().c_str(), &open) == 0 && open.st_dev == lock.st_dev && open.st_ino == lock.st_ino) {
            return true;
        }
    }
    return false;
}

// hostprep waits for its reboot in ppoll with no descriptor, and nowhere else: /proc/PID/syscall
// names the call a process is blocked in, with its arguments ("271 0x0 0x0 ..."). Only root (or
// the process's owner) may read it.
std::optional<bool> isInRebootWait(long pid) {
    Result<std::string> syscall = state::readWholeFile(fmt::format("/proc/{}/syscall", pid));
    if (!syscall || syscall->empty()) {
        return std::nullopt;
    }
    // The number comes from SYS_ppoll because it differs between architectures. The two zeros are
    // a null descriptor array and a count of 0, which tell this wait from a ppoll on real
    // descriptors.
    return syscall->starts_with(fmt::format("{} 0x0 0x0 ", SYS_ppoll));
}

}  // namespace

// A property missing from the answer reads as an empty string, so output without LoadState is
// treated like a unit that does not exist.
std::optional<UnitRun> unitRunOfProperties(std::string_view out) {
    std::map<std::string, std::string> properties = propertiesOf(out);
    if (properties["LoadState"] != "loaded") {
        return std::nullopt;
    }
    UnitRun run{properties["ActiveState"], properties["Result"], "", properties["ExecMainExitTimestamp"],
                properties["ConditionResult"] == "no"};
    // systemd says 0 for a main process that never ran; the time of its end tells.
    if (!run.Ended.empty()) {
        run.ExitStatus = properties["ExecMainStatus"];
    }
    return run;
}

std::optional<UnitRun> lastUnitRun(actions::CommandRunner& runner) {
    Result<actions::ToolAnswer> answer =
        runner.ask(actions::Command("systemctl", {"show", "hostprep.service",
                                                  "--property=LoadState,ActiveState,Result,ExecMainStatus,"
                                                  "ExecMainExitTimestamp,ConditionResult"}));
    // A zero exit is not proof that the unit exists, as systemctl show also succeeds for an
    // unknown one. unitRunOfProperties settles that by LoadState.
    if (!answer || answer->Status.How != actions::ExitStatus::Kind::Exited || answer->Status.Value != 0) {
        return std::nullopt;
    }
    return unitRunOfProperties(answer->Out);
}

std::optional<LockHolder> currentLockHolder(const std::string& statusPath) {
    long pid = state::statusLockHolder(statusPath);
    struct stat lock {};
    // The order matters: the pid must be positive before it goes into a /proc path, and `lock`
    // must be filled before hasOpen compares with it. A pid left behind by a dead process, or
    // since reused by an unrelated one, fails the last test.
    if (pid <= 0 || ::stat(state::statusLockPath(statusPath).c_str(), &lock) != 0 || !hasOpen(pid, lock)) {
        return std::nullopt;
    }
    return LockHolder{pid, isInRebootWait(pid)};
}

std::string runStateText(const std::optional<UnitRun>& unit, const std::optional<LockHolder>& holder) {
    std::string text;
    if (unit) {
        // The order of these cases decides the wording. A skipped or a running unit can also have
        // an empty end time, so both must be tested before "not run since boot".
        if (unit->Skipped) {
            text += "hostprep.service: skipped at its last start: a condition was not met\n";
        } else if (unit->ActiveState == "activating") {
            text += "hostprep.service: running\n";
        } else if (unit->Ended.empty()) {
            text += "hostprep.service: not run since boot\n";
        } else {
            text += fmt::format("hostprep.service: last run {}, exit status {}, ended {}\n", unit->Result,
                                unit->ExitStatus, unit->Ended);
        }
    }
    if (!holder) {
        return text + "run now: none\n";
    }
    // The first test asks whether the state is known, the second what it is.
    std::string waiting = !holder->WaitingToReboot   ? "whether it waits to reboot cannot be read"
                          : *holder->WaitingToReboot ? "waiting to reboot"
                                                     : "working";
    return text + fmt::format("run now: pid {}, {}\n", holder->Pid, waiting);
}

// Returns bare members without the enclosing braces, so the caller has to place them inside an
// object of its own.
std::string runStateJson(const std::optional<UnitRun>& unit, const std::optional<LockHolder>& holder) {
    std::string json = "\"unit\":";
    if (unit) {
        // Doubled braces are fmt's escape for literal ones. The exit status is written as a
        // string, "1" and not 1, or as null when it is empty.
        json += fmt::format(R"({{"active_state":{},"result":{},"exit_status":{},"ended":{},"skipped":{}}})",
                            jsonString(unit->ActiveState), jsonString(unit->Result),
                            unit->ExitStatus.empty() ? "null" : jsonString(unit->ExitStatus),
                            unit->Ended.empty() ? "null" : jsonString(unit->Ended), unit->Skipped);
    } else {
        json += "null";
    }
    json += ",\"run_now\":";
    if (holder) {
        json += fmt::format(R"({{"pid":{},"waiting_to_reboot":{}}})", holder->Pid,
                            holder->WaitingToReboot ? (*holder->WaitingToReboot ? "true" : "false") : "null");
    } else {
        json += "null";
    }
    return json;
}

}  // namespace hostprep::ctl
