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
#include <optional>
#include <set>
#include <span>
#include <tuple>

#include "common/little_endian.hpp"
#include "common/sha256.hpp"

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
    uint32_t index = 0;  // the variable's number
};
struct InequalityRow {
    std::vector<uint32_t> levels;
    uint32_t left = 0, right = 0;
    NodeHandle left_representative, right_representative;
    uint32_t row_id = 0;
    uint32_t index = 0;  // the left variable's number
};
struct LiteralRow {
    NodeHandle representative;
    datatypes::DataValue value;
    uint32_t variable = 0;
    uint32_t index = 0;
};

using lib::wire_invalid_error;

void hash_u32(common::Sha256State& stream, uint32_t value) {
    uint8_t bytes[4];
    common::store_u32(bytes, value);
    common::sha256_update(stream, std::span<const uint8_t>(bytes, 4));
}

lib::NativeResult<uint32_t> count_u32(size_t count, const char* message) {
    if (count > std::numeric_limits<uint32_t>::max()) return fail(lib::native_invariant_error(message));
    return static_cast<uint32_t>(count);
}

lib::NativeResult<uint32_t> creation_id(const store::TableauState& state, NodeHandle node) {
    TW_TRY_ASSIGN(const store::TableauNode* active, store::get_active_node(state.core.nodes, node));
    return active->creation_id;
}

// The active rows of the datatype predicates, ascending, read through the
// predicate index, so a tableau without datatype rows costs nothing however
// many other rows it holds.
lib::NativeResult<std::vector<uint32_t>> datatype_rows(const DatatypeRuntime& runtime,
                                                       const store::TableauState& state) {
    std::vector<uint32_t> active_rows;
    auto add_rows_of = [&](uint32_t predicate) -> lib::NativeStatus {
        return store::append_fact_candidates(state, predicate, {}, active_rows);
    };
    for (const auto& [predicate, range] : runtime.range_predicates) TW_TRY_STATUS(add_rows_of(predicate));
    for (uint32_t predicate : runtime.inequality_predicates)
        if (!runtime.range_predicates.count(predicate)) TW_TRY_STATUS(add_rows_of(predicate));
    std::sort(active_rows.begin(), active_rows.end());
    active_rows.erase(std::unique(active_rows.begin(), active_rows.end()), active_rows.end());
    return active_rows;
}

