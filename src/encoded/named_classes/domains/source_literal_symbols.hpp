// The two literal domains of one slice. A source-literal symbol stands for
// a Literal node as written (lexical form, datatype, language); a
// data-value symbol stands for the value it denotes, keyed by the literal's
// data identity key, so that literals written differently but denoting the
// same value share one data value. A literal whose datatype lies outside
// the implemented map denotes only itself: its identity key embeds its own
// canonical bytes. The mapping from source literal to data value and the
// semantic seed of each source literal run parallel to the source domain.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.hpp"
#include "datatypes/iris.hpp"
#include "encoded/named_classes/literals/literal_identity.hpp"
#include "encoded/named_classes/literals/literal_representation.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/named_classes/small_checks.hpp"

namespace tarnwick::encoded::named_classes::domains {

// What the datatype solver needs of a source literal.
struct LiteralSemanticSeed {
    std::string lexical_form;
    std::string datatype_iri;
    // Absent when the node's language field is none. A text field of length zero gives a present,
    // empty string instead, and the defaulted equality treats the two as different seeds.
    std::optional<std::string> language;
    friend bool operator==(const LiteralSemanticSeed&, const LiteralSemanticSeed&) = default;
};

// The data-value symbol of a source literal, absent when its datatype is
// implemented but gives the literal no identity.
using SourceDataIdentity = std::optional<uint32_t>;

// `data_identity` and `seeds` have one entry per source-literal symbol, in
// identifier order.
struct SourceLiteralSymbols {
    // resolve_assertion_literal tests this kind before it searches, so that a data-value domain
    // passed by mistake fails at once instead of being searched with a source key.
    rules::SymbolDomain source_literals{rules::SymbolDomainKind::source_literal, {}};
    rules::SymbolDomain data_values{rules::SymbolDomainKind::data_value, {}};
    // Entry i belongs to the source literal with ID i. resolve_assertion_literal indexes this list
    // with the position it finds in the source domain, so the two must keep the same length and
    // order.
    std::vector<SourceDataIdentity> data_identity;
    std::vector<LiteralSemanticSeed> seeds;
    friend bool operator==(const SourceLiteralSymbols&, const SourceLiteralSymbols&) = default;
};

// `reachable_literals`: the strictly ascending Literal node IDs that
// normalized reachability collected.
template <class View>
EncodedResult<SourceLiteralSymbols> assign_source_literal_symbols(const EncodedView<View>& view,
                                                                  const SliceSymbolContext& context,
                                                                  std::span<const uint32_t> reachable_literals,
                                                                  NamedClassBudget& budget);

// Pairs how an assertion's literal is written with what it denotes. Two assertions whose literals
// are spelled differently but mean the same value differ in the first ID and agree in the second.
struct AssertionLiteral {
    uint32_t source_literal_id = 0;
    uint32_t data_value_id = 0;
    friend bool operator==(const AssertionLiteral&, const AssertionLiteral&) = default;
};

// The symbols of a data-property assertion's literal; none when the literal
// has no data value.
template <class View>
EncodedResult<std::optional<AssertionLiteral>> resolve_assertion_literal(
    const EncodedView<View>& view, const rules::SymbolDomain& source_literals,
    std::span<const SourceDataIdentity> data_identity, uint32_t node_id, NamedClassBudget& budget);

// A text scalar copied into an owned UTF-8 string: "{what} is not text",
// "{what} allocation failed", "{what} byte disappeared", "{what} is no
// longer UTF-8". Its length is charged as work, then as owned bytes.
template <class View>
EncodedResult<std::string> read_named_class_text_field(const ResolvedScalar<View>& scalar, std::string_view what,
                                                       NamedClassBudget& budget);

// ---- Shared parts of both views ---------------------------------------------------

// One Literal node read for the domains, before merging.
struct SourceLiteralCandidate {
    // The canonical bytes of the Literal node. Candidates are merged on it, and
    // resolve_assertion_literal rebuilds the same bytes to find the symbol again.
    StructuralKey key;
    std::string display;
    std::string lexical_form;
    std::string datatype_iri;
    std::optional<std::string> language;
    // Still empty after reading only when the datatype is implemented and canonicalization found
    // no identity; literals of other datatypes receive one built from their key.
    std::optional<literals::DataIdentityKey> data_identity;
};

// "literal:" + quoted lexical form + "^^" + IRI, then "@" + language; the
// length is checked and charged before the text is built.
EncodedStatus compose_source_literal_display(std::string& display, std::string_view quoted, std::string_view iri,
                                             const std::optional<std::string>& language, NamedClassBudget& budget);

// Merges candidates of equal keys, then numbers the data values and the
// source literals.
EncodedResult<SourceLiteralSymbols> number_source_literals(std::vector<SourceLiteralCandidate>&& candidates,
                                                           NamedClassBudget& budget);

// ---- Definitions ----------------------------------------------------------------

template <class View>
EncodedResult<std::string> read_named_class_text_field(const ResolvedScalar<View>& scalar, std::string_view what,
                                                       NamedClassBudget& budget) {
    // Puts the field name in front of the tail. Passing false for `invariant` turns the error into
    // a resource-limit one, which only the size refusal does; the other failures mean that
    // validated input no longer looks as it did.
    auto fail = [&](std::string_view tail, bool invariant = true) {
        std::string message(what);
        message += tail;
        return common::fail(invariant ? lib::encoded_invariant_error(message)
                                      : lib::encoded_resource_limit_error(message));
    };
    if (scalar.kind != ComponentKind::text) return fail(" is not text");
    // Both charges come before the string grows, so an exhausted budget stops the read before any
    // memory is requested for it.
    TW_TRY_STATUS(charge_named_class_work_units(budget, scalar.length));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, scalar.length));
    std::string text;
    // The length is 64-bit. Refusing anything above max_size keeps the cast to size_t below from
    // losing bits and keeps resize from raising a length error.
    if (scalar.length > text.max_size()) return fail(" allocation failed", false);
    {
        std::string message(what);
        message += " allocation failed";
        TW_TRY_STATUS(lib::guard_allocation(message, [&] { text.resize(static_cast<size_t>(scalar.length)); }));
    }
    bool copied = false;
    // A view that offers contiguous access is copied in one step. A view without that member skips
    // this branch at compile time, and a null pointer leaves `copied` false, so both end up in the
    // byte loop below.
    if constexpr (requires { View::contiguous(scalar.scalar_bytes, scalar.offset, scalar.length); }) {
        // An empty text counts as copied without asking for a pointer, so a null answer for an
        // empty range never matters.
        if (scalar.length == 0) {
            copied = true;
        } else if (const uint8_t* bytes = View::contiguous(scalar.scalar_bytes, scalar.offset, scalar.length)) {
            std::copy(bytes, bytes + scalar.length, reinterpret_cast<uint8_t*>(text.data()));
            copied = true;
        }
    }
    for (uint64_t k = 0; !copied && k < scalar.length; ++k) {
        uint8_t byte = 0;
        // The first test keeps offset + k from wrapping. With an offset of UINT64_MAX - 1 and k =
        // 2 the sum would come out as 0 and read the wrong byte; here UINT64_MAX - 2 is below the
        // offset, so the read fails instead.
        if (scalar.offset > UINT64_MAX - k || !View::read_byte(scalar.scalar_bytes, scalar.offset + k, byte))
            return fail(" byte disappeared");
        text[static_cast<size_t>(k)] = static_cast<char>(byte);
    }
    // Checked on the finished copy, because a multi-byte sequence can only be judged once all of
    // its bytes are there.
    if (!common::is_valid_utf8(text)) return fail(" is no longer UTF-8");
    return text;
}

