// Rule checkpoints, atom interning and memory estimates. A checkpoint copies
// the whole registry rather than recording its length, because restoring one
// must also bring back registrations of ground disjunctions that later work
// replaced. The byte estimates charge fixed costs per element instead of
// measuring allocations: the limits must fire at the same point on every
// platform and standard library, so they are checked against formulas.
#include "rules/engine/checkpoints.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "common/checked.hpp"

namespace tarnwick::rules::engine {

using common::checked_add;
using common::checked_mul;
using common::fail;
using lib::native_invariant_error;

namespace {

// Counts below this bound can be multiplied by 256 without a check: the largest, 2^56 - 1, gives
// 2^64 - 256, which still fits in 64 bits.
constexpr uint64_t kTreeCountBound = uint64_t(1) << 56;

NativeError byte_overflow() { return native_invariant_error("rule snapshot byte estimate overflow"); }

// 0 for no elements, otherwise `unit` per element plus 64.
NativeResult<uint64_t> block_bytes(uint64_t count, uint64_t unit) {
    // An empty block costs nothing, not even the fixed 64. Three elements of 8 bytes cost 3 * 8 +
    // 64 = 88.
    if (count == 0) return uint64_t(0);
    auto product = checked_mul(count, unit);
    if (!product) return fail(byte_overflow());
    auto sum = checked_add(*product, 64);
    if (!sum) return fail(byte_overflow());
    return *sum;
}

// The total is written only once the sum is known to fit, so a failed call leaves it as it was.
NativeStatus accumulate(uint64_t& total, uint64_t add) {
    auto sum = checked_add(total, add);
    if (!sum) return fail(byte_overflow());
    total = *sum;
    return {};
}

// Entry allocation plus tree overhead of an ordered map with `count` entries.
NativeResult<uint64_t> tree_bytes(uint64_t count, uint64_t entry_bytes) {
    // Ten entries of 40 bytes cost 400 for the entries and 10 * 256 = 2560 for the tree, 2960
    // together.
    auto allocation = checked_mul(count, entry_bytes);
    if (!allocation) return fail(native_invariant_error("rule snapshot allocation estimate overflow"));
    // This test has to come before the sum below, whose count * 256 is not checked for overflow by
    // itself.
    if (count >= kTreeCountBound) return fail(native_invariant_error("rule snapshot tree overhead estimate overflow"));
    auto sum = checked_add(*allocation, count * 256);
    if (!sum) return fail(native_invariant_error("rule snapshot tree estimate overflow"));
    return *sum;
}

// An atom with two arguments adds 2 * 8 + 64 = 80 bytes; one without arguments adds nothing.
NativeStatus add_atom_arguments(uint64_t& total, const GroundRuleAtom& atom) {
    TW_TRY_ASSIGN(uint64_t bytes, block_bytes(atom.arguments.size(), 8));
    return accumulate(total, bytes);
}

// Adds `unit` times `count` to a running estimate, naming the part that overflowed.
NativeStatus charge(uint64_t& total, uint64_t count, uint64_t unit, std::string_view label) {
    // The product and the sum fail with different messages, so the error tells whether one part
    // was too large alone or only together with what was charged before. The total changes only on
    // success.
    auto product = checked_mul(count, unit);
    if (!product) return fail(native_invariant_error(std::string(label) + " estimate overflow"));
    auto sum = checked_add(total, *product);
    if (!sum) return fail(native_invariant_error(std::string(label) + " aggregate estimate overflow"));
    total = *sum;
    return {};
}

}  // namespace

// Argument lists are charged twice, since the map holds each atom as a key and the vector holds it
// again. An engine with one binary atom and no disjunctions comes to 352 + (40 + 256) + 80 + (32 +
// 64) + 80 = 904; an empty one stays at 352.
NativeResult<uint64_t> estimate_rule_checkpoint(const HyperresolutionEngine& engine) {
    uint64_t total = 352;
    TW_TRY_ASSIGN(uint64_t registry, tree_bytes(engine.rule_atom_ids.size(), 40));
    TW_TRY_STATUS(accumulate(total, registry));
    for (const auto& entry : engine.rule_atom_ids) TW_TRY_STATUS(add_atom_arguments(total, entry.first));

    TW_TRY_ASSIGN(uint64_t atoms, block_bytes(engine.rule_atoms.size(), 32));
    TW_TRY_STATUS(accumulate(total, atoms));
    for (const GroundRuleAtom& atom : engine.rule_atoms) TW_TRY_STATUS(add_atom_arguments(total, atom));

    if (!engine.ground_disjunction_ids.empty()) {
        TW_TRY_ASSIGN(uint64_t disjunctions, tree_bytes(engine.ground_disjunction_ids.size(), 32));
        TW_TRY_STATUS(accumulate(total, disjunctions));
        // Each key is itself a list of atoms, so it pays for the list and for the arguments of
        // every atom in it. A key of two binary atoms adds 2 * 32 + 64 = 128 and 2 * 80 = 160 on
        // top of its tree entry.
        for (const auto& entry : engine.ground_disjunction_ids) {
            TW_TRY_ASSIGN(uint64_t list, block_bytes(entry.first.size(), 32));
            TW_TRY_STATUS(accumulate(total, list));
            for (const GroundRuleAtom& atom : entry.first) TW_TRY_STATUS(add_atom_arguments(total, atom));
        }
    }
    return total;
}

// Everything that can fail happens before the engine's counters move: limits, polling, copying and
// insertion. A refused or interrupted checkpoint therefore leaves the byte total and the next
// sequence as they were. The sequence returned is the key of the stored copy.
NativeResult<uint64_t> take_rule_checkpoint(HyperresolutionEngine& engine, lib::OperationControl& control) {
    const uint64_t count = engine.active_checkpoints.size();
    if (count == std::numeric_limits<uint64_t>::max())
        return fail(native_invariant_error("rule checkpoint count overflow"));
    // The count reported is the one this call would have reached: with a limit of 4 and 4 active,
    // the error names 5.
    if (count >= engine.max_checkpoints)
        return fail(lib::resource_limit_error("rule checkpoint count limit exceeded", "max_checkpoints", count + 1,
                                              engine.max_checkpoints));
    // The estimate is made before copying, so the memory limit can refuse a registry without first
    // allocating a second one. It is added to the bytes of the checkpoints already active.
    TW_TRY_ASSIGN(uint64_t estimate, estimate_rule_checkpoint(engine));
    auto total = checked_add(engine.checkpoint_bytes, estimate);
    if (!total) return fail(native_invariant_error("rule checkpoint byte counter overflow"));
    if (*total > engine.max_total_checkpoint_bytes)
        return fail(lib::resource_limit_error("rule checkpoint memory limit exceeded", "max_total_checkpoint_bytes",
                                              *total, engine.max_total_checkpoint_bytes));
    TW_TRY_STATUS(control.observe_memory_and_poll(*total));
    const uint64_t sequence = engine.next_checkpoint_sequence;
    // The largest sequence is never issued, because the increment at the end would wrap to 0 and
    // start handing out old numbers again.
    if (sequence == std::numeric_limits<uint64_t>::max())
        return fail(native_invariant_error("rule checkpoint sequence exhausted"));
    // The result of the later emplace is not looked at. If the key were already present, it would
    // insert nothing while the byte total still grew, so a duplicate has to be caught here.
    if (engine.active_checkpoints.contains(sequence))
        return fail(native_invariant_error("rule checkpoint sequence is already active"));
    // The copy is built in a local, so an allocation failure halfway through discards the partial
    // copy and the engine never holds it.
    RuleCheckpoint checkpoint;
    try {
        checkpoint.rule_atom_ids = engine.rule_atom_ids;
        checkpoint.rule_atoms = engine.rule_atoms;
        checkpoint.ground_disjunction_ids = engine.ground_disjunction_ids;
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("rule checkpoint"));
    }
    checkpoint.initialized = engine.initialized;
    // The estimate is kept with the copy because the live registry goes on changing. The
    // accounting check must add up the figures charged when the checkpoints were taken, not fresh
    // ones.
    checkpoint.estimate = estimate;
    // Control is polled again between copying and inserting. A stop at this point drops the local
    // copy and uses up no sequence.
    TW_TRY_STATUS(control.poll_operation_control());
    try {
        engine.active_checkpoints.emplace(sequence, std::move(checkpoint));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("rule checkpoint"));
    }
    // Both counters move only after the insertion succeeded. Done earlier, a failed emplace would
    // leave bytes charged for a checkpoint that does not exist, and the accounting check would
    // reject the engine.
    engine.checkpoint_bytes = *total;
    engine.next_checkpoint_sequence = sequence + 1;
    return sequence;
}

