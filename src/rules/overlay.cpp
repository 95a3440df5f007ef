// Overlay merge. Identities ignore provenance, so an overlay item equal to a
// permanent one only widens the permanent item's provenance; a failure drops
// the partial combined lists and leaves the permanent program untouched,
// because everything here works on copies.
#include "rules/overlay.hpp"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>

#include "common/allocation_failure.hpp"
#include "rules/join_detail.hpp"

namespace tarnwick::rules {

using common::fail;
using detail::invariant;
using lib::wire_invalid_error;

namespace {

// The number of distinct u32 IDs. The size checks below compare a list's size with it before the
// cast to uint32_t, so the last ID handed out is 4294967295 and none wraps back to 0.
constexpr uint64_t kU32Count = uint64_t{1} << 32;

// The leading tag keeps the kinds of term apart: variable 5 starts {0, 5, ...} and individual 5 is
// {1, 5, 0}, so they never compare equal. A data constant counts both of its IDs, so two source
// literals with one data identity remain different terms.
TermIdentity term_identity(const Term& term) {
    if (const auto* v = std::get_if<Variable>(&term)) return {0, v->index, sort_code(v->sort)};
    if (const auto* i = std::get_if<IndividualTerm>(&term)) return {1, i->individual_id, 0};
    const auto& d = std::get<DataConstant>(term);
    return {2, d.source_literal_id, d.data_identity_id};
}

// Atom order is part of the identity: the same atoms in another order give a different key and are
// not merged.
std::vector<AtomIdentity> atoms_identity(std::span<const Atom> atoms) {
    std::vector<AtomIdentity> out;
    out.reserve(atoms.size());
    for (const Atom& a : atoms) out.push_back(atom_identity(a.predicate_id, a.arguments));
    return out;
}

using DisjunctionIdentity = std::vector<AtomIdentity>;

// Leaves out the disjunction's ID and the provenance of both the disjunction and its disjuncts.
// Disjuncts are not sorted, so "A or B" and "B or A" count as two disjunctions.
DisjunctionIdentity disjunction_identity(const GroundDisjunctionIR& disjunction) {
    DisjunctionIdentity out;
    out.reserve(disjunction.disjuncts.size());
    for (const GroundAtom& a : disjunction.disjuncts) out.push_back(atom_identity(a.predicate_id, a.arguments));
    return out;
}

void sort_unique(IdList& ids) { detail::sort_unique(ids); }

// `positions` maps an identity to an index into `facts`. Indexes stay valid when the vector
// reallocates, and they stay right because facts are only appended, never removed or reordered.
struct FactList {
    std::vector<GroundAtom> facts;
    std::map<AtomIdentity, size_t> positions;

    void insert(GroundAtom fact) {
        AtomIdentity key = atom_identity(fact.predicate_id, fact.arguments);
        auto found = positions.find(key);
        if (found != positions.end()) {
            union_provenance_ids(facts[found->second].provenance_ids, fact.provenance_ids);
            return;
        }
        // Only a first insertion needs this; for a repeat, the union above has already sorted the
        // merged list.
        sort_unique(fact.provenance_ids);
        // The size before the append is the index the fact is about to take, so this has to come
        // before the push_back.
        positions.emplace(std::move(key), facts.size());
        facts.push_back(std::move(fact));
    }
};

// Works like FactList, but also hands out dense IDs and unites provenance at two levels: on the
// disjunction and on each of its disjuncts.
struct DisjunctionTable {
    std::vector<GroundDisjunctionIR> disjunctions;
    std::map<DisjunctionIdentity, size_t> positions;

