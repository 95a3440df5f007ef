// The handlers of the ABox: class assertions, positive and negative
// object- and data-property assertions, SameIndividual and
// DifferentIndividuals. Their records become the ground facts and the
// equality facts of the named-class program.
//
// Anonymous individuals are accepted only in the positive property
// assertions and in class assertions; a negative assertion or an
// (in)equality that names one is deferred. SameIndividual is a star around
// its smallest member (n - 1 facts); DifferentIndividuals needs every pair,
// so its exact pair count is checked against its limit and charged before a
// single fact is allocated.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/named_classes/data_ranges/data_resolvers.hpp"
#include "encoded/named_classes/handlers/axiom_handler_frame.hpp"
#include "encoded/named_classes/handlers/class_axiom_handlers.hpp"
#include "encoded/named_classes/handlers/collectors.hpp"
#include "encoded/named_classes/small_checks.hpp"

namespace tarnwick::encoded::named_classes::handlers {

template <class View>
EncodedResult<std::optional<uint32_t>> assertion_individual(const AxiomHandlerContext<View>& h,
                                                            const EncodedNode& root, uint64_t field,
                                                            bool allow_anonymous) {
    return resolve_assertion_individual(h.view, h.symbols, h.individuals, h.individual_signature,
                                        root.first_field_row, field, allow_anonymous, h.maps, h.budget);
}

// ClassAssertion(C, a): C at positive polarity, resolved before a; a
// negated literal makes a negative fact.
template <class View>
EncodedResult<AxiomRootOutcome<CompiledClassAssertion>> compile_class_assertion_root(const AxiomHandlerContext<View>& h,
                                                                                    uint32_t root) {
    TW_TRY_ASSIGN(EncodedNode node, read_axiom_root(h.view, root, NodeTag::ClassAssertion, 3, "class-assertion"));
    TW_TRY_ASSIGN(uint32_t class_node, read_axiom_operand(h.view, node, 0, "class-assertion class-expression operand"));
    TW_TRY_ASSIGN(std::optional<ClassOperand> asserted, class_operand_at(h, class_node, DefinitionPolarity::positive));
    if (!asserted) return kDeferredRoot;
    TW_TRY_ASSIGN(std::optional<uint32_t> individual, assertion_individual(h, node, 1, true));
    if (!individual) return kDeferredRoot;
    TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));
    return AxiomRootOutcome<CompiledClassAssertion>(
        CompiledClassAssertion{ClassAssertion{asserted->symbol, *individual, asserted->negated}, digest});
}

// (Negative)ObjectPropertyAssertion(R, a, b), `tag` telling which: the
// record names the property itself, so ObjectInverseOf(P) gives (P, b, a).
template <class View>
EncodedResult<AxiomRootOutcome<CompiledObjectPropertyAssertion>> compile_object_property_assertion_root(
    const AxiomHandlerContext<View>& h, uint32_t root, NodeTag tag) {
    TW_TRY_ASSIGN(EncodedNode node, read_axiom_root(h.view, root, tag, 4, "object-property assertion"));
    TW_TRY_ASSIGN(uint32_t role_node, read_axiom_operand(h.view, node, 0, "object-property assertion role"));
    TW_TRY_ASSIGN(ObjectRoleReference role,
                  resolve_assertion_object_role(h.view, h.symbols, h.object_roles, role_node, h.budget));
    const bool positive = tag == NodeTag::ObjectPropertyAssertion;
    TW_TRY_ASSIGN(std::optional<uint32_t> source, assertion_individual(h, node, 1, positive));
    if (!source) return kDeferredRoot;
    TW_TRY_ASSIGN(std::optional<uint32_t> target, assertion_individual(h, node, 2, positive));
    if (!target) return kDeferredRoot;
    TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));
    ObjectPropertyAssertion assertion{role.role_id, *source, *target};
    if (role.inverse) std::swap(assertion.subject, assertion.object);
    return AxiomRootOutcome<CompiledObjectPropertyAssertion>(CompiledObjectPropertyAssertion{assertion, digest});
}

