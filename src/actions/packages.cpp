/*
 * Updates, swaps, installs and removes rpm packages through the runner, with commands made for the
 * tool set that follows from the config and the host's dnf flavour. Apart from the update, the
 * actions first ask rpm about the listed names and leave out those already in the wanted state.
 * Swaps then run one by one, while installs and removals gather what is left into a single
 * command. A result of true means that a changing command succeeded; having nothing to do and
 * failing both give false, and only the log tells them apart.
 */
#include "actions/packages.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "actions/tool_set.hpp"
#include "common/log.hpp"

namespace hostprep::actions {

namespace {

// Runs the override of one pair unless its target is installed. Returns true when the swap ran
// and succeeded.
bool overridePackage(ToolSet tools, state::OverridePair pair, CommandRunner& runner) {
    logLine("Overriding package '{}' with '{}'.", pair.From, pair.To);
    // Only the target decides. Whether pair.From is installed is not asked, so the swap command
    // has to deal with a package that is absent.
    if (isPackageInstalled(pair.To, runner)) {
        logLine("Package '{}' is installed, skipping.", pair.To);
        return false;
    }
    logLine("Package '{}' is not installed, installing...", pair.To);
    Result<void> result = runner.run(overrideCommand(tools, pair));
    if (!result) {
        logError("Error installing package '{}': {}", pair.To, result.error().Message);
        return false;
    }
    logLine("Package '{}' installed!", pair.To);
    return true;
}

}  // namespace

// Any failure of the probe reads as "not installed". If rpm itself cannot run, the install
// therefore asks for all listed packages, while the removal finds none present and does nothing.
bool isPackageInstalled(std::string_view name, CommandRunner& runner) {
    return runner.probe(Command("rpm", {"-q"}).asks(std::string(name))).has_value();
}

bool updateRpmPackages(const state::Config& config, CommandRunner& runner) {
    logMessage("Updating system...");
    Result<void> result = runner.run(updateCommand(toolSetFor(config, runner.dnfFlavour())));
    if (!result) {
        logError("Error updating system: {}\n", result.error().Message);
        return false;
    }
    logMessage("System updated!");
    return true;
}

bool overrideRpmPackages(const state::Config& config, CommandRunner& runner) {
    // Checked before the tool set is worked out, so an empty list costs no search for dnf.
    if (config.RpmPackages.Override.empty()) {
        logMessage("No RPM package overrides defined, skipping.");
        return false;
    }
    // Worked out once, so all pairs are swapped with the same tools.
    ToolSet tools = toolSetFor(config, runner.dnfFlavour());
    bool progress = false;
    for (state::OverridePair pair : config.RpmPackages.Override) {
        // A skipped or failed pair does not stop the rest, and progress stays true once set:
        // false, true, false gives true.
        if (overridePackage(tools, pair, runner)) {
            progress = true;
        }
    }
    return progress;
}

bool installRpmPackages(const state::Config& config, CommandRunner& runner) {
    // The base command, and so the lookup of its tool, comes before the probes.
    Command command = installCommand(toolSetFor(config, runner.dnfFlavour()));
    // Keeps the order of the list. A missing package that is listed twice is also kept twice, as
    // nothing is installed between the probes.
    std::vector<std::string> missing;
    for (std::string_view package : config.RpmPackages.Install) {
        if (isPackageInstalled(package, runner)) {
            logLine("Package '{}' is installed, skipping.", package);
        } else {
            missing.emplace_back(package);
        }
    }
    // Covers both an empty list and one whose packages are all installed; going on would run an
    // install command that names no package.
    if (missing.empty()) {
        return false;
    }
    for (const std::string& package : missing) {
        command.installs(package);
    }
    // This text is for the log alone, such as "git, vim" for two packages; the command was given
    // the names one at a time.
    std::string joined = fmt::format("{}", fmt::join(missing, ", "));
    logLine("Installing packages: '{}'.", joined);
    if (!runner.run(command)) {
        logError("Error installing packages: {}", joined);
        return false;
    }
    logMessage("All packages successfully installed.");
    return true;
}

bool uninstallRpmPackages(const state::Config& config, CommandRunner& runner) {
    // Built ahead of the probes, as in the install, so the tool's lookup comes first here too.
    Command command = uninstallCommand(toolSetFor(config, runner.dnfFlavour()));
    // The reverse of the install: packages that rpm knows are collected, and the others are logged
    // and skipped.
    std::vector<std::string> present;
    for (std::string_view package : config.RpmPackages.Uninstall) {
        if (isPackageInstalled(package, runner)) {
            present.emplace_back(package);
        } else {
            logLine("Package '{}' is not installed, skipping.", package);
        }
    }
    // Without this return, a removal command with no package named would run.
    if (present.empty()) {
        return false;
    }
    for (const std::string& package : present) {
        command.removes(package);
    }
    std::string joined = fmt::format("{}", fmt::join(present, ", "));
    logLine("Uninstalling packages: '{}'.", joined);
    Result<void> result = runner.run(command);
    if (!result) {
        logError("Error uninstalling packages: {}", result.error().Message);
        return false;
    }
    // Names only the packages that were present and passed to the command, not the whole
    // configured list.
    logLine("Packages successfully uninstalled: '{}'.", joined);
    return true;
}

}  // namespace hostprep::actions
