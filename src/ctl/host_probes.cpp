#include "ctl/host_probes.hpp"

#include <utility>

#include <fmt/format.h>

#include "actions/command.hpp"

namespace hostprep::ctl {

namespace {

// rpm exits with the number of names that it did not find, kept below 256.
constexpr int kRpmMostMissing = 255;

constexpr std::string_view kUnitStateUnknown = "Failed to get unit file state for ";

// The lines of `text`, without their line feeds; a last line without one counts too.
std::vector<std::string_view> linesOf(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    return lines;
}

// The blank-separated words of `line`.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while ((at = line.find_first_not_of(" \t", at)) != std::string_view::npos) {
        std::size_t end = line.find_first_of(" \t", at);
        words.push_back(line.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        at = end;
    }
    return words;
}

// The error of a tool whose answer does not read as expected: its way of ending, and what it
// said on standard error.
Error unreadableAnswer(std::string_view tool, const actions::ToolAnswer& answer) {
    std::string said(answer.Err.substr(0, answer.Err.find_last_not_of('\n') + 1));
    return Error{fmt::format("{} ended with {}{}{}", tool, actions::describeExitStatus(answer.Status),
                             said.empty() ? "" : ": ", said)};
}

// `name` with `args`, then each of `names`: one argument each.
actions::Command commandFor(std::string name, std::vector<std::string> args, const std::vector<std::string>& names) {
    args.insert(args.end(), names.begin(), names.end());
    return actions::Command(std::move(name), std::move(args));
}

bool exitedWith(const actions::ToolAnswer& answer, int code) {
    return answer.Status.How == actions::ExitStatus::Kind::Exited && answer.Status.Value == code;
}

}  // namespace

std::set<std::string> notInstalledNames(std::string_view out) {
    constexpr std::string_view kBefore = "package ";
    constexpr std::string_view kAfter = " is not installed";
    std::set<std::string> names;
    for (std::string_view line : linesOf(out)) {
        if (line.size() > kBefore.size() + kAfter.size() && line.starts_with(kBefore) && line.ends_with(kAfter)) {
            names.emplace(line.substr(kBefore.size(), line.size() - kBefore.size() - kAfter.size()));
        }
    }
    return names;
}

Result<std::set<std::string>> probeMissingPackages(const std::vector<std::string>& names,
                                                   actions::CommandRunner& runner) {
    if (names.empty()) {
        return std::set<std::string>{};
    }
    // Each name once: rpm counts a name given twice twice.
    std::set<std::string> asked(names.begin(), names.end());
    Result<actions::ToolAnswer> answer =
        runner.ask(commandFor("rpm", {"-q"}, std::vector<std::string>(asked.begin(), asked.end())));
    if (!answer) {
        return Error{"rpm: " + answer.error().Message};
    }
    std::set<std::string> missing = notInstalledNames(answer->Out);
    // The exit status counts the names not found: a database that cannot be read says so too,
    // with no name, and must not read as "all installed".
    bool counted = answer->Status.How == actions::ExitStatus::Kind::Exited &&
                   (answer->Status.Value == static_cast<int>(missing.size()) ||
                    (answer->Status.Value == kRpmMostMissing && missing.size() > kRpmMostMissing));
    if (!counted) {
        return unreadableAnswer("rpm", *answer);
    }
    return missing;
}

Result<std::vector<std::string>> probeUnitStates(const std::vector<std::string>& units,
                                                 actions::CommandRunner& runner) {
    std::vector<std::string> states;
    while (states.size() < units.size()) {
        std::vector<std::string> rest(units.begin() + static_cast<std::ptrdiff_t>(states.size()), units.end());
        Result<actions::ToolAnswer> answer = runner.ask(commandFor("systemctl", {"is-enabled"}, rest));
        if (!answer) {
            return Error{"systemctl: " + answer.error().Message};
        }
        std::size_t asked = units.size() - states.size();
        std::vector<std::string_view> lines = linesOf(answer->Out);
        if (lines.size() > asked) {
            return unreadableAnswer("systemctl", *answer);
        }
        states.insert(states.end(), lines.begin(), lines.end());
        if (lines.size() == asked) {
            break;
        }
        // systemctl stops at a unit that does not exist, after saying so: that one is not
        // found, and the ones after it are asked again.
        if (answer->Err.find(kUnitStateUnknown) == std::string::npos) {
            return unreadableAnswer("systemctl", *answer);
        }
        states.emplace_back("not-found");
    }
    return states;
}

bool isNamedInErrors(std::string_view err, std::string_view image) {
    for (std::string_view line : linesOf(err)) {
        for (std::string_view word : wordsOf(line)) {
            if (word.ends_with(':')) {
                word.remove_suffix(1);
            }
            if (word == image) {
                return true;
            }
        }
    }
    return false;
}

Result<std::set<std::string>> probeMissingImages(const std::vector<std::string>& images,
                                                 actions::CommandRunner& runner) {
    if (images.empty()) {
        return std::set<std::string>{};
    }
    Result<actions::ToolAnswer> answer =
        runner.ask(commandFor("docker", {"image", "inspect", "--format", "{{.Id}}"}, images));
    if (!answer) {
        return Error{"docker: " + answer.error().Message};
    }
    std::set<std::string> missing;
    if (exitedWith(*answer, 0)) {
        return missing;
    }
    for (const std::string& image : images) {
        if (isNamedInErrors(answer->Err, image)) {
            missing.insert(image);
        }
    }
    // A tool that failed without naming an image (no daemon, no storage) gave no answer.
    if (missing.empty()) {
        return unreadableAnswer("docker", *answer);
    }
    return missing;
}

std::map<std::string, bool> repositoriesOfTable(std::string_view out) {
    std::map<std::string, bool> repositories;
    for (std::string_view line : linesOf(out)) {
        std::vector<std::string_view> words = wordsOf(line);
        if (words.size() < 2 || words.front() == "repo") {
            continue;
        }
        if (words.back() == "enabled" || words.back() == "disabled") {
            repositories[std::string(words.front())] = words.back() == "enabled";
        }
    }
    return repositories;
}

Result<std::map<std::string, bool>> probeRepositories(actions::ToolSet tools, actions::CommandRunner& runner) {
    // dnf 5 knows "repolist" only through an alias that an admin may remove; "repo list" is its own.
    actions::Command command = tools == actions::ToolSet::RpmOstree ? actions::Command("ostree", {"remote", "list"})
                               : tools == actions::ToolSet::Dnf5    ? actions::Command("dnf", {"repo", "list", "--all"})
                                                                    : actions::Command("dnf", {"repolist", "--all"});
    Result<actions::ToolAnswer> answer = runner.ask(command);
    if (!answer) {
        return Error{command.name() + ": " + answer.error().Message};
    }
    if (!exitedWith(*answer, 0)) {
        return unreadableAnswer(command.name(), *answer);
    }
    if (tools != actions::ToolSet::RpmOstree) {
        return repositoriesOfTable(answer->Out);
    }
    std::map<std::string, bool> remotes;
    for (std::string_view line : linesOf(answer->Out)) {
        if (std::vector<std::string_view> words = wordsOf(line); words.size() == 1) {
            remotes[std::string(words.front())] = true;
        }
    }
    return remotes;
}

}  // namespace hostprep::ctl