// Recomputes from the active checkpoints what the engine keeps as running counters. Whatever adds
// or removes a checkpoint must adjust checkpoint_bytes by exactly its stored estimate: two
// checkpoints of 904 and 1500 require a counter of 2404. It only reads, and the first broken rule
// is returned as an invariant error.
NativeStatus check_rule_checkpoint_accounting(const HyperresolutionEngine& engine) {
    uint64_t sum = 0;
    for (const auto& [sequence, checkpoint] : engine.active_checkpoints) {
        if (sequence >= engine.next_checkpoint_sequence)
            return fail(native_invariant_error("active rule checkpoint is outside the issued sequence"));
        auto next = checked_add(sum, checkpoint.estimate);
        if (!next) return fail(native_invariant_error("active rule checkpoint byte counter overflow"));
        sum = *next;
    }
    if (sum != engine.checkpoint_bytes)
        return fail(native_invariant_error("active rule checkpoint byte accounting is inconsistent"));
    if (engine.active_checkpoints.size() > engine.max_checkpoints)
        return fail(native_invariant_error("active rule checkpoint count exceeds its configured bound"));
    if (sum > engine.max_total_checkpoint_bytes)
        return fail(native_invariant_error("active rule checkpoint bytes exceed their configured bound"));
    return {};
}

