// Canonical rdf:XMLLiteral text: the event handlers over our own pull reader
// (encoded/xml_literal/reader). The reader is ours rather than expat because
// the budget is charged per raw run of character data and per reference
// name, exactly as the source spells them, while expat hands out text with
// references already resolved, line ends already normalised and runs split
// where its buffers end; and because ours has no DTD or entity machinery at
// all, so no input can make it reach outside the buffer.
#include "encoded/xml_literal.hpp"

#include <algorithm>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"
#include "encoded/xml_literal/chars.hpp"
#include "encoded/xml_literal/names.hpp"
#include "encoded/xml_literal/reader.hpp"

namespace tarnwick::encoded {

namespace xml_literal {
namespace {

using lib::EncodedResult;
using lib::EncodedStatus;

// The three constants spell the same name and have to change together. The open tag is 30 bytes
// and the close tag 31, which is where the 61 added to the length in canonicalize comes from.
constexpr std::string_view kWrapperName = "tarnwick-xml-literal-wrapper";
constexpr std::string_view kWrapperOpen = "<tarnwick-xml-literal-wrapper>";
constexpr std::string_view kWrapperClose = "</tarnwick-xml-literal-wrapper>";

// In attribute mode a literal tab, line feed or carriage return becomes a space. In text mode tabs
// and line feeds stay and a carriage return becomes a line feed.
enum class DecodeMode { text, attribute };

// Filled in two steps: raw_name and value while the tag is being read, name once the tag's
// namespace declarations are in scope. Sorting and the duplicate check look at name, so they have
// to come after the second step.
struct OrdinaryAttribute {
    std::string raw_name;
    std::string value;
    ExpandedName name;
};

// ---- output ---------------------------------------------------------------

EncodedStatus append_xml_output(CanonicalXmlWriter& w, std::string_view bytes) {
    // The charge comes before the append, so a refused charge leaves the output as it was.
    TW_TRY_STATUS(lib::charge_owned_bytes(w.budget, bytes.size()));
    return lib::guard_allocation("XML canonical output allocation failed", [&] { w.output.append(bytes); });
}

// Escapes into a temporary first, so that the budget is charged for the escaped size: `a<b`
// becomes `a&lt;b` and costs 6 bytes, not 3.
EncodedStatus escape_xml_text(CanonicalXmlWriter& w, std::string_view text) {
    std::string escaped;
    TW_TRY_STATUS(lib::guard_allocation("XML canonical output allocation failed", [&] {
        escaped.reserve(text.size());
        for (char c : text) {
            switch (c) {
                case '&': escaped += "&amp;"; break;
                case '<': escaped += "&lt;"; break;
                case '>': escaped += "&gt;"; break;
                // Literal carriage returns were already turned into line feeds by the decoders, so
                // one that arrives here came from a character reference such as `&#13;`. Written
                // raw, it would be read back as a line feed.
                case '\r': escaped += "&#xD;"; break;
                default: escaped += c;
            }
        }
    }));
    return append_xml_output(w, escaped);
}

// Writes the attribute with its leading space, so callers add no separator of their own.
EncodedStatus write_xml_attribute(CanonicalXmlWriter& w, std::string_view name, std::string_view value) {
    std::string out;
    TW_TRY_STATUS(lib::guard_allocation("XML canonical output allocation failed", [&] {
        // The 4 covers the space, the equals sign and the two quotes. Escapes can make the string
        // grow beyond this, which is why the whole build runs inside the guard.
        out.reserve(name.size() + value.size() + 4);
        out += ' ';
        out += name;
        out += "=\"";
        for (char c : value) {
            switch (c) {
                case '"': out += "&quot;"; break;
                case '&': out += "&amp;"; break;
                case '<': out += "&lt;"; break;
                // Tabs and line ends that survive attribute decoding came from references. They go
                // out as references again, because a parser would turn the literal characters into
                // spaces.
                case '\t': out += "&#x9;"; break;
                case '\n': out += "&#xA;"; break;
                case '\r': out += "&#xD;"; break;
                default: out += c;
            }
        }
        out += '"';
    }));
    return append_xml_output(w, out);
}

// Called for elements below the wrapper, for comments and for processing instructions; text and
// the wrapper itself are not counted.
EncodedStatus count_xml_node(CanonicalXmlWriter& w) {
    if (w.node_count == UINT64_MAX) return common::fail(lib::encoded_resource_limit_error("XML node count overflowed"));
    // The test uses the count before the increment, so exactly max_nodes nodes pass. With a limit
    // of 2, the calls see 0, 1 and 2, and the third fails.
    const uint64_t before = w.node_count++;
    if (before >= w.limits.max_nodes)
        return common::fail(lib::encoded_resource_limit_error("XML literal exceeds the configured node limit"));
    return lib::charge_work(w.budget, 1);
}

// ---- decoding -----------------------------------------------------------------

EncodedResult<std::string> decode_xml_character_data(std::string_view raw, DecodeMode mode,
                                                     lib::CompileBudget& budget) {
    if (!is_valid_utf8(raw)) return not_well_formed();
    // Both charges use the raw length and come before decoding, so `&lt;` costs four units of each
    // although it yields one byte.
    TW_TRY_STATUS(lib::charge_work(budget, raw.size()));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, raw.size()));
    std::string out;
    TW_TRY_STATUS(lib::guard_allocation("XML value allocation failed", [&] { out.reserve(raw.size()); }));
    const bool attribute = mode == DecodeMode::attribute;
    size_t pos = 0;
    while (pos < raw.size()) {
        const char c = raw[pos];
        if (c == '&') {
            const size_t semicolon = raw.find(';', pos + 1);
            if (semicolon == std::string_view::npos) return not_well_formed();
            const auto cp = resolve_xml_reference(raw.substr(pos + 1, semicolon - pos - 1));
            if (!cp) return not_well_formed();
            // The resolved character goes straight to the output and is not scanned again. That is
            // how `&lt;` can yield a `<` that would be refused if written literally, and how
            // `&#10;` in an attribute stays a line feed while a literal one becomes a space.
            append_utf8(out, *cp);
            pos = semicolon + 1;
        } else if (c == '\r') {
            out += attribute ? ' ' : '\n';
            ++pos;
            // A carriage return and line feed pair counts as one line end: `a\r\nb` becomes `a\nb`
            // in text and `a b` in an attribute.
            if (pos < raw.size() && raw[pos] == '\n') ++pos;
        } else if (c == '\t' || c == '\n') {
            out += attribute ? ' ' : c;
            ++pos;
        } else if (c == '<') {
            return not_well_formed();
        } else {
            const size_t start = pos;
            // next_utf8 moves pos past the character it reads, so the bytes from start to pos are
            // that character and can be copied unchanged.
            const auto cp = next_utf8(raw, pos);
            if (!cp || !is_xml_char(*cp)) return not_well_formed();
            out.append(raw.substr(start, pos - start));
        }
    }
    return out;
}

// Used for CDATA, comments and processing instruction data, where references have no meaning. It
// normalises line ends and checks characters but leaves `&` and `<` alone, so `&amp;` stays five
// characters here and a later escape turns it into `&amp;amp;`.
EncodedResult<std::string> decode_xml_markup_text(std::string_view raw, lib::CompileBudget& budget) {
    if (!is_valid_utf8(raw)) return not_well_formed();
    TW_TRY_STATUS(lib::charge_work(budget, raw.size()));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, raw.size()));
    std::string out;
    TW_TRY_STATUS(lib::guard_allocation("XML markup allocation failed", [&] { out.reserve(raw.size()); }));
    size_t pos = 0;
    while (pos < raw.size()) {
        if (raw[pos] == '\r') {
            out += '\n';
            ++pos;
            if (pos < raw.size() && raw[pos] == '\n') ++pos;
            continue;
        }
        const size_t start = pos;
        const auto cp = next_utf8(raw, pos);
        if (!cp || !is_xml_char(*cp)) return not_well_formed();
        out.append(raw.substr(start, pos - start));
    }
    return out;
}

