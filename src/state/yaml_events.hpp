#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <unordered_map>
#include <vector>

#include <yaml.h>

#include "common/result.hpp"

// The event side of our layer over libyaml, shared by the tree reader and the configuration's
// streaming reader: the parser, the positions of errors, and the checks that libyaml leaves to us
// (tabs used as indentation, nesting, what aliases expand to).
namespace hostprep::state::yaml {

// The tree is freed recursively, so a pathological nesting could exhaust the stack; no file of
// ours nests more than a handful of levels.
inline constexpr std::size_t kMaxDepth = 1000;

// "yaml: line L, column C: problem".
Error errorAt(std::size_t line, std::size_t column, std::string_view problem);

// "unknown anchor NAME referenced" at the alias `event`.
Error unknownAnchor(const yaml_event_t& event);

// "nested deeper than 1000 levels" at the collection that `event` starts.
Error nestedTooDeep(const yaml_event_t& event);

// "mapping key TEXT already defined at line EARLIER" at the key that repeats it.
Error duplicateKey(std::size_t line, std::size_t column, std::string_view text, std::size_t earlierLine);

// What the aliases of a document of `textSize` bytes may expand to, in all: its size, and at least
// 1 MiB. A node counts its text's bytes plus one, a collection one plus its children. Aliases of
// ordinary use stay far below it; a few lines of aliases of aliases would otherwise stand for
// gigabytes once the values are copied out.
std::uint64_t aliasExpansionLimit(std::size_t textSize);

// The running total of what aliases expand to; adding past the limit gives the error at `event`.
class AliasBudget {
public:
    explicit AliasBudget(std::size_t textSize) : limit_(aliasExpansionLimit(textSize)) {}
    Result<void> spend(std::uint64_t weight, const yaml_event_t& event);

private:
    std::uint64_t limit_;
    std::uint64_t spent_ = 0;
};

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b);

// The lines of a text, counted as libyaml counts them (CR LF, CR, LF, NEL, LS, PS). Only the lines
// indented with a tab are kept, so that the check costs nothing for ordinary files.
class TextLines {
public:
    explicit TextLines(std::string_view text);

    // True when the 0-based line `line` begins with blanks that hold a tab and reach at least to
    // the 0-based `column`, so that the thing at `column` (or the tab found there) is indented by
    // a tab.
    bool isIndentedByTab(std::size_t line, std::size_t column) const;

    // The 1-based line and column (in characters) of the byte at `offset`.
    std::pair<std::size_t, std::size_t> position(std::size_t offset) const;

private:
    std::string_view text_;
    std::vector<std::pair<std::size_t, std::size_t>> tabIndented_;  // line and where it starts
};

// libyaml refuses a tab in the indentation of block content, but lets it pass at the start of a
// line inside a flow collection. Returns the error for a node `event` that stands there.
Result<void> checkIndentation(const TextLines& lines, const yaml_event_t& event);

// Owns a libyaml parser over a text that outlives it.
class EventParser {
public:
    explicit EventParser(std::string_view text);
    ~EventParser();
    EventParser(const EventParser&) = delete;
    EventParser& operator=(const EventParser&) = delete;

    bool ready() const { return ready_; }
    bool next(yaml_event_t& event) { return yaml_parser_parse(&parser_, &event) != 0; }

    // The error that made next() fail, with 1-based positions.
    Error error(const TextLines& lines) const;

private:
    yaml_parser_t parser_{};
    bool ready_ = false;
};

// The keys met so far in one mapping, with their lines. Most mappings hold a few keys, which a
// short list serves best; a long one moves to a hash table.
class KeySet {
public:
    void clear() {
        few_.clear();
        many_.clear();
    }

    // The line of an earlier key of the same identity, or nothing after recording this one.
    std::optional<int> insert(std::string identity, int line);

private:
    static constexpr std::size_t kFew = 16;
    std::vector<std::pair<std::string, int>> few_;
    std::unordered_map<std::string, int> many_;
};

// A libyaml event, freed on every path.
struct OwnedEvent {
    yaml_event_t Event{};
    OwnedEvent() = default;
    OwnedEvent(const OwnedEvent&) = delete;
    OwnedEvent& operator=(const OwnedEvent&) = delete;
    ~OwnedEvent() { yaml_event_delete(&Event); }
};

std::string anchorName(const yaml_char_t* anchor);

// The text of a scalar event.
inline std::string_view scalarText(const yaml_event_t& event) {
    return {reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length};
}

// What makes two scalar keys of one mapping the same key: their text and whether they read as
// text, keeping a bare 1 apart from a quoted "1". `isNull` for an empty value or a null word.
std::string keyIdentity(std::string_view text, bool plain, bool isNull);

}  // namespace hostprep::state::yaml
