#include "state/yaml/decoder.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <tuple>
#include <vector>

#include <fmt/format.h>

#include "common/quoted_text.hpp"
#include "state/files/whole_file.hpp"
#include "state/yaml/events.hpp"
#include "state/yaml/recorder.hpp"
#include "state/yaml/scalars.hpp"

namespace hostprep::state::yaml {

namespace {

using EventType = NodeEvent::Type;

enum class Role : std::uint8_t { Ignored, Root, Group, TextList, PairList, Pair };

// An open collection. Frames are reused, so that their key sets keep their memory.
struct Frame {
    Role Kind = Role::Ignored;
    bool IsMapping = false;
    bool IsKey = false;               // the collection is itself a key of the mapping below it
    bool ExpectingKey = true;         // mapping: the next node is a key
    const Slot* Under = nullptr;      // group, list or pair: the key it stands under
    std::span<const Slot> Keys = {};  // mapping: the keys it reads
    const Slot* Next = nullptr;       // mapping: where the next value goes, nullptr to skip it
    std::size_t Items = 0;            // sequence: items met so far
    std::size_t ItemIndex = 0;        // pair: its place in the list, null items counted
    KeySet Seen;
    // Live collections only: their anchor, and what they expand to.
    std::string Anchor;
    std::size_t RecordedFrom = 0;
    std::uint64_t Weight = 1;
};

// The order in which a field-by-field reader would meet a decode error: the field's rank, the
// item's place in its list, and the key's place within a pair.
using ErrorOrder = std::tuple<int, std::size_t, int>;

// Where a slot stands in the order of the fields, and its path as decode errors name it.
struct SlotOrder {
    int Rank = 0;
    int SubRank = 0;
    std::string Path;
};

// Finds `wanted` in `slots`, whose path begins with `prefix`, counting the slots before it in
// `rank`: ranks number the slots in the order of the tables, each group before its keys; the keys
// of a pair share the rank of their list and are told apart by their place in the pair.
std::optional<SlotOrder> findOrder(std::span<const Slot> slots, const Slot& wanted, std::string_view prefix,
                                   int& rank) {
    for (const Slot& slot : slots) {
        ++rank;
        std::string path = prefix.empty() ? std::string(slot.Key) : fmt::format("{}.{}", prefix, slot.Key);
        if (&slot == &wanted) {
            return SlotOrder{rank, 0, path};
        }
        if (slot.Kind == SlotKind::PairList) {
            for (std::size_t key = 0; key < slot.Inner.size(); ++key) {
                if (&slot.Inner[key] == &wanted) {
                    return SlotOrder{rank, static_cast<int>(key) + 1, fmt::format("{}.{}", path, wanted.Key)};
                }
            }
        } else if (slot.Kind == SlotKind::Group) {
            if (std::optional<SlotOrder> found = findOrder(slot.Inner, wanted, path, rank)) {
                return found;
            }
        }
    }
    return std::nullopt;
}

// The order and path of `slot`, one of the slots under `root`.
SlotOrder orderOf(std::span<const Slot> root, const Slot& slot) {
    int rank = 0;
    return findOrder(root, slot, "", rank).value_or(SlotOrder{});
}

const Slot* findSlot(std::span<const Slot> slots, std::string_view key) {
    for (const Slot& slot : slots) {
        if (slot.Key == key) {
            return &slot;
        }
    }
    return nullptr;
}

// How a decode error shows a node: "abc" bare, the quoted text "abc", null, a sequence.
std::string describe(const NodeEvent& event) {
    switch (event.Kind) {
    case EventType::SequenceStart:
        return "a sequence";
    case EventType::MappingStart:
        return "a mapping";
    default:
        break;
    }
    if (event.IsNull) {
        return "null";
    }
    return event.Style == ScalarStyle::Quoted ? "the quoted text " + quoteText(event.Text) : quoteText(event.Text);
}

// Whether the scalar `event` carries the null tag, written `!!null` or in full.
bool isTaggedNull(const yaml_event_t& event) {
    const yaml_char_t* tag = event.data.scalar.tag;
    return tag != nullptr && std::string_view(reinterpret_cast<const char*>(tag)) == YAML_NULL_TAG;
}

std::string forKey(std::string_view path) {
    return "for key " + quoteText(path);
}

std::string inList(std::string_view path) {
    return "in the list " + quoteText(path);
}

class Decoder {
public:
    // `textSize` bounds what aliases may expand to.
    Decoder(const TextLines& lines, std::size_t textSize, std::span<const Slot> root, Record& record)
        : lines_(lines), aliases_(textSize), root_(root), record_(record) {}