// ---- event handlers ---------------------------------------------------------

EncodedStatus write_xml_text(CanonicalXmlWriter& w, std::string_view text) {
    // Text inside an element, the wrapper included, is escaped and written. Outside it, white
    // space is accepted but dropped, since the output has to begin and end with the wrapper tags;
    // other text is an error.
    if (!w.elements.empty()) return escape_xml_text(w, text);
    size_t pos = 0;
    while (pos < text.size()) {
        const auto cp = next_utf8(text, pos);
        if (!cp || !is_unicode_white_space(*cp)) return not_well_formed();
    }
    return {};
}

EncodedStatus write_xml_comment(CanonicalXmlWriter& w, std::string_view text) {
    // The element stack is empty here when the literal has closed the wrapper itself, as in a
    // literal that starts with the wrapper's end tag.
    if (w.elements.empty()) return not_well_formed();
    TW_TRY_STATUS(count_xml_node(w));
    TW_TRY_STATUS(append_xml_output(w, "<!--"));
    TW_TRY_STATUS(escape_xml_text(w, text));
    return append_xml_output(w, "-->");
}

bool is_reserved_target(std::string_view target) {
    // Setting bit 0x20 folds ASCII case: `X` is 0x58 and becomes 0x78, `x`. Only the exact
    // three-letter name matches in any case mix, so `xml-stylesheet` is allowed.
    return target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l';
}

