/*
 * Renders plans and status records as text for a person or as JSON, building the strings by hand.
 * runText and runJson format a single run, and the plan and status functions place that output
 * inside their own, so a change to either helper shows in both reports. The text side quotes call
 * arguments that could be misread, while the JSON side passes its strings through jsonString.
 */
#include "ctl/plan_output.hpp"

#include <fmt/format.h>

#include "common/quoted_text.hpp"
#include "ctl/status_keys.hpp"

namespace hostprep::ctl {

namespace {

// An empty argument is refused because it would vanish from the line. Otherwise one character
// outside the set is enough: "a b" fails at its blank, and a UTF-8 letter fails because its bytes
// match none of the ranges.
bool standsBare(std::string_view arg) {
    if (arg.empty()) {
        return false;
    }
    for (char c : arg) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     std::string_view("-_.,:/@+=%").find(c) != std::string_view::npos;
        if (!plain) {
            return false;
        }
    }
    return true;
}

// A call as one line: each argument bare when it can stand so, otherwise quoted, so that an
// argument with a blank still reads as one.
std::string callLine(const Call& call) {
    std::string line;
    for (const std::string& arg : call) {
        // The separator depends on the line so far, not on an index. An empty first argument is
        // quoted, so it still leaves text behind and the next one gets its blank.
        line += line.empty() ? "" : " ";
        line += standsBare(arg) ? arg : quoteText(arg);
    }
    return line;
}

// `indent` goes before each line, and calls get two more blanks. With "  " the heading starts at
// column two and its calls at column four, which is how a run nests under a heading.
std::string runText(const RunPlan& run, std::string_view indent) {
    std::string text;
    if (run.Calls.empty()) {
        text += fmt::format("{}calls: none\n", indent);
    } else {
        text += fmt::format("{}calls:\n", indent);
        for (const Call& call : run.Calls) {
            text += fmt::format("{}  {}\n", indent, callLine(call));
        }
    }
    text += fmt::format("{}records: {}\n", indent,
                        run.Records.empty() ? "none" : fmt::format("{}", fmt::join(run.Records, ", ")));
    return text;
}

std::string jsonList(const std::vector<std::string>& items) {
    std::string json = "[";
    for (const std::string& item : items) {
        // The opening bracket is already there, so a size of 1 means that no item was written yet.
        // Items a and b give ["a","b"], and an empty list gives [].
        json += (json.size() > 1 ? "," : "") + jsonString(item);
    }
    return json + "]";
}

std::string runJson(const RunPlan& run) {
    std::string calls = "[";
    for (const Call& call : run.Calls) {
        calls += (calls.size() > 1 ? "," : "") + jsonList(call);
    }
    return "{\"calls\":" + calls + "],\"records\":" + jsonList(run.Records) + "}";
}

}  // namespace

std::string jsonString(std::string_view text) {
    std::string json = "\"";
    for (char c : text) {
        // Where char is signed, a UTF-8 byte such as 0xC3 would be negative and pass the test for
        // control characters below. As unsigned char it is 195 and is copied unchanged.
        auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            json += fmt::format("\\u{:04x}", byte);
        } else {
            json += c;
        }
    }
    return json + "\"";
}

std::string planText(const Plan& plan) {
    std::string text = runText(plan.First, "");
    // The test is for a value being set, not for its being nonzero: a reboot after 0 minutes still
    // prints as a reboot.
    text += plan.RebootMinutes ? fmt::format("reboot: after {} minutes\n", *plan.RebootMinutes) : "reboot: no\n";
    if (plan.AfterReboot) {
        text += "after the reboot:\n" + runText(*plan.AfterReboot, "  ");
    }
    for (const std::string& key : plan.RecordedNotInEffect) {
        text += key + ": recorded, not in effect\n";
    }
    text += plan.isPending() ? "pending: yes\n" : "pending: no\n";
    return text;
}

std::string planJson(const Plan& plan) {
    std::string json = runJson(plan.First);
    // This relies on runJson ending in its closing brace with nothing after it. Adding a newline
    // there would leave the brace in place and break the object.
    json.pop_back();  // the run's closing brace: the plan's own keys follow
    json += ",\"reboot\":" + (plan.RebootMinutes ? std::to_string(*plan.RebootMinutes) : std::string("null"));
    json += ",\"after_reboot\":" + (plan.AfterReboot ? runJson(*plan.AfterReboot) : std::string("null"));
    json += ",\"not_in_effect\":" + jsonList(plan.RecordedNotInEffect);
    json += std::string(",\"pending\":") + (plan.isPending() ? "true" : "false") + "}\n";
    return json;
}

std::string statusText(const std::string& path, const std::optional<state::ConfigInit>& init,
                       const std::optional<RunPlan>& remaining, const std::string& otherMachine) {
    std::string text = "status file: " + escapeControlCharacters(path) + (init ? "\n" : " (not made yet)\n");
    if (!otherMachine.empty()) {
        text += "machine: " + otherMachine + "\n";
    }
    // Without a status file the flags come from a default record, so the report keeps the same
    // lines whether or not the file exists.
    state::ConfigInit record = init.value_or(state::ConfigInit{});
    text += "deployed_at: " + escapeControlCharacters(record.System.DeployedAt) + "\n";
    for (const state::StatusFlagName& flag : state::statusFlagNames()) {
        // The result is dereferenced unchecked because the key comes from the flag table itself.
        text += fmt::format("{}.{}: {}\n", flag.Group, flag.Key, *state::statusFlag(record, flag.StatusKey));
    }
    if (remaining) {
        text += "a run would now:\n" + runText(*remaining, "  ");
    }
    return text;
}

// Unlike in statusText, where an empty `otherMachine` means none, here only nullopt gives null,
// and an empty string would be written as "".
std::string statusJson(const std::string& path, const std::optional<state::ConfigInit>& init,
                       const std::optional<RunPlan>& remaining, const std::optional<std::string>& otherMachine) {
    state::ConfigInit record = init.value_or(state::ConfigInit{});
    std::string json = "{\"status_file\":" + jsonString(path) + ",\"exists\":" + (init ? "true" : "false");
    json += ",\"other_machine\":" + (otherMachine ? jsonString(*otherMachine) : std::string("null"));
    json += ",\"deployed_at\":" + jsonString(record.System.DeployedAt) + ",\"flags\":{";
    bool first = true;
    for (const state::StatusFlagName& flag : state::statusFlagNames()) {
        // The flags form one flat object whose names contain the dot, as in
        // "rpm_packages.install", not one object for each group.
        json += (first ? "" : ",") + jsonString(fileKeyOf(flag.StatusKey)) + ":" +
                (*state::statusFlag(record, flag.StatusKey) ? "true" : "false");
        first = false;
    }
    json += "},\"remaining\":" + (remaining ? runJson(*remaining) : std::string("null")) + "}\n";
    return json;
}

}  // namespace hostprep::ctl
