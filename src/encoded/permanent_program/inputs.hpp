// What permanent-program assembly takes in: the merged named-class program
// as a plain record (its symbol domains, the datatype model it built, its
// expressivity evidence and the program fragment itself), the role-clause
// program and the frozen role model. The named-class driver fills the first
// record; assembly consumes all of them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "encoded/named_classes/domains/source_literal_symbols.hpp"
#include "encoded/roles/role_clauses.hpp"
#include "input_wire/program.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::permanent_program {

// One compiled program entering the merges. Identifiers inside are local to
// the fragment: predicate and provenance IDs equal their positions, and the
// merges renumber them.
struct AssemblyFragment {
    std::vector<rules::Predicate> predicates;
    std::vector<rules::DLClause> clauses;
    std::vector<rules::GroundAtom> positive_facts;
    std::vector<rules::GroundAtom> negative_facts;
    std::vector<rules::ProvenanceEntry> provenance;
};

// The expressivity evidence the named-class compiler gathers while it sees
// the axioms; positions are fixed because the flags travel as one array.
enum class NamedClassEvidence : uint8_t {
    inverse_roles = 0,
    nominals = 1,
    datatypes = 2,  // not read by assembly: the predicates say it
    number_restrictions = 3,
    keys = 4,
    assertions = 5,
    bottom_properties = 6,
    unsupported_extension = 7,
};
inline constexpr size_t kNamedClassEvidenceCount = 8;
using NamedClassEvidenceFlags = std::array<bool, kNamedClassEvidenceCount>;

inline bool evidence(const NamedClassEvidenceFlags& flags, NamedClassEvidence which) {
    return flags[static_cast<size_t>(which)];
}

// What the datatype stages read beside the data-range, source-literal and
// data-value domains: assembly itself turns them into the literal identity
// rows and the datatype model text, so that what a session reasons with is
// derived in one place from what the compiler saw.
struct DatatypeSources {
    // (defined datatype, defining range), both data-range IDs, strictly
    // ascending by defined datatype.
    std::vector<std::pair<uint32_t, uint32_t>> definitions;
    // One entry per source literal, in identifier order: its data-value ID,
    // absent when the literal has none.
    std::vector<named_classes::domains::SourceDataIdentity> literal_identities;
    // One entry per source literal, in identifier order: the lexical form,
    // datatype IRI and language it was written with.
    std::vector<named_classes::domains::LiteralSemanticSeed> literal_semantics;
};

// The merged named-class program of all slices, as assembly needs it.
struct NamedClassAssemblyInput {
    // The eight domains in the byte order of their kind names
    // (class_expression, data_property, data_range, data_value, entity,
    // individual, object_role, source_literal), identifiers dense.
    rules::SymbolTable symbol_domains;
    DatatypeSources datatype_sources;
    std::vector<input_wire::DeclaredEntity> declared_entities;
    std::vector<uint32_t> named_individuals;
    NamedClassEvidenceFlags evidence{};
    // The smallest cardinality that does not fit 32 bits, as its magnitude
    // bytes, least significant first; absent when every one fits.
    std::optional<std::vector<uint8_t>> over_wide_cardinality;
    // Logical roots the named-class compiler met but could not compile.
    uint64_t uncompiled_root_count = 0;
    AssemblyFragment program;
};

struct PermanentProgramInput {
    NamedClassAssemblyInput named_classes;
    roles::RoleClauseProgram role_clauses;
    rules::RoleModelIR role_model;
    // Roots the slice program deferred and never compiled.
    uint64_t deferred_root_count = 0;
};

}  // namespace tarnwick::encoded::permanent_program
