/*
 * Finds packages that rpm lists in more than one version and warns about each. runLeftovers runs
 * rpm with the arguments from leftoverQuery, passes the output to findLeftovers and writes the
 * text of leftoverWarning for each result. parseLine depends on the field order of the query, so
 * the two must change together. Only runLeftovers starts a tool; the other functions work on their
 * arguments alone.
 */
#include "ctl/leftovers.hpp"

#include <algorithm>
#include <array>
#include <iterator>
#include <optional>
#include <sstream>

#include <fmt/format.h>

#include "actions/command_runner.hpp"
#include "common/log.hpp"
#include "common/quoted_text.hpp"
#include "ctl/exit_status.hpp"
#include "ctl/print_error.hpp"

namespace hostprep::ctl {

namespace {

// dnf's default installonlypkgs: a package that provides one of them is installed beside its
// other versions, not in their place.
constexpr std::array<std::string_view, 6> kInstallOnly = {
    "kernel",
    "kernel-PAE",
    "installonlypkg(kernel)",
    "installonlypkg(kernel-module)",
    "installonlypkg(vm)",
    "multiversion(kernel)",
};

struct InstalledPackage {
    std::string Package;  // NAME.ARCH
    std::string Version;  // NAME-VERSION-RELEASE.ARCH
    bool SideBySide = false;
};

// One line of leftoverQuery()'s output, or nothing for a line that is not one.
std::optional<InstalledPackage> parseLine(const std::string& line) {
    std::istringstream fields(line);
    std::string name;
    std::string arch;
    std::string version;
    std::string provides;
    // The first three fields are required. A message such as "error: rpmdb open failed" has no
    // tab, so it all lands in `name`, reading `arch` fails and the line is dropped.
    if (!std::getline(fields, name, '\t') || !std::getline(fields, arch, '\t') ||
        !std::getline(fields, version, '\t')) {
        return std::nullopt;
    }
    // Left unchecked on purpose of the format: a package without provides leaves this empty and
    // still counts as a package.
    std::getline(fields, provides);
    bool sideBySide = name == "gpg-pubkey";
    std::istringstream provided(provides);
    for (std::string one; provided >> one;) {
        // Compares whole names, so a provide that merely starts with "kernel" does not exempt its
        // package.
        sideBySide |= std::find(kInstallOnly.begin(), kInstallOnly.end(), one) != kInstallOnly.end();
    }
    return InstalledPackage{name + "." + arch, version, sideBySide};
}

}  // namespace

std::vector<std::string> leftoverQuery() {
    // The bracketed part repeats for each provide, which puts them all in the fourth field with a
    // space after each. The doubled backslashes reach rpm as \t and \n, and rpm expands them.
    return {"-qa", "--qf", "%{NAME}\\t%{ARCH}\\t%{NAME}-%{VERSION}-%{RELEASE}.%{ARCH}\\t[%{PROVIDENAME} ]\\n"};
}

std::vector<Leftover> findLeftovers(std::string_view queryOutput) {
    std::vector<Leftover> all;
    std::istringstream lines{std::string(queryOutput)};
    for (std::string line; std::getline(lines, line);) {
        std::optional<InstalledPackage> package = parseLine(line);
        if (!package || package->SideBySide) {
            continue;
        }
        // The architecture is part of the key, so glibc.x86_64 and glibc.i686 are two packages
        // with one version each. Searching a vector keeps the order of first appearance, which a
        // sorted map would lose.
        auto known = std::find_if(all.begin(), all.end(),
                                  [&](const Leftover& leftover) { return leftover.Package == package->Package; });
        if (known == all.end()) {
            all.push_back({package->Package, {package->Version}});
        } else {
            known->Versions.push_back(package->Version);
        }
    }
    std::vector<Leftover> leftovers;
    std::copy_if(all.begin(), all.end(), std::back_inserter(leftovers),
                 [](const Leftover& leftover) { return leftover.Versions.size() > 1; });
    return leftovers;
}

std::string leftoverWarning(const Leftover& leftover) {
    return fmt::format(
        "warning: rpm holds {} versions of {} ({}), the leftover of an interrupted package transaction; "
        "'dnf check --duplicates' lists them, and with dnf 4 'dnf remove --duplicates' removes the older ones",
        leftover.Versions.size(), leftover.Package, fmt::join(leftover.Versions, ", "));
}

int runLeftovers(const Invocation&) {
    actions::ProcessRunner runner(false);
    Result<actions::ToolAnswer> installed = runner.ask(actions::Command("rpm", leftoverQuery()));
    // `installed` is tested first because the other conditions read through it. A run that did not
    // exit by itself, or exited with another status than 0, is refused whole, since a partial list
    // could hide a second version.
    if (!installed || installed->Status.How != actions::ExitStatus::Kind::Exited || installed->Status.Value != 0) {
        printError("cannot list the installed packages: rpm: " +
                   (installed ? actions::describeExitStatus(installed->Status) : installed.error().Message));
        return kExitFailed;
    }
    const std::string priority =
        isStandardErrorTheJournal() ? "<" + std::to_string(static_cast<int>(Priority::Warning)) + ">" : "";
    for (const Leftover& leftover : findLeftovers(installed->Out)) {
        // Escaping comes before the line feed is added, so a control character in a package's name
        // or version cannot split the warning into two lines.
        writeToStderr(priority + "hostprepctl: " + escapeControlCharacters(leftoverWarning(leftover)) + "\n");
    }
    return kExitDone;
}

}  // namespace hostprep::ctl