// Walks what the datatype state consists of, checking it, and hands each
// piece to `visit`: the given rows of the datatype predicates in ascending
// row order, then the literal values of the nodes those rows name. With a
// stream the walk hashes it into the state fingerprint; both readers of the
// whole state go through here, so the fingerprint an unchanged state is
// recognised by is the one its components were built under. Without one the
// rows are a part of the state (the components around some nodes), whose
// components are the whole state's components of those nodes.
template <class Visit>
lib::NativeStatus walk_datatype_rows(const DatatypeRuntime& runtime, const store::TableauState& state,
                                     std::span<const uint32_t> active_rows, Visit& visit,
                                     common::Sha256State* fingerprint) {
    const store::FactStore& facts = state.core.facts;
    auto hash_field = [fingerprint](uint32_t value) {
        if (fingerprint) hash_u32(*fingerprint, value);
    };
    for (uint32_t row_id : active_rows) {
        if (row_id >= facts.rows.size()) return fail(wire_invalid_error("fact row ID is unavailable"));
        TW_TRY_ASSIGN(store::FactRowView row, store::fact_row_at(facts, row_id));
        auto range = runtime.range_predicates.find(row.predicate_id);
        const bool is_range = range != runtime.range_predicates.end();
        if (!is_range && !runtime.inequality_predicates.count(row.predicate_id)) continue;

        hash_field(row_id);
        hash_field(row.predicate_id);
        TW_TRY_ASSIGN(uint32_t arity, count_u32(row.arguments.size(), "datatype row arity exceeds u32"));
        hash_field(arity);
        TW_TRY_ASSIGN(uint32_t support_count, count_u32(row.supports.size(), "datatype row support count exceeds u32"));
        hash_field(support_count);
        for (const std::span<const uint32_t> support : row.supports) {
            TW_TRY_ASSIGN(uint32_t level_count, count_u32(support.size(), "datatype dependency count exceeds u32"));
            hash_field(level_count);
            for (uint32_t level : support) hash_field(level);
        }

        if (is_range) {
            if (row.arguments.empty()) return fail(lib::native_invariant_error("unary datatype row has no argument"));
            TW_TRY_ASSIGN(NodeHandle r, require_concrete_representative(state, row.arguments[0]));
            hash_field(r.slot);
            hash_field(r.generation);
            TW_TRY_STATUS(visit.range_row(row_id, row, range->second, r));
        } else {
            // The program admits inequality predicates with exactly two
            // arguments; a row of another arity is a malformed input, not a
            // constraint to read partly.
            if (row.arguments.size() != 2)
                return fail(wire_invalid_error("datatype inequality row must have exactly two arguments"));
            TW_TRY_ASSIGN(NodeHandle r1, require_concrete_representative(state, row.arguments[0]));
            TW_TRY_ASSIGN(NodeHandle r2, require_concrete_representative(state, row.arguments[1]));
            hash_field(r1.slot);
            hash_field(r1.generation);
            hash_field(r2.slot);
            hash_field(r2.generation);
            TW_TRY_STATUS(visit.inequality_row(row_id, row, r1, r2));
        }
    }

    visit.rows_done();
    for (const auto& [identity, payloads] : runtime.literal_payloads) {
        if (identity >= runtime.literal_source_nodes.size())
            return fail(lib::native_invariant_error("literal data identity has no source node"));
        TW_TRY_ASSIGN(NodeHandle r, require_concrete_representative(state, runtime.literal_source_nodes[identity]));
        if (!visit.named(r)) continue;
        if (payloads.empty()) return fail(lib::native_invariant_error("literal data identity has no payload"));
        if (const auto* opaque = std::get_if<datatypes::OpaqueLiteral>(&payloads.front()))
            return fail(lib::unsupported_datatype_error(
                "opaque literal semantics cannot constrain a datatype component: " + opaque->datatype_iri,
                opaque->datatype_iri));
        const auto& semantic = std::get<datatypes::SemanticLiteral>(payloads.front());
        hash_field(identity);
        hash_field(r.slot);
        hash_field(r.generation);
        TW_TRY_STATUS(visit.literal(semantic, r));
    }
    return {};
}

template <class Visit>
lib::NativeResult<DatatypeStateFingerprint> walk_datatype_state(const DatatypeRuntime& runtime,
                                                                const store::TableauState& state, Visit& visit) {
    TW_TRY_ASSIGN(std::vector<uint32_t> rows, datatype_rows(runtime, state));
    common::Sha256State stream = common::sha256_tagged_state(common::kNativeDatatypeStateTag);
    TW_TRY_STATUS(walk_datatype_rows(runtime, state, rows, visit, &stream));
    return common::sha256_finalize(std::move(stream));
}

// Only the nodes the rows name, for the literal pass.
struct FingerprintVisit {
    std::vector<NodeHandle> named_nodes;
    lib::NativeStatus range_row(uint32_t, const store::FactRowView&, const RangePredicate&, NodeHandle r) {
        named_nodes.push_back(r);
        return {};
    }
    lib::NativeStatus inequality_row(uint32_t, const store::FactRowView&, NodeHandle r1, NodeHandle r2) {
        named_nodes.push_back(r1);
        named_nodes.push_back(r2);
        return {};
    }
    void rows_done() {
        std::sort(named_nodes.begin(), named_nodes.end());
        named_nodes.erase(std::unique(named_nodes.begin(), named_nodes.end()), named_nodes.end());
    }
    bool named(NodeHandle r) const { return std::binary_search(named_nodes.begin(), named_nodes.end(), r); }
    lib::NativeStatus literal(const datatypes::SemanticLiteral&, NodeHandle) { return {}; }
};

