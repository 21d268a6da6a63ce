/*
 * Supplies what sits between libyaml and the readers of its events: errors with positions, and
 * checks for tabs in indentation, repeated keys and alias growth. EventParser pulls input from a
 * string or a file descriptor, and TextLines scans the same bytes for tab-indented lines before
 * libyaml is handed them. The indentation checks then compare libyaml's 0-based marks with that
 * record. When next() fails, error() turns the parser's state into one message, going back to the
 * input when only a byte offset is known.
 */
#include "state/yaml/events.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>
#include <unistd.h>

#include "common/quoted_text.hpp"
#include "state/files/whole_file.hpp"
#include "state/yaml/scalars.hpp"

namespace hostprep::state::yaml {

namespace {

constexpr std::uint64_t kMinAliasExpansion = std::uint64_t{1} << 20;

// The width of the line break at `i`, 0 when there is none.
std::size_t breakWidth(std::string_view text, std::size_t i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
        return 1;
    }
    if (c == '\r') {
        return i + 1 < text.size() && text[i + 1] == '\n' ? 2 : 1;
    }
    if (c == 0xC2) {
        // substr stops at the end of the text, so a lone lead byte there compares unequal and
        // counts as no break.
        return text.substr(i, 2) == "\xC2\x85" ? 2 : 0;
    }
    if (c == 0xE2) {
        std::string_view at = text.substr(i, 3);
        return at == "\xE2\x80\xA8" || at == "\xE2\x80\xA9" ? 3 : 0;
    }
    return 0;
}

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Where the text starts after libyaml drops a byte order mark.
std::size_t textStart(std::string_view text) {
    return text.starts_with(kByteOrderMark) ? kByteOrderMark.size() : 0;
}

}  // namespace

// Takes 1-based positions. libyaml's marks are 0-based, so a caller that holds a mark adds one to
// both numbers first.
Error errorAt(std::size_t line, std::size_t column, std::string_view problem) {
    return Error{.Message = fmt::format("yaml: line {}, column {}: {}", line, column, problem),
                 .Line = static_cast<int>(line),
                 .Column = static_cast<int>(column)};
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
    return errorAt(line, column,
                   fmt::format("mapping key {} already defined at line {}", quoteText(text), earlierLine));
}

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    // Compared before adding, because an unsigned sum that passes UINT64_MAX would wrap round to a
    // small number and seem to be within the limit.
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::uint64_t aliasExpansionLimit(std::size_t textSize) {
    // A 300-byte text may expand to 1048576 bytes, a 5000000-byte one to 5000000.
    return std::max<std::uint64_t>(textSize, kMinAliasExpansion);
}

Result<void> AliasBudget::spend(std::uint64_t weight, const yaml_event_t& event) {
    // The weight is added before the test, so a total equal to the limit still passes and one byte
    // more fails.
    spent_ = saturatingAdd(spent_, weight);
    if (spent_ > limit_) {
        return errorAt(event.start_mark.line + 1, event.start_mark.column + 1,
                       fmt::format("aliases expand to more than {} bytes", limit_));
    }
    return {};
}

TextLines::TextLines(std::string_view text) {
    // With no tab in the text, tabIndented_ stays empty and isIndentedByTab() answers false for
    // every line, so skipping the scan changes no answer.
    if (text.find('\t') == std::string_view::npos) {
        return;  // the common case, at the speed of memchr
    }
    scan(text);
}

void TextLines::scan(std::string_view piece) {
    // Both paths keep the same line number and open blanks, so the pieces of one text may
    // alternate between them.
    if (scanPieceWithoutSpecialBytes(piece)) {
        return;
    }
    for (char c : piece) {
        scanByte(static_cast<unsigned char>(c));
    }
}

// A piece with no tab, no CR and no lead byte of NEL, LS or PS, met with no break half read: its
// lines are counted by their LFs, at the speed of the library's searches.
bool TextLines::scanPieceWithoutSpecialBytes(std::string_view piece) {
    // Half a line break or half a mark has to be finished byte by byte. pastMark_ starts false, so
    // the first piece that holds any bytes takes the slow path whole.
    if (pending_ != Pending::None || !pastMark_) {
        return false;
    }
    // One search per byte value: find_first_of would search the set for every byte of the piece.
    for (char special : {'\t', '\r', '\xC2', '\xE2'}) {
        if (piece.find(special) != std::string_view::npos) {
            return false;
        }
    }
    // The blanks may continue from the piece before: two spaces there and two here make a width of
    // 4. A tab met in the earlier part still counts, since endIndentation() looks at the flag kept
    // from it.
    if (inIndentation_) {
        std::size_t blanks = piece.find_first_not_of(' ');
        if (blanks == std::string_view::npos) {
            indentation_ += piece.size();
            return true;
        }
        indentation_ += blanks;
        endIndentation();
    }
    std::size_t lastBreak = piece.rfind('\n');
    if (lastBreak == std::string_view::npos) {
        return true;
    }
    // No line begun in this piece can hold a tab, so only the state of the last one matters.
    // "a\nb\n  " adds 2 to line_ and leaves blanks open at width 2. If the last line has text,
    // indentation_ gets its full length, which is not read while inIndentation_ is false.
    line_ += static_cast<std::size_t>(std::count(piece.begin(), piece.end(), '\n'));
    std::string_view lastLine = piece.substr(lastBreak + 1);
    inIndentation_ = lastLine.find_first_not_of(' ') == std::string_view::npos;
    indentation_ = lastLine.size();
    indentationHasTab_ = false;
    return true;
}