EncodedStatus write_xml_processing_instruction(CanonicalXmlWriter& w, std::string_view target, std::string_view data) {
    if (w.elements.empty()) return not_well_formed();
    if (!is_xml_ncname(target) || is_reserved_target(target)) return not_well_formed();
    TW_TRY_STATUS(count_xml_node(w));
    // The data still carries the blanks that separated it from the target. They are dropped and
    // one space is written instead, so `<?t   a b?>` gives `<?t a b?>`, and data made up of blanks
    // alone gives `<?t?>`. Trailing blanks after other data are kept.
    size_t skip = 0;
    while (skip < data.size() && is_xml_blank(static_cast<unsigned char>(data[skip]))) ++skip;
    data.remove_prefix(skip);
    TW_TRY_STATUS(append_xml_output(w, "<?"));
    TW_TRY_STATUS(append_xml_output(w, target));
    if (!data.empty()) {
        TW_TRY_STATUS(append_xml_output(w, " "));
        TW_TRY_STATUS(escape_xml_text(w, data));
    }
    return append_xml_output(w, "?>");
}

// Compares neighbours, so the list must already be sorted by expanded name. The raw spelling plays
// no part in the comparison.
bool has_duplicate_attribute(const std::vector<OrdinaryAttribute>& sorted) {
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i - 1].name == sorted[i].name) return true;
    return false;
}

EncodedStatus push_frame(BindingStack& stack, std::string_view message) {
    return lib::guard_allocation(message, [&] { stack.push_frame(); });
}

