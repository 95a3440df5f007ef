// Checks of the shared term pool, the two atom pools and the sections that
// cut them into clauses, facts and ground disjunctions. Ranges must tile their
// pools exactly, which lets one running index per pool detect every gap,
// overlap and reordering as it happens.
//
// Terms, atoms, clauses and facts are checked where they lie in the document
// and then adopted by the program's packed tables as they are: decoding them
// into lists would be the largest allocation of a read and touched once.
// Only ground disjunctions, which are few, are decoded into records.
#pragma once

#include "input_wire/symbols.hpp"

namespace tarnwick::input_wire {

struct ArgumentCounts {
    uint32_t individuals = 0;
    uint32_t source_literals = 0;
    uint32_t data_values = 0;
};
ArgumentCounts argument_counts(const SymbolCounts& counts);

// The records of a term section that passed every term check.
struct TermPool {
    Bytes records;
    size_t count = 0;
};
// The records of an atom section that passed every atom check.
struct AtomPool {
    Bytes records;
    size_t count = 0;
};
// The records of a ground-atom or clause section that passed every check of
// its records.
struct CheckedRecords {
    Bytes records;
    size_t count = 0;
};

// "{label} provenance is empty or dangling", then "... is not sorted and
// unique", over any sized range of u32 (a list, or a view of the u32 pool).
template <class Ids>
InputWireStatus check_provenance_list(const Ids& ids, uint32_t provenance_count, std::string_view label) {
    bool bad = ids.empty();
    for (uint32_t id : ids) bad = bad || id >= provenance_count;
    if (bad) return fail_wire(std::string(label) + " provenance is empty or dangling");
    // The label is joined only on failure: this runs once per clause and fact.
    for (size_t i = 1; i < ids.size(); ++i)
        if (ids[i - 1] >= ids[i]) return fail_wire(std::string(label) + " provenance is not sorted and unique");
    return {};
}

InputWireResult<std::vector<rules::Term>> read_terms_section(Bytes section);
InputWireResult<TermPool> check_terms_section(Bytes section);
InputWireStatus check_atom_arguments(std::span<const rules::Term> arguments,
                                     const std::vector<rules::ProgramSort>& sorts,
                                     const ArgumentCounts& counts, bool ground);
// The same checks over a range of term records of a checked pool.
InputWireStatus check_atom_arguments(const rules::TermRange& arguments, const std::vector<rules::ProgramSort>& sorts,
                                     const ArgumentCounts& counts, bool ground);
InputWireResult<AtomPool> check_atoms_section(Bytes section, const TermPool& terms,
                                              const rules::PredicateRegistry& predicates, const SymbolCounts& counts,
                                              DecodeBudget& budget);
InputWireResult<CheckedRecords> check_ground_atoms_section(Bytes section, const TermPool& terms, Bytes u32_pool,
                                                           const rules::PredicateRegistry& predicates,
                                                           const SymbolCounts& counts, uint32_t provenance_count,
                                                           DecodeBudget& budget);
InputWireResult<CheckedRecords> check_clauses_section(Bytes section, const AtomPool& atoms, Bytes u32_pool,
                                                      uint32_t provenance_count, DecodeBudget& budget);

// Where the positive facts, the negative facts and the disjuncts lie in the
// ground-atom pool: positive facts start it, negative facts follow.
struct FactPartitions {
    uint32_t positive_count = 0;
    uint32_t negative_count = 0;
    uint32_t facts_end = 0;
};
InputWireResult<FactPartitions> read_fact_partitions(size_t ground_atoms, uint32_t positive_first,
                                                     uint32_t positive_count, uint32_t negative_first,
                                                     uint32_t negative_count);
// `ground_atoms` is the whole checked ground-atom pool.
InputWireResult<std::vector<rules::GroundDisjunctionIR>> read_ground_disjunctions_section(
    Bytes section, const rules::GroundAtomTable& ground_atoms, Bytes u32_pool, uint32_t provenance_count,
    uint32_t facts_end, DecodeBudget& budget);

}  // namespace tarnwick::input_wire
