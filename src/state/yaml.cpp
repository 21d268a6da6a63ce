#include "state/yaml.hpp"

#include "common/quoted_text.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include <fmt/format.h>
#include <yaml.h>

namespace hostprep::state::yaml {

namespace {

// The tree is freed recursively, so a pathological nesting could exhaust the stack; no file of
// ours nests more than a handful of levels.
constexpr std::size_t kMaxDepth = 1000;

// What the aliases of a document may expand to, in all: the size of the file, and at least 1 MiB.
// Aliases of ordinary use stay far below it; a few lines of aliases of aliases would otherwise
// stand for gigabytes once the values are copied out of the tree.
constexpr std::uint64_t kMinAliasExpansion = std::uint64_t{1} << 20;

std::uint64_t saturatingAdd(std::uint64_t a, std::uint64_t b) {
    return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

Error errorAt(std::size_t line, std::size_t column, std::string_view problem) {
    return Error{fmt::format("yaml: line {}, column {}: {}", line, column, problem)};
}

// Where each line of the text starts, counting line breaks as libyaml does (CR LF, CR, LF, NEL,
// LS, PS), so that libyaml's 0-based marks can be looked up in the text.
class LineTable {
public:
    explicit LineTable(std::string_view text) : text_(text) {
        std::size_t i = text.substr(0, 3) == "\xEF\xBB\xBF" ? 3 : 0;  // libyaml drops the BOM
        starts_.push_back(i);
        while (i < text.size()) {
            std::size_t width = breakWidth(i);
            i += width == 0 ? 1 : width;
            if (width != 0) {
                starts_.push_back(i);
            }
        }
    }

    // True when the line `line` begins with blanks that hold a tab and reach at least to
    // `column`, so that the thing at `column` (or the tab found there) is indented by a tab.
    bool isIndentedByTab(std::size_t line, std::size_t column) const {
        if (line >= starts_.size()) {
            return false;
        }
        std::string_view rest = text_.substr(starts_[line]);
        std::size_t indent = std::min(rest.find_first_not_of(" \t"), rest.size());
        return indent >= column && rest.substr(0, indent).find('\t') != std::string_view::npos;
    }

    // The 1-based line and column (in characters) of the byte at `offset`.
    std::pair<std::size_t, std::size_t> position(std::size_t offset) const {
        auto after = std::upper_bound(starts_.begin(), starts_.end(), offset);
        std::size_t line = static_cast<std::size_t>(after - starts_.begin());
        std::size_t start = line == 0 ? 0 : starts_[line - 1];
        std::string_view before = text_.substr(start, std::max(offset, start) - start);
        std::size_t column = static_cast<std::size_t>(std::count_if(before.begin(), before.end(), [](char c) {
            return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        }));
        return {std::max<std::size_t>(line, 1), column + 1};
    }

private:
    std::size_t breakWidth(std::size_t i) const {
        std::string_view at = text_.substr(i);
        if (at.substr(0, 2) == "\r\n" || at.substr(0, 2) == "\xC2\x85") {
            return 2;
        }
        if (at[0] == '\r' || at[0] == '\n') {
            return 1;
        }
        if (at.substr(0, 3) == "\xE2\x80\xA8" || at.substr(0, 3) == "\xE2\x80\xA9") {
            return 3;
        }
        return 0;
    }

    std::string_view text_;
    std::vector<std::size_t> starts_;
};

// Owns a libyaml parser over a text that outlives it.
class EventParser {
public:
    explicit EventParser(std::string_view text) {
        ready_ = yaml_parser_initialize(&parser_) != 0;
        if (ready_) {
            yaml_parser_set_input_string(&parser_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
        }
    }
    ~EventParser() {
        if (ready_) {
            yaml_parser_delete(&parser_);
        }
    }
    EventParser(const EventParser&) = delete;
    EventParser& operator=(const EventParser&) = delete;

    bool ready() const { return ready_; }
    bool next(yaml_event_t& event) { return yaml_parser_parse(&parser_, &event) != 0; }

    // The error that made next() fail, with 1-based positions.
    Error error(const LineTable& lines) const {
        if (parser_.error == YAML_MEMORY_ERROR) {
            return Error{"yaml: out of memory"};
        }
        std::string problem = parser_.problem != nullptr ? parser_.problem : "unknown error";
        if (parser_.error == YAML_READER_ERROR) {
            if (parser_.problem_value != -1) {
                problem += fmt::format(" #x{:02X}", parser_.problem_value);
            }
            auto [line, column] = lines.position(parser_.problem_offset);
            return errorAt(line, column, problem);
        }
        const yaml_mark_t& mark = parser_.problem_mark;
        if (lines.isIndentedByTab(mark.line, mark.column)) {
            problem = "found a tab character used as indentation";
        } else if (parser_.context != nullptr &&
                   (parser_.context_mark.line != mark.line || parser_.context_mark.column != mark.column)) {
            problem += fmt::format(" ({} at line {}, column {})", parser_.context, parser_.context_mark.line + 1,
                                   parser_.context_mark.column + 1);
        }
        return errorAt(mark.line + 1, mark.column + 1, problem);
    }

private:
    yaml_parser_t parser_{};
    bool ready_ = false;
};

// A libyaml event, freed on every path.
struct OwnedEvent {
    yaml_event_t Event{};
    OwnedEvent() = default;
    OwnedEvent(const OwnedEvent&) = delete;
    OwnedEvent& operator=(const OwnedEvent&) = delete;
    ~OwnedEvent() { yaml_event_delete(&Event); }
};

std::string anchorName(const yaml_char_t* anchor) {
    return anchor != nullptr ? std::string(reinterpret_cast<const char*>(anchor)) : std::string();
}

// What makes two keys of one mapping the same key: their kind and text, keeping a bare 1 apart
// from a quoted "1". Non-scalar keys are never compared.
std::optional<std::string> keyIdentity(const Node& key) {
    if (key.Kind == NodeKind::Null) {
        return std::string("null");
    }
    if (key.Kind != NodeKind::Scalar) {
        return std::nullopt;
    }
    bool typed = key.Style == ScalarStyle::Plain && readsAsNonText(key.Text);
    return (typed ? "typed:" : "text:") + key.Text;
}

// Builds the tree from the events of the first document.
class TreeBuilder {
public:
    TreeBuilder(const LineTable& lines, std::uint64_t aliasLimit) : lines_(lines), aliasLimit_(aliasLimit) {}

    bool isDone() const { return done_; }
    Node root() const { return root_ ? *root_ : Node{}; }

    Result<void> take(const yaml_event_t& event) {
        if (isNodeEvent(event) && lines_.isIndentedByTab(event.start_mark.line, event.start_mark.column)) {
            return errorAt(event.start_mark.line + 1, event.start_mark.column + 1,
                           "found a tab character used as indentation");
        }
        switch (event.type) {
        case YAML_DOCUMENT_END_EVENT:
        case YAML_STREAM_END_EVENT:
            done_ = true;
            return {};
        case YAML_ALIAS_EVENT:
            return addAlias(event);
        case YAML_SCALAR_EVENT:
            return add(scalarNode(event), anchorName(event.data.scalar.anchor), event.data.scalar.length + 1);
        case YAML_SEQUENCE_START_EVENT:
            return open(NodeKind::Sequence, event, anchorName(event.data.sequence_start.anchor));
        case YAML_MAPPING_START_EVENT:
            return open(NodeKind::Mapping, event, anchorName(event.data.mapping_start.anchor));
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
            return close();
        default:
            return {};
        }
    }

private:
    struct OpenCollection {
        std::shared_ptr<Node> Collection;
        std::string Anchor;
        NodePtr PendingKey;
        std::unordered_map<std::string, int> KeyLines;
        std::uint64_t Weight = 1;  // what the collection expands to: its nodes and their texts
    };

    struct Anchor {
        NodePtr Target;
        std::uint64_t Weight = 0;
    };

    // libyaml refuses a tab in the indentation of block content, but lets it pass at the start
    // of a line inside a flow collection; these events start the things that can stand there.
    static bool isNodeEvent(const yaml_event_t& event) {
        switch (event.type) {
        case YAML_ALIAS_EVENT:
        case YAML_SCALAR_EVENT:
        case YAML_SEQUENCE_START_EVENT:
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_START_EVENT:
        case YAML_MAPPING_END_EVENT:
            return true;
        default:
            return false;
        }
    }

    static std::shared_ptr<Node> nodeAt(NodeKind kind, const yaml_event_t& event) {
        auto node = std::make_shared<Node>();
        node->Kind = kind;
        node->Line = static_cast<int>(event.start_mark.line) + 1;
        node->Column = static_cast<int>(event.start_mark.column) + 1;
        return node;
    }

    static NodePtr scalarNode(const yaml_event_t& event) {
        auto node = nodeAt(NodeKind::Scalar, event);
        node->Text.assign(reinterpret_cast<const char*>(event.data.scalar.value), event.data.scalar.length);
        bool plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
        node->Style = plain ? ScalarStyle::Plain : ScalarStyle::Quoted;
        if (plain && isNullWord(node->Text)) {
            node->Kind = NodeKind::Null;
        }
        return node;
    }

    Result<void> addAlias(const yaml_event_t& event) {
        std::string name = anchorName(event.data.alias.anchor);
        auto found = anchors_.find(name);
        if (found == anchors_.end()) {
            return errorAt(event.start_mark.line + 1, event.start_mark.column + 1,
                           fmt::format("unknown anchor {} referenced", quoteText(name)));
        }
        aliasExpansion_ = saturatingAdd(aliasExpansion_, found->second.Weight);
        if (aliasExpansion_ > aliasLimit_) {
            return errorAt(event.start_mark.line + 1, event.start_mark.column + 1,
                           fmt::format("aliases expand to more than {} bytes", aliasLimit_));
        }
        return add(found->second.Target, std::string(), found->second.Weight);
    }

    Result<void> open(NodeKind kind, const yaml_event_t& event, std::string anchor) {
        if (open_.size() >= kMaxDepth) {
            return errorAt(event.start_mark.line + 1, event.start_mark.column + 1,
                           fmt::format("nested deeper than {} levels", kMaxDepth));
        }
        open_.push_back(OpenCollection{nodeAt(kind, event), std::move(anchor), nullptr, {}, 1});
        return {};
    }

    Result<void> close() {
        OpenCollection finished = std::move(open_.back());
        open_.pop_back();
        return add(std::move(finished.Collection), std::move(finished.Anchor), finished.Weight);
    }

    // Puts a finished node into the collection that is open, or makes it the root. An anchor is
    // registered only now, so a collection cannot contain an alias of itself.
    Result<void> add(NodePtr node, std::string anchor, std::uint64_t weight) {
        if (!anchor.empty()) {
            anchors_[anchor] = Anchor{node, weight};
        }
        if (open_.empty()) {
            root_ = std::move(node);
            return {};
        }
        OpenCollection& top = open_.back();
        top.Weight = saturatingAdd(top.Weight, weight);
        if (top.Collection->Kind == NodeKind::Sequence) {
            top.Collection->Items.push_back(std::move(node));
        } else if (top.PendingKey == nullptr) {
            return addKey(top, std::move(node));
        } else {
            top.Collection->Entries.emplace_back(std::move(top.PendingKey), std::move(node));
            top.PendingKey = nullptr;
        }
        return {};
    }

    static Result<void> addKey(OpenCollection& top, NodePtr key) {
        if (auto identity = keyIdentity(*key)) {
            auto [earlier, isNew] = top.KeyLines.emplace(*identity, key->Line);
            if (!isNew) {
                return Error{fmt::format("yaml: line {}, column {}: mapping key {} already defined at line {}",
                                        key->Line, key->Column, quoteText(key->Text), earlier->second)};
            }
        }
        top.PendingKey = std::move(key);
        return {};
    }

    const LineTable& lines_;
    std::vector<OpenCollection> open_;
    std::unordered_map<std::string, Anchor> anchors_;
    std::uint64_t aliasLimit_;
    std::uint64_t aliasExpansion_ = 0;
    NodePtr root_;
    bool done_ = false;
};

}  // namespace

Result<Node> parseDocument(std::string_view text) {
    LineTable lines(text);
    EventParser parser(text);
    if (!parser.ready()) {
        return Error{"yaml: out of memory"};
    }
    TreeBuilder builder(lines, std::max<std::uint64_t>(text.size(), kMinAliasExpansion));
    // Stop at the end of the first document: what follows a second document marker is not read.
    while (!builder.isDone()) {
        OwnedEvent event;
        if (!parser.next(event.Event)) {
            return parser.error(lines);
        }
        if (auto taken = builder.take(event.Event); !taken) {
            return taken.error();
        }
    }
    return builder.root();
}

}  // namespace hostprep::state::yaml