    bool isDone() const { return done_; }

    // Takes the next event of the parser. Returns a structural error: a tab used as indentation,
    // a duplicate key, an unknown anchor, too deep a nesting, or aliases that expand too far.
    Result<void> take(const yaml_event_t& event) {
        if (auto indented = checkIndentation(lines_, event); !indented) {
            return indented;
        }
        switch (event.type) {
        case YAML_DOCUMENT_END_EVENT:
        case YAML_STREAM_END_EVENT:
            done_ = true;
            return {};
        case YAML_ALIAS_EVENT:
            return takeAlias(event);
        case YAML_SCALAR_EVENT:
            return takeScalar(event);
        case YAML_SEQUENCE_START_EVENT:
            return takeStart(event, EventType::SequenceStart, event.data.sequence_start.anchor);
        case YAML_MAPPING_START_EVENT:
            return takeStart(event, EventType::MappingStart, event.data.mapping_start.anchor);
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
            return takeEnd();
        default:
            return {};
        }
    }

    // The first decode error in the order of the fields.
    const std::optional<Error>& decodeError() const { return decodeError_; }

private:
    static NodeEvent nodeEvent(const yaml_event_t& event, EventType kind) {
        NodeEvent node;
        node.Kind = kind;
        node.Line = static_cast<int>(event.start_mark.line) + 1;
        node.Column = static_cast<int>(event.start_mark.column) + 1;
        if (kind == EventType::Scalar) {
            node.Text = scalarText(event);
            bool plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
            node.Style = plain ? ScalarStyle::Plain : ScalarStyle::Quoted;
            // A null word is null when plain, or when tagged null whatever its quotes: `!!null ''`.
            node.IsNull = (plain || isTaggedNull(event)) && isNullWord(node.Text);
        }
        return node;
    }

    Result<void> takeAlias(const yaml_event_t& event) {
        const AnchorRecorder::Anchor* anchor = recorder_.find(anchorName(event.data.alias.anchor));
        if (anchor == nullptr) {
            return unknownAnchor(event);
        }
        if (auto spent = aliases_.spend(anchor->Weight, event); !spent) {
            return spent;
        }
        addWeight(anchor->Weight);
        AnchorRecorder::Anchor copy = *anchor;
        recorder_.keepCopyOf(copy);
        // The node's own events again: they were checked when it was read, so only their values
        // are placed, and nothing is counted or kept twice.
        replaying_ = true;
        Result<void> placed;
        for (std::size_t i = copy.First; i < copy.End && placed; ++i) {
            NodeEvent replayed = recorder_.event(i);
            if (replayed.Kind == EventType::End) {
                endCollection();
            } else {
                placed = place(replayed);
            }
        }
        replaying_ = false;
        return placed;
    }

    Result<void> takeScalar(const yaml_event_t& event) {
        NodeEvent node = nodeEvent(event, EventType::Scalar);
        std::uint64_t weight = event.data.scalar.length + 1;
        addWeight(weight);
        if (event.data.scalar.anchor != nullptr) {
            recorder_.defineScalar(anchorName(event.data.scalar.anchor), node, weight);
        } else {
            recorder_.keep(node);
        }
        return place(node);
    }

    Result<void> takeStart(const yaml_event_t& event, EventType kind, const yaml_char_t* anchor) {
        if (depth_ >= kMaxDepth) {
            return nestedTooDeep(event);
        }
        NodeEvent node = nodeEvent(event, kind);
        std::size_t recordedFrom = anchor != nullptr ? recorder_.openCollection() : 0;
        recorder_.keep(node);
        if (auto placed = place(node); !placed) {
            return placed;
        }
        Frame& opened = frames_[depth_ - 1];
        opened.Anchor = anchorName(anchor);
        opened.RecordedFrom = recordedFrom;
        opened.Weight = 1;
        return {};
    }

    Result<void> takeEnd() {
        NodeEvent end;
        end.Kind = EventType::End;
        recorder_.keep(end);
        Frame& closing = frames_[depth_ - 1];
        std::uint64_t weight = closing.Weight;
        if (!closing.Anchor.empty()) {
            recorder_.closeCollection(closing.Anchor, closing.RecordedFrom, weight);
        }
        endCollection();
        addWeight(weight);
        return {};
    }