// Resolves the names in a start tag, writes the tag and opens its scope. On success it has pushed
// one frame on each of the three namespace stacks and one entry on elements, which
// write_xml_end_tag takes off again. A failure part way leaves the writer half updated, so the
// writer must be given up then, as canonicalize does.
EncodedStatus write_xml_start_element(CanonicalXmlWriter& w, const XmlEvent& event) {
    auto& budget = w.budget;
    const uint64_t depth = w.elements.size();
    // The wrapper sits at depth 0 and an outermost element of the literal at depth 1. With a limit
    // of 1, that element passes and a child of it, at depth 2, fails.
    if (depth > w.limits.max_nesting_depth)
        return common::fail(lib::encoded_resource_limit_error("XML literal exceeds the configured nesting-depth limit"));
    // A second root can appear when the literal closes the wrapper and opens it again. Without
    // this test such text could pass the final prefix and suffix check.
    if (depth == 0 && w.root_started) return not_well_formed();
    if (depth != 0) TW_TRY_STATUS(count_xml_node(w));

    // Attributes and declarations, in document order.
    std::vector<NamespaceBinding> declarations;
    std::vector<OrdinaryAttribute> attributes;
    // The iterator is copied, so walking it leaves the event unchanged.
    XmlAttributeIterator it = event.attributes;
    RawAttribute raw;
    for (;;) {
        const auto step = it.next(raw);
        if (step == XmlAttributeIterator::Step::malformed) return not_well_formed();
        if (step == XmlAttributeIterator::Step::end) break;
        if (!is_valid_utf8(raw.name)) return not_well_formed();
        TW_TRY_ASSIGN(std::string value, decode_xml_character_data(raw.value, DecodeMode::attribute, budget));
        std::string_view prefix;
        bool is_declaration = false;
        // A plain `xmlns` declares the default namespace and keeps the empty prefix; `xmlns:p`
        // gives the prefix `p`. An `xmlns:` with nothing after it has to fail the name test rather
        // than pass for a default declaration.
        if (raw.name == "xmlns") {
            is_declaration = true;
        } else if (raw.name.starts_with("xmlns:")) {
            prefix = raw.name.substr(6);
            if (!is_xml_ncname(prefix)) return not_well_formed();
            is_declaration = true;
        }
        if (is_declaration) {
            TW_TRY_ASSIGN(auto binding, new_namespace_binding(prefix, value, budget));
            TW_TRY_STATUS(lib::guard_allocation("XML namespace-scope allocation failed",
                                  [&] { declarations.push_back(std::move(binding)); }));
            continue;
        }
        if (!is_xml_qname(raw.name)) return not_well_formed();
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, raw.name.size()));
        TW_TRY_STATUS(lib::guard_allocation("XML attribute allocation failed", [&] {
            // The name cannot be expanded yet, because a prefix may be declared later in the same
            // tag, as in `<a p:x="1" xmlns:p="u">`.
            attributes.push_back(OrdinaryAttribute{std::string(raw.name), std::move(value), {}});
        }));
    }
    TW_TRY_STATUS(check_namespace_declarations(declarations));

    TW_TRY_STATUS(lib::charge_owned_bytes(budget, 24));
    TW_TRY_STATUS(lib::guard_allocation("XML namespace-scope allocation failed", [&] {
        w.namespace_scopes.push_frame();
        // Copied rather than moved, since the same list is added to source_namespaces further
        // down. The frame has to be in place before any name is expanded, because a tag's
        // declarations apply to its own name and attributes.
        for (const auto& binding : declarations) w.namespace_scopes.add(binding);
    }));

    if (!is_valid_utf8(event.name)) return not_well_formed();
    TW_TRY_ASSIGN(ExpandedName element, expand_xml_name(w, event.name, NameMode::element));
    if (depth == 0) {
        // The wrapper must be bare: no namespace, attributes or declarations. That keeps its
        // written form equal to kWrapperOpen, which wrap_xml_literal_fragment later strips by
        // length.
        if (!element.namespace_name.empty() || element.local_name != kWrapperName || !attributes.empty() ||
            !declarations.empty())
            return not_well_formed();
        w.root_started = true;
    }

    // The charge is a flat 120 per attribute, so three attributes cost 360. The product is checked
    // because a wrapped value would undercharge.
    auto record_bytes = common::checked_mul(120, attributes.size());
    if (!record_bytes) return common::fail(lib::encoded_resource_limit_error("XML attribute allocation overflowed"));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, *record_bytes));
    for (auto& attribute : attributes) {
        TW_TRY_ASSIGN(attribute.name, expand_xml_name(w, attribute.raw_name, NameMode::attribute));
    }

    TW_TRY_STATUS(lib::charge_work(budget, attributes.size()));
    // The sort fixes the output order of the attributes and brings equal names together for the
    // duplicate check. It must precede the pointers taken below, as sorting would change what they
    // point at.
    std::stable_sort(attributes.begin(), attributes.end(), [](const OrdinaryAttribute& a, const OrdinaryAttribute& b) {
        return a.name.expanded_text < b.name.expanded_text;
    });
    if (has_duplicate_attribute(attributes)) return not_well_formed();

    if (w.source_namespaces.frame_count() == 0)
        return common::fail(lib::encoded_invariant_error("XML source namespace stack empty"));
    // The bindings go on the frame that is on top before this element pushes its own at the end of
    // the function. For the wrapper that frame has to exist already, so init_namespace_stacks must
    // have run.
    TW_TRY_STATUS(lib::guard_allocation("XML source namespace allocation failed", [&] {
        for (const auto& binding : declarations) w.source_namespaces.add(binding);
    }));

    TW_TRY_STATUS(lib::charge_owned_bytes(budget, 24));
    TW_TRY_STATUS(push_frame(w.declared_namespaces, "XML declared-namespace stack allocation failed"));

    // These pointers refer to entries of attributes, so that vector must not be resized or
    // reordered while they are in use.
    std::vector<const ExpandedName*> attribute_names;
    TW_TRY_STATUS(lib::guard_allocation("XML name allocation failed", [&] {
        attribute_names.reserve(attributes.size());
        for (const auto& attribute : attributes) attribute_names.push_back(&attribute.name);
    }));
    // Chooses the names to be written for this tag. It runs after the new declared_namespaces
    // frame is pushed and before that frame is read for the declarations to write.
    TW_TRY_ASSIGN(auto qualified, qualify_start_tag_names(w, element, attribute_names));
    const std::string* element_qname = find_qualified_name(qualified, element, false);
    if (element_qname == nullptr)
        return common::fail(lib::encoded_invariant_error("XML qualified name disappeared"));

    TW_TRY_STATUS(append_xml_output(w, "<"));
    TW_TRY_STATUS(append_xml_output(w, *element_qname));
    // Rules out a frame index that wraps below zero on the next statement.
    if (w.declared_namespaces.frame_count() == 0)
        return common::fail(lib::encoded_invariant_error("XML declared namespace missing"));
    TW_TRY_ASSIGN(auto declared_attributes,
                  namespace_declaration_attributes(w.declared_namespaces.frame(w.declared_namespaces.frame_count() - 1),
                                                   budget));
    for (const auto& [name, value] : declared_attributes) TW_TRY_STATUS(write_xml_attribute(w, name, value));
    for (const auto& attribute : attributes) {
        // A default namespace does not apply to attributes, so one without a namespace needs no
        // lookup and is written under its local name.
        if (attribute.name.namespace_name.empty()) {
            TW_TRY_STATUS(write_xml_attribute(w, attribute.name.local_name, attribute.value));
            continue;
        }
        const std::string* qname = find_qualified_name(qualified, attribute.name, true);
        if (qname == nullptr) return common::fail(lib::encoded_invariant_error("XML qualified name disappeared"));
        TW_TRY_STATUS(write_xml_attribute(w, *qname, attribute.value));
    }
    // There is no `/>` form in the output: an empty element comes out as a start tag and an end
    // tag, so `<b/>` becomes `<b></b>`.
    TW_TRY_STATUS(append_xml_output(w, ">"));

    TW_TRY_STATUS(lib::charge_owned_bytes(budget, 96));
    TW_TRY_STATUS(lib::guard_allocation("XML element-stack allocation failed", [&] {
        // This moves from element, so it has to follow the last use of it. The qualified name is
        // stored for the end tag to repeat.
        w.elements.push_back(OpenElement{std::move(element), *element_qname});
    }));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, 24));
    return push_frame(w.source_namespaces, "XML source namespace stack allocation failed");
}

