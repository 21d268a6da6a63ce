#pragma once

// Decodes a YAML document straight from libyaml's events into a record, led by a table of the
// record's keys: no tree, and no copy of a value but the one the record keeps, so that a file of a
// million names reads near the parser's own speed. The errors are those of a reader that first
// parses the whole document and then reads the fields in the order of the record: structural
// errors in the order of the file, and of the decode errors the one of the field read first.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"

namespace hostprep::state::yaml {

// What the value under a key must be.
enum class SlotKind : std::uint8_t {
    Text,      // a scalar, kept as written
    Number,    // a plain number (see parseNumber)
    Flag,      // a true or false word (see parseFlag)
    Group,     // a mapping of the keys of Inner
    TextList,  // a sequence of scalars
    PairList,  // a sequence of mappings of the keys of Inner, each given to the record whole
};

// A key of a record: what its value must be, and where it goes. The order of the tables is the
// order of the fields, in which decode errors count (each group before its keys), and a key's
// path in errors joins the keys above it with dots ("rpm_packages.install"). Unknown keys and
// null values are passed over.
struct Slot {
    std::string_view Key;
    SlotKind Kind;
    int Target;  // the record's own name for the field
    std::span<const Slot> Inner = {};
};

// Where the decoded values go. Texts are valid only during the call.
class Record {
public:
    virtual ~Record() = default;
    virtual void setText(int target, std::string_view text) = 0;
    virtual void setNumber(int /*target*/, double /*value*/) {}
    virtual void setFlag(int /*target*/, bool /*value*/) {}
    virtual void addItem(int /*target*/, std::string_view /*text*/) {}
    // A pair of a PairList has ended: its Inner texts have all been set.
    virtual void endPair(int /*target*/) {}
    // Where a value stands (1-based), for tools that point at it: a text just before it is set,
    // an item of a TextList just before it is added, a pair of a PairList as it begins.
    virtual void notePlace(int /*target*/, int /*line*/, int /*column*/) {}
    // A key of a read mapping that none of its slots `known` names: the decoder passes it over.
    virtual void noteUnknownKey(std::string_view /*key*/, int /*line*/, int /*column*/,
                                std::span<const Slot> /*known*/) {}
};

// Decodes the first document of `text` into `record`, following the keys of `root`. Returns
// "yaml: line L, column C: problem" for a syntax error, a duplicate key, a tab used as
// indentation, an unknown anchor, too deep a nesting or aliases that expand too far, or "yaml:
// line L, column C: cannot read WHAT AS WHERE" for a value of the wrong kind.
Result<void> decodeText(std::string_view text, std::span<const Slot> root, Record& record);

// As decodeText, for the file at `path`, which goes to libyaml piece by piece: a big file is never
// held whole beside the record made of it. Returns the system's error ("open PATH: reason") when
// the file cannot be read.
Result<void> decodeFile(const std::string& path, std::span<const Slot> root, Record& record);

}  // namespace hostprep::state::yaml
