/*
 * Supplies the checks and error texts that a reader puts around libyaml's event stream.
 * EventParser hands out events one at a time, and when it fails, its error method turns libyaml's
 * report into a message with a position. TextLines scans the same text beforehand, remembering the
 * lines that a tab indents and mapping byte offsets to lines and columns; both that error method
 * and checkIndentation consult it. AliasBudget and KeySet carry running state, the first for a
 * document and the second for one mapping. libyaml's marks count from 0 and the messages from 1,
 * so the code adds one wherever a mark becomes text.
 */
#include "state/yaml_events.hpp"

#include "common/quoted_text.hpp"
#include "state/yaml.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace hostprep::state::yaml {

namespace {

// This is 1,048,576 bytes, a floor that keeps a very short document from getting an equally short
// allowance.
constexpr std::uint64_t kMinAliasExpansion = std::uint64_t{1} << 20;

// The width of the line break at `i`, 0 when there is none.
std::size_t breakWidth(std::string_view text, std::size_t i) {
    // Without the cast, a signed char holding 0xC2 would be negative and never match the
    // comparisons below.
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
        return 1;
    }
    if (c == '\r') {
        // CR LF is one break of width 2, so "a\r\nb" has two lines, not three.
        return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    }
    if (c == 0xC2) {
        return text.substr(i, 2) == "\xC2\x85" ? 2 : 0;
    }
    if (c == 0xE2) {
        // substr stops at the end of the text, so a sequence cut short there compares unequal and
        // counts as no break.
        std::string_view at = text.substr(i, 3);
        return at == "\xE2\x80\xA8" || at == "\xE2\x80\xA9" ? 3 : 0;
    }
    return 0;
}

// Where the text starts after libyaml drops a byte order mark.
std::size_t textStart(std::string_view text) {
    return text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;
}

// Needs no end of line, because a line break is neither tab nor space and stops the scan. Two
// spaces and a tab give true; "  x" followed by a tab gives false.
bool startsWithBlanksHoldingTab(std::string_view rest) {
    for (char c : rest) {
        if (c == '\t') {
            return true;
        }
        if (c != ' ') {
            return false;
        }
    }
    return false;
}

}  // namespace

// Prints the numbers as given, so callers must pass them counted from 1.
Error errorAt(std::size_t line, std::size_t column, std::string_view problem) {
    return Error{fmt::format("yaml: line {}, column {}: {}", line, column, problem)};
}

Error unknownAnchor(const yaml_event_t& event) {
    return errorAt(event.start_mark.line + 1, event.start_mark.column + 1,
                   fmt::format("unknown anchor {} referenced", quoteText(anchorName(event.data.alias.anchor))));
}

Error nestedTooDeep(const yaml_event_t& event) {
    return errorAt(event.start_mark.line + 1, event.start_mark.column + 1,
                   fmt::format("nested deeper than {} levels", kMaxDepth));
}

Error duplicateKey(std::size_t line, std::size_t column, std::string_view text, std::size_t earlierLine) {
    return errorAt(line, column, fmt::format("mapping key {} already defined at line {}", quoteText(text), earlierLine));
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    // The subtraction cannot wrap, whereas testing a + b after the fact could. With a at the
    // maximum less 1 and b at 3, the result is the maximum.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t aliasExpansionLimit(std::size_t textSize) {
    return std::max<std::uint64_t>(textSize, kMinAliasExpansion);
}

Result<void> AliasBudget::spend(std::uint64_t weight, const yaml_event_t& event) {
    // The weight is added before the test, so a total equal to the limit still passes and the
    // first byte beyond it fails.
    spent_ = saturatingAdd(spent_, weight);
    if (spent_ > limit_) {
        return errorAt(event.start_mark.line + 1, event.start_mark.column + 1,
                       fmt::format("aliases expand to more than {} bytes", limit_));
    }
    return {};
}

TextLines::TextLines(std::string_view text) : text_(text) {
    if (text.find('\t') == std::string_view::npos) {
        return;  // the common case, at the speed of memchr
    }
    std::size_t line = 0;
    std::size_t i = textStart(text);
    // The loop below looks at a line only after passing a break, so the first line needs its own
    // check.
    if (startsWithBlanksHoldingTab(text.substr(i))) {
        tabIndented_.emplace_back(line, i);
    }
    while (i < text.size()) {
        std::size_t width = breakWidth(text, i);
        if (width == 0) {
            ++i;
            continue;
        }
        i += width;
        ++line;
        if (i < text.size() && (text[i] == ' ' || text[i] == '\t') && startsWithBlanksHoldingTab(text.substr(i))) {
            tabIndented_.emplace_back(line, i);
        }
    }
}

bool TextLines::isIndentedByTab(std::size_t line, std::size_t column) const {
    auto found = std::lower_bound(tabIndented_.begin(), tabIndented_.end(), std::make_pair(line, std::size_t{0}));
    if (found == tabIndented_.end() || found->first != line) {
        return false;
    }
    std::string_view rest = text_.substr(found->second);
    // The search gives npos when blanks run to the end of the text, and min turns that into their
    // count. For a line of two spaces, a tab and "x", indent is 3, so columns 0 to 3 answer true
    // and column 4 false.
    std::size_t indent = std::min(rest.find_first_not_of(" \t"), rest.size());
    return indent >= column;
}