// An atom's ID is its index in rule_atoms, and rule_atom_ids maps the atom back to that index, so
// the two must grow together. Interning an equal atom again returns the ID it already has and
// skips the checks below.
NativeResult<uint32_t> intern_rule_atom(HyperresolutionEngine& engine, GroundRuleAtom atom) {
    if (auto found = engine.rule_atom_ids.find(atom); found != engine.rule_atom_ids.end()) return found->second;
    // The last ID that fits is 2^32 - 1, given out when the vector holds that many atoms; with one
    // more the cast below would wrap to 0.
    if (engine.rule_atoms.size() >= (uint64_t(1) << 32))
        return fail(native_invariant_error("ground-atom registry exceeds u32 IDs"));
    TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_at(engine.predicates(), atom.predicate_id));
    if (atom.arguments.size() != predicate->argument_sorts.size())
        return fail(wire_invalid_error("ground atom arity does not match its predicate"));
    const auto id = static_cast<uint32_t>(engine.rule_atoms.size());
    try {
        // The vector takes a copy first because the emplace below moves the atom away.
        engine.rule_atoms.push_back(atom);
        try {
            engine.rule_atom_ids.emplace(std::move(atom), id);
        } catch (...) {
            // Undoes the push when the map insertion throws. Otherwise the vector would keep an
            // atom the map does not know, and interning it again would give it a second ID. The
            // rethrow lets the outer handler tell allocation failures from other exceptions.
            engine.rule_atoms.pop_back();
            throw;
        }
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("ground-atom registry"));
    }
    return id;
}

NativeResult<uint64_t> estimate_tableau_memory(const TableauState& state, const HyperresolutionEngine& engine) {
    TW_TRY_ASSIGN(uint64_t tableau, estimate_tableau_part(state));
    return estimate_with_rule_engine(tableau, engine);
}

