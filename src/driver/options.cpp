/*
 * Parses the command line into Options and prints the usage text, both driven by the kOptions
 * table. parseOptions splits an argument into name and value, looks the name up, and lets
 * setOption convert the value and store it through a pointer to the matching field. The first
 * error or help request ends the parse. An option given twice keeps its last value, since later
 * arguments overwrite the same field. The usage text takes its defaults from a fresh Options, so
 * the initialisers there are their only source.
 */
#include "driver/options.hpp"

#include <array>
#include <optional>

#include <fmt/format.h>

#include "common/quoted_text.hpp"
#include "driver/option_values.hpp"

namespace hostprep::driver {

namespace {

// The kind decides whether the next argument may be consumed, how the value is converted and which
// type word the usage text shows.
enum class ValueKind {
    Switch,   // on by its bare name; a value only after '='
    Text,     // a value after '=' or in the next argument
    Minutes,  // like Text, read as an unsigned number
};

// Name is written without dashes and is matched exactly, including case. The views refer to string
// literals, so they stay valid for the whole run.
struct OptionSpec {
    std::string_view Name;
    ValueKind Kind;
    std::string_view Help;
};

// Every option, in the order of their names, which is the order of the usage text.
constexpr std::array<OptionSpec, 12> kOptions = {{
    {"all", ValueKind::Switch, "Perform all synchronization tasks."},
    {"config", ValueKind::Text, "Path to the source configuration YAML file."},
    {"images", ValueKind::Switch, "Pull and update Docker images as specified in the configuration."},
    {"install", ValueKind::Switch, "Install RPM packages defined in the configuration."},
    {"override", ValueKind::Switch, "Override existing RPM packages with new versions."},
    {"reboot", ValueKind::Minutes,
     "Minutes to wait before rebooting after successful package work; 0 disables the reboot."},
    {"repo", ValueKind::Switch, "Synchronize RPM repositories only."},
    {"status", ValueKind::Text, "Path to the destination status YAML file."},
    {"uninstall", ValueKind::Switch, "Uninstall RPM packages defined in the configuration."},
    {"units", ValueKind::Switch, "Synchronize systemd unit files."},
    {"update", ValueKind::Switch, "Update the system to the latest versions of packages."},
    {"verbose", ValueKind::Switch, "Enable verbose mode for more detailed output."},
}};

const OptionSpec* findOption(std::string_view name) {
    for (const OptionSpec& spec : kOptions) {
        if (spec.Name == name) {
            return &spec;
        }
    }
    return nullptr;
}

// The result points into `options`, so writing through it changes the caller's object. Names other
// than the two global switches are left to categoryField.
bool* switchField(Options& options, std::string_view name) {
    if (name == "all")
        return &options.All;
    if (name == "verbose")
        return &options.Verbose;
    return categoryField(options.Selected, name);
}

std::string* textField(Options& options, std::string_view name) {
    if (name == "config")
        return &options.ConfigPath;
    if (name == "status")
        return &options.StatusPath;
    return nullptr;
}

// Stores `value` for the option `spec`; returns the message when the value is not acceptable.
std::optional<std::string> setOption(Options& options, const OptionSpec& spec, std::string_view value) {
    switch (spec.Kind) {
    case ValueKind::Switch: {
        std::optional<bool> on = parseSwitchValue(value);
        if (!on) {
            return fmt::format("invalid boolean value {} for -{}: parse error", quoteText(value), spec.Name);
        }
        // A Switch row in kOptions without a field in switchField or categoryField would be
        // accepted here and stored nowhere, so a new switch needs both. Text rows depend on
        // textField in the same way.
        if (bool* field = switchField(options, spec.Name)) {
            *field = *on;
        }
        return std::nullopt;
    }
    case ValueKind::Text:
        if (std::string* field = textField(options, spec.Name)) {
            *field = std::string(value);
        }
        return std::nullopt;
    case ValueKind::Minutes: {
        ParsedNumber minutes = parseRebootMinutes(value);
        if (minutes.Fault != NumberFault::None) {
            return fmt::format("invalid value {} for flag -{}: {}", quoteText(value), spec.Name,
                               numberFaultText(minutes.Fault));
        }
        // This writes one fixed field without looking at the name, so a second option of kind
        // Minutes would overwrite the reboot delay.
        options.RebootMinutes = minutes.Value;
        return std::nullopt;
    }
    }
    return std::nullopt;
}

// Starts from a new outcome, so options parsed before the error are dropped and Parsed holds the
// defaults.
ParseOutcome failure(std::string message) {
    ParseOutcome outcome;
    outcome.What = ParseOutcome::Kind::Error;
    outcome.Message = std::move(message);
    return outcome;
}

// The size test comes first: it covers "" and "-", and it lets parseOptions read arg[1] without a
// further check.
bool endsOptions(std::string_view arg) {
    return arg.size() < 2 || arg[0] != '-' || arg == "--";
}

}  // namespace

bool* categoryField(Categories& selected, std::string_view name) {
    if (name == "repo")
        return &selected.Repo;
    if (name == "update")
        return &selected.Update;
    if (name == "override")
        return &selected.Override;
    if (name == "install")
        return &selected.Install;
    if (name == "uninstall")
        return &selected.Uninstall;
    if (name == "units")
        return &selected.Units;
    if (name == "images")
        return &selected.Images;
    return nullptr;
}

ParseOutcome parseOptions(const std::vector<std::string_view>& args) {
    ParseOutcome outcome;
    std::size_t next = 0;
    while (next < args.size() && !endsOptions(args[next])) {
        std::string_view arg = args[next++];
        // One or two dashes mean the same, so "-all" and "--all" both give "all". With a third
        // dash, "---x" leaves "-x", which is refused below.
        std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
        if (name.empty() || name[0] == '-' || name[0] == '=') {
            return failure(fmt::format("bad flag syntax: {}", arg));
        }
        std::optional<std::string_view> value;
        // Only the first '=' splits, so "--config=a=b" gives the value "a=b". "--config=" gives an
        // empty value, which is not the same as having none.
        if (std::size_t equals = name.find('='); equals != std::string_view::npos) {
            value = name.substr(equals + 1);
            name = name.substr(0, equals);
        }
        const OptionSpec* spec = findOption(name);
        if (spec == nullptr) {
            // Help is recognised only after the table lookup fails, and a value is ignored, so
            // "--help=no" still asks for help.
            if (name == "h" || name == "help") {
                outcome.What = ParseOutcome::Kind::Help;
                return outcome;
            }
            return failure(fmt::format("flag provided but not defined: -{}", name));
        }
        // Filling in the value here keeps a switch from taking the next argument: in "--repo
        // extra", "extra" is left over and ends the options.
        if (spec->Kind == ValueKind::Switch && !value) {
            value = "true";
        }
        if (!value && next < args.size()) {
            value = args[next++];  // taken even when it looks like an option
        }
        if (!value) {
            return failure(fmt::format("flag needs an argument: -{}", name));
        }
        if (std::optional<std::string> message = setOption(outcome.Parsed, *spec, *value)) {
            return failure(std::move(*message));
        }
    }
    return outcome;
}

std::string usageText(std::string_view program) {
    Options defaults;
    std::string text = fmt::format("Usage of {0}:\n{0} [options]\nOptions:\n", program);
    for (const OptionSpec& spec : kOptions) {
        text += fmt::format("  -{}", spec.Name);
        if (spec.Kind == ValueKind::Text) {
            text += " string";
        } else if (spec.Kind == ValueKind::Minutes) {
            text += " uint";
        }
        text += fmt::format("\n    \t{}", spec.Help);
        // textField gives nullptr for switches and minutes, so only text options show a default.
        if (const std::string* defaultValue = textField(defaults, spec.Name)) {
            text += fmt::format(" (default {})", quoteText(*defaultValue));
        }
        text += "\n";
    }
    text += fmt::format(
        "\nExamples:\n"
        "  {0} --config custom-config.yaml --all\n"
        "  {0} --update --verbose\n"
        "  {0} --install --override --reboot 30\n",
        program);
    return text;
}

}  // namespace hostprep::driver
