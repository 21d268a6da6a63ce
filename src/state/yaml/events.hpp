#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <yaml.h>

#include "common/result.hpp"

// The event side of our layer over libyaml, under the decoder: the parser, the positions of
// errors, and the checks that libyaml leaves to us (tabs used as indentation, nesting, what
// aliases expand to).
namespace hostprep::state::yaml {

// No file of ours nests more than a handful of levels; a pathological nesting is refused before it
// costs memory.
inline constexpr std::size_t kMaxDepth = 1000;

// "yaml: line L, column C: problem", with L and C in the error's Line and Column too.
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

// The lines of a text that begin with blanks holding a tab, counted as libyaml counts lines (CR LF,
// CR, LF, NEL, LS, PS). The text may come in pieces, as a file is read.
class TextLines {
public:
    TextLines() = default;
    explicit TextLines(std::string_view text);

    // Takes the next piece of the text.
    void scan(std::string_view piece);

    // True when the 0-based line `line` begins with blanks that hold a tab and reach at least to
    // the 0-based `column`, so that the thing at `column` (or the tab found there) is indented by
    // a tab. Asks only of what was scanned.
    bool isIndentedByTab(std::size_t line, std::size_t column) const;

private:
    enum class Pending : std::uint8_t { None, CarriageReturn, C2, E2, E280 };

    void scanByte(unsigned char byte);
    bool scanPieceWithoutSpecialBytes(std::string_view piece);
    void endIndentation();
    void startLine();

    std::vector<std::pair<std::size_t, std::size_t>> tabIndented_;  // a line, and the width of its blanks
    std::size_t line_ = 0;                                          // the line being scanned
    std::size_t indentation_ = 0;                                   // the width of its blanks so far
    bool inIndentation_ = true;
    bool indentationHasTab_ = false;
    Pending pending_ = Pending::None;  // the start of a line break, to be told by the next byte
    std::size_t markMatched_ = 0;      // bytes of a byte order mark met at the start
    bool pastMark_ = false;
};

// The 1-based line and column (in characters) of the byte at `offset` of `text`.
std::pair<std::size_t, std::size_t> positionIn(std::string_view text, std::size_t offset);

// libyaml refuses a tab in the indentation of block content, but lets it pass at the start of a
// line inside a flow collection. Returns the error for a node `event` that stands there.
Result<void> checkIndentation(const TextLines& lines, const yaml_event_t& event);

// Owns a libyaml parser over a text that outlives it, or over an open file that it reads piece
// by piece as libyaml asks, so that a big file is never held whole.
class EventParser {
public:
    explicit EventParser(std::string_view text);
    // Reads at most `limit` bytes from `fd`; `path` names the file in errors.
    EventParser(int fd, std::string path, std::size_t limit);
    ~EventParser();
    EventParser(const EventParser&) = delete;
    EventParser& operator=(const EventParser&) = delete;

    bool ready() const { return ready_; }
    bool next(yaml_event_t& event) { return yaml_parser_parse(&parser_, &event) != 0; }
    const TextLines& lines() const { return lines_; }

    // The error that made next() fail, with 1-based positions; "read PATH: reason" when reading
    // the file failed.
    Error error() const;

private:
    static int readPiece(void* self, unsigned char* buffer, std::size_t size, std::size_t* got);
    std::string textBefore(std::size_t offset) const;

    yaml_parser_t parser_{};
    bool ready_ = false;
    TextLines lines_;
    std::string_view text_;
    int fd_ = -1;
    std::string path_;
    std::size_t limit_ = 0;
    std::size_t read_ = 0;
    std::optional<Error> readFailure_;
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

// Feeds the events of `parser` to `reader` (isDone(), take(event)) to the end of the first
// document: what follows a second document marker is not read. Returns the parser's error or the
// first one that `reader` returns.
template <typename Reader>
Result<void> feedFirstDocument(EventParser& parser, Reader& reader) {
    if (!parser.ready()) {
        return Error{"yaml: out of memory"};
    }
    while (!reader.isDone()) {
        OwnedEvent event;
        if (!parser.next(event.Event)) {
            return parser.error();
        }
        if (auto taken = reader.take(event.Event); !taken) {
            return taken;
        }
    }
    return {};
}

std::string anchorName(const yaml_char_t* anchor);

// The text of a scalar event.
inline std::string_view scalarText(const yaml_event_t& event) {
    return {reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length};
}

// What makes two scalar keys of one mapping the same key: their text and whether they read as
// text, keeping a bare 1 apart from a quoted "1". `isNull` for an empty value or a null word.
std::string keyIdentity(std::string_view text, bool plain, bool isNull);

}  // namespace hostprep::state::yaml
