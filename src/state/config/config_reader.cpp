// Decodes the configuration straight from libyaml's events into Config: no tree, and no copy of a
// name but the one that Config keeps, so that a configuration of a million names reads near the
// parser's own speed. The errors are those of a reader that first parses the whole document and
// then reads the fields in the order of Config: structural errors in the order of the file, and
// of the decode errors the one of the field read first.
#include "state/config/config.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "common/quoted_text.hpp"
#include "state/config/config_keys.hpp"
#include "state/files/whole_file.hpp"
#include "state/yaml/yaml.hpp"
#include "state/yaml/yaml_events.hpp"
#include "state/yaml/yaml_recorder.hpp"

namespace hostprep::state {

namespace {

using yaml::NodeEvent;
using EventType = NodeEvent::Type;

enum class Role : std::uint8_t { Ignored, Root, Group, TextList, OverrideList, OverrideItem };

// An open collection. Frames are reused, so that their key sets keep their memory.
struct Frame {
    Role Kind = Role::Ignored;
    bool IsMapping = false;
    bool IsKey = false;            // the collection is itself a key of the mapping below it
    bool ExpectingKey = true;      // mapping: the next node is a key
    const Slot* Under = nullptr;   // group or list: the key it stands under
    const Slot* Next = nullptr;    // mapping: where the next value goes, nullptr to skip it
    std::size_t Items = 0;         // sequence: items met so far
    std::size_t ItemIndex = 0;     // override item: its place in the list, null items counted
    yaml::KeySet Keys;
    // Live collections only: their anchor, and what they expand to.
    std::string Anchor;
    std::size_t RecordedFrom = 0;
    std::uint64_t Weight = 1;
};

// The order in which a field-by-field reader would meet a decode error: the field's rank, the
// item's place in its list, and from before to within an override pair.
using ErrorOrder = std::tuple<int, std::size_t, int>;

std::span<const Slot> slotsOf(Role role, const Slot* under) {
    if (role == Role::Root) {
        return kRootSlots;
    }
    if (role == Role::OverrideItem) {
        return kPairSlots;
    }
    if (role != Role::Group) {
        return {};
    }
    switch (under->Target) {
    case Field::Repositories:
        return kRepositorySlots;
    case Field::Packages:
        return kPackageSlots;
    case Field::Units:
        return kUnitSlots;
    default:
        return kImageSlots;
    }
}

const Slot* findSlot(std::span<const Slot> slots, std::string_view key) {
    for (const Slot& slot : slots) {
        if (slot.Key == key) {
            return &slot;
        }
    }
    return nullptr;
}

std::string describe(const NodeEvent& event) {
    switch (event.Kind) {
    case EventType::SequenceStart:
        return "a sequence";
    case EventType::MappingStart:
        return "a mapping";
    default:
        return event.IsNull ? "null" : yaml::describeScalar(event.Text, event.Style);
    }
}

std::string inList(std::string_view path) {
    return "in the list " + quoteText(path);
}

class ConfigDecoder {
public:
    // `textSize` bounds what aliases may expand to.
    ConfigDecoder(const yaml::TextLines& lines, std::size_t textSize, Config& config)
        : lines_(lines), aliases_(textSize), config_(config) {}

    bool isDone() const { return done_; }

    // Takes the next event of the parser. Returns a structural error: a tab used as indentation,
    // a duplicate key, an unknown anchor, too deep a nesting, or aliases that expand too far.
    Result<void> take(const yaml_event_t& event) {
        if (auto indented = yaml::checkIndentation(lines_, event); !indented) {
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
            node.Text = yaml::scalarText(event);
            bool plain = event.data.scalar.style == YAML_PLAIN_SCALAR_STYLE;
            node.Style = plain ? yaml::ScalarStyle::Plain : yaml::ScalarStyle::Quoted;
            node.IsNull = plain && yaml::isNullWord(node.Text);
        }
        return node;
    }

