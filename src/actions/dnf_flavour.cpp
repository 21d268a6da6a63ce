#include "actions/dnf_flavour.hpp"

#include <filesystem>
#include <system_error>

#include "actions/command.hpp"

namespace hostprep::actions {

DnfFlavour dnfFlavourOnPath(std::string_view pathVariable) {
    // The same lookup as the one of every dnf command, so the flavour is that of the dnf run.
    Result<std::string> dnf = findInPath("dnf", pathVariable);
    if (!dnf) {
        return DnfFlavour::Dnf4;
    }
    std::error_code error;
    std::filesystem::path target = std::filesystem::canonical(*dnf, error);
    return !error && target.filename() == "dnf5" ? DnfFlavour::Dnf5 : DnfFlavour::Dnf4;
}

}  // namespace hostprep::actions
