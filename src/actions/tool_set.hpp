#pragma once

#include <string>

#include "actions/command.hpp"
#include "actions/dnf_flavour.hpp"
#include "state/config/config.hpp"

namespace hostprep::actions {

// The tools that change repositories and packages on a host.
enum class ToolSet {
    Dnf,        // dnf 4 for both
    Dnf5,       // dnf 5 for both: dnf's own command line, not dnf 4's
    RpmOstree,  // ostree for remotes, rpm-ostree for packages
};

// Exactly "fcos" selects rpm-ostree; every other variant, the empty one included, the host's dnf,
// whose flavour is `dnf`.
inline ToolSet toolSetFor(const state::Config& config, DnfFlavour dnf) {
    if (config.Variant == "fcos") {
        return ToolSet::RpmOstree;
    }
    return dnf == DnfFlavour::Dnf5 ? ToolSet::Dnf5 : ToolSet::Dnf;
}

// The commands of each tool set, the one home of their argument vectors. Each package command
// declares its effect (actions::PackageEffect) as its arguments are built.

// Enables the repository (or adds the remote) `name`.
Command enableRepositoryCommand(ToolSet tools, const std::string& name);

// Disables the repository (or deletes the remote) `name`.
Command disableRepositoryCommand(ToolSet tools, const std::string& name);

// Updates the whole system.
Command updateCommand(ToolSet tools);

// Replaces the package `pair.From` with `pair.To`.
Command overrideCommand(ToolSet tools, state::OverridePair pair);

// Installs the packages added with Command::installs().
Command installCommand(ToolSet tools);

// Removes the packages added with Command::removes().
Command uninstallCommand(ToolSet tools);

}  // namespace hostprep::actions
