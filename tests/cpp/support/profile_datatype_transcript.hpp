// A transcript of every datatype check over every node of a document: the
// range check and the failure recorder on each data range, the literal
// collector on each literal, the definition reader on each definition, with
// their outcomes or errors, the charges they made and the checkpoints they
// passed. Written once over the view, so two views of one document can be
// compared line for line.
#pragma once

#include <string>

#include "common/sha256.hpp"
#include "encoded/profile/data_ranges/datatype_definitions.hpp"
#include "encoded/profile/data_ranges/datatype_preflight.hpp"
#include "encoded_docs_fixture.hpp"
#include "profile_datatype_test_support.hpp"

namespace tarnwick::encoded::profile::testing {

inline std::string hex_of(const ProfileBytes& bytes) { return common::hex_lower(bytes); }

template <class View>
std::string profile_datatype_transcript(const EncodedView<View>& view) {
    std::string out;
    const auto counters = [&](const ProfileBudget& budget, const RecordingHook& hook) {
        std::string phases;
        for (const std::string& phase : hook.phases) phases += phase + ",";
        return " work=" + std::to_string(budget.work_used) + " owned=" + std::to_string(budget.owned_bytes_used) +
               " refs=" + std::to_string(budget.datatype_references_used) + " phases=" + phases + "\n";
    };
    for (uint32_t id = 1; id <= view.node_count; ++id) {
        auto node = read_node(view, id);
        if (!node.ok()) {
            out += std::to_string(id) + " node error " + node.error().message + "\n";
            continue;
        }
        const uint16_t tag = node->tag;
        // Damaged columns can make a node its own operand; the work limit
        // ends such a walk in both views alike.
        ProfileBudget budget;
        budget.limits.work_limit = 100000;
        RecordingHook hook;
        auto literal_budget = roomy_literal_budget();
        if (tag_in(tag, NodeTag::DataIntersectionOf, NodeTag::DatatypeRestriction)) {
            auto outcome = data_ranges::check_profile_data_range(view, id, budget, literal_budget, hook);
            out += std::to_string(id) + " range " +
                   (outcome.ok() ? std::to_string(*outcome ? static_cast<int>(**outcome) : 255)
                                 : outcome.error().message()) +
                   counters(budget, hook);
            std::vector<ProfileDatatypeFailure> rows;
            ProfileBudget row_budget;
            row_budget.limits.work_limit = 100000;
            RecordingHook row_hook;
            auto recorded =
                data_ranges::record_profile_datatype_failure(view, id, {}, rows, row_budget, literal_budget, row_hook);
            out += std::to_string(id) + " failure row " + (recorded.ok() ? "ok" : recorded.error().message());
            for (const auto& row : rows) out += " " + hex_of(row.key) + ":" + std::to_string(static_cast<int>(row.failure_kind));
            out += counters(row_budget, row_hook);
        } else if (tag == NodeTag::Literal) {
            std::vector<ProfileLiteral> rows;
            auto status = data_ranges::collect_profile_literal(view, id, {}, rows, budget, literal_budget, hook);
            out += std::to_string(id) + " literal " + (status.ok() ? "ok" : status.error().message());
            for (const auto& row : rows)
                out += " " + hex_of(row.literal_key) + " " + row.datatype_iri + ":" +
                       std::to_string(row.failure ? static_cast<int>(*row.failure) : 255);
            out += counters(budget, hook);
        } else if (tag == NodeTag::DatatypeDefinition) {
            std::vector<ProfileDatatypeDefinition> rows;
            const std::vector<uint8_t> key = {7};
            auto status =
                data_ranges::read_profile_datatype_definition(view, id, key, rows, budget, literal_budget, hook);
            out += std::to_string(id) + " definition " + (status.ok() ? "ok" : status.error().message());
            for (const auto& row : rows) {
                out += " " + row.datatype_iri + " <";
                for (const auto& reference : row.references) out += reference + ";";
                out += "> " + std::to_string(row.failure ? static_cast<int>(*row.failure) : 255);
            }
            out += counters(budget, hook);
        }
    }
    return out;
}

// A document with one of each: restrictions with bound, length, pattern and
// language-range facets, Boolean, complement and enumerated ranges with a
// faulty member, literals with and without a language, and a definition.
inline encoded::testing::DocumentWriter profile_datatype_writer() {
    using W = encoded::testing::DocumentWriter;
    W w;
    const auto dt = [&](std::string_view iri) { return w.entity("datatype", iri); };
    const auto facet = [&](std::string_view iri, uint32_t literal) {
        return w.add(NodeTag::FacetRestriction, {W::node(w.iri(iri)), W::node(literal)});
    };
    const uint32_t integer = dt(xsd("integer"));
    const uint32_t string = dt(xsd("string"));
    const uint32_t five = w.literal("5", integer);
    const uint32_t bad = w.literal("abc", integer);
    const uint32_t tagged = w.literal("hello", dt(rdf("PlainLiteral")), std::string_view("en"));
    const uint32_t pattern = w.literal("[a-z]+(", string);
    const uint32_t bounded = w.add(NodeTag::DatatypeRestriction,
                                   {W::node(integer), W::set({facet(xsd("minInclusive"), five),
                                                              facet(xsd("maxExclusive"), w.literal("90", integer))})});
    const uint32_t patterned =
        w.add(NodeTag::DatatypeRestriction, {W::node(string), W::set({facet(xsd("pattern"), pattern)})});
    const uint32_t ranged = w.add(NodeTag::DatatypeRestriction,
                                  {W::node(dt(rdf("PlainLiteral"))),
                                   W::set({facet(rdf("langRange"), w.literal("en-GB", string)),
                                           facet(xsd("maxLength"), five)})});
    const uint32_t one_of = w.add(NodeTag::DataOneOf, {W::set({five, bad, tagged})});
    const uint32_t complement = w.add(NodeTag::DataComplementOf, {W::node(patterned)});
    const uint32_t both = w.add(NodeTag::DataIntersectionOf, {W::set({bounded, complement, ranged})});
    const uint32_t either = w.add(NodeTag::DataUnionOf, {W::set({both, one_of, dt("urn:Other")})});
    const uint32_t p = w.data_property("urn:p");
    w.root(RootKind::axiom, w.data_property_range(p, either));
    w.root(RootKind::axiom, w.add(NodeTag::DatatypeDefinition, {W::node(dt("urn:D")), W::node(both), W::set({})}));
    return w;
}

}  // namespace tarnwick::encoded::profile::testing