// Closes the innermost open element. The name written is the one stored by the start tag, so both
// tags agree even where the source prefix was replaced.
EncodedStatus write_xml_end_tag(CanonicalXmlWriter& w) {
    if (w.elements.empty()) return not_well_formed();
    OpenElement element = std::move(w.elements.back());
    w.elements.pop_back();
    TW_TRY_STATUS(charge_end_tag_name(w, element));
    TW_TRY_STATUS(append_xml_output(w, "</"));
    TW_TRY_STATUS(append_xml_output(w, element.qualified));
    TW_TRY_STATUS(append_xml_output(w, ">"));
    // Each stack gets back the one frame its start tag pushed. These pops must stay in step with
    // the pushes in write_xml_start_element, or later names would be resolved in the wrong scope.
    if (!w.namespace_scopes.pop_frame() || !w.source_namespaces.pop_frame() || !w.declared_namespaces.pop_frame())
        return not_well_formed();
    return {};
}

// Strips the wrapper from the finished output. For the literal `a<b/>`, the text between the
// wrapper tags, `a<b></b>`, is returned.
EncodedResult<std::string> wrap_xml_literal_fragment(CanonicalXmlWriter& w) {
    if (!w.root_started || !w.elements.empty()) return not_well_formed();
    const std::string_view out = w.output;
    // The size test keeps the two tags from overlapping and the length subtraction below from
    // wrapping.
    if (out.size() < kWrapperOpen.size() + kWrapperClose.size() || !out.starts_with(kWrapperOpen) ||
        !out.ends_with(kWrapperClose))
        return not_well_formed();
    const std::string_view inner =
        out.substr(kWrapperOpen.size(), out.size() - kWrapperOpen.size() - kWrapperClose.size());
    TW_TRY_STATUS(lib::charge_owned_bytes(w.budget, inner.size()));
    std::string result;
    TW_TRY_STATUS(lib::guard_allocation("XML canonical fragment allocation failed", [&] { result.assign(inner); }));
    return result;
}