// (Negative)DataPropertyAssertion(d, a, "v"^^T): the literal's source
// symbol and the data value it denotes.
template <class View>
EncodedResult<AxiomRootOutcome<CompiledDataPropertyAssertion>> compile_data_property_assertion_root(
    const AxiomHandlerContext<View>& h, uint32_t root, NodeTag tag) {
    TW_TRY_ASSIGN(EncodedNode node, read_axiom_root(h.view, root, tag, 4, "data-property assertion"));
    TW_TRY_ASSIGN(uint32_t property_node, read_axiom_operand(h.view, node, 0, "data-property assertion role"));
    TW_TRY_ASSIGN(uint32_t property,
                  data_ranges::resolve_data_property_role(h.view, h.symbols, h.data_properties.symbols, property_node,
                                                          h.budget));
    TW_TRY_ASSIGN(std::optional<uint32_t> individual,
                  assertion_individual(h, node, 1, tag == NodeTag::DataPropertyAssertion));
    if (!individual) return kDeferredRoot;
    TW_TRY_ASSIGN(uint32_t literal_node, read_axiom_operand(h.view, node, 2, "data-property assertion literal"));
    TW_TRY_ASSIGN(std::optional<domains::AssertionLiteral> literal,
                  domains::resolve_assertion_literal(h.view, h.literals.source_literals, h.literals.data_identity,
                                                     literal_node, h.budget));
    if (!literal) return kDeferredRoot;
    TW_TRY_ASSIGN(Digest digest, axiom_provenance_digest(h, root));
    return AxiomRootOutcome<CompiledDataPropertyAssertion>(CompiledDataPropertyAssertion{
        DataPropertyAssertion{property, *individual, literal->source_literal_id, literal->data_value_id}, digest});
}

// The words of one of the two individual axioms.
struct IndividualAxiomWords {
    NodeTag tag;
    std::string_view name;      // "same-individual", "different-individuals"
    std::string_view members;   // the collection's label
    std::string_view member;    // an item's label
};

inline constexpr IndividualAxiomWords kSameIndividualWords{NodeTag::SameIndividual, "same-individual",
                                                           "same-individual individuals", "same-individual member"};
inline constexpr IndividualAxiomWords kDifferentIndividualsWords{
    NodeTag::DifferentIndividuals, "different-individuals", "different-individuals individuals",
    "different-individuals member"};

inline EncodedError individual_axiom_error(std::string_view name, std::string_view what) {
    return lib::encoded_invariant_error(std::string(name).append(what));
}
inline EncodedError individual_axiom_limit(std::string_view name, std::string_view what) {
    return lib::encoded_resource_limit_error(std::string(name).append(what));
}

// The members of a SameIndividual or DifferentIndividuals root, named
// individuals only, in canonical set order; none when one has no symbol.
// Also the two digests every fact of the root carries.
struct IndividualAxiomMembers {
    std::vector<uint32_t> ids;
    Digest axiom_digest{};
    Digest provenance{};
};

