#pragma once

#include <string_view>

namespace hostprep::actions {

// The command line that the host's dnf speaks. dnf 5 (Fedora 41 and later) has no -v, knows
// update only as an alias, and switches repositories with config-manager's setopt.
enum class DnfFlavour {
    Dnf4,
    Dnf5,
};

// The flavour of the `dnf` that a command would run from the directories of `pathVariable`:
// dnf 5 when that file, its symbolic links followed, is called dnf5. Starts no process, so a
// dnf 4 host sees no call it did not see before. No dnf at all answers dnf 4, whose commands then
// fail with the not-found text as ever.
DnfFlavour dnfFlavourOnPath(std::string_view pathVariable);

}  // namespace hostprep::actions