// The rows as constraints. Variables are numbered as they are met; the
// components are then found over these numbers in one pass, and every row
// goes to its component in the order it was read.
struct CollectVisit {
    const store::TableauState& state;
    std::vector<RangeRow> range_rows;
    std::vector<InequalityRow> inequality_rows;
    std::vector<LiteralRow> literal_rows;
    std::map<NodeHandle, uint32_t> variable_index;
    std::vector<NodeHandle> variables;
    std::vector<std::vector<uint32_t>> adjacency;

    uint32_t variable_of(NodeHandle h) {
        auto [it, inserted] = variable_index.emplace(h, static_cast<uint32_t>(variables.size()));
        if (inserted) {
            variables.push_back(h);
            adjacency.emplace_back();
        }
        return it->second;
    }
    lib::NativeStatus range_row(uint32_t row_id, const store::FactRowView& row, const RangePredicate& range,
                                NodeHandle r) {
        TW_TRY_ASSIGN(uint32_t variable, creation_id(state, r));
        TW_TRY_ASSIGN(store::DependencySet levels, store::select_preferred_support(row.supports));
        range_rows.push_back(RangeRow{std::move(levels), variable, range.range_id, range.positive, r, row_id});
        range_rows.back().index = variable_of(r);
        return {};
    }
    lib::NativeStatus inequality_row(uint32_t row_id, const store::FactRowView& row, NodeHandle r1, NodeHandle r2) {
        TW_TRY_ASSIGN(uint32_t left, creation_id(state, r1));
        TW_TRY_ASSIGN(uint32_t right, creation_id(state, r2));
        TW_TRY_ASSIGN(store::DependencySet levels, store::select_preferred_support(row.supports));
        inequality_rows.push_back(InequalityRow{std::move(levels), left, right, r1, r2, row_id});
        const uint32_t a = variable_of(r1), b = variable_of(r2);
        inequality_rows.back().index = a;
        adjacency[a].push_back(b);
        adjacency[b].push_back(a);
        return {};
    }
    void rows_done() {}
    bool named(NodeHandle r) const { return variable_index.count(r) != 0; }
    lib::NativeStatus literal(const datatypes::SemanticLiteral& semantic, NodeHandle r) {
        TW_TRY_ASSIGN(uint32_t variable, creation_id(state, r));
        literal_rows.push_back(LiteralRow{r, datatypes::clone_data_value(semantic.value), variable});
        literal_rows.back().index = variable_index.at(r);
        return {};
    }
};

}  // namespace

lib::NativeResult<DatatypeStateFingerprint> datatype_state_fingerprint(const DatatypeRuntime& runtime,
                                                                       const store::TableauState& state) {
    FingerprintVisit visit;
    return walk_datatype_state(runtime, state, visit);
}

