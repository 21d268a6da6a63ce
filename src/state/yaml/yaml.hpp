#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"

// Our small layer over libyaml: a node tree for reading the first document of a file, the
// resolution of plain scalars that our readers need, and a writer for block-style documents.
namespace hostprep::state::yaml {

// What a node holds. Null covers an empty value and the plain null words.
enum class NodeKind { Null, Scalar, Sequence, Mapping };

// Plain: written bare, so its type (null, boolean, number, text) depends on how it reads.
// Quoted: single- or double-quoted or a block scalar, and so always a text.
enum class ScalarStyle { Plain, Quoted };

struct Node;
// Children are shared, so that an alias costs no copy however often it is used.
using NodePtr = std::shared_ptr<const Node>;

// One node of a document. A node reached through several aliases is shared, not copied.
struct Node {
    NodeKind Kind = NodeKind::Null;
    std::string Text;  // Null and Scalar: the text as written ("" for an empty value)
    ScalarStyle Style = ScalarStyle::Plain;
    int Line = 1;    // 1-based, where the node starts
    int Column = 1;  // 1-based
    std::vector<NodePtr> Items;                        // Sequence
    std::vector<std::pair<NodePtr, NodePtr>> Entries;  // Mapping: key and value, in file order
};

// Parses the first document of `text` into a tree; an empty stream gives a Null node. Returns
// "yaml: line L, column C: problem" for a syntax error, a duplicate key, a tab used as
// indentation, or an alias that takes what the aliases expand to, in all, beyond the size of
// `text` or 1 MiB, whichever is larger ("aliases expand to more than N bytes").
Result<Node> parseDocument(std::string_view text);

// True for the plain words that read as null: "", "~", "null", "Null" and "NULL".
bool isNullWord(std::string_view text);

// The value of a plain number: decimal integers and decimals, 0x, 0o and 0b forms, a leading 0
// for base eight, single underscores between digits, .inf with an optional sign, and .nan.
// Nothing for any other text.
std::optional<double> parseNumber(std::string_view text);

// True for a date (2024-05-01) or a date and time (2024-05-01T10:00:00+02:00 and its variants).
bool isTimeStamp(std::string_view text);

// True when `text`, written bare, would read as something other than that text: a null, a
// boolean (y, n, yes, no, on, off in any case form included), a number or a time stamp.
bool readsAsNonText(std::string_view text);

// "for key \"PATH\"": where a value stands, for decode errors.
std::string forKey(std::string_view path);

// How a decode error shows a scalar: "abc" bare, or the quoted text "abc".
std::string describeScalar(std::string_view text, ScalarStyle style);

// "yaml: line L, column C: cannot read WHAT AS WHERE".
Error cannotReadAt(int line, int column, std::string_view what, std::string_view asWhat, std::string_view where);

// "yaml: line L, column C: cannot read WHAT AS WHERE", WHAT describing `node` (such as "abc",
// the quoted text "abc", a sequence), e.g. asWhat "as a number" and where forKey("version").
Error cannotRead(const Node& node, std::string_view asWhat, std::string_view where);

// The value stored under the text key `key` in `mapping`, or nullptr when there is none.
const Node* findValue(const Node& mapping, std::string_view key);

// `value` as a mapping: nullptr when `value` is missing or null. Returns cannotRead(... "as a
// mapping", `where`) for a scalar or a sequence.
Result<const Node*> readMapping(const Node* value, std::string_view where);

// Stores the text of scalar `value` in `out`, as written; a missing or null value leaves `out`
// alone. Returns cannotRead(... "as text", `where`) for a sequence or a mapping.
Result<void> readText(const Node* value, std::string_view where, std::string& out);

// Collects a block-style document and writes it through libyaml's emitter: indent 4, no line
// width limit, UTF-8 text as it stands, no document markers.
class Writer {
public:
    // A block mapping; its keys and values follow in turn until endMapping().
    void startMapping();
    void endMapping();

    // A scalar written bare, such as a key or true; the caller knows it can stand bare.
    void writePlain(std::string_view text);

    // A text that must read back unchanged: bare where that is safe, in double quotes where bare
    // it would read as a null, a boolean, a number or a time stamp, else in single quotes, as a
    // literal block (for line breaks) or in double quotes, as the emitter sees fit.
    void writeText(std::string_view text);

    // The document written so far. Returns "yaml: PROBLEM" when the emitter refuses it, for
    // example for a text that is not UTF-8.
    Result<std::string> finish() const;

private:
    enum class Step { StartMapping, EndMapping, Plain, Text };
    std::vector<std::pair<Step, std::string>> steps_;
};

}  // namespace hostprep::state::yaml
