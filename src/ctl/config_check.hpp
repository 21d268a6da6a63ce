#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace hostprep::ctl {

// One finding of `hostprepctl check`.
struct Diagnostic {
    enum class Severity { Error, Warning, Note };  // only an error makes `check` fail
    Severity Level = Severity::Error;
    int Line = 1;
    int Column = 1;
    std::string Text;
};

// Checks the configuration file at `path` as hostprep reads it, and what hostprep lets pass:
// unknown keys, conflicts, unsafe entries, and a variant that does not match the host whose root
// directory is `hostRoot`. A file that does not read gives the reader's error alone. In the order
// of the file.
std::vector<Diagnostic> checkConfigFile(const std::string& path, const std::filesystem::path& hostRoot);

// "FILE:LINE:COLUMN: error: TEXT" (or "warning:", "note:"), control characters escaped, so that one
// diagnostic is one line.
std::string formatDiagnostic(const std::string& file, const Diagnostic& diagnostic);

// One line that says which dnf the directories of `pathVariable` give hostprep, and so which
// command line it speaks to it: "dnf on PATH: /usr/bin/dnf, dnf 5; ...".
std::string describeDnfOnPath(std::string_view pathVariable);

}  // namespace hostprep::ctl