namespace {

lib::NativeResult<CollectedComponents> build_components(CollectVisit& visit, const store::TableauState& state) {
    std::vector<RangeRow>& range_rows = visit.range_rows;
    std::vector<InequalityRow>& inequality_rows = visit.inequality_rows;
    std::vector<LiteralRow>& literal_rows = visit.literal_rows;
    std::vector<NodeHandle>& variables = visit.variables;
    std::vector<std::vector<uint32_t>>& adjacency = visit.adjacency;

    // Components come out in the order of their smallest (creation ID, slot,
    // generation): seeds are taken in that order and each one not yet
    // reached starts the next component.
    const uint32_t count = static_cast<uint32_t>(variables.size());
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t>> seeds;
    seeds.reserve(count);
    std::vector<uint32_t> creation(count);
    for (uint32_t v = 0; v < count; ++v) {
        TW_TRY_ASSIGN(creation[v], creation_id(state, variables[v]));
        seeds.emplace_back(creation[v], variables[v].slot, variables[v].generation, v);
    }
    std::sort(seeds.begin(), seeds.end());
    constexpr uint32_t kUnassigned = std::numeric_limits<uint32_t>::max();
    std::vector<uint32_t> component_of(count, kUnassigned);
    CollectedComponents out;
    std::vector<uint32_t> stack;
    for (const auto& seed : seeds) {
        const uint32_t start = std::get<3>(seed);
        if (component_of[start] != kUnassigned) continue;
        const uint32_t number = static_cast<uint32_t>(out.components.size());
        TableauDatatypeComponent component;
        component_of[start] = number;
        stack.assign(1, start);
        while (!stack.empty()) {
            const uint32_t v = stack.back();
            stack.pop_back();
            component.variables.push_back(creation[v]);
            for (uint32_t w : adjacency[v])
                if (component_of[w] == kUnassigned) {
                    component_of[w] = number;
                    stack.push_back(w);
                }
        }
        std::sort(component.variables.begin(), component.variables.end());
        component.variables.erase(std::unique(component.variables.begin(), component.variables.end()),
                                  component.variables.end());
        out.components.push_back(std::move(component));
    }
    for (const RangeRow& row : range_rows) {
        TableauDatatypeComponent& component = out.components[component_of[row.index]];
        component.range_constraints.push_back(RangeConstraint{row.levels, row.variable, row.range_id, row.positive});
        component.participant_rows.push_back(row.row_id);
    }
    for (const LiteralRow& row : literal_rows)
        out.components[component_of[row.index]].value_constraints.push_back(
            ValueConstraint{{}, datatypes::clone_data_value(row.value), row.variable});
    for (const InequalityRow& row : inequality_rows) {
        TableauDatatypeComponent& component = out.components[component_of[row.index]];
        component.inequalities.push_back(PairConstraint{row.levels, row.left, row.right});
        component.participant_rows.push_back(row.row_id);
    }
    for (TableauDatatypeComponent& component : out.components) {
        std::sort(component.participant_rows.begin(), component.participant_rows.end());
        component.participant_rows.erase(
            std::unique(component.participant_rows.begin(), component.participant_rows.end()),
            component.participant_rows.end());
    }
    return out;
}

// The concrete node a journal entry's node or row argument stands for now:
// its representative, or none where the node is gone with its facts (a
// pruned tree) or never was concrete.
lib::NativeResult<std::optional<NodeHandle>> concrete_now(const store::TableauState& state, NodeHandle node) {
    auto resolved = store::resolve_node_representative(state.core.nodes, node);
    if (!resolved.ok()) return std::optional<NodeHandle>{};
    auto active = store::get_active_node(state.core.nodes, resolved.value().handle);
    if (!active.ok() || active.value()->kind != store::NodeKind::concrete) return std::optional<NodeHandle>{};
    return std::optional<NodeHandle>{resolved.value().handle};
}

}  // namespace

lib::NativeResult<CollectedComponents> collect_datatype_components(const DatatypeRuntime& runtime,
                                                                   const store::TableauState& state) {
    CollectVisit visit{state, {}, {}, {}, {}, {}, {}};
    TW_TRY_ASSIGN(DatatypeStateFingerprint fingerprint, walk_datatype_state(runtime, state, visit));
    TW_TRY_ASSIGN(CollectedComponents out, build_components(visit, state));
    out.fingerprint = fingerprint;
    return out;
}

