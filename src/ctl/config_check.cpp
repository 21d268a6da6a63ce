/*
 * Turns a configuration file into diagnostics sorted by line and column, and formats each as one
 * line of text. The file is read twice: once into a Config for the conflict and unsafe-entry
 * checks, which name an entry by list and index, and once as text to learn where those entries
 * stand. If a read fails, its error is the only result; otherwise each helper appends to one
 * shared vector, which is sorted last. The sentence about dnf on PATH is built separately and uses
 * no configuration.
 */
#include "ctl/config_check.hpp"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "actions/command.hpp"
#include "actions/dnf_flavour.hpp"
#include "actions/tool_set.hpp"
#include "common/quoted_text.hpp"
#include "ctl/config_places.hpp"
#include "state/config/config.hpp"
#include "state/config/conflicts.hpp"
#include "state/files/root_trust.hpp"
#include "state/files/whole_file.hpp"

namespace hostprep::ctl {

namespace {

// The reader's error at its place, or at the start of the file when it has none.
Diagnostic readError(const Error& error) {
    if (error.Line > 0) {
        return {Diagnostic::Severity::Error, error.Line, error.Column, error.Message};
    }
    return {Diagnostic::Severity::Error, 1, 1, error.Message};
}

// Errors, not warnings: the reader ignores such a key, so a misspelt one would silently drop
// everything under it. "rpm_package", for example, gives: unknown key "rpm_package"; did you mean
// "rpm_packages"?
void addUnknownKeys(const ConfigPlaces& places, std::vector<Diagnostic>& out) {
    for (const UnknownKey& key : places.UnknownKeys) {
        std::string text = "unknown key " + quoteText(key.Key);
        if (!key.Suggestion.empty()) {
            text += "; did you mean " + quoteText(key.Suggestion) + "?";
        }
        out.push_back({Diagnostic::Severity::Error, key.Where.Line, key.Where.Column, text});
    }
}

// The conflict and unsafe-entry findings, each at its entry: the lines that end a hostprep run.
void addRefusals(const state::Config& config, const ConfigPlaces& places, std::vector<Diagnostic>& out) {
    // A finding carries only a list name and an index, so this lookup works only while
    // ConfigPlaces spells list names and skips null items as the checks do. An entry it cannot
    // find is reported at 1:1 rather than lost.
    state::FindingSink report = [&](const state::EntryFinding& finding) {
        Place where = places.entry(finding.List, finding.Index);
        out.push_back({Diagnostic::Severity::Error, where.Line, where.Column, finding.Message});
    };
    state::checkConfigForConflicts(config, report);
    state::checkConfigForUnsafeEntries(config, report);
}

// Warns only when the two facts differ: whether the variant takes rpm-ostree, and whether the host
// booted from ostree. As a warning it does not make `check` fail, so a file can be checked on a
// machine of another kind.
void addVariantMismatch(const state::Config& config, const ConfigPlaces& places, const std::filesystem::path& hostRoot,
                        std::vector<Diagnostic>& out) {
    std::error_code ignored;
    // The path has no leading slash because operator/ would otherwise discard hostRoot. With the
    // error code given, a failed lookup does not throw and counts as not booted from ostree.
    bool ostreeBooted = std::filesystem::exists(hostRoot / "run/ostree-booted", ignored);
    // Which dnf the host has does not bear on whether the variant takes rpm-ostree.
    bool rpmOstree = actions::toolSetFor(config, actions::DnfFlavour::Dnf4) == actions::ToolSet::RpmOstree;
    if (rpmOstree == ostreeBooted) {
        return;
    }
    std::string text = rpmOstree
                           ? fmt::format(
                                 "variant {} changes the host with rpm-ostree, but this host was not booted from an "
                                 "ostree deployment (no /run/ostree-booted)",
                                 quoteText(config.Variant))
                           : fmt::format(
                                 "variant {} changes the host with dnf, but this host was booted from an ostree "
                                 "deployment (/run/ostree-booted); its variant is \"fcos\"",
                                 quoteText(config.Variant));
    // Without a `variant` value this place is 1:1, the start of the file.
    out.push_back({Diagnostic::Severity::Warning, places.Variant.Line, places.Variant.Column, text});
}

std::string_view severityWord(Diagnostic::Severity level) {
    switch (level) {
    case Diagnostic::Severity::Error:
        return "error";
    case Diagnostic::Severity::Warning:
        return "warning";
    default:
        return "note";
    }
}

}  // namespace

std::vector<Diagnostic> checkConfigFile(const std::string& path, const std::filesystem::path& hostRoot) {
    Result<state::Config> config = state::readConfig(path);
    if (!config) {
        return {readError(config.error())};
    }
    // Read again, for the places of what the reader passed over and of each entry.
    Result<std::string> text = state::readWholeFile(path);
    if (!text) {
        return {readError(text.error())};
    }
    Result<ConfigPlaces> places = findConfigPlaces(*text);
    if (!places) {
        return {readError(places.error())};
    }
    std::vector<Diagnostic> found;
    // hostprep run as root refuses a file that anyone else can change; so does the check.
    if (auto trusted = state::checkRootMayTrustFile(path); !trusted) {
        // The refusal concerns the file as a whole, hence 1:1. The check goes on, so the findings
        // about its contents are still listed.
        found.push_back(
            {Diagnostic::Severity::Error, 1, 1, "hostprep run as root refuses it: " + trusted.error().Message});
    }
    addUnknownKeys(*places, found);
    addRefusals(*config, *places, found);
    // What the host tells about the file (its variant, the tools found) goes here too.
    addVariantMismatch(*config, *places, hostRoot, found);
    // The helpers append by kind, not by place. A stable sort keeps that order for findings at the
    // same place: at 1:1 the refusal of the file stays ahead of an unknown first key.
    std::stable_sort(found.begin(), found.end(), [](const Diagnostic& a, const Diagnostic& b) {
        return a.Line != b.Line ? a.Line < b.Line : a.Column < b.Column;
    });
    return found;
}

// Escaping covers the finished line, so a line break in the file name is caught as well as one in
// the text.
std::string formatDiagnostic(const std::string& file, const Diagnostic& diagnostic) {
    return escapeControlCharacters(fmt::format("{}:{}:{}: {}: {}", file, diagnostic.Line, diagnostic.Column,
                                               severityWord(diagnostic.Level), diagnostic.Text));
}

std::string describeDnfOnPath(std::string_view pathVariable) {
    Result<std::string> dnf = actions::findInPath("dnf", pathVariable);
    if (!dnf) {
        return "no dnf on PATH: every repository and package task of a dnf host would fail";
    }
    // Every flavour other than Dnf5 falls through to the dnf 4 sentence below.
    if (actions::dnfFlavourOnPath(pathVariable) == actions::DnfFlavour::Dnf5) {
        return fmt::format(
            "dnf on PATH: {}, dnf 5; hostprep speaks dnf 5's command line (no -v, upgrade, "
            "config-manager setopt)",
            *dnf);
    }
    return fmt::format("dnf on PATH: {}, dnf 4; hostprep speaks dnf 4's command line", *dnf);
}

}  // namespace hostprep::ctl