void TextLines::scanByte(unsigned char byte) {
    // The mark may be split between pieces, so markMatched_ remembers how much of it has matched.
    // A byte that breaks the match falls through and is scanned as ordinary text.
    if (!pastMark_) {
        // libyaml drops a byte order mark; the first line begins after it.
        if (byte == static_cast<unsigned char>(kByteOrderMark[markMatched_])) {
            pastMark_ = ++markMatched_ == kByteOrderMark.size();
            return;
        }
        pastMark_ = true;
        if (markMatched_ > 0) {
            endIndentation();  // the start of a mark was text
        }
    }
    // The exchange clears pending_, so a half-read break is settled by exactly one byte. A case
    // that ends in break did not complete it, and the byte then goes through the ordinary handling
    // below. After a CR the new line has already begun, so a following LF is only swallowed.
    switch (std::exchange(pending_, Pending::None)) {
    case Pending::CarriageReturn:
        if (byte == '\n') {
            return;  // CR LF is one break
        }
        break;
    case Pending::C2:
        if (byte == 0x85) {
            startLine();  // NEL
            return;
        }
        break;
    case Pending::E2:
        if (byte == 0x80) {
            pending_ = Pending::E280;
            return;
        }
        break;
    case Pending::E280:
        if (byte == 0xA8 || byte == 0xA9) {
            startLine();  // LS, PS
            return;
        }
        break;
    case Pending::None:
        break;
    }
    // A tab counts as one column, like a space.
    if (inIndentation_ && (byte == ' ' || byte == '\t')) {
        ++indentation_;
        indentationHasTab_ |= byte == '\t';
        return;
    }
    // A line break ends the blanks too, so a line of nothing but blanks with a tab is recorded
    // before startLine() resets the state.
    endIndentation();
    switch (byte) {
    case '\n':
        startLine();
        break;
    case '\r':
        startLine();
        pending_ = Pending::CarriageReturn;
        break;
    case 0xC2:
        pending_ = Pending::C2;
        break;
    case 0xE2:
        pending_ = Pending::E2;
        break;
    default:
        break;
    }
}

// Adds at most one entry to a line, and line_ only grows, so tabIndented_ stays sorted for the
// binary search in isIndentedByTab().
void TextLines::endIndentation() {
    if (inIndentation_ && indentationHasTab_) {
        tabIndented_.emplace_back(line_, indentation_);
    }
    inIndentation_ = false;
}

void TextLines::startLine() {
    ++line_;
    indentation_ = 0;
    inIndentation_ = true;
    indentationHasTab_ = false;
}

bool TextLines::isIndentedByTab(std::size_t line, std::size_t column) const {
    if (line == line_ && inIndentation_ && indentationHasTab_) {
        return indentation_ >= column;  // blanks that the scan has not seen the end of
    }
    auto found = std::lower_bound(tabIndented_.begin(), tabIndented_.end(), std::make_pair(line, std::size_t{0}));
    return found != tabIndented_.end() && found->first == line && found->second >= column;
}

std::pair<std::size_t, std::size_t> positionIn(std::string_view text, std::size_t offset) {
    std::size_t line = 1;
    std::size_t start = textStart(text);
    for (std::size_t i = start; i < text.size() && i <= offset;) {
        std::size_t width = breakWidth(text, i);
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
    // UTF-8 continuation bytes (10xxxxxx) are left out of the count, so a character of several
    // bytes takes one column.
    std::string_view before = text.substr(start, std::max(offset, start) - start);
    std::size_t column = static_cast<std::size_t>(std::count_if(
        before.begin(), before.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
    return {line, column + 1};
}

// Only events of nodes are checked; the stream and document events pass.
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
        return {};
    }
    if (lines.isIndentedByTab(event.start_mark.line, event.start_mark.column)) {
        return errorAt(event.start_mark.line + 1, event.start_mark.column + 1,
                       "found a tab character used as indentation");
    }
    return {};
}

// The first 16 keys are compared one by one in few_. The 17th distinct key copies them all to
// many_, and from then on a non-empty many_ means that few_ is no longer consulted. A repeated key
// never replaces the recorded line, so the line returned is that of the first occurrence.
std::optional<int> KeySet::insert(std::string identity, int line) {
    if (many_.empty()) {
        for (const auto& [known, knownLine] : few_) {
            if (known == identity) {
                return knownLine;
            }
        }
        if (few_.size() < kFew) {
            few_.emplace_back(std::move(identity), line);
            return std::nullopt;
        }
        many_.insert(few_.begin(), few_.end());
    }
    auto [earlier, isNew] = many_.emplace(std::move(identity), line);
    return isNew ? std::nullopt : std::optional<int>(earlier->second);
}

// A failed initialization only leaves ready_ false; feedFirstDocument() turns that into an error
// before it asks for events.
EventParser::EventParser(std::string_view text) : lines_(text), text_(text) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (ready_) {
        // libyaml refuses a null pointer even for no input at all, as an empty view may hold.
        const char* input = text.data() != nullptr ? text.data() : "";
        yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(input), text.size());
    }
}