    Result<void> takeAlias(const yaml_event_t& event) {
        const yaml::AnchorRecorder::Anchor* anchor = recorder_.find(yaml::anchorName(event.data.alias.anchor));
        if (anchor == nullptr) {
            return yaml::unknownAnchor(event);
        }
        if (auto spent = aliases_.spend(anchor->Weight, event); !spent) {
            return spent;
        }
        addWeight(anchor->Weight);
        yaml::AnchorRecorder::Anchor copy = *anchor;
        recorder_.keepCopyOf(copy);
        // The node's own events again: they were checked when it was read, so only their values
        // are placed, and nothing is counted or kept twice.
        replaying_ = true;
        Result<void> placed;
        for (std::size_t i = copy.First; i < copy.End && placed; ++i) {
            NodeEvent replayed = recorder_.event(i);
            placed = replayed.Kind == EventType::End ? endCollection() : place(replayed);
        }
        replaying_ = false;
        return placed;
    }

    Result<void> takeScalar(const yaml_event_t& event) {
        NodeEvent node = nodeEvent(event, EventType::Scalar);
        std::uint64_t weight = event.data.scalar.length + 1;
        addWeight(weight);
        if (event.data.scalar.anchor != nullptr) {
            recorder_.defineScalar(yaml::anchorName(event.data.scalar.anchor), node, weight);
        } else {
            recorder_.keep(node);
        }
        return place(node);
    }

    Result<void> takeStart(const yaml_event_t& event, EventType kind, const yaml_char_t* anchor) {
        if (depth_ >= yaml::kMaxDepth) {
            return yaml::nestedTooDeep(event);
        }
        NodeEvent node = nodeEvent(event, kind);
        std::size_t recordedFrom = anchor != nullptr ? recorder_.openCollection() : 0;
        recorder_.keep(node);
        if (auto placed = place(node); !placed) {
            return placed;
        }
        Frame& opened = frames_[depth_ - 1];
        opened.Anchor = yaml::anchorName(anchor);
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
        if (auto ended = endCollection(); !ended) {
            return ended;
        }
        addWeight(weight);
        return {};
    }

    void addWeight(std::uint64_t weight) {
        if (depth_ > 0 && !replaying_) {
            frames_[depth_ - 1].Weight = yaml::saturatingAdd(frames_[depth_ - 1].Weight, weight);
        }
    }

    Result<void> endCollection() {
        Frame& closing = frames_[--depth_];
        if (closing.Kind == Role::OverrideItem) {
            // The pair goes into Config whole: its keys may come in either order, or not at all.
            config_.RpmPackages.Override.push_back({pairFrom_, pairTo_});
            pairFrom_.clear();
            pairTo_.clear();
        }
        if (closing.IsKey && depth_ > 0) {
            frames_[depth_ - 1].ExpectingKey = false;
            frames_[depth_ - 1].Next = nullptr;
        }
        return {};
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
            push(Role::Root, event, nullptr);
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
        bool plain = event.Style == yaml::ScalarStyle::Plain;
        if (auto earlier = mapping.Keys.insert(yaml::keyIdentity(event.Text, plain, event.IsNull), event.Line)) {
            return yaml::duplicateKey(static_cast<std::size_t>(event.Line), static_cast<std::size_t>(event.Column),
                                      event.Text, static_cast<std::size_t>(*earlier));
        }
        mapping.ExpectingKey = false;
        mapping.Next = event.IsNull ? nullptr : findSlot(slotsOf(mapping.Kind, mapping.Under), event.Text);
        return {};
    }

    void placeValue(const Slot* slot, std::size_t itemIndex, const NodeEvent& event) {
        if (slot == nullptr || (event.Kind == EventType::Scalar && event.IsNull)) {
            pushIgnored(event);
            return;
        }
        ErrorOrder order{slot->Rank, itemIndex, slot->SubRank};
        switch (slot->Kind) {
        case SlotKind::Text:
            if (event.Kind == EventType::Scalar) {
                textTarget(slot->Target).assign(event.Text);
                return;
            }
            refuse(order, event, "as text", yaml::forKey(slot->Path));
            break;
        case SlotKind::Number:
            if (event.Kind == EventType::Scalar && event.Style == yaml::ScalarStyle::Plain) {
                if (std::optional<double> number = yaml::parseNumber(event.Text)) {
                    config_.Version = *number;
                    return;
                }
            }
            refuse(order, event, "as a number", yaml::forKey(slot->Path));
            break;
        case SlotKind::Group:
            if (event.Kind == EventType::MappingStart) {
                push(Role::Group, event, slot);
                return;
            }
            refuse(order, event, "as a mapping", yaml::forKey(slot->Path));
            break;
        case SlotKind::TextList:
        case SlotKind::OverrideList:
            if (event.Kind == EventType::SequenceStart) {
                push(slot->Kind == SlotKind::TextList ? Role::TextList : Role::OverrideList, event, slot);
                return;
            }
            refuse(order, event, "as a list", yaml::forKey(slot->Path));
            break;
        }
        pushIgnored(event);
    }

