#include "rules/engine/pending.hpp"

#include <algorithm>

#include "rules/engine/engine.hpp"
#include "rules/engine/heads.hpp"

namespace tarnwick::rules::engine {

using common::fail;

size_t RefutingFactHash::operator()(const RefutingFact& fact) const noexcept {
    uint64_t h = 0x9E3779B97F4A7C15ull ^ fact.predicate_id;
    for (const store::NodeHandle& node : fact.arguments) {
        h ^= (uint64_t(node.slot) << 32 | node.generation) + 0x9E3779B97F4A7C15ull + (h << 6) + (h >> 2);
        h *= 0xBF58476D1CE4E5B9ull;
    }
    return static_cast<size_t>(h ^ (h >> 31));
}

namespace {

// A disjunction is watched when dispatch makes it, its disjuncts one after
// another, so a repeat of its own ID sits at the back; looking further is for
// watching again after a merge, which meets lists written long before.
void add_once(std::vector<uint32_t>& ids, uint32_t id, bool again) {
    if (!ids.empty() && ids.back() == id) return;
    if (again && std::find(ids.begin(), ids.end(), id) != ids.end()) return;
    ids.push_back(id);
}

void mark(PendingDisjunctionIndex& index, uint32_t id) {
    if (id >= index.marked.size()) index.marked.resize(size_t(id) + 1, 0);
    if (index.marked[id]) return;
    index.marked[id] = 1;
    index.candidates.push_back(id);
}

void mark_all(PendingDisjunctionIndex& index, const std::vector<uint32_t>* ids) {
    if (!ids) return;
    for (uint32_t id : *ids) mark(index, id);
}

template <class Map, class Key>
const std::vector<uint32_t>* find_ids(const Map& map, const Key& key) {
    auto found = map.find(key);
    return found == map.end() ? nullptr : &found->second;
}

// Watches one disjunct as it stands: under the fact that would refute it,
// and under every node it is about.
NativeStatus watch_atom(HyperresolutionEngine& engine, uint32_t id, const GroundRuleAtom& atom, bool again) {
    TW_TRY_ASSIGN(const CheckedPredicate* predicate, predicate_at(engine.predicates(), atom.predicate_id));
    PendingDisjunctionIndex& index = engine.pending;
    if (predicate->opposite_predicate_id)
        add_once(index.by_refuting_fact[RefutingFact{*predicate->opposite_predicate_id, atom.arguments}], id, again);
    for (const store::NodeHandle& node : atom.arguments) {
        if (!again)
            add_once(index.by_slot[node.slot], id, false);
        else if (index.slots_watched_again.insert(uint64_t(node.slot) << 32 | id).second)
            index.by_slot[node.slot].push_back(id);
    }
    return {};
}

}  // namespace

NativeStatus watch_pending_disjunction(HyperresolutionEngine& engine, uint32_t id,
                                       std::span<const uint32_t> disjunct_ids) {
    for (uint32_t atom_id : disjunct_ids) {
        if (atom_id >= engine.rule_atoms.size())
            return fail(lib::native_invariant_error("ground disjunction references an absent atom"));
        TW_TRY_STATUS(watch_atom(engine, id, engine.rule_atoms[atom_id], false));
    }
    return {};
}

NativeStatus keep_open_candidate(HyperresolutionEngine& engine, const store::TableauState& state, uint32_t id) {
    // Refutations only grow along the way to the state it was found open
    // in, so it was open in every state a rewind can go back to as well.
    std::vector<PendingDisjunctionIndex::LetGo>& let_go = engine.pending.let_go;
    if (!let_go.empty() && let_go.back().id == id) let_go.pop_back();
    if (id >= state.core.disjunctions.size()) return {};
    const store::GroundDisjunctionRecord& record = state.core.disjunctions[id];
    for (uint32_t atom_id : record.disjunct_ids) {
        if (atom_id >= engine.rule_atoms.size())
            return fail(lib::native_invariant_error("ground disjunction references an absent atom"));
        TW_TRY_ASSIGN(CanonicalAtom canonical, canonicalize_ground_atom(engine.predicates(), state,
                                                                        engine.rule_atoms[atom_id]));
        if (canonical.atom != engine.rule_atoms[atom_id]) TW_TRY_STATUS(watch_atom(engine, id, canonical.atom, true));
    }
    return {};
}

NativeStatus follow_pending_changes(HyperresolutionEngine& engine, const store::TableauState& state) {
    PendingDisjunctionIndex& index = engine.pending;
    const store::ChangeJournal& journal = state.core.journal;
    auto read_whole = [&] {
        index.lineage = journal.lineage();
        index.position = index.start = journal.size();
        index.let_go.clear();
        for (uint32_t id : state.core.disjunction_queue.pending()) mark(index, id);
    };
    if (index.lineage != journal.lineage() || index.position > journal.size()) {
        read_whole();
        return {};
    }
    const store::FactStore& facts = state.core.facts;
    const store::NodeArena& nodes = state.core.nodes;
    RefutingFact key;
    for (; index.position < journal.size(); ++index.position) {
        const store::JournalEntry& entry = journal[static_cast<size_t>(index.position)];
        switch (entry.subject) {
            case store::JournalSubject::rewind:
                // Back before this lineage was first read: what was pending
                // then is unknown here.
                if (entry.id < index.start) {
                    read_whole();
                    return {};
                }
                // Whatever was let go after the state rewound to is pending again.
                while (!index.let_go.empty() && index.let_go.back().position >= entry.id) {
                    mark(index, index.let_go.back().id);
                    index.let_go.pop_back();
                }
                break;
            case store::JournalSubject::row: {
                if (entry.id >= facts.rows.size()) break;
                const store::FactRowView row = store::fact_row_view(facts, entry.id);
                if (!row.active) break;
                key.predicate_id = row.predicate_id;
                key.arguments.assign(row.arguments.begin(), row.arguments.end());
                mark_all(index, find_ids(index.by_refuting_fact, key));
                break;
            }
            case store::JournalSubject::node: {
                // Only a node that left reasoning changes what its disjuncts
                // are; a new node or a blocking change does not.
                if (entry.id < nodes.nodes.size()) {
                    const store::NodeSlot& slot = nodes.nodes[entry.id];
                    if (slot && !slot->representative && slot->lifecycle == store::NodeLifecycle::active) break;
                }
                mark_all(index, find_ids(index.by_slot, entry.id));
                break;
            }
        }
    }
    return {};
}

NativeResult<std::optional<uint32_t>> take_pending_candidate(HyperresolutionEngine& engine,
                                                             const store::TableauState& state) {
    PendingDisjunctionIndex& index = engine.pending;
    while (!index.candidates.empty()) {
        const uint32_t id = index.candidates.back();
        index.candidates.pop_back();
        if (id >= index.marked.size() || !index.marked[id]) continue;
        index.marked[id] = 0;
        index.let_go.push_back({state.core.journal.size(), id});
        if (id >= state.core.disjunctions.size()) continue;
        const store::GroundDisjunctionRecord& record = state.core.disjunctions[id];
        if (!record.active || record.processed) continue;
        return std::optional<uint32_t>(id);
    }
    return std::optional<uint32_t>();
}

}  // namespace tarnwick::rules::engine