NativeResult<uint64_t> estimate_tableau_part(const TableauState& state) {
    const store::TableauCore& core = state.core;
    // Slots can be empty, so the arena is charged by occupied slots and not by its length.
    uint64_t occupied = 0;
    for (const store::NodeSlot& slot : core.nodes.nodes)
        if (slot) ++occupied;
    uint64_t tableau = 1392;
    TW_TRY_STATUS(charge(tableau, occupied, 400, "node arena"));
    // All rows are charged here, inactive ones included, since they still take up the arena; only
    // the index entries further down are limited to active rows. A binary row with one support of
    // three levels and two provenance IDs costs 352 + 16 + 12 + 256 = 636.
    TW_TRY_STATUS(charge(tableau, core.facts.rows.size(), 352, "fact arena"));
    for (uint32_t row_id = 0; row_id < core.facts.rows.size(); ++row_id) {
        TW_TRY_ASSIGN(store::FactRowView row, store::fact_row_at(core.facts, row_id));
        TW_TRY_STATUS(charge(tableau, row.arguments.size(), 8, "fact arguments"));
        uint64_t levels = 0;
        // A level count that saturates is not lost: multiplying it by 4 in the charge below
        // overflows and returns an error.
        for (std::span<const uint32_t> support : row.supports) levels = common::saturating_add(levels, support.size());
        TW_TRY_STATUS(charge(tableau, levels, 4, "fact dependencies"));
        TW_TRY_STATUS(charge(tableau, row.provenance_ids.size(), 128, "fact provenance"));
    }
    // Each active row has one entry in the key and predicate indexes, one
    // per position in the positional index and one per distinct node in the
    // incidence index; counting rows keeps the estimate independent of how
    // the store lays its indexes out.
    uint64_t keyed = 0, incidence = 0, positional = 0;
    TW_TRY_ASSIGN(std::vector<uint32_t> active, store::collect_active_fact_rows(core.facts));
    for (uint32_t row_id : active) {
        TW_TRY_ASSIGN(store::FactRowView row, store::fact_row_at(core.facts, row_id));
        keyed = common::saturating_add(keyed, 1);
        positional = common::saturating_add(positional, row.arguments.size());
        // A position counts only if no earlier one holds the same node. The arguments (a, b, a)
        // add 2 to the incidence count but 3 to the positional count.
        for (size_t p = 0; p < row.arguments.size(); ++p)
            if (std::find(row.arguments.begin(), row.arguments.begin() + p, row.arguments[p]) ==
                row.arguments.begin() + p)
                incidence = common::saturating_add(incidence, 1);
    }
    // keyed is listed twice on purpose, once for the key index and once for the predicate index.
    // An active binary row over two distinct nodes thus has 1 + 2 + 1 + 2 = 6 entries, or 768
    // bytes.
    const uint64_t measures[] = {
        keyed,
        incidence,
        keyed,
        positional,
        core.disjunctions.size(),
        core.delta_rows.entries.size(),
        core.annotated_equalities.entries.size(),
        core.existential_candidates.entries.size(),
        core.disjunction_queue.size(),
        core.datatype_components.entries.size(),
        core.blocking_invalidations.entries.size(),
    };
    for (uint64_t measure : measures) TW_TRY_STATUS(charge(tableau, measure, 128, "tableau index"));
    // A branch holds a copy of the core as it was when the branch opened (or
    // its undo record against the branch above), so it is charged at that
    // copy's size, not as one index entry.
    for (const store::BranchRecord& branch : state.branches)
        TW_TRY_STATUS(charge(tableau, 1, common::saturating_add(128, branch.saved_bytes), "branch copy"));
    return tableau;
}

// Takes the tableau figure as an argument, so it can be combined with the engine's current size
// without walking the rows again.
NativeResult<uint64_t> estimate_with_rule_engine(uint64_t tableau, const HyperresolutionEngine& engine) {
    // The two node maps are optional, and an absent one counts as 0.
    const uint64_t counts[] = {
        engine.rules.predicates.size(),
        engine.rules.clauses.size(),
        engine.rules.source_individual_nodes ? engine.rules.source_individual_nodes->size() : 0,
        engine.rules.data_identity_nodes ? engine.rules.data_identity_nodes->size() : 0,
        engine.rule_atom_ids.size(),
        engine.rule_atoms.size(),
        engine.ground_disjunction_ids.size(),
        engine.open_counts.size(),
    };
    uint64_t rules = 328;
    // Each element costs a flat 256 whatever its size. Ten predicates and twenty clauses with
    // nothing else give 328 + 30 * 256 = 8008. The bound inside the loop keeps count * 256 within
    // 64 bits.
    for (uint64_t count : counts) {
        if (count >= kTreeCountBound) return fail(native_invariant_error("rule registry memory estimate overflow"));
        auto sum = checked_add(rules, count * 256);
        if (!sum) return fail(native_invariant_error("rule-engine aggregate memory estimate overflow"));
        rules = *sum;
    }
    // Checkpoints enter through the running byte counter and are not measured again, so this
    // figure is only as accurate as that counter.
    auto with_checkpoints = checked_add(rules, engine.checkpoint_bytes);
    if (!with_checkpoints) return fail(native_invariant_error("rule checkpoint memory estimate overflow"));
    auto total = checked_add(tableau, *with_checkpoints);
    if (!total) return fail(native_invariant_error("native tableau memory estimate overflow"));
    return *total;
}

}  // namespace tarnwick::rules::engine