    NativeStatus insert(GroundDisjunctionIR disjunction) {
        DisjunctionIdentity key = disjunction_identity(disjunction);
        auto found = positions.find(key);
        if (found != positions.end()) {
            GroundDisjunctionIR& present = disjunctions[found->second];
            union_provenance_ids(present.provenance_ids, disjunction.provenance_ids);
            // The key holds one entry per disjunct, so equal keys imply equal lengths. The loop
            // below relies on that when it indexes both lists with one counter.
            if (present.disjuncts.size() != disjunction.disjuncts.size())
                return fail(invariant("equal disjunction identities have different cardinality"));
            // Pairing by position is right because equal identities list equal atoms in the same
            // order.
            for (size_t i = 0; i < present.disjuncts.size(); ++i)
                union_provenance_ids(present.disjuncts[i].provenance_ids, disjunction.disjuncts[i].provenance_ids);
            return {};
        }
        if (disjunctions.size() >= kU32Count) return fail(wire_invalid_error("combined query disjunction count exceeds u32"));
        // Replaces whatever ID the disjunction came with. With three distinct disjunctions present
        // (0 to 2), the next new one becomes 3.
        disjunction.disjunction_id = static_cast<uint32_t>(disjunctions.size());
        sort_unique(disjunction.provenance_ids);
        for (GroundAtom& disjunct : disjunction.disjuncts) sort_unique(disjunct.provenance_ids);
        positions.emplace(std::move(key), disjunctions.size());
        disjunctions.push_back(std::move(disjunction));
        return {};
    }
};

}  // namespace

AtomIdentity atom_identity(uint32_t predicate_id, const TermList& arguments) {
    AtomIdentity out{predicate_id, {}};
    out.second.reserve(arguments.size());
    for (const Term& t : arguments) out.second.push_back(term_identity(t));
    return out;
}

// The join order counts, so clauses with equal atoms but different join orders stay separate. The
// clause ID and provenance are left out, which lets an overlay clause match a permanent one
// numbered differently.
ClauseIdentity clause_identity(const DLClause& clause) {
    return ClauseIdentity{atoms_identity(clause.body), atoms_identity(clause.head),
                          std::vector<uint32_t>(clause.join_order.begin(), clause.join_order.end())};
}

// Neither list has to be sorted on entry: [7, 2] with [2, 5] becomes [2, 5, 7].
void union_provenance_ids(IdList& ids, const IdList& extra) {
    ids.insert(ids.end(), extra.begin(), extra.end());
    sort_unique(ids);
}

NativeStatus merge_query_clauses(CombinedClauseTable& table, DLClause clause) {
    try {
        ClauseIdentity key = clause_identity(clause);
        auto found = table.positions.find(key);
        // A repeat keeps the ID and place of the clause already present. The lookup precedes the
        // count check, so a full table still accepts repeats.
        if (found != table.positions.end()) {
            union_provenance_ids(table.clauses[found->second].provenance_ids, clause.provenance_ids);
            return {};
        }
        if (table.clauses.size() >= kU32Count) return fail(wire_invalid_error("combined query clause count exceeds u32"));
        uint32_t position = static_cast<uint32_t>(table.clauses.size());
        clause.clause_id = position;
        sort_unique(clause.provenance_ids);
        // The position is recorded before the clause is appended, so a table whose insertion
        // failed must not be used further. The callers here return the error and drop it.
        table.positions.emplace(std::move(key), position);
        table.clauses.push_back(std::move(clause));
    } catch (const std::exception& thrown) {
        // Only allocation failures become a status; any other exception passes on to the caller
        // unchanged.
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("combined query clause"));
    }
    return {};
}

// Keeps the input's order and repeats, since the map need not preserve order. With 0->4, 1->2 and
// 2->4, [0, 1, 2] becomes [4, 2, 4]; the later insertion reduces it to [2, 4].
NativeResult<IdList> map_query_provenance(const IdList& overlay_ids, const QueryProvenanceMap& provenance_map) {
    IdList out;
    out.reserve(overlay_ids.size());
    for (uint32_t id : overlay_ids) {
        auto found = provenance_map.find(id);
        // An unmapped ID fails the whole merge rather than being dropped, so no item silently
        // loses a source.
        if (found == provenance_map.end()) return fail(wire_invalid_error("query provenance ID is dangling"));
        out.push_back(found->second);
    }
    return out;
}

NativeResult<std::vector<GroundAtom>> merge_query_facts(const GroundAtomTable& permanent,
                                                        const GroundAtomTable& overlay,
                                                        const QueryProvenanceMap& provenance_map) {
    try {
        FactList list;
        // Permanent facts go through the same insertion, so they come first in the result and
        // repeats among them are merged too.
        for (const GroundAtomView& fact : permanent) list.insert(fact.decode());
        std::vector<GroundAtom> mapped;
        mapped.reserve(overlay.size());
        for (const GroundAtomView& fact : overlay) {
            GroundAtom copy = fact.decode();
            TW_TRY_ASSIGN(copy.provenance_ids, map_query_provenance(copy.provenance_ids, provenance_map));
            mapped.push_back(std::move(copy));
        }
        for (GroundAtom& fact : mapped) list.insert(std::move(fact));
        // The list is a member of a local, which a return does not move by itself; without the
        // explicit move it would be copied.
        return std::move(list.facts);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("combined query fact"));
    }
}

// Merges ground disjunctions only. Inserting the permanent ones first gives them the lowest IDs.
NativeResult<std::vector<GroundDisjunctionIR>> merge_query_program(const std::vector<GroundDisjunctionIR>& permanent,
                                                                   const std::vector<GroundDisjunctionIR>& overlay,
                                                                   const QueryProvenanceMap& provenance_map) {
    try {
        DisjunctionTable table;
        for (const GroundDisjunctionIR& disjunction : permanent) TW_TRY_STATUS(table.insert(disjunction));
        for (const GroundDisjunctionIR& disjunction : overlay) {
            GroundDisjunctionIR copy = disjunction;
            TW_TRY_ASSIGN(copy.provenance_ids, map_query_provenance(disjunction.provenance_ids, provenance_map));
            // Each disjunct carries provenance of its own, which must be translated as well;
            // otherwise overlay IDs would be mixed with combined ones in the union.
            for (GroundAtom& disjunct : copy.disjuncts) {
                TW_TRY_ASSIGN(disjunct.provenance_ids, map_query_provenance(disjunct.provenance_ids, provenance_map));
            }
            TW_TRY_STATUS(table.insert(std::move(copy)));
        }
        return std::move(table.disjunctions);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("combined query disjunction"));
    }
}

