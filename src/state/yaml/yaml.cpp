/*
 * Turns the events of a text's first document into a tree of shared nodes. parseDocument feeds the
 * parser's events to a TreeBuilder, which keeps a stack of open collections: a start event pushes
 * one, an end event pops it, and a finished node goes into the collection then on top or becomes
 * the root. Nodes carry a weight while the tree is built, and an alias is charged the weight of
 * its target before it is added, which bounds what aliases can expand to. An error from any step
 * is returned in place of the tree.
 */
#include "state/yaml/yaml.hpp"

#include "common/quoted_text.hpp"
#include "state/yaml/yaml_events.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include <fmt/format.h>
#include <yaml.h>

namespace hostprep::state::yaml {

namespace {

// What makes two keys of one mapping the same key: their kind and text, keeping a bare 1 apart
// from a quoted "1". Non-scalar keys are never compared.
std::optional<std::string> keyIdentity(const Node& key) {
    // The empty result lets a sequence or mapping used as a key pass the duplicate check in
    // addKey.
    if (key.Kind != NodeKind::Null && key.Kind != NodeKind::Scalar) {
        return std::nullopt;
    }
    return yaml::keyIdentity(key.Text, key.Style == ScalarStyle::Plain, key.Kind == NodeKind::Null);
}

// Builds the tree from the events of the first document.
class TreeBuilder {
public:
    TreeBuilder(const TextLines& lines, std::size_t textSize) : lines_(lines), aliases_(textSize) {}

    bool isDone() const { return done_; }
    // Copies the root's own fields, while its children stay shared. If no node was added, as for
    // an empty stream, a default Null node stands in.
    Node root() const { return root_ ? *root_ : Node{}; }

    Result<void> take(const yaml_event_t& event) {
        if (auto indented = checkIndentation(lines_, event); !indented) {
            return indented;
        }
        switch (event.type) {
        case YAML_DOCUMENT_END_EVENT:
        // A stream without a document has no document end event, so the end of the stream must
        // finish the build too.
        case YAML_STREAM_END_EVENT:
            done_ = true;
            return {};
        case YAML_ALIAS_EVENT:
            return addAlias(event);
        case YAML_SCALAR_EVENT:
            // The added 1 stands for the node itself, so that even empty texts count: abc weighs
            // 4.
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
        KeySet Keys;
        std::uint64_t Weight = 1;  // what the collection expands to: its nodes and their texts
    };

    struct Anchor {
        NodePtr Target;
        std::uint64_t Weight = 0;
    };

    static std::shared_ptr<Node> nodeAt(NodeKind kind, const yaml_event_t& event) {
        auto node = std::make_shared<Node>();
        node->Kind = kind;
        // libyaml counts lines and columns from 0, Node from 1.
        node->Line = static_cast<int>(event.start_mark.line) + 1;
        node->Column = static_cast<int>(event.start_mark.column) + 1;
        return node;
    }

    static NodePtr scalarNode(const yaml_event_t& event) {
        auto node = nodeAt(NodeKind::Scalar, event);
        // The length is passed along because a double-quoted text may contain a zero byte.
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
            return unknownAnchor(event);
        }
        // Weights carry through nesting: &a [x, x] weighs 1 + 2 + 2 = 5, so &b [*a, *a] weighs 1 +
        // 5 + 5 = 11, and each *b then spends 11.
        if (auto spent = aliases_.spend(found->second.Weight, event); !spent) {
            return spent;
        }
        return add(found->second.Target, std::string(), found->second.Weight);
    }

    Result<void> open(NodeKind kind, const yaml_event_t& event, std::string anchor) {
        if (open_.size() >= kMaxDepth) {
            return nestedTooDeep(event);
        }
        open_.push_back(OpenCollection{nodeAt(kind, event), std::move(anchor), nullptr, {}, 1});
        return {};
    }

    Result<void> close() {
        // Taken off the stack before add(), which must find the parent on top and not the
        // collection being closed.
        OpenCollection finished = std::move(open_.back());
        open_.pop_back();
        return add(std::move(finished.Collection), std::move(finished.Anchor), finished.Weight);
    }

    // Puts a finished node into the collection that is open, or makes it the root. An anchor is
    // registered only now, so a collection cannot contain an alias of itself.
    Result<void> add(NodePtr node, std::string anchor, std::uint64_t weight) {
        if (!anchor.empty()) {
            // An anchor name defined again replaces the earlier one for the aliases that follow.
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
            // A null PendingKey means that the next node is a key, which is how keys and values
            // alternate.
            top.PendingKey = nullptr;
        }
        return {};
    }

    static Result<void> addKey(OpenCollection& top, NodePtr key) {
        if (auto identity = keyIdentity(*key)) {
            if (auto earlier = top.Keys.insert(std::move(*identity), key->Line)) {
                return duplicateKey(static_cast<std::size_t>(key->Line), static_cast<std::size_t>(key->Column), key->Text,
                                    static_cast<std::size_t>(*earlier));
            }
        }
        top.PendingKey = std::move(key);
        return {};
    }

    const TextLines& lines_;
    std::vector<OpenCollection> open_;
    std::unordered_map<std::string, Anchor> anchors_;
    AliasBudget aliases_;
    NodePtr root_;
    bool done_ = false;
};

}  // namespace

Result<Node> parseDocument(std::string_view text) {
    // Declared before the builder, and so destroyed after it, since the builder keeps a reference
    // to the parser's lines.
    EventParser parser(text);
    TreeBuilder builder(parser.lines(), text.size());
    if (auto fed = feedFirstDocument(parser, builder); !fed) {
        return fed.error();
    }
    return builder.root();
}

}  // namespace hostprep::state::yaml