// The candidate of one Literal node (the three-field shape is checked here).
template <class View>
EncodedResult<SourceLiteralCandidate> read_source_literal_candidate(const EncodedView<View>& view,
                                                                    const SliceSymbolContext& context,
                                                                    const EncodedNode& node,
                                                                    NamedClassBudget& budget) {
    using lib::encoded_invariant_error;
    SourceLiteralCandidate candidate;
    // The arguments after the node ID must stay the same as in resolve_assertion_literal. If the
    // two calls wrote different bytes, assertion literals would no longer be found in the source
    // domain.
    TW_TRY_ASSIGN(CanonicalBytes key, write_canonical_node_named_class(view, node.node_id, {}, 0, budget));
    // The row order is tested first, so a reversed range fails without its arity being asked for.
    // The three fields then lie in consecutive rows: with a first row of 40, the lexical form is
    // at 40, the datatype at 41 and the language at 42.
    if (node.end_field_row < node.first_field_row || node.arity() != 3)
        return common::fail(encoded_invariant_error("literal node no longer has schema-2 shape"));

    TW_TRY_ASSIGN(std::optional<EncodedComponent> lexical_row, read_field_component(view, node.first_field_row));
    TW_TRY_ASSIGN(EncodedComponent lexical_component,
                  expect_validated_component(lexical_row, "literal lexical form"));
    TW_TRY_ASSIGN(ResolvedComponent<View> lexical, resolve_component(view, lexical_component));
    const auto* lexical_scalar = std::get_if<ResolvedScalar<View>>(&lexical);
    if (lexical_scalar == nullptr) return common::fail(encoded_invariant_error("literal lexical form is not a scalar"));
    TW_TRY_ASSIGN(candidate.lexical_form, read_named_class_text_field(*lexical_scalar, "literal lexical form", budget));

    uint64_t datatype_row = 0;
    if (__builtin_add_overflow(node.first_field_row, uint64_t{1}, &datatype_row))
        return common::fail(encoded_invariant_error("literal datatype field index overflowed"));
    TW_TRY_ASSIGN(std::optional<EncodedComponent> datatype_present, read_field_component(view, datatype_row));
    TW_TRY_ASSIGN(EncodedComponent datatype_component,
                  expect_validated_component(datatype_present, "literal datatype"));
    TW_TRY_ASSIGN(ResolvedComponent<View> datatype, resolve_component(view, datatype_component));
    const auto* datatype_node = std::get_if<ResolvedNode>(&datatype);
    if (datatype_node == nullptr) return common::fail(encoded_invariant_error("literal datatype field is not a node"));
    // The datatype IRI is not read from the node's own fields. The node is mapped to its entity
    // symbol, and the IRI is what follows the datatype prefix in that symbol's display; a datatype
    // that reachability did not collect is therefore an error.
    const std::optional<uint32_t> entity = reachable_entity_of_node(context, datatype_node->node_id);
    if (!entity) return common::fail(encoded_invariant_error("literal datatype is not reachable"));
    TW_TRY_ASSIGN(const EntitySymbol* datatype_entity,
                  entity_at(context, *entity, "literal datatype symbol is dangling"));
    // Must come before the substr below, which would otherwise cut a fixed number of characters
    // from a display of another entity kind and yield a false IRI.
    if (!display_has_prefix(datatype_entity->display, kDatatypePrefix))
        return common::fail(encoded_invariant_error("literal datatype symbol changed entity kind"));
    // A view into the entity's display, owned by the context and not by the candidate, which is
    // why the IRI is copied into the candidate further down.
    const std::string_view iri = std::string_view(datatype_entity->display).substr(kDatatypePrefix.size());

    uint64_t language_row = 0;
    if (__builtin_add_overflow(node.first_field_row, uint64_t{2}, &language_row))
        return common::fail(encoded_invariant_error("literal language field index overflowed"));
    TW_TRY_ASSIGN(std::optional<EncodedComponent> language_present, read_field_component(view, language_row));
    TW_TRY_ASSIGN(EncodedComponent language_component, expect_validated_component(language_present, "literal language"));
    TW_TRY_ASSIGN(ResolvedComponent<View> language, resolve_component(view, language_component));
    // Text sets the language and none leaves it absent; any other component, such as a node, is
    // refused.
    if (const auto* language_scalar = std::get_if<ResolvedScalar<View>>(&language)) {
        TW_TRY_ASSIGN(std::string text, read_named_class_text_field(*language_scalar, "literal language", budget));
        candidate.language = std::move(text);
    } else if (!std::holds_alternative<ResolvedNone>(language)) {
        return common::fail(encoded_invariant_error("literal language field is not optional text"));
    }

    TW_TRY_ASSIGN(std::string quoted, literals::store_literal_repr(candidate.lexical_form, budget));
    TW_TRY_STATUS(compose_source_literal_display(candidate.display, quoted, iri, candidate.language, budget));
    std::optional<std::string_view> language_view;
    // Points into the candidate's own string, so candidate.language must not change until
    // canonicalize_literal has returned.
    if (candidate.language) language_view = *candidate.language;
    // Two layers of result: a failure leaves the function here, while success with an empty
    // optional only says that no identity was found and is sorted out below.
    TW_TRY_ASSIGN(candidate.data_identity,
                  literals::canonicalize_literal(candidate.lexical_form, iri, language_view, budget));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, iri.size()));
    TW_TRY_STATUS(lib::guard_allocation("literal datatype IRI allocation failed",
                                        [&] { candidate.datatype_iri.assign(iri); }));
    const std::string_view key_view(reinterpret_cast<const char*>(key.data()), key.size());
    // Both conditions are needed. Without the datatype test, a literal of an implemented datatype
    // that has no identity would be given a data value of its own, and resolve_assertion_literal
    // would report a value where it should report none.
    if (!candidate.data_identity && !datatypes::is_implemented_datatype_iri(iri)) {
        TW_TRY_ASSIGN(literals::DataIdentityKey unsupported, literals::unsupported_data_identity_key(key_view, budget));
        candidate.data_identity = std::move(unsupported);
    }
    // Moved last, because key_view above still looks into these bytes while the fallback identity
    // is built.
    candidate.key = std::move(key);
    return candidate;
}