// Writes each section into `out` as it succeeds, so after a failure `out` may be partly filled.
// Both callers then return the error and discard it.
NativeStatus merge_query_ground_sections(const ClauseProgram& permanent, const ClauseProgram& overlay,
                                         const QueryProvenanceMap& provenance_map, CombinedQuerySections& out) {
    TW_TRY_ASSIGN(out.positive_facts, merge_query_facts(permanent.positive_facts, overlay.positive_facts, provenance_map));
    TW_TRY_ASSIGN(out.negative_facts, merge_query_facts(permanent.negative_facts, overlay.negative_facts, provenance_map));
    TW_TRY_ASSIGN(out.ground_disjunctions,
                  merge_query_program(permanent.ground_disjunctions, overlay.ground_disjunctions, provenance_map));
    return {};
}

// Identifies every clause, permanent and overlay, in one fresh table. It needs no preparation but
// repeats the permanent work on each call.
NativeResult<CombinedQuerySections> merge_query_sections(const ClauseProgram& permanent, const ClauseProgram& overlay,
                                                         const QueryProvenanceMap& provenance_map) {
    CombinedQuerySections out;
    try {
        CombinedClauseTable table;
        for (const ClauseView& clause : permanent.clauses) TW_TRY_STATUS(merge_query_clauses(table, clause.decode()));
        for (const ClauseView& clause : overlay.clauses) {
            DLClause copy = clause.decode();
            TW_TRY_ASSIGN(copy.provenance_ids, map_query_provenance(copy.provenance_ids, provenance_map));
            TW_TRY_STATUS(merge_query_clauses(table, std::move(copy)));
        }
        // Only the clause list is kept; the identity index is dropped with the table.
        out.clauses = std::move(table.clauses);
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("combined query clause"));
    }
    TW_TRY_STATUS(merge_query_ground_sections(permanent, overlay, provenance_map, out));
    return out;
}

// Uses the same insertion as the full merge, so permanent clauses get the same IDs on either path.
// The result can serve many queries because the overload below only reads it.
NativeResult<CombinedClauseTable> merge_permanent_clauses(const ClauseProgram& permanent) {
    CombinedClauseTable table;
    try {
        for (const ClauseView& clause : permanent.clauses) TW_TRY_STATUS(merge_query_clauses(table, clause.decode()));
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("combined query clause"));
    }
    return table;
}

// The table must come from this same `permanent`: clauses are taken from the table, but facts and
// disjunctions are still read from the program.
NativeResult<CombinedQuerySections> merge_query_sections(const CombinedClauseTable& permanent_table,
                                                         const ClauseProgram& permanent, const ClauseProgram& overlay,
                                                         const QueryProvenanceMap& provenance_map) {
    CombinedQuerySections out;
    try {
        // The permanent clauses are copied as merged; an overlay clause equal
        // to one of them unions its provenance into the copy, and the
        // genuinely new ones follow with the next IDs, identified among
        // themselves by a table of their own.
        out.clauses = permanent_table.clauses;
        // Keeping new clauses apart avoids copying the permanent index for every query. Its IDs
        // start at 0 and are shifted below.
        CombinedClauseTable added;
        for (const ClauseView& clause : overlay.clauses) {
            DLClause copy = clause.decode();
            TW_TRY_ASSIGN(copy.provenance_ids, map_query_provenance(copy.provenance_ids, provenance_map));
            // A position found here is also valid in `out.clauses`, which copies the table's list
            // in order and is not appended to until this loop ends.
            auto found = permanent_table.positions.find(clause_identity(copy));
            if (found != permanent_table.positions.end()) {
                union_provenance_ids(out.clauses[found->second].provenance_ids, copy.provenance_ids);
                continue;
            }
            TW_TRY_STATUS(merge_query_clauses(added, std::move(copy)));
        }
        // A total of exactly 2^32 still fits. If the permanent clauses alone reach it, `first`
        // wraps to 0, but then nothing was added and no ID uses it.
        if (out.clauses.size() + added.clauses.size() > kU32Count)
            return fail(wire_invalid_error("combined query clause count exceeds u32"));
        const uint32_t first = static_cast<uint32_t>(out.clauses.size());
        out.clauses.reserve(out.clauses.size() + added.clauses.size());
        for (DLClause& clause : added.clauses) {
            // With 10 permanent clauses, added clauses 0 and 1 become 10 and 11, so each ID still
            // equals its position.
            clause.clause_id += first;
            out.clauses.push_back(std::move(clause));
        }
    } catch (const std::exception& thrown) {
        if (!common::is_allocation_failure(thrown)) throw;
        return fail(lib::allocation_failed_error("combined query clause"));
    }
    TW_TRY_STATUS(merge_query_ground_sections(permanent, overlay, provenance_map, out));
    return out;
}

}  // namespace tarnwick::rules
