#pragma once

#include "state/config/config.hpp"

namespace hostprep::actions {

// The tools that change repositories and packages on a host.
enum class ToolSet {
    Dnf,        // dnf for both
    RpmOstree,  // ostree for remotes, rpm-ostree for packages
};

// Exactly "fcos" selects rpm-ostree; every other variant, the empty one included, dnf.
inline ToolSet toolSetFor(const state::Config& config) {
    return config.Variant == "fcos" ? ToolSet::RpmOstree : ToolSet::Dnf;
}

}  // namespace hostprep::actions
