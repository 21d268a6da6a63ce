// The block-style writer, driving libyaml's emitter.
#include "state/yaml/yaml.hpp"

#include "common/quoted_text.hpp"

#include <climits>
#include <string>

#include <yaml.h>

namespace hostprep::state::yaml {

namespace {

int appendOutput(void* data, unsigned char* buffer, std::size_t size) {
    static_cast<std::string*>(data)->append(reinterpret_cast<const char*>(buffer), size);
    return 1;
}

// A line break other than LF comes back as LF from a literal block or a bare or single-quoted
// text, so only double quotes, which escape it, keep it.
bool hasOtherLineBreak(std::string_view text) {
    for (std::string_view lineBreak : {"\r", "\xC2\x85", "\xE2\x80\xA8", "\xE2\x80\xA9"}) {
        if (text.find(lineBreak) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// A literal block keeps trailing line breaks beyond the first only with the "+" indicator, after
// which libyaml closes the document with a "..." marker.
bool needsKeptLineBreaks(std::string_view text) {
    return text == "\n" || text.ends_with("\n\n");
}

// The style asked of the emitter for a text; it still falls back to quotes where the asked style
// cannot hold the text (a literal block with trailing blanks on a line, say).
yaml_scalar_style_t styleForText(std::string_view text) {
    if (readsAsNonText(text) || hasOtherLineBreak(text) || needsKeptLineBreaks(text)) {
        return YAML_DOUBLE_QUOTED_SCALAR_STYLE;
    }
    if (text.find('\n') != std::string_view::npos) {
        return YAML_LITERAL_SCALAR_STYLE;
    }
    return YAML_ANY_SCALAR_STYLE;
}

// Owns a libyaml emitter that appends to `out`.
class Emitter {
public:
    explicit Emitter(std::string& out) {
        ready_ = yaml_emitter_initialize(&emitter_) != 0;
        if (!ready_) {
            return;
        }
        yaml_emitter_set_output(&emitter_, appendOutput, &out);
        yaml_emitter_set_indent(&emitter_, 4);
        yaml_emitter_set_width(&emitter_, -1);
        yaml_emitter_set_unicode(&emitter_, 1);
        yaml_emitter_set_break(&emitter_, YAML_LN_BREAK);
    }
    ~Emitter() {
        if (ready_) {
            yaml_emitter_delete(&emitter_);
        }
    }
    Emitter(const Emitter&) = delete;
    Emitter& operator=(const Emitter&) = delete;

    bool ready() const { return ready_; }

    // The stream and its one document, with no markers.
    Result<void> startDocument() {
        yaml_event_t event;
        if (auto started = emit(yaml_stream_start_event_initialize(&event, YAML_UTF8_ENCODING), event); !started) {
            return started;
        }
        return emit(yaml_document_start_event_initialize(&event, nullptr, nullptr, nullptr, 1), event);
    }

    Result<void> endDocument() {
        yaml_event_t event;
        if (auto ended = emit(yaml_document_end_event_initialize(&event, 1), event); !ended) {
            return ended;
        }
        return emit(yaml_stream_end_event_initialize(&event), event);
    }

    Result<void> startMapping() {
        yaml_event_t event;
        return emit(yaml_mapping_start_event_initialize(&event, nullptr, nullptr, 1, YAML_BLOCK_MAPPING_STYLE), event);
    }

    Result<void> endMapping() {
        yaml_event_t event;
        return emit(yaml_mapping_end_event_initialize(&event), event);
    }

    Result<void> scalar(std::string_view text, yaml_scalar_style_t style) {
        if (text.size() > INT_MAX) {
            return Error{"yaml: text too long"};
        }
        yaml_event_t event;
        const auto* value = reinterpret_cast<const yaml_char_t*>(text.data());
        // libyaml builds no event for a text that is not UTF-8.
        if (yaml_scalar_event_initialize(&event, nullptr, nullptr, value, static_cast<int>(text.size()), 1, 1, style) ==
            0) {
            return Error{"yaml: invalid UTF-8 in " + quoteText(text)};
        }
        return emit(1, event);
    }

private:
    // Emits an event whose initialisation returned `made`; libyaml owns the event from here on.
    Result<void> emit(int made, yaml_event_t& event) {
        if (made == 0) {
            return Error{"yaml: out of memory"};
        }
        if (yaml_emitter_emit(&emitter_, &event) == 0) {
            return Error{std::string("yaml: ") + (emitter_.problem != nullptr ? emitter_.problem : "emitter error")};
        }
        return {};
    }

    yaml_emitter_t emitter_{};
    bool ready_ = false;
};

}  // namespace

void Writer::startMapping() {
    steps_.emplace_back(Step::StartMapping, std::string());
}

void Writer::endMapping() {
    steps_.emplace_back(Step::EndMapping, std::string());
}

void Writer::writePlain(std::string_view text) {
    steps_.emplace_back(Step::Plain, std::string(text));
}

void Writer::writeText(std::string_view text) {
    steps_.emplace_back(Step::Text, std::string(text));
}

Result<std::string> Writer::finish() const {
    std::string out;
    Emitter emitter(out);
    if (!emitter.ready()) {
        return Error{"yaml: out of memory"};
    }
    if (auto started = emitter.startDocument(); !started) {
        return started.error();
    }
    for (const auto& [step, text] : steps_) {
        Result<void> emitted;
        switch (step) {
        case Step::StartMapping:
            emitted = emitter.startMapping();
            break;
        case Step::EndMapping:
            emitted = emitter.endMapping();
            break;
        case Step::Plain:
            emitted = emitter.scalar(text, YAML_PLAIN_SCALAR_STYLE);
            break;
        case Step::Text:
            emitted = emitter.scalar(text, styleForText(text));
            break;
        }
        if (!emitted) {
            return emitted.error();
        }
    }
    if (auto ended = emitter.endDocument(); !ended) {
        return ended.error();
    }
    return out;
}

}  // namespace hostprep::state::yaml
