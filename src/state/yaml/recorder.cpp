/*
 * Stores the events of anchored nodes in one flat list, with their texts joined in one string, so
 * that an anchor is just a range of indexes to replay.
 */
#include "state/yaml/recorder.hpp"

namespace hostprep::state::yaml {

void AnchorRecorder::keep(const NodeEvent& event) {
    // open_ counts nested anchored nodes; an event inside several is stored once, in all their
    // ranges.
    if (open_ == 0) {
        return;
    }
    events_.push_back(
        Kept{event.Kind, event.Style, event.IsNull, texts_.size(), event.Text.size(), event.Line, event.Column});
    texts_.append(event.Text);
}

void AnchorRecorder::keepCopyOf(const Anchor& anchor) {
    if (open_ == 0) {
        return;
    }
    // By index: the vector may grow while its own events are copied.
    for (std::size_t i = anchor.First; i < anchor.End; ++i) {
        // The copy points at the same stretch of texts_, so no text is duplicated.
        Kept copy = events_[i];
        events_.push_back(copy);
    }
}

std::size_t AnchorRecorder::openCollection() {
    ++open_;
    return events_.size();
}

void AnchorRecorder::closeCollection(const std::string& name, std::size_t first, std::uint64_t weight) {
    --open_;
    anchors_[name] = Anchor{first, events_.size(), weight};
}

void AnchorRecorder::defineScalar(const std::string& name, const NodeEvent& event, std::uint64_t weight) {
    // Raised for this one call, since keep() drops events while nothing is open.
    ++open_;
    std::size_t first = events_.size();
    keep(event);
    --open_;
    anchors_[name] = Anchor{first, events_.size(), weight};
}

const AnchorRecorder::Anchor* AnchorRecorder::find(const std::string& name) const {
    auto found = anchors_.find(name);
    return found != anchors_.end() ? &found->second : nullptr;
}

NodeEvent AnchorRecorder::event(std::size_t index) const {
    const Kept& kept = events_[index];
    // The view points into texts_, and a later keep() may move that.
    return NodeEvent{kept.Kind, kept.Style, kept.IsNull, std::string_view(texts_).substr(kept.TextAt, kept.TextSize),
                     kept.Line, kept.Column};
}

}  // namespace hostprep::state::yaml
