// The clause program: symbol domains, predicates of nineteen kinds, clauses,
// facts, ground disjunctions, provenance, role and datatype models, and the
// structural checks every program passes before it is instantiated.
//
// Predicates carry their argument sorts as `ProgramSort` in the program and
// as `SortFlag` in the checked form the engine consumes; only the converters
// below turn the one into the other.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "lib/errors.hpp"
#include "rules/packed.hpp"

namespace tarnwick::rules {

using lib::NativeError;
using lib::NativeResult;
using lib::NativeStatus;

enum class PredicateKind : uint16_t {
    concept_ = 0,  // "concept"; the bare word is a C++20 keyword
    negated_concept = 1,
    nominal = 2,
    negated_nominal = 3,
    object_role = 4,
    negated_object_role = 5,
    data_role = 6,
    negated_data_role = 7,
    data_range = 8,
    negated_data_range = 9,
    equality = 10,
    inequality = 11,
    at_least_object = 12,
    at_least_data = 13,
    annotated_equality = 14,
    automaton_state = 15,
    disjoint_guard = 16,
    ordering_guard = 17,
    named_individual = 18,
};
inline constexpr uint16_t kPredicateKindCount = 19;

inline uint16_t kind_number(PredicateKind kind) { return static_cast<uint16_t>(kind); }
// Kinds 1, 3, 5, 7, 9: their facts live in negative_facts.
inline bool is_negated_kind(PredicateKind kind) {
    uint16_t k = kind_number(kind);
    return k <= 9 && (k % 2) == 1;
}

enum class SymbolDomainKind : uint8_t {
    entity = 0,
    class_expression = 1,
    data_range = 2,
    object_role = 3,
    data_property = 4,
    individual = 5,
    source_literal = 6,
    data_value = 7,
};
inline constexpr int kSymbolDomainKindCount = 8;

using Digest = std::array<uint8_t, 32>;

struct GroundDisjunctionIR {
    uint32_t disjunction_id = 0;
    std::vector<GroundAtom> disjuncts;
    IdList provenance_ids;
    friend bool operator==(const GroundDisjunctionIR&, const GroundDisjunctionIR&) = default;
};

struct Predicate {
    uint32_t predicate_id = 0;
    PredicateKind kind = PredicateKind::concept_;
    std::vector<ProgramSort> argument_sorts;
    std::optional<uint32_t> symbol_id;
    std::optional<uint32_t> role_id;
    std::optional<uint32_t> cardinality;
    std::optional<uint32_t> filler_predicate_id;
    std::vector<uint32_t> annotation;
    std::optional<std::string> internal_key;
    friend bool operator==(const Predicate&, const Predicate&) = default;
};
using PredicateRegistry = std::vector<Predicate>;

struct SymbolValue {
    std::string key;  // canonical key bytes
    std::string display;
    uint32_t identifier = 0;
    bool generated = false;
    bool query_local = false;
    friend bool operator==(const SymbolValue&, const SymbolValue&) = default;
};

struct SymbolDomain {
    SymbolDomainKind kind = SymbolDomainKind::entity;
    std::vector<SymbolValue> values;
    friend bool operator==(const SymbolDomain&, const SymbolDomain&) = default;
};
using SymbolTable = std::vector<SymbolDomain>;

struct ProvenanceEntry {
    uint32_t provenance_id = 0;
    std::vector<Digest> source_sha256;
    bool generated = false;
    friend bool operator==(const ProvenanceEntry&, const ProvenanceEntry&) = default;
};
struct ProvenanceTable {
    std::vector<ProvenanceEntry> entries;
    friend bool operator==(const ProvenanceTable&, const ProvenanceTable&) = default;
};

struct RoleTransitionIR {
    uint32_t source_state = 0;
    uint32_t target_state = 0;
    std::optional<uint32_t> role_id;  // absent: a transition without label
    friend bool operator==(const RoleTransitionIR&, const RoleTransitionIR&) = default;
};

struct RoleAutomatonIR {
    uint32_t component_id = 0;
    uint32_t state_count = 0;
    uint32_t initial_state = 0;
    std::vector<uint32_t> final_states;
    std::vector<RoleTransitionIR> transitions;
    friend bool operator==(const RoleAutomatonIR&, const RoleAutomatonIR&) = default;
};

struct ComplexRoleInclusion {
    std::vector<uint32_t> chain;
    uint32_t super_role = 0;
    friend bool operator==(const ComplexRoleInclusion&, const ComplexRoleInclusion&) = default;
};

using RolePair = std::pair<uint32_t, uint32_t>;  // (sub, super)

struct RoleModelIR {
    uint32_t object_role_count = 0;
    uint32_t data_property_count = 0;
    uint32_t top_object_role_id = 0;
    uint32_t bottom_object_role_id = 0;
    uint32_t top_data_property_id = 0;
    uint32_t bottom_data_property_id = 0;
    std::vector<uint32_t> inverse_role_ids;
    std::vector<RolePair> simple_inclusions;
    std::vector<RolePair> data_inclusions;
    std::vector<ComplexRoleInclusion> complex_inclusions;
    std::vector<uint32_t> non_simple_components;
    std::vector<RoleAutomatonIR> automata;
    friend bool operator==(const RoleModelIR&, const RoleModelIR&) = default;
};

struct LiteralIdentityIR {
    uint32_t source_literal_id = 0;
    uint32_t data_identity_id = 0;
    std::string comparison_key;
    std::string semantic_payload_json;  // canonical JSON
    friend bool operator==(const LiteralIdentityIR&, const LiteralIdentityIR&) = default;
};

struct DatatypeModelIR {
    std::vector<LiteralIdentityIR> literal_identities;
    std::vector<std::pair<uint32_t, uint32_t>> datatype_definitions;  // data_range ID pairs
    std::vector<uint32_t> unknown_datatype_ids;
    std::string semantic_payload_json;  // canonical JSON
    friend bool operator==(const DatatypeModelIR&, const DatatypeModelIR&) = default;
};

struct Expressivity {
    bool inverse_roles = false;
    bool nominals = false;
    bool datatypes = false;
    bool unknown_datatypes = false;
    bool complex_roles = false;
    bool number_restrictions = false;
    bool keys = false;
    bool non_horn = false;
    bool bottom_properties = false;
    bool abox = false;
    friend bool operator==(const Expressivity&, const Expressivity&) = default;
};

struct ClauseProgram {
    SymbolTable symbol_domains;  // the eight domains in canonical kind-name order
    PredicateRegistry predicates;
    ClauseTable clauses;
    GroundAtomTable positive_facts;
    GroundAtomTable negative_facts;
    std::vector<GroundDisjunctionIR> ground_disjunctions;
    ProvenanceTable provenance;
    RoleModelIR role_model;
    DatatypeModelIR datatype_model;
    Expressivity expressivity;
    friend bool operator==(const ClauseProgram&, const ClauseProgram&) = default;
};

// The program's domain of `kind`, or none.
inline const SymbolDomain* find_symbol_domain(const ClauseProgram& program, SymbolDomainKind kind) {
    for (const SymbolDomain& domain : program.symbol_domains)
        if (domain.kind == kind) return &domain;
    return nullptr;
}

// ---- Checked form ---------------------------------------------------------

struct CheckedPredicate {
    std::vector<SortFlag> argument_sorts;
    std::vector<uint32_t> annotation;
    std::optional<std::string> internal_key;
    std::optional<uint32_t> symbol_id;
    std::optional<uint32_t> role_id;
    std::optional<uint32_t> cardinality;
    std::optional<uint32_t> filler_predicate_id;
    std::optional<uint32_t> opposite_predicate_id;
    uint32_t predicate_id = 0;
    PredicateKind kind = PredicateKind::concept_;
};

// Atoms of a checked clause have their variable sorts normalised to object
// or data, so that equal flags mean equal terms.
struct CheckedClause {
    AtomList body;
    AtomList head;
    IdList provenance_ids;
    IdList join_order;
    uint32_t clause_id = 0;
};

struct CheckedRuleProgram {
    std::vector<CheckedPredicate> predicates;
    std::vector<CheckedClause> clauses;
};

// Predicate ID -> its logical opposite, both directions recorded.
using OppositeMap = std::map<uint32_t, uint32_t>;
// The logical opposites among `predicates` (kinds 0 to 11 whose identities
// differ only in polarity); a repeated identity on one side is an error.
NativeResult<OppositeMap> pair_logical_opposites(const PredicateRegistry& predicates);
// Whether two predicates have the identity by which `pair_logical_opposites`
// pairs them (their kinds one positive-negative pair apart, the rest equal).
bool share_opposite_identity(const Predicate& a, const Predicate& b);

NativeResult<CheckedRuleProgram> check_clause_program(const ClauseProgram& program);

// A checked program kept for the check of the many programs that extend it
// (a session's permanent program under each query's overlay).
struct CheckedProgramBase;
NativeResult<std::shared_ptr<const CheckedProgramBase>> check_program_base(const ClauseProgram& program);
// The check of `program`, with the same result and the same errors as
// `check_clause_program(program)`: when `program` extends the base's (its
// predicates and clauses start with the base's, clauses possibly with more
// provenance), the base's clauses are not converted and checked again.
NativeResult<CheckedRuleProgram> check_clause_program(const ClauseProgram& program, const CheckedProgramBase& base);
// The base's own checked program.
const CheckedRuleProgram& checked_program_of(const CheckedProgramBase& base);
NativeStatus check_predicate_signature(PredicateKind kind, const std::vector<SortFlag>& sorts);
NativeResult<CheckedPredicate> native_predicate_from_ir(const Predicate& predicate, const OppositeMap& opposites);
NativeResult<CheckedClause> native_clause_from_ir(const DLClause& clause);
NativeResult<Atom> native_atom_from_ir(const Atom& atom);
// Canonical JSON of a checked atom.
std::string render_rule_atom_json(const Atom& atom);
bool atoms_strictly_canonical(const AtomList& atoms);
NativeStatus check_clause_atoms(const std::vector<CheckedPredicate>& predicates,
                                const std::vector<CheckedClause>& clauses);
// Whether some body atom equals some head atom (same predicate, equal terms).
// Small clauses compare every pair; large ones sort the body first, so a
// hostile clause with millions of atoms on both sides costs n log n, not n^2.
bool clause_has_tautology(const AtomList& body, const AtomList& head);
// The same over packed clause atoms (whose equal terms have equal records).
bool clause_has_tautology(const AtomRange& body, const AtomRange& head);
// Term order of the argument-order checks over checked terms (variables by
// sort flag, data before object, then index): negative, zero or positive as a
// is below, equal to or above b.
int compare_terms_flag_encoded(const Term& a, const Term& b);

bool predicate_lists_equal(const std::vector<Predicate>& a, const std::vector<Predicate>& b, size_t n);
bool role_models_equal(const RoleModelIR& a, const RoleModelIR& b);
RoleModelIR clone_role_model(const RoleModelIR& model);
DatatypeModelIR clone_datatype_model(const DatatypeModelIR& model);

}  // namespace tarnwick::rules