// Wraps the literal in a root element so that mixed content such as `a<b/>c` can be read as one
// document, then passes each event to its handler until the input ends or something fails.
EncodedResult<std::string> canonicalize(std::string_view lexical_form, lib::CompileBudget& budget,
                                        XmlLiteralLimits limits) {
    // Runs before the budget is charged or the text copied, on the bare literal.
    if (xml_literal_has_dtd_markup(lexical_form)) return not_well_formed();
    const uint64_t length = lexical_form.size();
    TW_TRY_STATUS(lib::charge_work(budget, length));
    auto wrapped_length = common::checked_add(length, 61);
    if (!wrapped_length) return common::fail(lib::encoded_resource_limit_error("XML literal length overflowed"));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, *wrapped_length));
    std::string wrapped;
    TW_TRY_STATUS(lib::guard_allocation("XML canonical output allocation failed", [&] {
        wrapped.reserve(*wrapped_length);
        wrapped += kWrapperOpen;
        wrapped += lexical_form;
        wrapped += kWrapperClose;
    }));

    // The buffer is declared before the writer and reader and is not changed after this point, as
    // event contents are used as views while the loop runs.
    CanonicalXmlWriter w(budget, limits);
    TW_TRY_STATUS(init_namespace_stacks(w));
    XmlPullReader reader(wrapped);
    for (;;) {
        std::optional<XmlEvent> event;
        TW_TRY_STATUS(lib::guard_allocation("XML element-stack allocation failed", [&] { event = reader.next(); }));
        // An empty result means the reader could not go on; the normal end has its own event kind.
        if (!event) return not_well_formed();
        switch (event->kind) {
            case XmlEventKind::start_tag:
                TW_TRY_STATUS(write_xml_start_element(w, *event));
                break;
            case XmlEventKind::end_tag:
                TW_TRY_STATUS(write_xml_end_tag(w));
                break;
            case XmlEventKind::text: {
                TW_TRY_ASSIGN(std::string text, decode_xml_character_data(event->content, DecodeMode::text, budget));
                TW_TRY_STATUS(write_xml_text(w, text));
                break;
            }
            case XmlEventKind::cdata: {
                // CDATA is written as ordinary escaped text, so `<![CDATA[a<b]]>` and `a&lt;b`
                // give the same output.
                TW_TRY_ASSIGN(std::string text, decode_xml_markup_text(event->content, budget));
                TW_TRY_STATUS(write_xml_text(w, text));
                break;
            }
            case XmlEventKind::comment: {
                TW_TRY_ASSIGN(std::string text, decode_xml_markup_text(event->content, budget));
                TW_TRY_STATUS(write_xml_comment(w, text));
                break;
            }
            case XmlEventKind::processing_instruction: {
                // The content holds target and data in one run, and target_length marks the split.
                // The target is checked here because the decoder sees only the data.
                const std::string_view target = event->content.substr(0, event->target_length);
                if (!is_valid_utf8(target)) return not_well_formed();
                TW_TRY_ASSIGN(std::string data,
                              decode_xml_markup_text(event->content.substr(event->target_length), budget));
                TW_TRY_STATUS(write_xml_processing_instruction(w, target, data));
                break;
            }
            // An XML declaration cannot stand inside the wrapper, so it is an error rather than a
            // processing instruction.
            case XmlEventKind::xml_declaration:
            case XmlEventKind::doctype:
                return not_well_formed();
            case XmlEventKind::reference: {
                if (!is_valid_utf8(event->name)) return not_well_formed();
                // The 2 stands for the `&` and `;` that are not part of the name, so `&amp;` costs
                // 5 units of work.
                auto units = common::checked_add(event->name.size(), 2);
                if (!units) return common::fail(lib::encoded_resource_limit_error("XML reference length overflowed"));
                TW_TRY_STATUS(lib::charge_work(budget, *units));
                const auto cp = resolve_xml_reference(event->name);
                if (!cp) return not_well_formed();
                TW_TRY_STATUS(lib::charge_owned_bytes(budget, utf8_length(*cp)));
                std::string text;
                TW_TRY_STATUS(lib::guard_allocation("XML value allocation failed", [&] { append_utf8(text, *cp); }));
                TW_TRY_STATUS(write_xml_text(w, text));
                break;
            }
            case XmlEventKind::end_of_input:
                // The one way out with a result. It still fails if the wrapper is open or was not
                // seen.
                return wrap_xml_literal_fragment(w);
        }
    }
}

}  // namespace
}  // namespace xml_literal