    void placeItem(Frame& sequence, const NodeEvent& event) {
        std::size_t index = ++sequence.Items;
        if (event.Kind == EventType::Scalar && event.IsNull) {
            return;  // null items are dropped
        }
        if (sequence.Kind == Role::TextList) {
            if (event.Kind == EventType::Scalar) {
                listTarget(sequence.Under->Target).push_back(event.Text);
                return;
            }
            refuse({sequence.Under->Rank, index, 0}, event, "as text", inList(sequence.Under->Path));
        } else if (sequence.Kind == Role::OverrideList) {
            if (event.Kind == EventType::MappingStart) {
                Frame& item = push(Role::OverrideItem, event, sequence.Under);
                item.ItemIndex = index;
                return;
            }
            refuse({sequence.Under->Rank, index, 0}, event, "as a from/to pair", inList(sequence.Under->Path));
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
        frame.Next = nullptr;
        frame.Items = 0;
        frame.ItemIndex = 0;
        frame.Keys.clear();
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
        decodeError_ = yaml::cannotReadAt(event.Line, event.Column, describe(event), asWhat, where);
    }

    std::string& textTarget(Field field) {
        if (field == Field::Variant) {
            return config_.Variant;
        }
        return field == Field::From ? pairFrom_ : pairTo_;
    }

    NameList& listTarget(Field field) {
        switch (field) {
        case Field::Add:
            return config_.RpmRepositories.Add;
        case Field::Remove:
            return config_.RpmRepositories.Remove;
        case Field::Install:
            return config_.RpmPackages.Install;
        case Field::Uninstall:
            return config_.RpmPackages.Uninstall;
        case Field::Enable:
            return config_.SystemdUnits.Enable;
        case Field::Disable:
            return config_.SystemdUnits.Disable;
        default:
            return config_.DockerImages.Pull;
        }
    }

    const yaml::TextLines& lines_;
    yaml::AliasBudget aliases_;
    yaml::AnchorRecorder recorder_;
    Config& config_;
    std::string pairFrom_;  // the override pair being read: one is open at a time
    std::string pairTo_;
    std::vector<Frame> frames_;
    std::size_t depth_ = 0;
    bool replaying_ = false;
    bool done_ = false;
    std::optional<ErrorOrder> errorOrder_;
    std::optional<Error> decodeError_;
};

// Decodes the events of `parser`, over a text of `textSize` bytes, into a Config.
Result<Config> decodeConfig(yaml::EventParser& parser, std::size_t textSize) {
    Config config;
    ConfigDecoder decoder(parser.lines(), textSize, config);
    if (auto fed = yaml::feedFirstDocument(parser, decoder); !fed) {
        return fed.error();
    }
    if (decoder.decodeError()) {
        return *decoder.decodeError();
    }
    return config;
}

}  // namespace

Result<Config> parseConfig(std::string_view text) {
    yaml::EventParser parser(text);
    return decodeConfig(parser, text.size());
}

// The file goes to libyaml piece by piece: a big configuration is never held whole beside the
// Config made of it.
Result<Config> readConfig(const std::string& path) {
    auto file = openFileToRead(path);
    if (!file) {
        return file.error();
    }
    yaml::EventParser parser(file->Fd.get(), path, kMaxReadFileSize);
    return decodeConfig(parser, file->Size);
}

}  // namespace hostprep::state
