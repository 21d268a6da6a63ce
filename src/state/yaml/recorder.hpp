#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "state/yaml/scalars.hpp"

// For readers that decode straight from libyaml's events: a node event in a form that can be kept,
// and the record of anchored nodes that lets an alias be replayed as the events of its node.
namespace hostprep::state::yaml {

// One node event, from the parser or replayed from an anchor. Positions are 1-based.
struct NodeEvent {
    enum class Type : std::uint8_t { Scalar, SequenceStart, MappingStart, End };
    Type Kind = Type::Scalar;
    ScalarStyle Style = ScalarStyle::Plain;
    bool IsNull = false;  // a plain empty value or null word, or a null word tagged `!!null`
    std::string_view Text;
    int Line = 1;
    int Column = 1;
};

// The events of every anchored node, kept while the document is read. Only what stands inside an
// anchored node is kept, so a document without anchors records nothing.
class AnchorRecorder {
public:
    // A recorded node: where its events stand, and what it expands to (see aliasExpansionLimit).
    struct Anchor {
        std::size_t First = 0;
        std::size_t End = 0;
        std::uint64_t Weight = 0;
    };

    bool isRecording() const { return open_ > 0; }

    // Keeps `event` when an anchored node is open.
    void keep(const NodeEvent& event);

    // Keeps again the events of `anchor`, for an alias inside an anchored node.
    void keepCopyOf(const Anchor& anchor);

    // An anchored collection starts; its start event is the next one kept. Returns where it starts.
    std::size_t openCollection();

    // Defines `name` as the node of events [first, end), replacing an earlier node of that name.
    void closeCollection(const std::string& name, std::size_t first, std::uint64_t weight);

    // Defines `name` as the scalar `event`.
    void defineScalar(const std::string& name, const NodeEvent& event, std::uint64_t weight);

    // The node that `name` stands for, or nullptr when no node has that anchor yet.
    const Anchor* find(const std::string& name) const;

    // The `index`-th kept event.
    NodeEvent event(std::size_t index) const;

private:
    struct Kept {
        NodeEvent::Type Kind;
        ScalarStyle Style;
        bool IsNull;
        std::size_t TextAt;
        std::size_t TextSize;
        int Line;
        int Column;
    };

    std::vector<Kept> events_;
    std::string texts_;
    std::unordered_map<std::string, Anchor> anchors_;
    int open_ = 0;
};

}  // namespace hostprep::state::yaml
