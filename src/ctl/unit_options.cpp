/*
 * Takes HOSTPREP_OPTIONS from an environment file's text to words and then to parsed options.
 * environmentValue finds the assignments and readValue decodes each value; they share the position
 * `at`, which readValue moves on, since a value may span lines. readUnitOptions adds the file and
 * the split into words, and readUnitRunOptions hands those words to driver::parseOptions.
 * Throughout, an empty optional means "not set" and an error means the file or its options could
 * not be taken.
 */
#include "ctl/unit_options.hpp"

#include <cerrno>

#include "state/files/whole_file.hpp"

namespace hostprep::ctl {

namespace {

constexpr std::string_view kBlanks = " \t";

// Reads one value from `text` at `at`, up to the end of its line, and moves `at` past that line.
std::string readValue(std::string_view text, std::size_t& at) {
    std::string value;
    // For `--units` and three blanks, `value` grows to 10 characters while `kept` stays at 7, and
    // the resize at the end cuts it back. Quoted characters move `kept` too, so blanks inside
    // quotes stay.
    std::size_t kept = 0;  // the length of `value` without the unquoted blanks at its end
    char quote = 0;
    for (; at < text.size(); ++at) {
        char c = text[at];
        // Single quotes are tested before the backslash, so that a backslash within them is an
        // ordinary character.
        if (quote == '\'') {
            if (c == '\'') {
                quote = 0;
            } else {
                value += c;
            }
            kept = value.size();
        } else if (c == '\\' && at + 1 < text.size()) {
            // A backslash before a line break joins the lines; before another character, takes
            // it as it stands.
            if (text[++at] != '\n') {
                // An escaped blank moves `kept` as well, so it stays even at the end of the value.
                value += text[at];
                kept = value.size();
            }
        } else if (quote == '"') {
            if (c == '"') {
                quote = 0;
            } else {
                value += c;
            }
            kept = value.size();
        } else if (c == '\n') {
            // Both quote branches stand before this one, so a line feed inside quotes belongs to
            // the value and only an unquoted one ends it.
            ++at;
            break;
        } else if ((c == '"' || c == '\'') && value.empty()) {
            // A quote opens only while the value is still empty: in `a"b"` the marks are kept as
            // text.
            quote = c;
        } else if (value.empty() && kBlanks.find(c) != std::string_view::npos) {
            continue;
        } else {
            value += c;
            if (kBlanks.find(c) == std::string_view::npos) {
                kept = value.size();
            }
        }
    }
    value.resize(kept);
    return value;
}

}  // namespace

std::optional<std::string> environmentValue(std::string_view text, std::string_view name) {
    std::optional<std::string> found;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t start = text.find_first_not_of(" \t\n", at);
        if (start == std::string_view::npos) {
            break;
        }
        std::size_t end = text.find('\n', start);
        std::string_view line =
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        std::size_t equals = line.find('=');
        // front() is valid because `start` is at a character that is neither blank nor line feed,
        // so the line has at least one.
        if (line.front() == '#' || line.front() == ';' || equals == std::string_view::npos) {
            at = end == std::string_view::npos ? text.size() : end + 1;
            continue;
        }
        std::string_view key = line.substr(0, equals);
        // For a line that starts with "=" the key is empty: npos + 1 wraps to 0 and the key stays
        // empty.
        key = key.substr(0, key.find_last_not_of(kBlanks) + 1);
        at = start + equals + 1;
        // The value is read even under another name. Skipping to the end of the line would take
        // the rest of a value that spans lines for new assignments.
        std::string value = readValue(text, at);
        if (key == name) {
            found = std::move(value);
        }
    }
    return found;
}

// Quote marks have no meaning here: `'a b'` gives the words `'a` and `b'`.
std::vector<std::string> unquotedWords(std::string_view value) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while ((at = value.find_first_not_of(" \t\n", at)) != std::string_view::npos) {
        std::size_t end = value.find_first_of(" \t\n", at);
        words.emplace_back(value.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at));
        // After the last word `at` becomes npos, from which the next search finds nothing, so the
        // loop ends.
        at = end;
    }
    return words;
}

Result<std::optional<std::vector<std::string>>> readUnitOptions(const std::string& path) {
    Result<std::string> text = state::readWholeFile(path);
    if (!text) {
        if (text.error().Errno == ENOENT) {
            return std::optional<std::vector<std::string>>();
        }
        return text.error();
    }
    std::optional<std::string> options = environmentValue(*text, "HOSTPREP_OPTIONS");
    // A variable set to nothing is still set: it goes on to give an empty list of words, not an
    // empty optional.
    if (!options) {
        return std::optional<std::vector<std::string>>();
    }
    return std::optional<std::vector<std::string>>(unquotedWords(*options));
}

Result<std::optional<UnitOptions>> readUnitRunOptions(const std::string& path) {
    Result<std::optional<std::vector<std::string>>> words = readUnitOptions(path);
    if (!words) {
        return words.error();
    }
    if (!*words) {
        return std::optional<UnitOptions>();
    }
    // These views point into the strings of `words`, which must stay alive and unchanged while
    // parseOptions reads them.
    std::vector<std::string_view> args((*words)->begin(), (*words)->end());
    driver::ParseOutcome parsed = driver::parseOptions(args);
    // Only the Error kind is refused; another outcome goes on with its Parsed options.
    if (parsed.What == driver::ParseOutcome::Kind::Error) {
        return Error{"HOSTPREP_OPTIONS in " + path + ": " + parsed.Message};
    }
    return std::optional<UnitOptions>(UnitOptions{parsed.Parsed, **words});
}

}  // namespace hostprep::ctl
