// The state-trace snapshot: a whole tableau state as canonical JSON, the
// answer of the state-trace replay. The state is checked first, so a snapshot
// only ever shows a consistent state; objects sort their keys themselves, so
// the builders below need not insert in byte order.
#include "common/allocation_failure.hpp"
#include "json/canonical.hpp"

#include <stdexcept>
#include "store/detail.hpp"
#include "store/state.hpp"

namespace tarnwick::store {

namespace {

using json::Value;

// Input order is kept and nothing is sorted or deduplicated. An empty span gives an empty array,
// not null.
Value u32_list(std::span<const uint32_t> values) {
    json::Array out;
    out.reserve(values.size());
    for (uint32_t v : values) out.push_back(Value::u64(v));
    return Value::array(std::move(out));
}

// A handle is a two-element array, slot first: slot 3 with generation 2 becomes [3,2]. Carrying
// the generation keeps two handles to the same slot distinguishable.
Value handle_value(NodeHandle handle) {
    return Value::array(json::Array{Value::u64(handle.slot), Value::u64(handle.generation)});
}

// An absent handle becomes null instead of dropping the key, so the objects built here have the
// same keys whatever the state holds.
Value optional_handle(const std::optional<NodeHandle>& handle) {
    return handle ? handle_value(*handle) : Value::null();
}

// The test is for presence, not for the number, so a stored 0 is written as 0 and only a missing
// value as null.
Value optional_u32(const std::optional<uint32_t>& value) { return value ? Value::u64(*value) : Value::null(); }

// Links to other nodes (blocker, parent, representative) are written as handles rather than as
// nested nodes. The output of a node therefore stays flat, and a chain of links cannot make the
// builder recurse.
Value node_value(const TableauNode& node) {
    json::Object o;
    o.insert("blocker", optional_handle(node.blocker));
    o.insert("blocking_generation", Value::u64(node.blocking_generation));
    o.insert("cardinality_tag", optional_u32(node.cardinality_tag));
    o.insert("creation_id", Value::u64(node.creation_id));
    o.insert("directly_blocked", Value::boolean(node.directly_blocked));
    o.insert("existentials", u32_list(node.existentials));
    o.insert("handle", handle_value(node.handle));
    o.insert("is_owl_named_individual", Value::boolean(node.is_owl_named_individual));
    o.insert("kind", Value::string(node_kind_name(node.kind)));
    o.insert("lifecycle", Value::string(node_lifecycle_name(node.lifecycle)));
    o.insert("merge_dependency", u32_list(node.merge_dependency));
    o.insert("nominal_level", optional_u32(node.nominal_level));
    o.insert("parent", optional_handle(node.parent));
    o.insert("representative", optional_handle(node.representative));
    o.insert("sort", Value::string(node_sort_name(node.sort)));
    o.insert("source_individual_id", optional_u32(node.source_individual_id));
    o.insert("tree_depth", Value::u64(node.tree_depth));
    return Value::object(std::move(o));
}

// Arguments and supports keep the order of the row. Each support stays a list of its own, so
// supports {1,2} and {5} become [[1,2],[5]], and a support without entries still shows as [].
Value fact_value(const FactRowView& row) {
    json::Object o;
    json::Array arguments;
    for (NodeHandle h : row.arguments) arguments.push_back(handle_value(h));
    json::Array supports;
    for (std::span<const uint32_t> support : row.supports) supports.push_back(u32_list(support));
    o.insert("arguments", Value::array(std::move(arguments)));
    o.insert("core", Value::boolean(row.core));
    o.insert("generation", Value::u64(row.generation));
    o.insert("predicate_id", Value::u64(row.predicate_id));
    o.insert("provenance_ids", u32_list(row.provenance_ids));
    o.insert("row_id", Value::u64(row.row_id));
    o.insert("supports", Value::array(std::move(supports)));
    return Value::object(std::move(o));
}

// The checkpoint becomes a nested object, built first because it is moved into the branch object
// below.
Value branch_value(const BranchRecord& b) {
    json::Object checkpoint;
    checkpoint.insert("label", Value::string(b.checkpoint.label));
    checkpoint.insert("sequence", Value::u64(b.checkpoint.sequence));
    checkpoint.insert("trail_length", Value::u64(b.checkpoint.trail_length));
    json::Object o;
    o.insert("alternatives", u32_list(b.alternatives));
    o.insert("base_dependency", u32_list(b.base_dependency));
    o.insert("checkpoint", Value::object(std::move(checkpoint)));
    o.insert("choice_kind", Value::string(branch_choice_kind_name(b.choice_kind)));
    o.insert("learned_dependency", u32_list(b.learned_dependency));
    o.insert("level", Value::u64(b.level));
    o.insert("next_alternative", Value::u64(b.next_alternative));
    o.insert("source_id", Value::u64(b.source_id));
    return Value::object(std::move(o));
}

// No clash gives null, which a reader can tell from a clash whose dependency and participant lists
// are empty.
Value clash_value(const std::optional<ClashRecord>& clash) {
    if (!clash) return Value::null();
    json::Object o;
    o.insert("dependency", u32_list(clash->dependency));
    o.insert("kind", Value::string(clash_kind_name(clash->kind)));
    o.insert("participants", u32_list(clash->participants));
    o.insert("provenance_id", optional_u32(clash->provenance_id));
    return Value::object(std::move(o));
}

// The active and processed flags are written as data and filter nothing: state_value passes every
// record here, inactive ones included.
Value disjunction_value(const GroundDisjunctionRecord& d) {
    json::Object o;
    o.insert("active", Value::boolean(d.active));
    o.insert("base_dependency", u32_list(d.base_dependency));
    o.insert("creation_checkpoint", Value::u64(d.creation_checkpoint));
    o.insert("disjunct_ids", u32_list(d.disjunct_ids));
    o.insert("disjunction_id", Value::u64(d.disjunction_id));
    o.insert("processed", Value::boolean(d.processed));
    return Value::object(std::move(o));
}

// Priorities are not written; they show only through the order in which the entries are walked.
// Integer items become plain numbers and the others handle arrays, so the integer 7 followed by
// the node in slot 3, generation 1, gives [7,[3,1]].
Value queue_value(const NamedQueue& queue) {
    json::Array items;
    for (const auto& [priority, item] : queue.entries)
        items.push_back(item.tag == QueueItemKind::integer ? Value::u64(item.value) : handle_value(item.handle));
    return Value::array(std::move(items));
}

// This overload lists only the pending ids; the records behind them are written separately, under
// the top-level "disjunctions" key.
Value queue_value(const DisjunctionQueue& queue) {
    json::Array items;
    for (uint32_t id : queue.pending()) items.push_back(Value::u64(id));
    return Value::array(std::move(items));
}

// Builds the whole tree by value from a state it only reads. The element arrays are filled first
// and then moved into the top object, so none of them may be used after its insert.
Value state_value(const TableauState& state) {
    const TableauCore& core = state.core;
    json::Array branches, disjunctions, facts, nodes;
    for (const BranchRecord& b : state.branches) branches.push_back(branch_value(b));
    for (const GroundDisjunctionRecord& d : core.disjunctions) disjunctions.push_back(disjunction_value(d));
    // Facts are visited by row index, so they appear in storage order; the bound is read from the
    // same table that fact_row_at reads.
    for (uint32_t row = 0; row < core.facts.rows.size(); ++row)
        facts.push_back(fact_value(fact_row_at(core.facts, row).value()));
    // Empty slots are skipped, so a position in the output is not a slot number. With slots 0 and
    // 2 filled and 1 empty, the second element is the node of slot 2; its "handle" tells which.
    for (const NodeSlot& slot : core.nodes.nodes)
        if (slot) nodes.push_back(node_value(*slot));

    json::Object delta;
    delta.insert("read_generation", Value::u64(core.read_generation));
    delta.insert("write_generation", Value::u64(core.write_generation));
    json::Object queues;
    queues.insert("annotated_equalities", queue_value(core.annotated_equalities));
    queues.insert("blocking_invalidations", queue_value(core.blocking_invalidations));
    queues.insert("datatype_components", queue_value(core.datatype_components));
    queues.insert("delta_rows", queue_value(core.delta_rows));
    // The queue's type picks the overload: this one goes through pending(), its neighbours through
    // their entries.
    queues.insert("disjunctions", queue_value(core.disjunction_queue));
    queues.insert("existential_candidates", queue_value(core.existential_candidates));

    json::Object top;
    top.insert("branches", Value::array(std::move(branches)));
    top.insert("clash", clash_value(core.clash));
    top.insert("delta", Value::object(std::move(delta)));
    top.insert("disjunctions", Value::array(std::move(disjunctions)));
    top.insert("facts", Value::array(std::move(facts)));
    top.insert("nodes", Value::array(std::move(nodes)));
    top.insert("queues", Value::object(std::move(queues)));
    return Value::object(std::move(top));
}

}  // namespace

// Both failures of the snapshot below share this prefix, as in "invalid canonical JSON: allocation
// failed". The cause is copied into the message, so the view need not outlive the call.
NativeError invalid_canonical_json_error(std::string_view cause) {
    return lib::wire_invalid_error("invalid canonical JSON: " + std::string(cause));
}

// Checks, builds the tree, then writes it. The caller gets either the complete text or an error,
// never a partly written string.
NativeResult<std::string> snapshot_state_trace_json(const TableauState& state) {
    // A failed check returns its own error, before anything is built.
    TW_TRY_STATUS(check_tableau_state_invariants(state));
    try {
        Value tree = state_value(state);
        std::string out;
        // Only a starting capacity, not a limit; longer output makes the string grow.
        out.reserve(128);
        auto written = json::write(tree, out);
        // The writer reports failure through its result, so it needs this check besides the catch
        // below.
        if (!written.ok()) return common::fail(invalid_canonical_json_error(written.error().message));
        return out;
    } catch (const std::exception& thrown) {
        // Only running out of memory is turned into an error result; any other exception goes on
        // to the caller unchanged.
        if (!common::is_allocation_failure(thrown)) throw;
        return common::fail(invalid_canonical_json_error("allocation failed"));
    }
}

}  // namespace tarnwick::store