// Walks every node in index order and turns each Literal that is both flagged and listed as
// reachable into a candidate. The cheaper tests come first, so a node's fields are resolved only
// once it is known to belong to the slice. Merging and numbering are left to
// number_source_literals.
template <class View>
EncodedResult<SourceLiteralSymbols> assign_source_literal_symbols(const EncodedView<View>& view,
                                                                  const SliceSymbolContext& context,
                                                                  std::span<const uint32_t> reachable_literals,
                                                                  NamedClassBudget& budget) {
    std::vector<SourceLiteralCandidate> candidates;
    for (uint64_t index = 0; index < view.node_count; ++index) {
        // Charged for every node, including those skipped below, so the scan itself is bounded by
        // the work budget.
        TW_TRY_STATUS(charge_named_class_work(budget));
        // Node IDs are the index plus one. Index 4294967294 gives the last usable ID, 4294967295;
        // one index more would wrap to 0 in the cast below.
        if (index >= UINT32_MAX)
            return common::fail(lib::encoded_invariant_error("validated encoded node ID exceeds u32"));
        const auto node_id = static_cast<uint32_t>(index + 1);
        TW_TRY_ASSIGN(EncodedNode node, read_node_at_index(view, node_id, index));
        if (node.tag != static_cast<uint16_t>(NodeTag::Literal)) continue;
        // The flags are addressed by the zero-based index, not by the node ID. A node beyond the
        // end of the flags counts as unflagged and is skipped, not reported.
        if (index >= context.semantic_node_flags.size() || context.semantic_node_flags[index] == 0) continue;
        TW_TRY_STATUS(charge_named_class_lookup(budget, reachable_literals.size()));
        // Relies on the ascending order of the list; in an unsorted one the search could miss an
        // ID, and the literal would be left out without an error.
        if (!std::binary_search(reachable_literals.begin(), reachable_literals.end(), node_id)) continue;
        // Counts candidates before equal keys are merged, so several nodes that spell the same
        // literal each use up part of the limit although they end as one symbol.
        TW_TRY_STATUS(check_named_class_limit(uint64_t{candidates.size()} + 1,
                                              budget.limits.source_literal_symbol_count,
                                              "source-literal symbol count"));
        TW_TRY_ASSIGN(SourceLiteralCandidate candidate, read_source_literal_candidate(view, context, node, budget));
        // A flat charge for the candidate's record, on top of what reading its texts has already
        // charged.
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 144));
        TW_TRY_STATUS(lib::reserve_one_more(candidates, "source-literal candidate allocation failed"));
        candidates.push_back(std::move(candidate));
    }
    return number_source_literals(std::move(candidates), budget);
}