    void addWeight(std::uint64_t weight) {
        if (depth_ > 0 && !replaying_) {
            frames_[depth_ - 1].Weight = saturatingAdd(frames_[depth_ - 1].Weight, weight);
        }
    }

    void endCollection() {
        Frame& closing = frames_[--depth_];
        if (closing.Kind == Role::Pair) {
            // The pair goes to the record whole: its keys may come in either order, or not at all.
            record_.endPair(closing.Under->Target);
        }
        if (closing.IsKey && depth_ > 0) {
            frames_[depth_ - 1].ExpectingKey = false;
            frames_[depth_ - 1].Next = nullptr;
        }
    }

    // Puts a node (a scalar or the start of a collection) where the open collection expects it.
    Result<void> place(const NodeEvent& event) {
        if (depth_ == 0) {
            placeRoot(event);
            return {};
        }
        Frame& top = frames_[depth_ - 1];
        if (!top.IsMapping) {
            placeItem(top, event);
            return {};
        }
        if (top.ExpectingKey) {
            return placeKey(top, event);
        }
        top.ExpectingKey = true;
        const Slot* slot = top.Next;
        top.Next = nullptr;
        placeValue(slot, top.ItemIndex, event);
        return {};
    }

    void placeRoot(const NodeEvent& event) {
        if (event.Kind == EventType::MappingStart) {
            push(Role::Root, event, nullptr).Keys = root_;
        } else if (!event.IsNull || event.Kind != EventType::Scalar) {
            refuse({0, 0, 0}, event, "as a mapping", "for the document");
            pushIgnored(event);
        }
    }

    Result<void> placeKey(Frame& mapping, const NodeEvent& event) {
        if (event.Kind != EventType::Scalar) {
            push(Role::Ignored, event, nullptr).IsKey = true;
            return {};
        }
        bool plain = event.Style == ScalarStyle::Plain;
        if (auto earlier = mapping.Seen.insert(keyIdentity(event.Text, plain, event.IsNull), event.Line)) {
            return duplicateKey(static_cast<std::size_t>(event.Line), static_cast<std::size_t>(event.Column),
                                event.Text, static_cast<std::size_t>(*earlier));
        }
        mapping.ExpectingKey = false;
        mapping.Next = event.IsNull ? nullptr : findSlot(mapping.Keys, event.Text);
        if (mapping.Next == nullptr && !event.IsNull && mapping.Kind != Role::Ignored && !replaying_) {
            record_.noteUnknownKey(event.Text, event.Line, event.Column, mapping.Keys);
        }
        return {};
    }

    void placeValue(const Slot* slot, std::size_t itemIndex, const NodeEvent& event) {
        if (slot == nullptr || (event.Kind == EventType::Scalar && event.IsNull)) {
            pushIgnored(event);
            return;
        }
        if (std::optional<std::string_view> asWhat = takeValue(*slot, event)) {
            refuseValueOf(*slot, itemIndex, event, *asWhat, forKey);
            pushIgnored(event);
        }
    }

    // Gives the record the value `event` of `slot`, or opens the collection that it starts. Returns
    // what the value had to be read as ("as text", "as a number" and so on) when it is of the
    // wrong kind.
    std::optional<std::string_view> takeValue(const Slot& slot, const NodeEvent& event) {
        bool scalar = event.Kind == EventType::Scalar;
        switch (slot.Kind) {
        case SlotKind::Text:
            if (!scalar) {
                return "as text";
            }
            record_.notePlace(slot.Target, event.Line, event.Column);
            record_.setText(slot.Target, event.Text);
            return std::nullopt;
        case SlotKind::Number: {
            std::optional<double> number;
            if (scalar && event.Style == ScalarStyle::Plain) {
                number = parseNumber(event.Text);
            }
            if (!number) {
                return "as a number";
            }
            record_.setNumber(slot.Target, *number);
            return std::nullopt;
        }
        case SlotKind::Flag: {
            std::optional<bool> flag = scalar ? parseFlag(event.Text, event.Style) : std::nullopt;
            if (!flag) {
                return "as a boolean";
            }
            record_.setFlag(slot.Target, *flag);
            return std::nullopt;
        }
        case SlotKind::Group:
            if (event.Kind != EventType::MappingStart) {
                return "as a mapping";
            }
            push(Role::Group, event, &slot).Keys = slot.Inner;
            return std::nullopt;
        case SlotKind::TextList:
        case SlotKind::PairList:
            if (event.Kind != EventType::SequenceStart) {
                return "as a list";
            }
            push(slot.Kind == SlotKind::TextList ? Role::TextList : Role::PairList, event, &slot);
            return std::nullopt;
        }
        return std::nullopt;
    }

