// Collecting datatype rows into components. Every node is taken through its
// representative, so merged nodes are one variable and a merge changes the
// fingerprint even when no row changes. Components are found with an explicit
// stack: their size is set by the input.
//
// Rows are found through the predicate index rather than by a scan of every
// active row; the rows, their order and the fingerprint are the same.
#include "datatype_tableau/components.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <set>

#include "blocking/sha256.hpp"
#include "common/little_endian.hpp"

namespace tarnwick::datatype_tableau {

using common::fail;
using store::NodeHandle;

namespace {

struct RangeRow {
    std::vector<uint32_t> levels;
    uint32_t variable = 0;
    uint32_t range_id = 0;
    bool positive = true;
    NodeHandle representative;
    uint32_t row_id = 0;
};
struct InequalityRow {
    std::vector<uint32_t> levels;
    uint32_t left = 0, right = 0;
    NodeHandle left_representative, right_representative;
    uint32_t row_id = 0;
};
struct LiteralRow {
    NodeHandle representative;
    datatypes::DataValue value;
    uint32_t variable = 0;
};

using lib::wire_invalid_error;

void hash_u32(blocking::Sha256State& stream, uint32_t value) {
    uint8_t bytes[4];
    common::store_u32(bytes, value);
    blocking::sha256_update(stream, std::span<const uint8_t>(bytes, 4));
}

lib::NativeResult<uint32_t> count_u32(size_t count, const char* message) {
    if (count > std::numeric_limits<uint32_t>::max()) return fail(lib::native_invariant_error(message));
    return static_cast<uint32_t>(count);
}

lib::NativeResult<uint32_t> creation_id(const store::TableauState& state, NodeHandle node) {
    TW_TRY_ASSIGN(const store::TableauNode* active, store::get_active_node(state.core.nodes, node));
    return active->creation_id;
}

}  // namespace

lib::NativeResult<CollectedComponents> collect_datatype_components(const DatatypeRuntime& runtime,
                                                                   const store::TableauState& state) {
    const store::FactStore& facts = state.core.facts;
    blocking::Sha256State stream = blocking::sha256_tagged_state(blocking::kNativeDatatypeStateTag);
    // The active rows of the datatype predicates, in ascending row order:
    // read through the predicate index, so a tableau without datatype rows
    // costs nothing however many other rows it holds.
    std::vector<uint32_t> active_rows;
    auto add_rows_of = [&](uint32_t predicate) -> lib::NativeStatus {
        TW_TRY_ASSIGN(std::vector<uint32_t> rows, store::find_fact_candidates(state, predicate, {}));
        active_rows.insert(active_rows.end(), rows.begin(), rows.end());
        return {};
    };
    for (const auto& [predicate, range] : runtime.range_predicates) TW_TRY_STATUS(add_rows_of(predicate));
    for (uint32_t predicate : runtime.inequality_predicates)
        if (!runtime.range_predicates.count(predicate)) TW_TRY_STATUS(add_rows_of(predicate));
    std::sort(active_rows.begin(), active_rows.end());
    active_rows.erase(std::unique(active_rows.begin(), active_rows.end()), active_rows.end());

    std::vector<RangeRow> range_rows;
    std::vector<InequalityRow> inequality_rows;
    std::vector<LiteralRow> literal_rows;
    std::set<NodeHandle> variable_set;
    std::map<NodeHandle, std::set<NodeHandle>> adjacency;

    for (uint32_t row_id : active_rows) {
        if (row_id >= facts.rows.size()) return fail(wire_invalid_error("fact row ID is unavailable"));
        TW_TRY_ASSIGN(store::FactRowView row, store::fact_row_at(facts, row_id));
        auto range = runtime.range_predicates.find(row.predicate_id);
        const bool is_range = range != runtime.range_predicates.end();
        if (!is_range && !runtime.inequality_predicates.count(row.predicate_id)) continue;

        hash_u32(stream, row_id);
        hash_u32(stream, row.predicate_id);
        TW_TRY_ASSIGN(uint32_t arity, count_u32(row.arguments.size(), "datatype row arity exceeds u32"));
        hash_u32(stream, arity);
        TW_TRY_ASSIGN(uint32_t support_count, count_u32(row.supports.size(), "datatype row support count exceeds u32"));
        hash_u32(stream, support_count);
        for (size_t s = 0; s < row.supports.size(); ++s) {
            const std::span<const uint32_t> support = row.supports[s];
            TW_TRY_ASSIGN(uint32_t level_count, count_u32(support.size(), "datatype dependency count exceeds u32"));
            hash_u32(stream, level_count);
            for (uint32_t level : support) hash_u32(stream, level);
        }

        if (is_range) {
            if (row.arguments.empty()) return fail(lib::native_invariant_error("unary datatype row has no argument"));
            TW_TRY_ASSIGN(NodeHandle r, require_concrete_representative(state, row.arguments[0]));
            hash_u32(stream, r.slot);
            hash_u32(stream, r.generation);
            TW_TRY_ASSIGN(uint32_t variable, creation_id(state, r));
            TW_TRY_ASSIGN(store::DependencySet levels, store::select_preferred_support(row.supports));
            range_rows.push_back(
                RangeRow{std::move(levels), variable, range->second.range_id, range->second.positive, r, row_id});
            variable_set.insert(r);
            adjacency[r];
        } else {
            // The program admits inequality predicates with exactly two
            // arguments; a row of another arity is a malformed input, not a
            // constraint to read partly.
            if (row.arguments.size() != 2)
                return fail(wire_invalid_error("datatype inequality row must have exactly two arguments"));
            TW_TRY_ASSIGN(NodeHandle r1, require_concrete_representative(state, row.arguments[0]));
            TW_TRY_ASSIGN(NodeHandle r2, require_concrete_representative(state, row.arguments[1]));
            hash_u32(stream, r1.slot);
            hash_u32(stream, r1.generation);
            hash_u32(stream, r2.slot);
            hash_u32(stream, r2.generation);
            TW_TRY_ASSIGN(uint32_t left, creation_id(state, r1));
            TW_TRY_ASSIGN(uint32_t right, creation_id(state, r2));
            TW_TRY_ASSIGN(store::DependencySet levels, store::select_preferred_support(row.supports));
            inequality_rows.push_back(InequalityRow{std::move(levels), left, right, r1, r2, row_id});
            variable_set.insert(r1);
            variable_set.insert(r2);
            adjacency[r1].insert(r2);
            adjacency[r2].insert(r1);
        }
    }

    for (const auto& [identity, payloads] : runtime.literal_payloads) {
        if (identity >= runtime.literal_source_nodes.size())
            return fail(lib::native_invariant_error("literal data identity has no source node"));
        TW_TRY_ASSIGN(NodeHandle r, require_concrete_representative(state, runtime.literal_source_nodes[identity]));
        if (!variable_set.count(r)) continue;
        if (payloads.empty()) return fail(lib::native_invariant_error("literal data identity has no payload"));
        if (const auto* opaque = std::get_if<datatypes::OpaqueLiteral>(&payloads.front()))
            return fail(lib::unsupported_datatype_error(
                "opaque literal semantics cannot constrain a datatype component: " + opaque->datatype_iri,
                opaque->datatype_iri));
        const auto& semantic = std::get<datatypes::SemanticLiteral>(payloads.front());
        hash_u32(stream, identity);
        hash_u32(stream, r.slot);
        hash_u32(stream, r.generation);
        TW_TRY_ASSIGN(uint32_t variable, creation_id(state, r));
        literal_rows.push_back(LiteralRow{r, datatypes::clone_data_value(semantic.value), variable});
    }

    CollectedComponents out;
    while (!variable_set.empty()) {
        std::optional<std::tuple<uint32_t, uint32_t, uint32_t>> best;
        for (NodeHandle h : variable_set) {
            TW_TRY_ASSIGN(uint32_t id, creation_id(state, h));
            std::tuple<uint32_t, uint32_t, uint32_t> key{id, h.slot, h.generation};
            if (!best || key < *best) best = key;
        }
        if (!best) return fail(lib::native_invariant_error("datatype component seed is absent"));
        std::set<NodeHandle> reached;
        std::vector<NodeHandle> stack{NodeHandle{std::get<1>(*best), std::get<2>(*best)}};
        while (!stack.empty()) {
            NodeHandle h = stack.back();
            stack.pop_back();
            if (!reached.insert(h).second) continue;
            variable_set.erase(h);
            auto neighbours = adjacency.find(h);
            if (neighbours == adjacency.end()) continue;
            for (NodeHandle w : neighbours->second)
                if (!reached.count(w)) stack.push_back(w);
        }
        TableauDatatypeComponent component;
        for (NodeHandle h : reached) {
            TW_TRY_ASSIGN(uint32_t id, creation_id(state, h));
            component.variables.push_back(id);
        }
        std::sort(component.variables.begin(), component.variables.end());
        component.variables.erase(std::unique(component.variables.begin(), component.variables.end()),
                                  component.variables.end());
        for (const RangeRow& row : range_rows) {
            if (!reached.count(row.representative)) continue;
            component.range_constraints.push_back(RangeConstraint{row.levels, row.variable, row.range_id, row.positive});
            component.participant_rows.push_back(row.row_id);
        }
        for (const LiteralRow& row : literal_rows)
            if (reached.count(row.representative))
                component.value_constraints.push_back(
                    ValueConstraint{{}, datatypes::clone_data_value(row.value), row.variable});
        for (const InequalityRow& row : inequality_rows) {
            if (!reached.count(row.left_representative) || !reached.count(row.right_representative)) continue;
            component.inequalities.push_back(PairConstraint{row.levels, row.left, row.right});
            component.participant_rows.push_back(row.row_id);
        }
        std::sort(component.participant_rows.begin(), component.participant_rows.end());
        component.participant_rows.erase(
            std::unique(component.participant_rows.begin(), component.participant_rows.end()),
            component.participant_rows.end());
        out.components.push_back(std::move(component));
    }
    out.fingerprint = blocking::sha256_finalize(std::move(stream));
    return out;
}

}  // namespace tarnwick::datatype_tableau