// Rebuilds the canonical key of the assertion's literal, finds its position in the source domain
// and reads the data value at that position. With position 3 and data_identity[3] holding 1, the
// result is the pair {3, 1}.
template <class View>
EncodedResult<std::optional<AssertionLiteral>> resolve_assertion_literal(
    const EncodedView<View>& view, const rules::SymbolDomain& source_literals,
    std::span<const SourceDataIdentity> data_identity, uint32_t node_id, NamedClassBudget& budget) {
    // Equal sizes guarantee that a position found in the domain is also a valid index into
    // data_identity below.
    if (source_literals.kind != rules::SymbolDomainKind::source_literal ||
        source_literals.values.size() != data_identity.size())
        return common::fail(lib::encoded_invariant_error("source literal domain and data-identity mapping disagree"));
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, node_id));
    if (node.tag != static_cast<uint16_t>(NodeTag::Literal))
        return common::fail(lib::encoded_invariant_error("data-property assertion value is not a literal"));
    TW_TRY_ASSIGN(CanonicalBytes key, write_canonical_node_named_class(view, node_id, {}, 0, budget));
    const std::string_view key_view(reinterpret_cast<const char*>(key.data()), key.size());
    TW_TRY_ASSIGN(uint32_t position,
                  lookup_named_class_symbol(source_literals.values, key_view, budget,
                                            "data-property assertion literal is absent from its source domain",
                                            "source-literal ID exceeds u32"));
    const SourceDataIdentity& value = data_identity[position];
    // A literal without a data value is a success with an empty optional, not a failure, so
    // callers have to test for both.
    if (!value) return std::optional<AssertionLiteral>();
    return std::optional<AssertionLiteral>(AssertionLiteral{position, *value});
}

// ---- Byte-view instantiations ---------------------------------------------------

extern template EncodedResult<SourceLiteralSymbols> assign_source_literal_symbols<ByteView>(
    const EncodedView<ByteView>&, const SliceSymbolContext&, std::span<const uint32_t>, NamedClassBudget&);
// Keeps files that include this header from instantiating the byte view's versions themselves; one
// source file has to provide them. Other view types are instantiated from the definitions above.
extern template EncodedResult<std::optional<AssertionLiteral>> resolve_assertion_literal<ByteView>(
    const EncodedView<ByteView>&, const rules::SymbolDomain&, std::span<const SourceDataIdentity>, uint32_t,
    NamedClassBudget&);

}  // namespace tarnwick::encoded::named_classes::domains
