// A pull tokenizer for XML literal fragments. It hands out one markup event
// at a time with raw, undecoded bytes, because the canonical form charges
// its budget per raw run of text and per reference, and decodes itself.
// It knows no DTD and no entity beyond what the writer resolves, so nothing
// it reads can reach outside the buffer. It matches end tags against its own
// stack of open names; an empty-element tag comes out as a start tag followed
// by an end tag.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace tarnwick::encoded::xml_literal {

enum class XmlEventKind {
    start_tag,
    end_tag,
    text,
    cdata,
    comment,
    processing_instruction,
    xml_declaration,
    doctype,
    reference,
    end_of_input,
};

struct RawAttribute {
    std::string_view name;
    std::string_view value;  // between the quotes, undecoded
};

// Walks the attributes of one start tag, from just after its name.
class XmlAttributeIterator {
public:
    enum class Step { attribute, end, malformed };

    XmlAttributeIterator() = default;
    XmlAttributeIterator(std::string_view text, size_t pos) : text_(text), pos_(pos) {}

    // On `end`, position() is just past the tag and empty_element() tells
    // whether it closed with "/>".
    Step next(RawAttribute& out);
    size_t position() const { return pos_; }
    bool empty_element() const { return empty_element_; }

private:
    std::string_view text_;
    size_t pos_ = 0;
    bool empty_element_ = false;
};

struct XmlEvent {
    XmlEventKind kind = XmlEventKind::end_of_input;
    // start and end tags: the raw name; references: the name between "&"
    // and ";"
    std::string_view name;
    // text, CDATA, comment and processing-instruction content, raw
    std::string_view content;
    // processing instructions: the length of the target at the start of
    // `content`
    size_t target_length = 0;
    // start tags: the attributes
    XmlAttributeIterator attributes;
};

class XmlPullReader {
public:
    explicit XmlPullReader(std::string_view text) : text_(text) {}

    // The next event, or nothing on a syntax fault. May throw std::bad_alloc
    // while growing the stack of open names.
    std::optional<XmlEvent> next();

private:
    std::optional<XmlEvent> read_markup();
    std::optional<XmlEvent> read_end_tag();
    std::optional<XmlEvent> read_start_tag();
    std::optional<XmlEvent> read_processing_instruction();
    size_t name_end(size_t from) const;

    std::string_view text_;
    size_t pos_ = 0;
    std::vector<std::string_view> open_;
    bool pending_end_ = false;
};

}  // namespace tarnwick::encoded::xml_literal
