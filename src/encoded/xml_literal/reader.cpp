// The tokenizer accepts any run of bytes outside the markup delimiters as a
// name and leaves the QName and UTF-8 checks to the writer, which needs them
// per name role anyway; it checks only what decides where an event ends.
#include "encoded/xml_literal/reader.hpp"

#include "encoded/xml_literal/chars.hpp"

namespace tarnwick::encoded::xml_literal {

namespace {

// These bytes end a raw name wherever one is read: element, attribute, reference or
// processing-instruction target. A colon and '#' are not among them, so "a:b" and the "#38" of
// "&#38;" each come out as one name.
bool ends_name(unsigned char c) {
    switch (c) {
        case ' ':
        case '\t':
        case '\n':
        case '\r':
        case '/':
        case '>':
        case '<':
        case '=':
        case '"':
        case '\'':
        case '&':
        case '?':
        case '!':
        case ';':
            return true;
        default:
            return false;
    }
}

// `pos` must not exceed text.size(), since the unsigned subtraction would wrap. A position equal
// to the size is fine and matches only an empty prefix.
bool starts_with_at(std::string_view text, size_t pos, std::string_view prefix) {
    return text.size() - pos >= prefix.size() && text.compare(pos, prefix.size(), prefix) == 0;
}

// Returns text.size() when only blanks remain, so callers must test the result before indexing
// with it.
size_t skip_blanks(std::string_view text, size_t pos) {
    while (pos < text.size() && is_xml_blank(static_cast<unsigned char>(text[pos]))) ++pos;
    return pos;
}

}  // namespace

// Moves pos_ only when it returns `attribute` or `end`; on `malformed` the position stays put,
// though out.name may already be overwritten. empty_element_ is set together with `end` and says
// nothing before that.
XmlAttributeIterator::Step XmlAttributeIterator::next(RawAttribute& out) {
    const size_t n = text_.size();
    const size_t start = pos_;
    size_t p = skip_blanks(text_, pos_);
    if (p >= n) return Step::malformed;
    if (text_[p] == '>') {
        pos_ = p + 1;
        empty_element_ = false;
        return Step::end;
    }
    if (text_[p] == '/') {
        if (p + 1 < n && text_[p + 1] == '>') {
            pos_ = p + 2;
            empty_element_ = true;
            return Step::end;
        }
        return Step::malformed;
    }
    // Attributes are separated from the name and from each other by blanks.
    if (p == start) return Step::malformed;
    const size_t name_start = p;
    while (p < n && !ends_name(static_cast<unsigned char>(text_[p]))) ++p;
    if (p == name_start) return Step::malformed;
    // Name and value are views into text_, so they live only as long as the buffer under it.
    out.name = text_.substr(name_start, p - name_start);
    p = skip_blanks(text_, p);
    if (p >= n || text_[p] != '=') return Step::malformed;
    p = skip_blanks(text_, p + 1);
    if (p >= n || (text_[p] != '"' && text_[p] != '\'')) return Step::malformed;
    const char quote = text_[p];
    // Only the quote character that opened the value closes it, so the other quote and '>' can
    // stand inside: "x>y" in quotes is one value and does not end the tag.
    const size_t close = text_.find(quote, p + 1);
    if (close == std::string_view::npos) return Step::malformed;
    // For the text a="1", p is 2 and close is 4, so the value is the one byte at 3 and the next
    // call starts at 5, just past the quote.
    out.value = text_.substr(p + 1, close - p - 1);
    pos_ = close + 1;
    return Step::attribute;
}

// Returns `from` itself when no name starts there, which callers compare against to refuse an
// empty name, and text_.size() when the name runs to the end of the buffer.
size_t XmlPullReader::name_end(size_t from) const {
    while (from < text_.size() && !ends_name(static_cast<unsigned char>(text_[from]))) ++from;
    return from;
}

std::optional<XmlEvent> XmlPullReader::next() {
    XmlEvent event;
    // The owed half of an empty-element tag goes out before anything else is read, so "<a/>" gives
    // a start and an end with nothing between. open_ cannot be empty here: read_start_tag pushes
    // the name before it sets pending_end_.
    if (pending_end_) {
        pending_end_ = false;
        event.kind = XmlEventKind::end_tag;
        event.name = open_.back();
        open_.pop_back();
        return event;
    }
    const size_t n = text_.size();
    // pos_ is left alone, so further calls keep answering end_of_input.
    if (pos_ >= n) {
        event.kind = XmlEventKind::end_of_input;
        return event;
    }
    const char c = text_[pos_];
    if (c == '<') return read_markup();
    if (c == '&') {
        const size_t start = pos_ + 1;
        const size_t end = name_end(start);
        // The name must be non-empty and followed directly by ';'. For "&amp;" at 0, start is 1
        // and end is 4, the name is "amp" and reading resumes at 5; a bare "&" is a syntax fault.
        if (end == start || end >= n || text_[end] != ';') return std::nullopt;
        event.kind = XmlEventKind::reference;
        event.name = text_.substr(start, end - start);
        pos_ = end + 1;
        return event;
    }
    // The byte at pos_ is neither '<' nor '&' by now, so the run holds at least one byte and the
    // reader moves forward.
    size_t end = pos_;
    while (end < n && text_[end] != '<' && text_[end] != '&') ++end;
    event.kind = XmlEventKind::text;
    event.content = text_.substr(pos_, end - pos_);
    pos_ = end;
    return event;
}

// The order of the tests matters: "<!" is also the beginning of a comment and of a CDATA section,
// so both must be tried before it, and a start tag is what remains when no other opener fits.
std::optional<XmlEvent> XmlPullReader::read_markup() {
    XmlEvent event;
    if (starts_with_at(text_, pos_, "</")) return read_end_tag();
    if (starts_with_at(text_, pos_, "<!--")) {
        // In "<!--a-->" start is 4 and dashes is 5, the byte at 7 is '>', and reading resumes at
        // 8. "<!---->" gives empty content, while "<!-->" fails because the search begins after
        // the opening dashes.
        const size_t start = pos_ + 4;
        const size_t dashes = text_.find("--", start);
        // "--" may appear only as the start of the closing "-->".
        if (dashes == std::string_view::npos || dashes + 2 >= text_.size() || text_[dashes + 2] != '>')
            return std::nullopt;
        event.kind = XmlEventKind::comment;
        event.content = text_.substr(start, dashes - start);
        pos_ = dashes + 3;
        return event;
    }
    if (starts_with_at(text_, pos_, "<![CDATA[")) {
        const size_t start = pos_ + 9;
        // The first "]]>" closes the section; markup and '&' before it stay raw content.
        const size_t close = text_.find("]]>", start);
        if (close == std::string_view::npos) return std::nullopt;
        event.kind = XmlEventKind::cdata;
        event.content = text_.substr(start, close - start);
        pos_ = close + 3;
        return event;
    }
    if (starts_with_at(text_, pos_, "<!")) {
        // A document type declaration (or any other declaration) is refused
        // by the writer; its extent does not matter.
        event.kind = XmlEventKind::doctype;
        // Everything after the declaration is skipped, so a further call would report
        // end_of_input.
        pos_ = text_.size();
        return event;
    }
    if (starts_with_at(text_, pos_, "<?")) return read_processing_instruction();
    return read_start_tag();
}

std::optional<XmlEvent> XmlPullReader::read_end_tag() {
    const size_t start = pos_ + 2;
    const size_t end = name_end(start);
    if (end == start) return std::nullopt;
    const size_t close = skip_blanks(text_, end);
    if (close >= text_.size() || text_[close] != '>') return std::nullopt;
    const std::string_view name = text_.substr(start, end - start);
    // Names are compared byte for byte with their prefixes, and only the innermost open name can
    // match. In "<a><b></a>" the open name is "b", so the end tag "a" is a fault.
    if (open_.empty() || open_.back() != name) return std::nullopt;
    open_.pop_back();
    XmlEvent event;
    event.kind = XmlEventKind::end_tag;
    event.name = name;
    pos_ = close + 1;
    return event;
}

std::optional<XmlEvent> XmlPullReader::read_start_tag() {
    const size_t start = pos_ + 1;
    const size_t end = name_end(start);
    if (end == start) return std::nullopt;
    XmlEvent event;
    event.kind = XmlEventKind::start_tag;
    event.name = text_.substr(start, end - start);
    // The event gets its own iterator, still before the first attribute; the scan below runs on a
    // separate one, so the caller sees the attributes from the start.
    event.attributes = XmlAttributeIterator(text_, end);
    // Find the end of the tag now, so that a malformed tag fails here and the
    // next event starts after it; the writer walks the attributes again.
    XmlAttributeIterator scan(text_, end);
    RawAttribute attribute;
    for (;;) {
        const auto step = scan.next(attribute);
        if (step == XmlAttributeIterator::Step::malformed) return std::nullopt;
        if (step == XmlAttributeIterator::Step::end) break;
    }
    // The name is pushed only after the whole tag has scanned, so a malformed tag leaves open_ as
    // it was. An empty-element tag is pushed too, because next() pops it again for the end event.
    open_.push_back(event.name);
    pending_end_ = scan.empty_element();
    pos_ = scan.position();
    return event;
}

std::optional<XmlEvent> XmlPullReader::read_processing_instruction() {
    const size_t start = pos_ + 2;
    const size_t target_end = name_end(start);
    if (target_end == start) return std::nullopt;
    size_t close;
    // '?' ends a name, so a target without data, as in "<?a?>", stops right at the closer.
    // Otherwise a blank has to separate the target from its data.
    if (starts_with_at(text_, target_end, "?>")) {
        close = target_end;
    } else {
        if (target_end >= text_.size() || !is_xml_blank(static_cast<unsigned char>(text_[target_end])))
            return std::nullopt;
        close = text_.find("?>", target_end);
        if (close == std::string_view::npos) return std::nullopt;
    }
    XmlEvent event;
    const std::string_view target = text_.substr(start, target_end - start);
    // The comparison is exact and case-sensitive, and it does not look at where in the text the
    // instruction stands.
    event.kind = target == "xml" ? XmlEventKind::xml_declaration : XmlEventKind::processing_instruction;
    // The content includes the target: "<?a b?>" gives "a b" with target_length 1, and reading
    // resumes at 7.
    event.content = text_.substr(start, close - start);
    event.target_length = target_end - start;
    pos_ = close + 2;
    return event;
}

}  // namespace tarnwick::encoded::xml_literal