template <class View>
EncodedResult<AxiomRootOutcome<IndividualAxiomMembers>> read_individual_axiom(const AxiomHandlerContext<View>& h,
                                                                              uint32_t root,
                                                                              const IndividualAxiomWords& words) {
    TW_TRY_ASSIGN(EncodedNode node, read_axiom_root(h.view, root, words.tag, 2, words.name));
    TW_TRY_ASSIGN(ResolvedCollection items,
                  read_axiom_collection(h.view, node, 0, words.members,
                                        std::string(words.name) + " members did not resolve to a collection"));
    IndividualAxiomMembers out;
    std::vector<uint32_t>& ids = out.ids;
    uint64_t bytes = 0;
    if (__builtin_mul_overflow(items.item_count, uint64_t{4}, &bytes))
        return common::fail(individual_axiom_limit(words.name, " member allocation overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(h.budget, bytes));
    TW_TRY_STATUS(lib::reserve_exact(ids, items.item_count, std::string(words.name) + " member allocation failed"));
    const std::string not_a_node = std::string(words.name) + " member did not resolve to a node";
    for (uint64_t k = 0; k < items.item_count; ++k) {
        TW_TRY_ASSIGN(uint32_t member, read_axiom_member(h.view, items, k, words.member, not_a_node, h.budget));
        TW_TRY_ASSIGN(std::optional<uint32_t> id,
                      lookup_named_individual_entity(h.view, h.symbols, h.individual_signature, member));
        if (!id) return kDeferredRoot;
        ids.push_back(*id);
    }
    if (ids.size() < 2) return common::fail(individual_axiom_error(words.name, " root has fewer than two members"));
    if (neighbours_not_ascending<uint32_t>(ids, std::less<uint32_t>()))
        return common::fail(individual_axiom_error(words.name, " members are not in canonical set order"));
    TW_TRY_ASSIGN(out.axiom_digest, canonical_annotated_root_digest_named_class(h.view, root, h.maps, h.budget));
    TW_TRY_ASSIGN(out.provenance, axiom_provenance_digest(h, root));
    return AxiomRootOutcome<IndividualAxiomMembers>(std::move(out));
}

// SameIndividual(m0 < m1 < ... ): the star (m0, m1), ..., (m0, mn-1).
template <class View>
EncodedResult<AxiomRootOutcome<std::vector<CompiledSameIndividual>>> compile_same_individual_root(
    const AxiomHandlerContext<View>& h, uint32_t root) {
    TW_TRY_ASSIGN(AxiomRootOutcome<IndividualAxiomMembers> members, read_individual_axiom(h, root, kSameIndividualWords));
    if (!members) return kDeferredRoot;
    const std::vector<uint32_t>& ids = members->ids;
    std::vector<CompiledSameIndividual> facts;
    TW_TRY_STATUS(reserve_axiom_scratch(facts, ids.size() - 1, 72, "same-individual fact allocation overflowed",
                                        "same-individual fact allocation failed", h.budget));
    for (size_t i = 1; i < ids.size(); ++i)
        facts.push_back({IndividualPair{ids[0], ids[i], members->axiom_digest}, members->provenance});
    return AxiomRootOutcome<std::vector<CompiledSameIndividual>>(std::move(facts));
}

// The number of pairs of n members, n(n - 1)/2, with the halving done
// first so that no intermediate product exceeds the result; none when it
// does not fit.
inline std::optional<uint64_t> individual_pair_count(uint64_t n) {
    if (n < 2) return uint64_t{0};
    uint64_t pairs = 0;
    const bool overflowed = n % 2 == 0 ? __builtin_mul_overflow(n / 2, n - 1, &pairs)
                                       : __builtin_mul_overflow(n, (n - 1) / 2, &pairs);
    if (overflowed) return std::nullopt;
    return pairs;
}

// DifferentIndividuals(m0 < m1 < ...): every pair (mi, mj), i < j, in that
// order.
template <class View>
EncodedResult<AxiomRootOutcome<std::vector<CompiledDifferentIndividuals>>> compile_different_individuals_root(
    const AxiomHandlerContext<View>& h, uint32_t root) {
    TW_TRY_ASSIGN(AxiomRootOutcome<IndividualAxiomMembers> members,
                  read_individual_axiom(h, root, kDifferentIndividualsWords));
    if (!members) return kDeferredRoot;
    const std::vector<uint32_t>& ids = members->ids;
    const std::optional<uint64_t> pairs = individual_pair_count(ids.size());
    if (!pairs) return common::fail(lib::encoded_resource_limit_error("different-individuals pair count overflowed"));
    TW_TRY_STATUS(check_named_class_limit(*pairs, h.budget.limits.fact_count, "different-individual fact count"));
    TW_TRY_STATUS(charge_named_class_work_units(h.budget, *pairs));
    std::vector<CompiledDifferentIndividuals> facts;
    TW_TRY_STATUS(reserve_axiom_scratch(facts, *pairs, 72, "different-individuals fact allocation overflowed",
                                        "different-individuals fact allocation failed", h.budget));
    for (size_t i = 0; i < ids.size(); ++i)
        for (size_t j = i + 1; j < ids.size(); ++j)
            facts.push_back({IndividualPair{ids[i], ids[j], members->axiom_digest}, members->provenance});
    if (facts.size() != *pairs)
        return common::fail(
            lib::encoded_invariant_error("different-individuals expansion disagrees with its exact pair bound"));
    return AxiomRootOutcome<std::vector<CompiledDifferentIndividuals>>(std::move(facts));
}

}  // namespace tarnwick::encoded::named_classes::handlers
