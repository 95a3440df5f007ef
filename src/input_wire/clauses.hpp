// Readers of the shared term pool, the two atom pools and the sections that
// cut them into clauses, facts and ground disjunctions. Ranges must tile their
// pools exactly, which lets one running index per pool detect every gap,
// overlap and reordering as it happens, and lets the fact and disjunction
// readers move atoms out of the decoded pool instead of copying.
//
// Terms and clause atoms are checked where they lie in the document and
// decoded once, straight into the clause that owns them: a decoded copy of
// either pool would be the largest allocation of a read and touched once.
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

InputWireResult<std::vector<rules::Term>> read_terms_section(Bytes section);
InputWireResult<TermPool> check_terms_section(Bytes section);
InputWireStatus check_atom_arguments(std::span<const rules::Term> arguments, const std::vector<uint8_t>& sorts,
                                     const ArgumentCounts& counts, bool ground);
InputWireResult<AtomPool> check_atoms_section(Bytes section, const TermPool& terms,
                                              const rules::PredicateRegistry& predicates, const SymbolCounts& counts);
InputWireResult<std::vector<rules::GroundAtom>> read_ground_atoms_section(Bytes section, const TermPool& terms,
                                                                          Bytes u32_pool,
                                                                          const rules::PredicateRegistry& predicates,
                                                                          const SymbolCounts& counts,
                                                                          uint32_t provenance_count);
InputWireResult<std::vector<rules::DLClause>> read_clauses_section(Bytes section, const AtomPool& atoms,
                                                                   const TermPool& terms, Bytes u32_pool,
                                                                   uint32_t provenance_count);

// Negative facts are moved out of the ground-atom pool; positive facts, which
// must start it, stay in place for the caller to keep once the disjunctions
// have been taken (`keep_positive_facts`).
struct FactPartitions {
    std::vector<rules::GroundAtom> negative;
    uint32_t positive_count = 0;
    uint32_t facts_end = 0;
};
InputWireResult<FactPartitions> read_fact_partitions(std::vector<rules::GroundAtom>& ground_atoms,
                                                     uint32_t positive_first, uint32_t positive_count,
                                                     uint32_t negative_first, uint32_t negative_count);
// The ground-atom pool cut down to its positive facts, without copying them.
std::vector<rules::GroundAtom> keep_positive_facts(std::vector<rules::GroundAtom>&& ground_atoms,
                                                   const FactPartitions& facts);
InputWireResult<std::vector<rules::GroundDisjunctionIR>> read_ground_disjunctions_section(
    Bytes section, std::vector<rules::GroundAtom>& ground_atoms, Bytes u32_pool, uint32_t provenance_count,
    uint32_t facts_end);

}  // namespace tarnwick::input_wire