// Bad markup, an exceeded limit and a broken internal invariant are reported as different errors,
// so keep them apart when adding a check.
lib::EncodedResult<std::string> canonicalize_xml_literal(std::string_view lexical_form, lib::CompileBudget& budget,
                                                         XmlLiteralLimits limits) {
    // Every growth is guarded where it happens; this is the last line for a
    // container that throws where no guard was expected.
    try {
        return xml_literal::canonicalize(lexical_form, budget, limits);
    } catch (const std::exception& thrown) {
        // Allocation failures become a resource limit error; other exceptions go on to the caller.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(lib::encoded_resource_limit_error("XML canonical output allocation failed"));
    }
}

// Looks for `<!`, optional blanks, then `doctype` or `entity` in any ASCII case. It works on raw
// text without tracking markup, so a match inside a comment or CDATA section counts too.
bool xml_literal_has_dtd_markup(std::string_view text) {
    auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
    auto word_at = [&](size_t pos, std::string_view word) {
        // Needs pos to be no greater than the text size, or the subtraction wraps; the caller
        // tests p first.
        if (text.size() - pos < word.size()) return false;
        for (size_t i = 0; i < word.size(); ++i)
            if (lower(text[pos + i]) != word[i]) return false;
        const size_t after = pos + word.size();
        if (after == text.size()) return true;
        const char c = text[after];
        // The word has to end here: `<!ENTITY x` matches but `<!entity1` does not. The end of the
        // text also ends the word.
        const bool word_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
        return !word_char;
    };
    for (size_t pos = text.find("<!"); pos != std::string_view::npos; pos = text.find("<!", pos + 1)) {
        size_t p = pos + 2;
        while (p < text.size() && xml_literal::is_xml_blank(static_cast<unsigned char>(text[p]))) ++p;
        if (p < text.size() && (word_at(p, "doctype") || word_at(p, "entity"))) return true;
    }
    return false;
}

}  // namespace tarnwick::encoded
