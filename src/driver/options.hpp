#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace hostprep::driver {

// The seven categories of work that the command line selects.
struct Categories {
    bool Repo = false;
    bool Update = false;
    bool Override = false;
    bool Install = false;
    bool Uninstall = false;
    bool Units = false;
    bool Images = false;

    bool any() const { return Repo || Update || Override || Install || Uninstall || Units || Images; }
};

// The field of `selected` that the option `name` ("repo", "update", ...) selects, or nullptr when
// `name` is no category's option.
bool* categoryField(Categories& selected, std::string_view name);

// The command line after parsing, before `all` is widened.
struct Options {
    std::string ConfigPath = "hostprep.yaml";
    std::string StatusPath = "hostprep-status.yaml";
    bool All = false;
    Categories Selected;
    std::uint64_t RebootMinutes = 0;
    bool Verbose = false;
};

// What parsing decided.
struct ParseOutcome {
    enum class Kind {
        Run,    // go on with `Parsed`
        Help,   // a help request: print the usage text, exit status 0
        Error,  // print `Message` and the usage text, exit status 2
    } What = Kind::Run;
    Options Parsed;
    std::string Message;  // for Error: the line to print before the usage text, without newline
};

// Parses the arguments after the program name. Options end at the first argument that is not
// one, at "-", at "", or after "--"; the rest is ignored.
ParseOutcome parseOptions(const std::vector<std::string_view>& args);

// The usage text, with `program` as invoked.
std::string usageText(std::string_view program);

}  // namespace hostprep::driver
