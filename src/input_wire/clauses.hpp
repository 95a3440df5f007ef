// Readers of the shared term pool, the two atom pools and the sections that
// cut them into clauses, facts and ground disjunctions. Ranges must tile their
// pools exactly, which lets one running index per pool detect every gap,
// overlap and reordering as it happens, and lets the clause, fact and
// disjunction readers move atoms out of the decoded pools instead of copying.
#pragma once

#include "input_wire/symbols.hpp"

namespace tarnwick::input_wire {

struct ArgumentCounts {
    uint32_t individuals = 0;
    uint32_t source_literals = 0;
    uint32_t data_values = 0;
};
ArgumentCounts argument_counts(const SymbolCounts& counts);

InputWireResult<std::vector<rules::Term>> read_terms_section(Bytes section);
InputWireStatus check_atom_arguments(std::span<const rules::Term> arguments, const std::vector<uint8_t>& sorts,
                                     const ArgumentCounts& counts, bool ground);
InputWireResult<std::vector<rules::Atom>> read_atoms_section(Bytes section, const std::vector<rules::Term>& terms,
                                                             const rules::PredicateRegistry& predicates,
                                                             const SymbolCounts& counts);
InputWireResult<std::vector<rules::GroundAtom>> read_ground_atoms_section(Bytes section,
                                                                          const std::vector<rules::Term>& terms,
                                                                          Bytes u32_pool,
                                                                          const rules::PredicateRegistry& predicates,
                                                                          const SymbolCounts& counts,
                                                                          uint32_t provenance_count);
InputWireResult<std::vector<rules::DLClause>> read_clauses_section(Bytes section, std::vector<rules::Atom>& atoms,
                                                                   Bytes u32_pool, uint32_t provenance_count);

struct FactPartitions {
    std::vector<rules::GroundAtom> positive;
    std::vector<rules::GroundAtom> negative;
    uint32_t facts_end = 0;
};
InputWireResult<FactPartitions> read_fact_partitions(std::vector<rules::GroundAtom>& ground_atoms,
                                                     uint32_t positive_first, uint32_t positive_count,
                                                     uint32_t negative_first, uint32_t negative_count);
InputWireResult<std::vector<rules::GroundDisjunctionIR>> read_ground_disjunctions_section(
    Bytes section, std::vector<rules::GroundAtom>& ground_atoms, Bytes u32_pool, uint32_t provenance_count,
    uint32_t facts_end);

}  // namespace tarnwick::input_wire
