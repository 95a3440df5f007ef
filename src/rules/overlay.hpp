// Merge of a query's overlay program into a per-operation copy of the
// permanent program's clauses, facts and ground disjunctions: deduplication by
// semantic identity, union of provenance, dense renumbering of clause and
// disjunction IDs, and the mapping of overlay provenance IDs.
//
// Permanent items are inserted first, so every permanent clause and
// disjunction keeps its ID and only overlay items that are genuinely new get
// the following IDs; predicate and symbol IDs are shared and never remapped.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "lib/errors.hpp"
#include "rules/model.hpp"

namespace tarnwick::rules {

// Overlay provenance ID -> combined provenance ID, built by the operation runner.
using QueryProvenanceMap = std::map<uint32_t, uint32_t>;

// A provenance entry's semantic identity (its sources and whether it was
// generated), and the permanent entries by it: every query's combined table
// starts from the same permanent entries, so the runner indexes them once.
using ProvenanceIdentity = std::pair<std::vector<Digest>, bool>;
using ProvenanceIndex = std::map<ProvenanceIdentity, uint32_t>;

// A term as an identity component: tag, then its fields (a variable's index
// before its sort).
using TermIdentity = std::tuple<uint8_t, uint32_t, uint32_t>;
using AtomIdentity = std::pair<uint32_t, std::vector<TermIdentity>>;

struct ClauseIdentity {
    std::vector<AtomIdentity> body;
    std::vector<AtomIdentity> head;
    std::vector<uint32_t> join_order;
    auto operator<=>(const ClauseIdentity&) const = default;
};

struct CombinedClauseTable {
    std::vector<DLClause> clauses;  // clause_id = position
    std::map<ClauseIdentity, uint32_t> positions;
};

// The merged sections of one operation's combined program.
struct CombinedQuerySections {
    std::vector<DLClause> clauses;
    std::vector<GroundAtom> positive_facts;
    std::vector<GroundAtom> negative_facts;
    std::vector<GroundDisjunctionIR> ground_disjunctions;
};

AtomIdentity atom_identity(uint32_t predicate_id, const TermList& arguments);
ClauseIdentity clause_identity(const DLClause& clause);

// Inserts the clause with the next clause ID, or unions its provenance into
// an equal clause already present.
NativeStatus merge_query_clauses(CombinedClauseTable& table, DLClause clause);
NativeResult<IdList> map_query_provenance(const IdList& overlay_ids, const QueryProvenanceMap& provenance_map);
NativeResult<std::vector<GroundAtom>> merge_query_facts(const GroundAtomTable& permanent,
                                                        const GroundAtomTable& overlay,
                                                        const QueryProvenanceMap& provenance_map);
NativeResult<std::vector<GroundDisjunctionIR>> merge_query_program(const std::vector<GroundDisjunctionIR>& permanent,
                                                                   const std::vector<GroundDisjunctionIR>& overlay,
                                                                   const QueryProvenanceMap& provenance_map);
// Appends `extra` to `ids`, then sorts ascending and removes repeats.
void union_provenance_ids(IdList& ids, const IdList& extra);

// The positive facts, negative facts and disjunctions of `out`, merged in
// that order; the first failure ends it. The clauses are left as they are.
NativeStatus merge_query_ground_sections(const ClauseProgram& permanent, const ClauseProgram& overlay,
                                         const QueryProvenanceMap& provenance_map, CombinedQuerySections& out);

// Clauses (permanent, then overlay with mapped provenance), positive facts,
// negative facts and disjunctions, in that order; the first failure ends it.
NativeResult<CombinedQuerySections> merge_query_sections(const ClauseProgram& permanent, const ClauseProgram& overlay,
                                                         const QueryProvenanceMap& provenance_map);

// The permanent clauses merged on their own: what every query's merge starts
// from, built once for the many queries of a session.
NativeResult<CombinedClauseTable> merge_permanent_clauses(const ClauseProgram& permanent);

// The same sections as `merge_query_sections`, with the permanent clauses
// taken from `permanent_table` (built by `merge_permanent_clauses` from
// `permanent`): only the overlay's clauses are identified and merged.
NativeResult<CombinedQuerySections> merge_query_sections(const CombinedClauseTable& permanent_table,
                                                         const ClauseProgram& permanent, const ClauseProgram& overlay,
                                                         const QueryProvenanceMap& provenance_map);

}  // namespace tarnwick::rules