lib::NativeResult<CollectedComponents> collect_datatype_components_around(const DatatypeRuntime& runtime,
                                                                          const store::TableauState& state,
                                                                          std::span<const NodeHandle> nodes) {
    const store::FactStore& facts = state.core.facts;
    // Every datatype row of a node reached, and through each inequality the
    // node at its other end: the whole components of the given nodes.
    std::vector<NodeHandle> reached(nodes.begin(), nodes.end());
    std::set<NodeHandle> seen(nodes.begin(), nodes.end());
    std::vector<uint32_t> rows, incident;
    for (size_t next = 0; next < reached.size(); ++next) {
        incident.clear();
        TW_TRY_STATUS(store::append_incident_rows(facts, reached[next], incident));
        for (const uint32_t row_id : incident) {
            TW_TRY_ASSIGN(store::FactRowView row, store::fact_row_at(facts, row_id));
            if (!row.active) continue;
            const bool is_range = runtime.range_predicates.count(row.predicate_id) != 0;
            if (!is_range && !runtime.inequality_predicates.count(row.predicate_id)) continue;
            rows.push_back(row_id);
            if (is_range) continue;
            for (NodeHandle argument : row.arguments) {
                TW_TRY_ASSIGN(NodeHandle other, require_concrete_representative(state, argument));
                if (seen.insert(other).second) reached.push_back(other);
            }
        }
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    CollectVisit visit{state, {}, {}, {}, {}, {}, {}};
    TW_TRY_STATUS(walk_datatype_rows(runtime, state, rows, visit, nullptr));
    return build_components(visit, state);
}

lib::NativeResult<DatatypeChanges> datatype_changes_since(const DatatypeRuntime& runtime,
                                                          const store::TableauState& state, uint64_t lineage,
                                                          uint64_t position) {
    const store::ChangeJournal& journal = state.core.journal;
    const DatatypeChanges unknown{DatatypeStateSince::unknown, std::nullopt};
    if (journal.lineage() != lineage || position > journal.size()) return unknown;
    const store::FactStore& facts = state.core.facts;
    const auto& nodes = state.core.nodes.nodes;
    DatatypeChanges out{DatatypeStateSince::unchanged, std::vector<NodeHandle>{}};
    auto add = [&](NodeHandle node) -> lib::NativeStatus {
        TW_TRY_ASSIGN(std::optional<NodeHandle> now, concrete_now(state, node));
        if (now && out.nodes) out.nodes->push_back(*now);
        return {};
    };
    // A rewind anywhere after the mark makes the answer unknown, even past
    // an entry that names a datatype row: the rewind may have put it back.
    for (size_t i = static_cast<size_t>(position); i < journal.size(); ++i) {
        const store::JournalEntry& entry = journal[i];
        switch (entry.subject) {
            case store::JournalSubject::rewind:
                return unknown;
            case store::JournalSubject::row: {
                if (entry.id >= facts.rows.size()) return unknown;
                TW_TRY_ASSIGN(store::FactRowView row, store::fact_row_at(facts, entry.id));
                if (!runtime.range_predicates.count(row.predicate_id) &&
                    !runtime.inequality_predicates.count(row.predicate_id))
                    break;
                out.since = DatatypeStateSince::changed;
                // A row that went away leaves its nodes' components changed
                // as much as one that came.
                for (NodeHandle argument : row.arguments) TW_TRY_STATUS(add(argument));
                break;
            }
            case store::JournalSubject::node: {
                // Concrete nodes carry the literals and the variables; a slot
                // that holds anything else now may have held one.
                if (entry.id >= nodes.size() || !nodes[entry.id]) {
                    out.since = DatatypeStateSince::changed;
                    out.nodes.reset();
                    break;
                }
                const store::TableauNode& node = *nodes[entry.id];
                if (node.kind == store::NodeKind::concrete || node.lifecycle != store::NodeLifecycle::active)
                    out.since = DatatypeStateSince::changed;
                if (node.kind == store::NodeKind::concrete) TW_TRY_STATUS(add(node.handle));
                break;
            }
        }
    }
    if (out.nodes) {
        std::sort(out.nodes->begin(), out.nodes->end());
        out.nodes->erase(std::unique(out.nodes->begin(), out.nodes->end()), out.nodes->end());
    }
    return out;
}

lib::NativeResult<DatatypeStateSince> datatype_state_since(const DatatypeRuntime& runtime,
                                                           const store::TableauState& state, uint64_t lineage,
                                                           uint64_t position) {
    TW_TRY_ASSIGN(DatatypeChanges changes, datatype_changes_since(runtime, state, lineage, position));
    return changes.since;
}

}  // namespace tarnwick::datatype_tableau
