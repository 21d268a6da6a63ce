// Reading record fields from a parsed tree, and the texts of decode errors.
#include "state/yaml/yaml.hpp"

#include "common/quoted_text.hpp"

#include <fmt/format.h>

namespace hostprep::state::yaml {

namespace {

// A null shows as null however it was spelled, so ~ and an empty value look alike in an error.
std::string describe(const Node& node) {
    switch (node.Kind) {
    case NodeKind::Null:
        return "null";
    case NodeKind::Sequence:
        return "a sequence";
    case NodeKind::Mapping:
        return "a mapping";
    case NodeKind::Scalar:
        break;
    }
    return describeScalar(node.Text, node.Style);
}

}  // namespace

std::string describeScalar(std::string_view text, ScalarStyle style) {
    return style == ScalarStyle::Quoted ? "the quoted text " + quoteText(text) : quoteText(text);
}

Error cannotReadAt(int line, int column, std::string_view what, std::string_view asWhat, std::string_view where) {
    return Error{fmt::format("yaml: line {}, column {}: cannot read {} {} {}", line, column, what, asWhat, where)};
}

std::string forKey(std::string_view path) {
    return "for key " + quoteText(path);
}

// For a node reached through an alias, the place is that of the anchored node, since both are one
// shared Node.
Error cannotRead(const Node& node, std::string_view asWhat, std::string_view where) {
    return cannotReadAt(node.Line, node.Column, describe(node), asWhat, where);
}

// Compares texts whatever their style, so a bare 1 and a quoted "1" both match "1" and the first
// in file order wins. A bare null word used as a key is skipped. The pointer is valid only while
// the tree lives.
const Node* findValue(const Node& mapping, std::string_view key) {
    for (const auto& [name, value] : mapping.Entries) {
        if (name->Kind == NodeKind::Scalar && name->Text == key) {
            return value.get();
        }
    }
    return nullptr;
}

Result<const Node*> readMapping(const Node* value, std::string_view where) {
    if (value == nullptr || value->Kind == NodeKind::Null) {
        // This is a success that holds no mapping, so callers must check the pointer as well as
        // the result.
        return static_cast<const Node*>(nullptr);
    }
    if (value->Kind != NodeKind::Mapping) {
        return cannotRead(*value, "as a mapping", where);
    }
    return value;
}

Result<void> readText(const Node* value, std::string_view where, std::string& out) {
    if (value == nullptr || value->Kind == NodeKind::Null) {
        return {};
    }
    if (value->Kind != NodeKind::Scalar) {
        return cannotRead(*value, "as text", where);
    }
    // A bare 1.10 stays 1.10 here, because the text is copied without being read as a number.
    out = value->Text;
    return {};
}

}  // namespace hostprep::state::yaml