    void placeItem(Frame& sequence, const NodeEvent& event) {
        std::size_t index = ++sequence.Items;
        if (event.Kind == EventType::Scalar && event.IsNull) {
            return;  // null items are dropped
        }
        if (sequence.Kind == Role::TextList) {
            if (event.Kind == EventType::Scalar) {
                record_.notePlace(sequence.Under->Target, event.Line, event.Column);
                record_.addItem(sequence.Under->Target, event.Text);
                return;
            }
            refuseValueOf(*sequence.Under, index, event, "as text", inList);
        } else if (sequence.Kind == Role::PairList) {
            if (event.Kind == EventType::MappingStart) {
                const Slot* under = sequence.Under;  // push() may move the frames, `sequence` with them
                record_.notePlace(under->Target, event.Line, event.Column);
                Frame& item = push(Role::Pair, event, under);
                item.Keys = under->Inner;
                item.ItemIndex = index;
                return;
            }
            refuseValueOf(*sequence.Under, index, event, "as a from/to pair", inList);
        }
        pushIgnored(event);
    }

    // A collection whose content is not read still has its keys checked and its anchors kept.
    void pushIgnored(const NodeEvent& event) {
        if (event.Kind != EventType::Scalar) {
            push(Role::Ignored, event, nullptr);
        }
    }

    Frame& push(Role role, const NodeEvent& event, const Slot* under) {
        if (depth_ == frames_.size()) {
            frames_.emplace_back();
        }
        Frame& frame = frames_[depth_++];
        frame.Kind = role;
        frame.IsMapping = event.Kind == EventType::MappingStart;
        frame.IsKey = false;
        frame.ExpectingKey = true;
        frame.Under = under;
        frame.Keys = {};
        frame.Next = nullptr;
        frame.Items = 0;
        frame.ItemIndex = 0;
        frame.Seen.clear();
        frame.Anchor.clear();
        frame.Weight = 1;
        return frame;
    }

    // Keeps the decode error that a field-by-field reader would have met first.
    void refuse(ErrorOrder order, const NodeEvent& event, std::string_view asWhat, std::string_view where) {
        if (errorOrder_ && *errorOrder_ <= order) {
            return;
        }
        errorOrder_ = order;
        decodeError_ = errorAt(static_cast<std::size_t>(event.Line), static_cast<std::size_t>(event.Column),
                               fmt::format("cannot read {} {} {}", describe(event), asWhat, where));
    }

    // The same for a value of `slot`, in item `itemIndex` of its list (0 outside one), placed by
    // `where` ("for key", "in the list").
    void refuseValueOf(const Slot& slot, std::size_t itemIndex, const NodeEvent& event, std::string_view asWhat,
                       std::string (*where)(std::string_view)) {
        SlotOrder order = orderOf(root_, slot);
        refuse({order.Rank, itemIndex, order.SubRank}, event, asWhat, where(order.Path));
    }

    const TextLines& lines_;
    AliasBudget aliases_;
    AnchorRecorder recorder_;
    std::span<const Slot> root_;
    Record& record_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    bool replaying_ = false;
    bool done_ = false;
    std::optional<ErrorOrder> errorOrder_;
    std::optional<Error> decodeError_;
};

// Decodes the events of `parser`, over a text of `textSize` bytes, into `record`.
Result<void> decode(EventParser& parser, std::size_t textSize, std::span<const Slot> root, Record& record) {
    Decoder decoder(parser.lines(), textSize, root, record);
    if (auto fed = feedFirstDocument(parser, decoder); !fed) {
        return fed;
    }
    if (decoder.decodeError()) {
        return *decoder.decodeError();
    }
    return {};
}

}  // namespace

Result<void> decodeText(std::string_view text, std::span<const Slot> root, Record& record) {
    EventParser parser(text);
    return decode(parser, text.size(), root, record);
}

Result<void> decodeFile(const std::string& path, std::span<const Slot> root, Record& record) {
    auto file = openFileToRead(path);
    if (!file) {
        return file.error();
    }
    EventParser parser(file->Fd.get(), path, kMaxReadFileSize);
    return decode(parser, file->Size, root, record);
}

}  // namespace hostprep::state::yaml
