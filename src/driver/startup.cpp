#include "driver/startup.hpp"

#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include "actions/command_runner.hpp"
#include "common/log.hpp"
#include "driver/exit_status.hpp"
#include "driver/options.hpp"
#include "state/config/config.hpp"
#include "state/files/root_trust.hpp"
#include "state/status/status_lock.hpp"
#include "state/status/status_store.hpp"

namespace hostprep::driver {

namespace {

Result<std::string> currentDirectory() {
    std::vector<char> buffer(256);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE) {
            return Error{"getcwd: " + errnoText(errno)};
        }
        buffer.resize(buffer.size() * 2);
    }
    return std::string(buffer.data());
}

// `path`, which begins with a slash, with "." and empty elements dropped and each ".." taking
// away the element before it; ".." at the root stays at the root.
std::string cleanRootedPath(std::string_view path) {
    std::vector<std::string_view> elements;
    while (!path.empty()) {
        std::size_t slash = path.find('/');
        std::string_view element = path.substr(0, slash);
        path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
        if (element == "..") {
            if (!elements.empty()) {
                elements.pop_back();
            }
        } else if (!element.empty() && element != ".") {
            elements.push_back(element);
        }
    }
    std::string clean;
    for (std::string_view element : elements) {
        clean.append("/").append(element);
    }
    return clean.empty() ? "/" : clean;
}

// Takes the status file's lock for this run. Logs why it cannot be had and returns nothing then.
std::optional<state::StatusLock> lockStatusFile(const std::string& statusPath) {
    Result<state::StatusLock> lock = state::lockStatusFile(statusPath);
    if (lock) {
        return std::move(*lock);
    }
    if (!state::isHeldByOtherRun(lock.error())) {
        logError("Error locking status file: {}", lock.error().Message);
    } else if (long holder = state::statusLockHolder(statusPath); holder > 0) {
        logError("Another hostprep run (pid {}) is using status file: {}", holder, statusPath);
    } else {
        logError("Another hostprep run is using status file: {}", statusPath);
    }
    return std::nullopt;
}

// Loads both files for a run of the `selected` categories and hands over to the task sequence;
// every failure is logged and ends the run. Returns the exit status.
int startRun(const Options& options, const Categories& selected, const Actions& actions) {
    Result<std::string> configPath = absolutePath(options.ConfigPath);
    if (!configPath) {
        logError("Error getting absolute path to config file: {}", configPath.error().Message);
        return kExitFailed;
    }
    if (auto trusted = state::checkRootMayTrustFile(*configPath); !trusted) {
        logError("Refusing config file as root: {}", trusted.error().Message);
        return kExitFailed;
    }
    // The configuration is read before the status path is looked at, so that a run with a bad
    // configuration leaves no status file behind.
    Result<state::Config> config = state::readConfig(*configPath);
    if (!config) {
        logError("Error reading config: {}\n", config.error().Message);
        return kExitFailed;
    }
    Result<std::string> statusPath = absolutePath(options.StatusPath);
    if (!statusPath) {
        logError("Error getting absolute path to status file: {}", statusPath.error().Message);
        return kExitFailed;
    }
    if (auto trusted = state::checkRootMayTrustFolderOf(*statusPath); !trusted) {
        logError("Refusing status file as root: {}", trusted.error().Message);
        return kExitFailed;
    }
    // Held by the store until the run ends, so that no other run reads the status file before
    // this one's last write.
    std::optional<state::StatusLock> lock = lockStatusFile(*statusPath);
    if (!lock) {
        return kExitFailed;
    }
    Result<state::FileStatusStore> store = state::FileStatusStore::open(*statusPath, std::move(*lock));
    if (!store) {
        logError("Error reading status file: {}\n", store.error().Message);
        return kExitFailed;
    }
    logLine("OS variant: {}", config->Variant);
    logLine("Config version: {:.1f}", config->Version);
    RunSettings settings{selected, options.RebootMinutes, *statusPath};
    actions::ProcessRunner runner(options.Verbose);
    return runTaskSequence(settings, *config, *store, runner, actions);
}

}  // namespace

Categories widenedCategories(const Options& options) {
    if (!options.All) {
        return options.Selected;
    }
    return Categories{true, true, true, true, true, true, true};
}

Result<std::string> absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') {
        return cleanRootedPath(path);
    }
    Result<std::string> directory = currentDirectory();
    if (!directory) {
        return directory;
    }
    return cleanRootedPath(*directory + "/" + path);
}

int runHostprep(int argc, char** argv) {
    return runHostprep(argc, argv, hostActions());
}

int runHostprep(int argc, char** argv, const Actions& actions) {
    std::string_view program = argc > 0 && argv[0] != nullptr ? argv[0] : "";
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) {
        args.emplace_back(argv[i]);
    }
    ParseOutcome outcome = parseOptions(args);
    switch (outcome.What) {
    case ParseOutcome::Kind::Error:
        writeToStderr(outcome.Message + "\n" + usageText(program));
        return kExitBadCommandLine;
    case ParseOutcome::Kind::Help:
        writeToStderr(usageText(program));
        return kExitDone;
    case ParseOutcome::Kind::Run:
        break;
    }
    Categories selected = widenedCategories(outcome.Parsed);
    if (!selected.any()) {
        logMessage("No action specified.");
        writeToStderr(usageText(program));
        return kExitDone;
    }
    return startRun(outcome.Parsed, selected, actions);
}

}  // namespace hostprep::driver
