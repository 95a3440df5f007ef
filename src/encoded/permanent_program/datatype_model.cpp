/*
 * Decides whether the datatype ranges and literals of a source can be represented, writes them as
 * one canonical JSON model, and lists the ranges that resolve to an unknown datatype. Ranges are
 * identified by binary structural keys, which a small cursor decodes into operands that are looked
 * up again as symbols. Two closures over those links answer the yes-or-no questions, while a
 * compiler builds one JSON record per range, shorter keys first, so that a parent can embed
 * finished children. The encoder reports many faults as invariant errors because it expects
 * sources that already passed the check. Work and bytes are charged to the caller's budget, and
 * each entry point runs its allocating part under an allocation guard.
 */
#include "encoded/permanent_program/datatype_model.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "common/result.hpp"
#include "common/utf8.hpp"
#include "datatypes/iris.hpp"
#include "datatypes/range_wire.hpp"
#include "encoded/permanent_program/literal_identities.hpp"
#include "json/canonical.hpp"

namespace tarnwick::encoded::permanent_program {

namespace {

using lib::EncodedError;
using lib::EncodedResult;
using lib::EncodedStatus;

// Prefix of a symbol's display text that marks it as a named datatype; the rest of the display is
// its IRI.
constexpr std::string_view kDatatypeDisplay = "datatype:";

// Node tags and component kinds of the structural keys read here.
enum class KeyTag : uint8_t {
    iri = 1,
    facet_restriction = 20,
    data_intersection = 21,
    data_union = 22,
    data_complement = 23,
    data_one_of = 24,
    datatype_restriction = 25,
};
enum class KeyComponent : uint8_t { node = 1, text = 2, canonical_set = 6 };

EncodedError invariant(std::string_view message) { return lib::encoded_invariant_error(message); }
EncodedError limit(std::string_view message) { return lib::encoded_resource_limit_error(message); }

// Sums of work and bytes stop at UINT64_MAX. A wrapped sum would look small and slip under a
// budget limit, while a saturated one stays at the top of the range.
uint64_t saturating_add(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// ---- Structural-key readers -------------------------------------------------
// Each answers whether the key has the shape; none of them fails.

struct KeyCursor {
    std::string_view key;
    // Never passes key.size(), which frame() and set_items() rely on when they subtract it. A
    // failed read may leave it in the middle of a component, so callers drop the cursor after a
    // failure and do not retry another shape on it.
    size_t pos = 0;

    bool at_end() const { return pos == key.size(); }
    bool byte_is(uint8_t expected) {
        if (pos >= key.size() || static_cast<uint8_t>(key[pos]) != expected) return false;
        ++pos;
        return true;
    }
    // Unsigned LEB128 of at most ten bytes that fits 64 bits.
    std::optional<uint64_t> leb128() {
        // Seven bits per byte, lowest group first, with the high bit set while more bytes follow.
        // The bytes AC 02 give 0x2C, then 2 shifted by 7, so 44 + 256 = 300. Padded forms are
        // accepted too: 80 00 reads as 0.
        uint64_t value = 0;
        for (unsigned i = 0; i < 10; ++i) {
            if (pos >= key.size()) return std::nullopt;
            const auto byte = static_cast<uint8_t>(key[pos++]);
            const uint64_t group = byte & 0x7F;
            // The tenth group is shifted by 63, so just its lowest bit fits into 64 bits; a larger
            // group would lose bits without notice.
            if (i == 9 && group > 1) return std::nullopt;
            value |= group << (7 * i);
            if ((byte & 0x80) == 0) return value;
        }
        // Reached when the tenth byte still announces another one.
        return std::nullopt;
    }
    // A length, then that many bytes inside the key.
    std::optional<std::string_view> frame() {
        const std::optional<uint64_t> length = leb128();
        // Compares the length with what is left, and does not add it to pos, because a huge
        // encoded length could make that sum wrap around. An empty frame passes here; callers that
        // need content test for it.
        if (!length || *length > key.size() - pos) return std::nullopt;
        const std::string_view bytes = key.substr(pos, static_cast<size_t>(*length));
        pos += bytes.size();
        return bytes;
    }
    // A node component: kind 1, then a non-empty framed key.
    std::optional<std::string_view> framed_node() {
        if (!byte_is(static_cast<uint8_t>(KeyComponent::node))) return std::nullopt;
        std::optional<std::string_view> bytes = frame();
        if (!bytes || bytes->empty()) return std::nullopt;
        return bytes;
    }
    // A canonical set of at least `minimum` framed, non-empty items.
    std::optional<std::vector<std::string_view>> set_items(uint64_t minimum) {
        // Reads the items in the order the key holds them. Neither their order nor their
        // uniqueness is tested, so callers that need distinct records remove repeats themselves.
        if (!byte_is(static_cast<uint8_t>(KeyComponent::canonical_set))) return std::nullopt;
        const std::optional<uint64_t> count = leb128();
        // Every item takes at least two bytes, which bounds the list.
        if (!count || *count < minimum || *count > (key.size() - pos) / 2) return std::nullopt;
        std::vector<std::string_view> items;
        // The bound above keeps a forged or damaged count from reserving much: with 10 bytes left,
        // a count of 6 is refused before this line.
        items.reserve(static_cast<size_t>(*count));
        for (uint64_t i = 0; i < *count; ++i) {
            std::optional<std::string_view> item = frame();
            if (!item || item->empty()) return std::nullopt;
            items.push_back(*item);
        }
        return items;
    }
};

std::optional<std::string_view> read_complement_operand(std::string_view key) {
    KeyCursor c{key};
    if (!c.byte_is(static_cast<uint8_t>(KeyTag::data_complement))) return std::nullopt;
    std::optional<std::string_view> operand = c.framed_node();
    // Bytes left over after the operand mean the key has some other shape, so a prefix match is
    // not enough. The readers below end with the same test.
    if (!operand || !c.at_end()) return std::nullopt;
    return operand;
}

struct TaggedSet {
    KeyTag tag;
    std::vector<std::string_view> items;
};

// Accepts a key whose first byte is one of `tags` and whose remainder is exactly one set of at
// least `minimum` items. The matched tag is returned so that a caller asking for intersection or
// union can tell which one it got.
std::optional<TaggedSet> read_tagged_operand_set(std::string_view key, std::initializer_list<KeyTag> tags,
                                                 uint64_t minimum) {
    if (key.empty()) return std::nullopt;
    const auto first = static_cast<uint8_t>(key[0]);
    const auto tag = std::find_if(tags.begin(), tags.end(), [&](KeyTag t) { return static_cast<uint8_t>(t) == first; });
    if (tag == tags.end()) return std::nullopt;
    // Starts at 1 because the tag byte was already matched by hand.
    KeyCursor c{key, 1};
    std::optional<std::vector<std::string_view>> items = c.set_items(minimum);
    if (!items || !c.at_end()) return std::nullopt;
    return TaggedSet{*tag, std::move(*items)};
}

// Both views point into the structural key they were read from, so they last no longer than the
// symbol that owns it.
struct FacetItem {
    std::string_view facet_iri;
    std::string_view literal_key;
};

struct RestrictionKey {
    std::string_view base;
    std::vector<FacetItem> facets;
};

std::optional<FacetItem> read_facet(std::string_view item) {
    KeyCursor c{item};
    if (!c.byte_is(static_cast<uint8_t>(KeyTag::facet_restriction))) return std::nullopt;
    const std::optional<std::string_view> iri_key = c.framed_node();
    // The literal is read only after the IRI key was, so the one test that follows covers a
    // failure of either.
    const std::optional<std::string_view> literal = iri_key ? c.framed_node() : std::nullopt;
    if (!literal || !c.at_end()) return std::nullopt;
    // The first node is itself a key: the IRI tag, a text component and the framed characters. It
    // is opened with its own cursor, which must also end exactly at its last byte.
    KeyCursor i{*iri_key};
    if (!i.byte_is(static_cast<uint8_t>(KeyTag::iri)) || !i.byte_is(static_cast<uint8_t>(KeyComponent::text)))
        return std::nullopt;
    const std::optional<std::string_view> iri = i.frame();
    // The IRI is later written into a JSON record, and the writer's inputs are expected to be
    // valid UTF-8.
    if (!iri || !i.at_end() || !common::is_valid_utf8(*iri)) return std::nullopt;
    return FacetItem{*iri, *literal};
}

// Reads a base range followed by a set of at least one facet. A single malformed facet rejects the
// whole key; no partial restriction is returned.
std::optional<RestrictionKey> read_restriction(std::string_view key) {
    KeyCursor c{key};
    if (!c.byte_is(static_cast<uint8_t>(KeyTag::datatype_restriction))) return std::nullopt;
    const std::optional<std::string_view> base = c.framed_node();
    if (!base) return std::nullopt;
    std::optional<std::vector<std::string_view>> items = c.set_items(1);
    if (!items || !c.at_end()) return std::nullopt;
    RestrictionKey out{*base, {}};
    out.facets.reserve(items->size());
    for (std::string_view item : *items) {
        std::optional<FacetItem> facet = read_facet(item);
        if (!facet) return std::nullopt;
        out.facets.push_back(*facet);
    }
    return out;
}

// ---- Symbols ------------------------------------------------------------------

std::optional<size_t> find_symbol(const rules::SymbolDomain& domain, std::string_view key) {
    const auto& values = domain.values;
    // The binary search needs the domain's values in ascending order of key. In an unsorted domain
    // a present key could be missed and would then be treated as a missing symbol.
    const auto it = std::lower_bound(values.begin(), values.end(), key,
                                     [](const rules::SymbolValue& v, std::string_view k) { return v.key < k; });
    if (it == values.end() || it->key != key) return std::nullopt;
    return static_cast<size_t>(it - values.begin());
}

// The test uses the display text and not the key. The returned view borrows from the symbol; a
// display that is just the prefix gives an empty IRI, not an absent one.
std::optional<std::string_view> named_datatype_iri(const rules::SymbolValue& symbol) {
    const std::string_view display = symbol.display;
    if (display.size() < kDatatypeDisplay.size() || display.substr(0, kDatatypeDisplay.size()) != kDatatypeDisplay)
        return std::nullopt;
    return display.substr(kDatatypeDisplay.size());
}


bool is_implemented_named(const rules::SymbolValue& symbol) {
    const std::optional<std::string_view> iri = named_datatype_iri(symbol);
    return iri && datatypes::is_implemented_datatype_iri(*iri);
}

// The defining range of each data-range symbol that a definition defines.
std::vector<std::optional<uint32_t>> defining_ranges(const DatatypeSourceView& s) {
    std::vector<std::optional<uint32_t>> out(s.data_ranges.values.size());
    // Indexed by the defined symbol's ID. An ID past the domain is skipped here, and of two
    // definitions for one ID the later wins; check_sources refuses both cases, but this helper
    // does not depend on that. The defining ID is stored as it is, so users must test its range.
    for (const auto& [defined, range] : s.sources.definitions)
        if (defined < out.size()) out[defined] = range;
    return out;
}

// Whether each source literal has what a record is built from, computed
// once per literal however many ranges name it.
class LiteralCompleteness {
public:
    // Keeps a reference to the view, which has to outlive this object. The memo has one slot per
    // source literal and starts out unknown.
    explicit LiteralCompleteness(const DatatypeSourceView& s) : s_(s), memo_(s.source_literals.values.size(), kUnknown) {}

    bool complete_index(size_t index) {
        // An index past the literals counts as incomplete and does not touch the memo.
        if (index >= memo_.size()) return false;
        if (memo_[index] == kUnknown)
            memo_[index] = literal_has_semantic_record(s_.source_literals, s_.data_values, s_.sources, index) ? 1 : 0;
        return memo_[index] == 1;
    }
    bool complete_key(std::string_view key) {
        const std::optional<size_t> index = find_symbol(s_.source_literals, key);
        return index && complete_index(*index);
    }

private:
    static constexpr int8_t kUnknown = -1;
    const DatatypeSourceView& s_;
    std::vector<int8_t> memo_;
};

// ---- Closure over the links between ranges ------------------------------------
// A range is refused when something it reaches is refused by itself, or
// when it reaches a cycle: the bounded descent of a recursive reading ends
// in exactly those cases, and the closure finds them without recursion.

struct RangeStep {
    bool refused = false;
    // Each index must be below the node count given to the closure, since it is used on the marks
    // without a test.
    std::vector<size_t> next;  // data-range symbol indices
};

// `open` means the node is on the current stack, so meeting it again proves a cycle. `accepted`
// and `refused` are final.
enum class Mark : uint8_t { unvisited, open, accepted, refused };

template <class Expand>
std::vector<Mark> close_over_links(size_t count, Expand&& expand) {
    std::vector<Mark> marks(count, Mark::unvisited);
    struct Frame {
        size_t node;
        RangeStep step;
        // Position of the next link to follow, kept so that the scan resumes where it stopped once
        // a child is finished.
        size_t at = 0;
    };
    std::vector<Frame> stack;
    auto open = [&](size_t node) {
        marks[node] = Mark::open;
        // `expand` runs once per node, because a node is opened only while unvisited and its mark
        // has already changed by then. The push may move the stack's frames, so references to them
        // do not survive this call.
        stack.push_back(Frame{node, expand(node)});
    };
    // Starting from each node in turn also covers nodes that no range links to, and those left
    // unvisited when a refused parent stopped following its links.
    for (size_t root = 0; root < count; ++root) {
        if (marks[root] != Mark::unvisited) continue;
        open(root);
        while (!stack.empty()) {
            Frame& top = stack.back();
            // A refused step follows no further links, as nothing they reach could change the
            // answer.
            if (!top.step.refused && top.at < top.step.next.size()) {
                // The position moves on before the child is opened, because `top` may dangle after
                // that. The loop then goes round and takes the reference afresh.
                const size_t next = top.step.next[top.at++];
                switch (marks[next]) {
                    case Mark::unvisited: open(next); break;
                    case Mark::open:
                    // Take ranges A and B that link to each other. A opens, B opens and finds A
                    // still open, so B is refused; popping B refuses A as well. Both end refused,
                    // which is right since both reach the cycle.
                    case Mark::refused: top.step.refused = true; break;
                    case Mark::accepted: break;
                }
                continue;
            }
            const bool refused = top.step.refused;
            marks[top.node] = refused ? Mark::refused : Mark::accepted;
            stack.pop_back();
            // The parent opened this child and waits for its verdict, so a refusal is handed up
            // here. Parents that meet the child later read it from the marks.
            if (refused && !stack.empty()) stack.back().step.refused = true;
        }
    }
    return marks;
}

// Follows `key` when it is a symbol; refuses otherwise.
void follow(const DatatypeSourceView& s, std::string_view key, RangeStep& step) {
    // The keys of operands name other symbols of the same domain, so an operand that has no symbol
    // leaves the range without a meaning.
    if (const std::optional<size_t> index = find_symbol(s.data_ranges, key))
        step.next.push_back(*index);
    else
        step.refused = true;
}

// Marks each data range as accepted when a model record can be built for it. A named datatype is
// recognised by its display before its key is read as any compound shape; the same order is used
// in unknown_ranges and RangeCompiler::compile, and the three have to agree on it.
std::vector<Mark> representable_ranges(const DatatypeSourceView& s, LiteralCompleteness& literals) {
    const std::vector<std::optional<uint32_t>> defined = defining_ranges(s);
    const auto& symbols = s.data_ranges.values;
    return close_over_links(symbols.size(), [&](size_t i) {
        RangeStep step;
        const std::string_view key = symbols[i].key;
        if (const std::optional<std::string_view> iri = named_datatype_iri(symbols[i])) {
            // A named datatype with neither an implementation nor a definition is accepted as a
            // leaf: it is representable as an opaque record. Only a defined one has a link to
            // follow.
            if (datatypes::is_implemented_datatype_iri(*iri) || !defined[i]) return step;
            if (*defined[i] >= symbols.size())
                step.refused = true;
            else
                step.next.push_back(*defined[i]);
            return step;
        }
        if (const std::optional<std::string_view> operand = read_complement_operand(key)) {
            if (operand->size() >= key.size())
                step.refused = true;
            else
                follow(s, *operand, step);
            return step;
        }
        // An enumeration links to literals, not to ranges, so it is a leaf whose verdict depends
        // on the completeness of its literals alone.
        if (const std::optional<TaggedSet> one_of = read_tagged_operand_set(key, {KeyTag::data_one_of}, 1)) {
            for (std::string_view literal : one_of->items)
                if (!literals.complete_key(literal)) step.refused = true;
            return step;
        }
        if (const std::optional<RestrictionKey> restriction = read_restriction(key)) {
            const std::optional<size_t> base = find_symbol(s.data_ranges, restriction->base);
            // The base has to be an implemented datatype itself. A custom datatype is refused even
            // if its definition leads to an implemented one, and because the base is settled here
            // no link to it is needed.
            if (!base || !is_implemented_named(symbols[*base])) step.refused = true;
            for (const FacetItem& facet : restriction->facets)
                if (!is_supported_facet_iri(facet.facet_iri) || !literals.complete_key(facet.literal_key))
                    step.refused = true;
            return step;
        }
        // An intersection or union needs at least two operands in its key; one with a single
        // operand falls through to the refusal below.
        if (const std::optional<TaggedSet> boolean =
                read_tagged_operand_set(key, {KeyTag::data_intersection, KeyTag::data_union}, 2)) {
            for (std::string_view operand : boolean->items) {
                if (operand.size() >= key.size()) {
                    step.refused = true;
                    break;
                }
                follow(s, operand, step);
            }
            return step;
        }
        // A key that fits none of the shapes cannot be written as a record.
        step.refused = true;
        return step;
    });
}

// "Refused" here means: resolves to an unknown datatype.
std::vector<Mark> unknown_ranges(const DatatypeSourceView& s) {
    const std::vector<std::optional<uint32_t>> defined = defining_ranges(s);
    const auto& symbols = s.data_ranges.values;
    return close_over_links(symbols.size(), [&](size_t i) {
        RangeStep step;
        const std::string_view key = symbols[i].key;
        if (const std::optional<std::string_view> iri = named_datatype_iri(symbols[i])) {
            if (datatypes::is_implemented_datatype_iri(*iri)) return step;
            // A defining ID past the domain resolves to nothing, so it counts as unknown and is
            // never followed.
            if (!defined[i] || *defined[i] >= symbols.size())
                step.refused = true;
            else
                step.next.push_back(*defined[i]);
            return step;
        }
        if (const std::optional<std::string_view> operand = read_complement_operand(key)) {
            follow(s, *operand, step);
            return step;
        }
        // Enumerations and restrictions are accepted as soon as their key can be read. Their
        // literals, base and facets are the concern of representable_ranges.
        if (read_tagged_operand_set(key, {KeyTag::data_one_of}, 1) || read_restriction(key)) return step;
        if (const std::optional<TaggedSet> boolean =
                read_tagged_operand_set(key, {KeyTag::data_intersection, KeyTag::data_union}, 2)) {
            for (std::string_view operand : boolean->items) follow(s, operand, step);
            return step;
        }
        step.refused = true;
        return step;
    });
}

bool source_literal_semantics_complete(const DatatypeSourceView& s, LiteralCompleteness& literals) {
    const size_t literal_count = s.source_literals.values.size();
    const size_t value_count = s.data_values.values.size();
    // The sizes are compared first, so that the loop can index the identities by literal without
    // further tests. A source without literals or without data values is not complete by this
    // measure; check_sources handles the case where both are empty beforehand.
    if (literal_count == 0 || value_count == 0 || s.sources.literal_identities.size() != literal_count ||
        s.sources.literal_semantics.size() != literal_count)
        return false;
    std::vector<bool> used(value_count, false);
    for (size_t i = 0; i < literal_count; ++i) {
        const named_classes::domains::SourceDataIdentity& identity = s.sources.literal_identities[i];
        if (!identity || *identity >= value_count || !literals.complete_index(i)) return false;
        // Several literals may share one data value, but each value needs at least one literal.
        // With two values and two literals that both name value 0, value 1 stays unused and the
        // source is incomplete.
        used[*identity] = true;
    }
    return std::all_of(used.begin(), used.end(), [](bool u) { return u; });
}

// ---- Records ------------------------------------------------------------------

enum class RangeKind : uint8_t { datatype, opaque, complement, intersection, union_of, enumeration, restriction };

std::string_view range_kind_word(RangeKind kind) {
    switch (kind) {
        case RangeKind::datatype: return "datatype";
        case RangeKind::opaque: return "opaque";
        case RangeKind::complement: return "complement";
        case RangeKind::intersection: return "intersection";
        case RangeKind::union_of: return "union";
        case RangeKind::enumeration: return "enumeration";
        case RangeKind::restriction: return "restriction";
    }
    return "";
}

// A place in a text by offset and not by view, because the string is still growing when the places
// are recorded and may move its characters.
struct Span {
    size_t offset = 0;
    size_t length = 0;
};

// The record of one data-range symbol, or the first fault met while
// building it, with the work a reading of it charges.
struct CompiledRange {
    // Ends up either true with a text or false with an error. False without an error means the
    // range has not been compiled yet, which operand() reports as a cycle.
    bool built = false;
    std::optional<EncodedError> error;
    RangeKind kind = RangeKind::datatype;
    std::string text;
    std::vector<Span> operands;  // inside `text`, for flattening
    // Counted while building but charged later, in symbol order. It is kept even when the range
    // fails, so the work done up to the fault is charged too.
    uint64_t work = 0;
};

// Each record nests records and literal payloads written before it, as
// they are. The strings come from validated UTF-8, so a writer failure is an
// invariant fault named by the record.
EncodedStatus write_range_record(CompiledRange& range, RangeKind kind, std::optional<std::string_view> iri,
                                 std::span<const std::string_view> facets, std::span<const std::string_view> operands,
                                 std::span<const std::string_view> values) {
    // Fills a range whose operand list is still empty. The places are appended and not cleared,
    // which works because each range is compiled once.
    range.kind = kind;
    std::string& out = range.text;
    out.clear();
    json::Writer w(out);
    auto texts = [](std::span<const std::string_view> items) {
        // The span is captured by value, but the texts behind it belong to the caller and must
        // live until the record is written.
        return [items](json::Writer& list) {
            for (std::string_view item : items) list.canonical_value(item);
        };
    };
    datatypes::write_range_record(
        w, iri, texts(facets), range_kind_word(kind),
        [&](json::Writer& list) {
            // Each operand's place in the text, for flattening a Boolean
            // range into its parent of the same kind.
            for (std::string_view operand : operands) {
                list.canonical_value(operand);
                // Measured after the write, when the operand forms the last bytes of the text. If
                // a comma and a 10-byte operand take the text from 40 to 51 bytes, the operand
                // starts at 51 - 10 = 41, past the comma.
                range.operands.push_back(Span{out.size() - operand.size(), operand.size()});
            }
        },
        datatypes::kRangeRecord, datatypes::kRecordSchemaVersion, texts(values));
    if (!w.finish().ok()) return common::fail(invariant("datatype range JSON encoding failed"));
    range.built = true;
    return {};
}

void sort_unique(std::vector<std::string_view>& texts) {
    // Orders by the bytes of the texts. The result no longer depends on the order in the
    // structural key, and equal records that came from different keys are reduced to one.
    std::sort(texts.begin(), texts.end());
    texts.erase(std::unique(texts.begin(), texts.end()), texts.end());
}

class RangeCompiler {
public:
    // `rows` must hold the row of source literal i at position i; literal_value tests this for
    // each row it uses. Both arguments are borrowed for the life of the compiler.
    RangeCompiler(const DatatypeSourceView& s, std::span<const rules::LiteralIdentityIR> rows)
        : s_(s), rows_(rows), defined_(defining_ranges(s)), ranges_(s.data_ranges.values.size()) {}

    // Builds every symbol's record, operands first (they have shorter keys).
    void build_all() {
        const auto& symbols = s_.data_ranges.values;
        std::vector<size_t> order(symbols.size());
        for (size_t i = 0; i < order.size(); ++i) order[i] = i;
        // An operand's key is framed inside its parent's key, after at least a tag and a length,
        // so it is strictly shorter and sorts first. Keys of equal length cannot contain one
        // another, and the stable sort leaves them in ID order.
        std::stable_sort(order.begin(), order.end(),
                         [&](size_t a, size_t b) { return symbols[a].key.size() < symbols[b].key.size(); });
        for (size_t i : order) {
            CompiledRange& range = ranges_[i];
            range.work = 1;
            // A fault does not stop the loop. It is stored with its range, and encode_payload
            // reports the one with the lowest symbol ID, however early or late that range was
            // built.
            if (auto status = compile(i, range); !status.ok()) {
                range.error = status.error();
                range.text.clear();
                range.text.shrink_to_fit();
                range.operands = {};
            }
            // Counts capacity, the memory the records really hold, as it is later compared with
            // the peak limit of owned bytes.
            bytes_ = saturating_add(bytes_, range.text.capacity());
        }
    }

    const CompiledRange& range(size_t index) const { return ranges_[index]; }
    uint64_t bytes() const { return bytes_; }

private:
    // The record of an operand named by key: a missing operand fails as
    // its own reading would.
    EncodedResult<const CompiledRange*> operand(std::string_view key, CompiledRange& parent) {
        const std::optional<size_t> index = find_symbol(s_.data_ranges, key);
        if (!index) {
            parent.work = saturating_add(parent.work, 1);
            return common::fail(invariant("validated datatype payload references a missing operand"));
        }
        const CompiledRange& child = ranges_[*index];
        // The parent takes over the child's whole work, as if it had read the child again. A child
        // of work 3 used by two parents adds 3 to each, although its record is built once.
        parent.work = saturating_add(parent.work, child.work);
        // The child's fault becomes the parent's own, so a range above a broken one reports the
        // original cause.
        if (child.error) return common::fail(*child.error);
        if (!child.built) return common::fail(invariant("validated datatype range nesting is cyclic"));
        return &child;
    }

    // Returns the semantic payload of a source literal as a view into its row. The tests run from
    // the literal's symbol through its identity and semantics to the row, and the first gap
    // decides the message.
    EncodedResult<std::string_view> literal_value(std::string_view key) {
        const std::optional<size_t> index = find_symbol(s_.source_literals, key);
        if (!index) return common::fail(invariant("validated datatype enumeration references a missing literal"));
        const auto& identities = s_.sources.literal_identities;
        if (*index >= identities.size() || !identities[*index])
            return common::fail(invariant("validated datatype enumeration literal lost its data identity"));
        if (*index >= s_.sources.literal_semantics.size())
            return common::fail(invariant("validated datatype enumeration literal lost its source semantics"));
        if (*identities[*index] >= s_.data_values.values.size())
            return common::fail(invariant("validated datatype enumeration data identity is dangling"));
        // The row is found by position, so its stored ID has to match; otherwise the payload of
        // another literal would be written into the record.
        if (*index >= rows_.size() || rows_[*index].source_literal_id != *index)
            return common::fail(invariant("validated datatype enumeration literal changed semantic encoding"));
        return std::string_view(rows_[*index].semantic_payload_json);
    }

    EncodedStatus compile(size_t index, CompiledRange& range) {
        const rules::SymbolValue& symbol = s_.data_ranges.values[index];
        const std::string_view key = symbol.key;
        if (const std::optional<std::string_view> iri = named_datatype_iri(symbol)) {
            // A defined datatype is written by its IRI alone, without the range that defines it.
            // That range appears in the definition records, so a definition adds no nesting here
            // and no dependency on the build order.
            const bool known = datatypes::is_implemented_datatype_iri(*iri) || defined_[index].has_value();
            return write_range_record(range, known ? RangeKind::datatype : RangeKind::opaque, *iri, {}, {}, {});
        }
        if (const std::optional<std::string_view> operand_key = read_complement_operand(key)) {
            if (operand_key->size() >= key.size())
                return common::fail(invariant("validated datatype complement operand does not decrease"));
            TW_TRY_ASSIGN(const CompiledRange* child, operand(*operand_key, range));
            const std::string_view text = child->text;
            return write_range_record(range, RangeKind::complement, std::nullopt, {}, {&text, 1}, {});
        }
        if (const std::optional<TaggedSet> one_of = read_tagged_operand_set(key, {KeyTag::data_one_of}, 1)) {
            // The literals are counted once as they are read and once more for the sort. Three
            // literals therefore make the work 1 + 3 + 3 = 7, whether or not some of them share a
            // payload.
            range.work = saturating_add(range.work, one_of->items.size());
            std::vector<std::string_view> values;
            values.reserve(one_of->items.size());
            for (std::string_view literal : one_of->items) {
                TW_TRY_ASSIGN(std::string_view value, literal_value(literal));
                values.push_back(value);
            }
            range.work = saturating_add(range.work, values.size());
            // Literals written differently may have the same payload; the record keeps one copy.
            sort_unique(values);
            if (values.empty()) return common::fail(invariant("validated datatype enumeration is empty"));
            return write_range_record(range, RangeKind::enumeration, std::nullopt, {}, {}, values);
        }
        if (const std::optional<RestrictionKey> restriction = read_restriction(key)) {
            const std::optional<size_t> base = find_symbol(s_.data_ranges, restriction->base);
            if (!base) return common::fail(invariant("validated datatype restriction references a missing datatype"));
            const std::optional<std::string_view> base_iri = named_datatype_iri(s_.data_ranges.values[*base]);
            if (!base_iri || !datatypes::is_implemented_datatype_iri(*base_iri))
                return common::fail(invariant("validated datatype restriction has an unsupported base"));
            range.work = saturating_add(range.work, restriction->facets.size());
            // All facets are tested before any of their literals is read, so an unsupported facet
            // is reported ahead of a literal that has lost its identity.
            for (const FacetItem& facet : restriction->facets)
                if (!is_supported_facet_iri(facet.facet_iri))
                    return common::fail(invariant("validated datatype restriction has an unsupported facet"));
            std::vector<std::string> facet_texts;
            facet_texts.reserve(restriction->facets.size());
            for (const FacetItem& facet : restriction->facets) {
                TW_TRY_ASSIGN(std::string_view value, literal_value(facet.literal_key));
                std::string text;
                json::Writer w(text);
                datatypes::write_facet_record(w, facet.facet_iri, datatypes::kFacetRecord,
                                              datatypes::kRecordSchemaVersion,
                                              [&](json::Writer& v) { v.canonical_value(value); });
                if (!w.finish().ok()) return common::fail(invariant("datatype restriction facet JSON encoding failed"));
                facet_texts.push_back(std::move(text));
            }
            // The views are taken after the last text was added. Moving a short string also moves
            // its characters, so a view taken earlier would depend on the vector never growing.
            std::vector<std::string_view> facets(facet_texts.begin(), facet_texts.end());
            sort_unique(facets);
            if (facets.empty()) return common::fail(invariant("validated datatype restriction has no facets"));
            return write_range_record(range, RangeKind::restriction, *base_iri, facets, {}, {});
        }
        if (const std::optional<TaggedSet> boolean =
                read_tagged_operand_set(key, {KeyTag::data_intersection, KeyTag::data_union}, 2)) {
            const RangeKind kind =
                boolean->tag == KeyTag::data_intersection ? RangeKind::intersection : RangeKind::union_of;
            range.work = saturating_add(range.work, boolean->items.size());
            std::vector<std::string_view> operands;
            for (std::string_view operand_key : boolean->items) {
                if (operand_key.size() >= key.size())
                    return common::fail(invariant("validated datatype Boolean operand does not decrease"));
                TW_TRY_ASSIGN(const CompiledRange* child, operand(operand_key, range));
                // Splices in the operands of a child of the same kind: the intersection of A with
                // the intersection of B and C becomes one record over A, B and C. One level is
                // enough, because the child was flattened when it was built.
                if (child->kind == kind) {
                    for (const Span& span : child->operands)
                        operands.push_back(std::string_view(child->text).substr(span.offset, span.length));
                } else {
                    operands.push_back(child->text);
                }
            }
            // Counted after flattening. With A, B and C named ranges of work 1, the inner
            // intersection costs 1 + 2 + 1 + 1 + 2 = 7 and the outer one 1 + 2 + 1 + 7 + 3 = 14.
            range.work = saturating_add(range.work, operands.size());
            sort_unique(operands);
            // The key has two operands or more, but different keys can lead to equal records, for
            // example enumerations whose literals share their payloads. If fewer than two distinct
            // records remain, the range is a fault and is not reduced to its single operand.
            if (operands.size() < 2)
                return common::fail(
                    invariant("validated datatype Boolean range no longer has two distinct operands"));
            return write_range_record(range, kind, std::nullopt, {}, operands, {});
        }
        return common::fail(invariant("validated datatype payload contains an unassembled data range"));
    }

    const DatatypeSourceView& s_;
    std::span<const rules::LiteralIdentityIR> rows_;
    std::vector<std::optional<uint32_t>> defined_;
    // Sized once in the constructor and never resized, so the pointers operand() hands out and the
    // views into child texts stay valid throughout build_all.
    std::vector<CompiledRange> ranges_;
    uint64_t bytes_ = 0;
};

// The model around its records, each list's items written by `ranges` and
// `definitions`.
template <class Ranges, class Definitions>
void write_model(json::Writer& w, Ranges&& ranges, Definitions&& definitions) {
    // Used both to measure the empty frame and to write the real model, so the two cannot drift
    // apart and the precomputed length holds.
    datatypes::write_model_record(w, ranges, definitions, datatypes::kModelRecord, datatypes::kRecordSchemaVersion);
}

// The length of a model without records, to which each record's text and
// the comma before it add.
uint64_t model_frame_length() {
    // Measured by writing a model with two empty lists, once per process. Two records of 30 and 50
    // bytes in one list then add 30 + 1 + 50 = 81 bytes to it.
    static const uint64_t length = [] {
        std::string text;
        json::Writer w(text);
        write_model(w, [](json::Writer&) {}, [](json::Writer&) {});
        return static_cast<uint64_t>(text.size());
    }();
    return length;
}

std::string_view rdfs_literal_display_iri() {
    return datatypes::builtin_datatype_iri(datatypes::BuiltinDatatype::rdfs_literal);
}

bool has_rdfs_literal(const rules::SymbolDomain& ranges) {
    return std::any_of(ranges.values.begin(), ranges.values.end(), [](const rules::SymbolValue& v) {
        const std::optional<std::string_view> iri = named_datatype_iri(v);
        return iri && *iri == rdfs_literal_display_iri();
    });
}

struct Definition {
    std::string iri;
    std::string text;
};

// Builds every range record, charges the work, writes the definition records, and then joins them
// all into one string whose exact length was charged beforehand. The order of the charges and
// tests decides which error a caller sees when several apply, so moving a step changes the
// reported failure.
EncodedResult<std::string> encode_payload(const DatatypeSourceView& s, std::span<const rules::LiteralIdentityIR> rows,
                                          lib::PermanentProgramBudget& budget) {
    if (!has_rdfs_literal(s.data_ranges)) return common::fail(invariant("representable datatype domain lost rdfs:Literal"));
    const auto& symbols = s.data_ranges.values;
    RangeCompiler compiler(s, rows);
    compiler.build_all();
    // The records are held until the model is written; the model holds each
    // at least once, so a set of records the peak limit cannot hold would
    // fail there anyway. Failing here keeps them from being built further.
    if (saturating_add(budget.live_bytes, compiler.bytes()) > budget.limits.peak_owned_byte_limit)
        return common::fail(limit("permanent-program assembly exceeds its peak owned-byte limit"));
    for (size_t i = 0; i < symbols.size(); ++i) {
        const CompiledRange& range = compiler.range(i);
        // The work is charged before the range's fault is looked at. A budget that runs out on a
        // faulty range therefore reports the budget and not the fault.
        TW_TRY_STATUS(lib::charge_permanent_program_work(budget, range.work));
        if (range.error) return common::fail(*range.error);
    }
    std::vector<Definition> definitions;
    definitions.reserve(s.sources.definitions.size());
    for (const auto& [defined, defining] : s.sources.definitions) {
        if (defined >= symbols.size()) return common::fail(invariant("defined datatype ID is dangling"));
        const std::optional<std::string_view> iri = named_datatype_iri(symbols[defined]);
        if (!iri) return common::fail(invariant("definition subject is not a datatype"));
        if (defining >= symbols.size()) return common::fail(invariant("datatype defining range ID is dangling"));
        const CompiledRange& range = compiler.range(defining);
        // The defining range is charged again for each definition that embeds it, on top of the
        // charge it had as a symbol.
        TW_TRY_STATUS(lib::charge_permanent_program_work(budget, range.work));
        if (range.error) return common::fail(*range.error);
        Definition d{std::string(*iri), {}};
        json::Writer w(d.text);
        datatypes::write_definition_record(
            w, [&](json::Writer& v) { v.canonical_value(range.text); }, *iri, datatypes::kDefinitionRecord,
            datatypes::kRecordSchemaVersion);
        if (!w.finish().ok()) return common::fail(invariant("datatype definition JSON encoding failed"));
        definitions.push_back(std::move(d));
    }
    TW_TRY_STATUS(lib::charge_permanent_program_work(budget, definitions.size()));
    // The sources list definitions by symbol ID, while the model orders them by IRI. Equal IRIs
    // would keep their source order.
    std::stable_sort(definitions.begin(), definitions.end(),
                     [](const Definition& a, const Definition& b) { return a.iri < b.iri; });

    // Adds up the frame, each record and a comma before every record but the first of its list.
    // This is the exact size of the finished text, and the test after writing holds it to that.
    uint64_t length = model_frame_length();
    for (size_t i = 0; i < symbols.size(); ++i)
        length = saturating_add(length, compiler.range(i).text.size() + (i > 0 ? 1 : 0));
    for (size_t i = 0; i < definitions.size(); ++i)
        length = saturating_add(length, definitions[i].text.size() + (i > 0 ? 1 : 0));
    // Charged before the reservation, so that a model the limit cannot
    // hold is never allocated.
    TW_TRY_STATUS(lib::charge_permanent_program_bytes(budget, length));
    std::string model;
    TW_TRY_STATUS(lib::reserve_exact(model, length, "permanent-program datatype model payload allocation failed"));
    // Carries the writer's verdict out of the guarded lambda, so that an encoding fault and a
    // failed allocation stay separate errors.
    bool written = false;
    TW_TRY_STATUS(lib::guard_allocation("permanent-program datatype model payload allocation failed", [&] {
        json::Writer w(model);
        write_model(
            w,
            [&](json::Writer& list) {
                for (size_t i = 0; i < symbols.size(); ++i) list.canonical_value(compiler.range(i).text);
            },
            [&](json::Writer& list) {
                for (const Definition& d : definitions) list.canonical_value(d.text);
            });
        written = w.finish().ok();
    }));
    if (!written) return common::fail(invariant("datatype model JSON encoding failed"));
    // The budget was charged for exactly `length` bytes, so any other size would mean the charge
    // was wrong.
    if (model.size() != length) return common::fail(invariant("datatype model payload length changed"));
    return model;
}

}  // namespace

bool is_supported_facet_iri(std::string_view iri) { return datatypes::facet_kind(iri).has_value(); }

namespace {

// Tests the sources and returns whether there is literal data: true when literals and data values
// exist and are complete, false when there are none at all. Broken tables are invariant errors,
// while ranges or literals that are well formed but cannot be represented are reported as an
// invalid view.
lib::EncodedResult<bool> check_sources(const DatatypeSourceView& s) {
    if (s.unsupported_extension)
        return common::fail(
            lib::encoded_view_invalid_error("permanent-program source semantics contain an unsupported extension"));
    const size_t literal_count = s.source_literals.values.size();
    if (s.sources.literal_identities.size() != literal_count)
        return common::fail(invariant("permanent-program source literal identities are incomplete"));
    if (s.sources.literal_semantics.size() != literal_count)
        return common::fail(invariant("permanent-program source literal semantics are incomplete"));
    const auto& definitions = s.sources.definitions;
    // Strictly ascending IDs also rule out two definitions of the same datatype.
    for (size_t i = 1; i < definitions.size(); ++i)
        if (definitions[i - 1].first >= definitions[i].first)
            return common::fail(invariant("permanent-program datatype definitions are not canonical"));
    const auto& symbols = s.data_ranges.values;
    for (const auto& [defined, defining] : definitions) {
        if (defined >= symbols.size()) return common::fail(invariant("permanent-program defined datatype ID is dangling"));
        const std::optional<std::string_view> iri = named_datatype_iri(symbols[defined]);
        // Only a named datatype without a built-in implementation can be defined; anything else
        // would give an implemented or compound range a second meaning.
        if (!iri || datatypes::is_implemented_datatype_iri(*iri))
            return common::fail(invariant("permanent-program definition subject is not a custom datatype"));
        if (defining >= symbols.size())
            return common::fail(invariant("permanent-program datatype defining range is dangling"));
    }
    auto refuse = [] {
        return common::fail(lib::encoded_view_invalid_error(
            "permanent-program source semantics require a datatype semantic phase for non-default ranges or "
            "literals"));
    };
    LiteralCompleteness literals(s);
    bool representable = has_rdfs_literal(s.data_ranges);
    if (representable) {
        const std::vector<Mark> marks = representable_ranges(s, literals);
        // Every range of the domain has to be accepted, including those that no other range uses.
        representable = std::all_of(marks.begin(), marks.end(), [](Mark m) { return m == Mark::accepted; });
    }
    if (!representable) return refuse();
    // Only the case where both are empty ends here. Data values without any literal go on to the
    // completeness test, which refuses them.
    if (literal_count == 0 && s.data_values.values.empty()) return false;
    if (!source_literal_semantics_complete(s, literals)) return refuse();
    return true;
}

}  // namespace

lib::EncodedResult<bool> check_datatype_source_semantics(const DatatypeSourceView& s) {
    constexpr std::string_view kAllocation = "permanent-program datatype source allocation failed";
    // Starts as the allocation failure because a result needs some content; the lambda replaces it
    // when it runs to its end.
    lib::EncodedResult<bool> out = common::fail(limit(kAllocation));
    TW_TRY_STATUS(lib::guard_allocation(kAllocation, [&] { out = check_sources(s); }));
    return out;
}

// Needs one literal row per source literal in ID order wherever a range names that literal.
// Charges already made stay in the budget when a later step fails.
lib::EncodedResult<std::string> encode_datatype_model_payload(const DatatypeSourceView& s,
                                                              std::span<const rules::LiteralIdentityIR> literal_rows,
                                                              lib::PermanentProgramBudget& budget) {
    EncodedResult<std::string> out = common::fail(limit("permanent-program datatype model payload allocation failed"));
    TW_TRY_STATUS(lib::guard_allocation("permanent-program datatype model payload allocation failed",
                                        [&] { out = encode_payload(s, literal_rows, budget); }));
    return out;
}

// Returns the IDs in ascending order. They cover every kind of range that resolves to an unknown
// datatype, so a complement or a Boolean range may be listed beside the named datatype it depends
// on.
lib::EncodedResult<std::vector<uint32_t>> collect_unknown_datatype_ids(const DatatypeSourceView& s,
                                                                       lib::PermanentProgramBudget& budget) {
    const uint64_t count = s.data_ranges.values.size();
    std::vector<uint32_t> ids;
    // Reserves room for every range, the most that can be refused, so the loop below never has to
    // grow the list.
    TW_TRY_STATUS(lib::reserve_exact(ids, count, "unknown datatype identifier allocation failed"));
    std::vector<Mark> marks;
    TW_TRY_STATUS(lib::guard_allocation("unknown datatype identifier allocation failed",
                                        [&] { marks = unknown_ranges(s); }));
    for (uint64_t i = 0; i < count; ++i) {
        // One unit per range, whether or not it is unknown; the closure itself has already run at
        // this point.
        TW_TRY_STATUS(lib::charge_permanent_program_work(budget, 1));
        if (marks[static_cast<size_t>(i)] == Mark::refused) {
            if (i > UINT32_MAX) return common::fail(limit("unknown datatype identifier exceeds u32"));
            ids.push_back(static_cast<uint32_t>(i));
        }
    }
    const uint64_t capacity = ids.capacity();
    // Four bytes per ID: a capacity of 2^62 would make the product 2^64 and wrap it to zero.
    if (capacity >= (uint64_t{1} << 62)) return common::fail(limit("unknown datatype identifier ownership overflowed"));
    // The charge follows the capacity and not the number of IDs. With ten ranges and one unknown
    // among them, at least 40 bytes are charged.
    TW_TRY_STATUS(lib::charge_permanent_program_bytes(budget, capacity * 4));
    return ids;
}

}  // namespace tarnwick::encoded::permanent_program
