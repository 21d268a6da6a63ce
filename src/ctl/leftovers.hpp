#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "ctl/commands.hpp"

namespace hostprep::ctl {

// A leftover of an interrupted package transaction: rpm's database holds more than one version
// of one package (one name, one architecture), the new one installed and the old one never
// erased. dnf's next update does not see it ("Nothing to do."), and repairing it is a choice of
// the admin's, so it is named, never repaired.
struct Leftover {
    std::string Package;                // NAME.ARCH
    std::vector<std::string> Versions;  // NAME-VERSION-RELEASE.ARCH of each, as rpm lists them
};

// The `rpm -qa` query whose output findLeftovers reads: one line per installed package, its
// name, architecture, NAME-VERSION-RELEASE.ARCH and provides, separated by tabs.
std::vector<std::string> leftoverQuery();

// The leftovers in the output of leftoverQuery(), in the order of their first version. Packages
// that dnf installs side by side on purpose are none: those that provide one of dnf's default
// installonlypkgs (the kernel and its modules), and rpm's gpg-pubkey entries.
std::vector<Leftover> findLeftovers(std::string_view queryOutput);

// The warning for one leftover, naming dnf's own check of duplicates.
std::string leftoverWarning(const Leftover& leftover);

// hostprepctl leftovers: asks rpm for the installed packages and writes one warning line per
// leftover on standard error, at warning priority when standard error is the journal. Exit status
// 0, whatever it found; 1 when rpm gave no answer.
int runLeftovers(const Invocation& invocation);

}  // namespace hostprep::ctl