EventParser::EventParser(int fd, std::string path, std::size_t limit) : fd_(fd), path_(std::move(path)), limit_(limit) {
    ready_ = yaml_parser_initialize(&parser_) != 0;
    if (ready_) {
        // libyaml keeps this pointer for its callbacks, so the object must stay at its address;
        // the deleted copy operations see to that.
        yaml_parser_set_input(&parser_, &EventParser::readPiece, this);
    }
}

EventParser::~EventParser() {
    if (ready_) {
        yaml_parser_delete(&parser_);
    }
}

// Called by libyaml whenever it wants more input. Returning 0 makes the parse fail, and
// readFailure_ holds the reason for error(). End of file is a success with a count of 0.
int EventParser::readPiece(void* self, unsigned char* buffer, std::size_t size, std::size_t* got) {
    auto& parser = *static_cast<EventParser*>(self);
    ssize_t count = 0;
    do {
        count = ::read(parser.fd_, buffer, size);
    } while (count < 0 && errno == EINTR);
    if (count < 0) {
        parser.readFailure_ = systemError("read", parser.path_, errno);
        return 0;
    }
    parser.read_ += static_cast<std::size_t>(count);
    if (parser.read_ > parser.limit_) {  // it grew while being read
        parser.readFailure_ = fileTooLarge(parser.path_);
        return 0;
    }
    auto piece = std::string_view(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(count));
    // Scanned before libyaml gets the bytes, so lines_ covers any position that a later event or
    // error can name.
    parser.lines_.scan(piece);
    *got = piece.size();
    return 1;
}

// The text before `offset` and a line break's width after it: the text itself, or read again from
// the file, which happens only for an error.
std::string EventParser::textBefore(std::size_t offset) const {
    if (fd_ < 0) {
        // Three more bytes hold the widest break, so positionIn() can recognise one that starts at
        // the offset.
        return std::string(text_.substr(0, offset + 3));
    }
    std::string text(std::min(offset + 3, read_), '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        // pread leaves the descriptor's own offset alone. An interrupted call is retried, while
        // any other failure or an early end of file yields a shorter text.
        ssize_t count = ::pread(fd_, text.data() + got, text.size() - got, static_cast<off_t>(got));
        if (count <= 0 && !(count < 0 && errno == EINTR)) {
            break;
        }
        got += count > 0 ? static_cast<std::size_t>(count) : 0;
    }
    text.resize(got);
    return text;
}

Error EventParser::error() const {
    // Comes first because libyaml reports a failed callback merely as a reader error, without the
    // system's reason.
    if (readFailure_) {
        return *readFailure_;
    }
    if (parser_.error == YAML_MEMORY_ERROR) {
        return Error{"yaml: out of memory"};
    }
    std::string problem = parser_.problem != nullptr ? parser_.problem : "unknown error";
    // Reader errors carry a byte offset instead of a mark, so line and column are worked out from
    // the text. A problem_value of -1 means there is no offending value to show.
    if (parser_.error == YAML_READER_ERROR) {
        if (parser_.problem_value != -1) {
            problem += fmt::format(" #x{:02X}", parser_.problem_value);
        }
        auto [line, column] = positionIn(textBefore(parser_.problem_offset), parser_.problem_offset);
        return errorAt(line, column, problem);
    }
    const yaml_mark_t& mark = parser_.problem_mark;
    // A tab in the indentation explains the failure better than libyaml's own wording, so it
    // replaces the problem and its context. Otherwise the context is added only when it points
    // somewhere else than the problem.
    if (lines_.isIndentedByTab(mark.line, mark.column)) {
        problem = "found a tab character used as indentation";
    } else if (parser_.context != nullptr &&
               (parser_.context_mark.line != mark.line || parser_.context_mark.column != mark.column)) {
        problem += fmt::format(" ({} at line {}, column {})", parser_.context, parser_.context_mark.line + 1,
                               parser_.context_mark.column + 1);
    }
    return errorAt(mark.line + 1, mark.column + 1, problem);
}

std::string anchorName(const yaml_char_t* anchor) {
    return anchor != nullptr ? std::string(reinterpret_cast<const char*>(anchor)) : std::string();
}

// A bare 1 gives "typed:1" and a quoted one "text:1". All null spellings share "null", which the
// prefixes keep apart from a quoted "null". Spelling still counts: bare 1 and 0x1 are different
// keys.
std::string keyIdentity(std::string_view text, bool plain, bool isNull) {
    if (isNull) {
        return "null";
    }
    bool typed = plain && readsAsNonText(text);
    return (typed ? "typed:" : "text:") + std::string(text);
}

}  // namespace hostprep::state::yaml