std::pair<std::size_t, std::size_t> TextLines::position(std::size_t offset) const {
    std::size_t line = 1;
    std::size_t start = textStart(text_);
    for (std::size_t i = start; i < text_.size() && i <= offset;) {
        std::size_t width = breakWidth(text_, i);
        if (width == 0) {
            ++i;
            continue;
        }
        i += width;
        if (i > offset) {
            break;
        }
        ++line;
        start = i;
    }
    if (offset < start) {
        start = 0;  // inside the byte order mark
    }
    std::string_view before = text_.substr(start, std::max(offset, start) - start);
    std::size_t column = static_cast<std::size_t>(std::count_if(before.begin(), before.end(), [](char c) {
        // Skips UTF-8 continuation bytes, so a two-byte letter advances the column by one.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
    return {line, column + 1};
}

Result<void> checkIndentation(const TextLines& lines, const yaml_event_t& event) {
    switch (event.type) {
    case YAML_ALIAS_EVENT:
    case YAML_SCALAR_EVENT:
    case YAML_SEQUENCE_START_EVENT:
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_START_EVENT:
    case YAML_MAPPING_END_EVENT:
        break;
    default:
        // Stream and document events stand for no node, so their marks are not checked.
        return {};
    }
    if (lines.isIndentedByTab(event.start_mark.line, event.start_mark.column)) {
        return errorAt(event.start_mark.line + 1, event.start_mark.column + 1,
                       "found a tab character used as indentation");
    }
    return {};
}

std::optional<int> KeySet::insert(std::string identity, int line) {
    if (many_.empty()) {
        // The list is searched before its size is tested, so a repeated key is found even when the
        // list is full.
        for (const auto& [known, knownLine] : few_) {
            if (known == identity) {
                return knownLine;
            }
        }
        if (few_.size() < kFew) {
            few_.emplace_back(std::move(identity), line);
            return std::nullopt;
        }
        // Reached by the seventeenth distinct key. From then on only the table is searched, so it
        // must first take over the sixteen listed keys.
        many_.insert(few_.begin(), few_.end());
    }
    // emplace leaves an existing entry alone, so a third occurrence still reports the line of the
    // first.
    auto [earlier, isNew] = many_.emplace(std::move(identity), line);
    return isNew ? std::nullopt : std::optional<int>(earlier->second);
}

EventParser::EventParser(std::string_view text) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (ready_) {
        // libyaml refuses a null pointer even for no input at all, as an empty view may hold.
        const char* input = text.data() != nullptr ? text.data() : "";
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(input), text.size());
    }
}

EventParser::~EventParser() {
    // A parser whose initialisation failed holds nothing to delete.
    if (ready_) {
        yaml_parser_delete(&parser_);
    }
}

Error EventParser::error(const TextLines& lines) const {
    if (parser_.error == YAML_MEMORY_ERROR) {
        return Error{"yaml: out of memory"};
    }
    std::string problem = parser_.problem != nullptr ? parser_.problem : "unknown error";
    if (parser_.error == YAML_READER_ERROR) {
        if (parser_.problem_value != -1) {
            problem += fmt::format(" #x{:02X}", parser_.problem_value);
        }
        // A reader error carries a byte offset instead of a mark, so the position is worked out
        // from the text.
        auto [line, column] = lines.position(parser_.problem_offset);
        return errorAt(line, column, problem);
    }
    const yaml_mark_t& mark = parser_.problem_mark;
    // The tab message replaces libyaml's own wording and drops its context, since the tab explains
    // the failure better.
    if (lines.isIndentedByTab(mark.line, mark.column)) {
        problem = "found a tab character used as indentation";
    } else if (parser_.context != nullptr &&
               (parser_.context_mark.line != mark.line || parser_.context_mark.column != mark.column)) {
        // The context is added only when it points elsewhere; at the same position it would repeat
        // the place already given.
        problem += fmt::format(" ({} at line {}, column {})", parser_.context, parser_.context_mark.line + 1,
                               parser_.context_mark.column + 1);
    }
    return errorAt(mark.line + 1, mark.column + 1, problem);
}

std::string anchorName(const yaml_char_t* anchor) {
    // Returns a copy, which stays valid after the event is deleted.
    return anchor != nullptr ? std::string(reinterpret_cast<const char*>(anchor)) : std::string();
}

std::string keyIdentity(std::string_view text, bool plain, bool isNull) {
    if (isNull) {
        return "null";
    }
    bool typed = plain && readsAsNonText(text);
    // The prefixes keep the kinds apart: a bare 1 becomes "typed:1", a quoted one "text:1", and a
    // quoted "null" becomes "text:null", distinct from the unprefixed null above. A bare word that
    // reads as text shares its identity with the quoted form.
    return (typed ? "typed:" : "text:") + std::string(text);
}

}  // namespace hostprep::state::yaml
