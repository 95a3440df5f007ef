// Permanent-program assembly: the merged named-class program (fragment 0)
// and the role-clause program (fragment 1) become one clause program with
// dense merged identifiers, in fixed stages charged to one budget and
// separated by named checkpoints.
//
// Every merge is written once over a checkpoint policy: session
// construction passes `SessionCheckpoints` (which also polls cancellation),
// the parity probe `ParityCheckpoints`; nothing else differs between them.
//
// Identity is by text throughout: a predicate by its key (which names its
// filler by digest, so it does not depend on fragment-local numbers), a
// clause by its rule key after alpha-canonicalisation, a fact by its ground
// atom. Texts compare as bytes, so numbers order as decimal text (10 before
// 9) wherever a text decides the order.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/limit_defaults.hpp"
#include "encoded/permanent_program/inputs.hpp"
#include "lib/budget.hpp"
#include "lib/checkpoint.hpp"
#include "lib/errors.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::permanent_program {

using lib::EncodedResult;
using lib::EncodedStatus;
using lib::PermanentProgramBudget;
using lib::StageResult;
using lib::StageStatus;

struct AssemblyLimits {
    uint64_t max_predicates = 100000000;          // "source predicate count", "predicate count"
    uint64_t max_clauses = 100000000;             // "source clause count", "clause count"
    uint64_t max_facts = 100000000;               // "source fact count", "fact count"
    uint64_t max_provenance_entries = 100000000;  // "source provenance count", "provenance count"
    uint64_t max_owned_bytes = common::kStageOwnedBytes;
    uint64_t max_work = common::kStageWork;
    uint64_t max_manifest_bytes = common::kManifestBytes;
};

// ---- Checkpoint policies ---------------------------------------------------

// "permanent-program checkpoint count overflowed", "native permanent-program
// assembly was interrupted at a test checkpoint".
extern const lib::TestCheckpointWords kPermanentProgramCheckpoints;

struct SessionCheckpoints {
    lib::CompileCheckpointContext* context;
    lib::NativeStatus pass(std::string_view phase) { return lib::poll_compile_checkpoint(*context, phase); }
};

struct ParityCheckpoints {
    uint64_t counter = 0;
    uint64_t armed = 0;  // 0 arms nothing
    lib::NativeStatus pass(std::string_view phase) {
        return lib::pass_test_checkpoint(counter, armed, phase, kPermanentProgramCheckpoints);
    }
};

// ---- Records of the merges --------------------------------------------------

inline constexpr uint32_t kUnsetRemapEntry = UINT32_MAX;
using RemapTable = std::vector<uint32_t>;
using RemapPair = std::array<RemapTable, 2>;
using FragmentPair = std::array<AssemblyFragment, 2>;

struct PredicateMerge {
    std::vector<rules::Predicate> predicates;
    RemapPair remaps;
};

struct ProvenanceMerge {
    std::vector<rules::ProvenanceEntry> entries;
    RemapPair remaps;
};

struct ClauseMerge {
    std::vector<rules::DLClause> clauses;
    std::vector<rules::GroundAtom> promoted_facts;
    std::vector<rules::GroundDisjunctionIR> ground_disjunctions;
};

struct FactMerge {
    std::vector<rules::GroundAtom> positive;
    std::vector<rules::GroundAtom> negative;
};

struct SessionDomains {
    std::vector<input_wire::DeclaredEntity> declared_entities;
    std::vector<uint32_t> named_individuals;
};

struct AssembledProgram {
    rules::ClauseProgram program;
    // The canonical order of each automaton's transitions, beside the model.
    std::vector<std::vector<size_t>> transition_orders;
    SessionDomains domains;
    PermanentProgramBudget budget;
    // The engine's check of `program`, which a session instantiating the
    // program takes instead of checking it a second time.
    rules::CheckedRuleProgram checked;
};

// ---- Orders and keys --------------------------------------------------------

// Term order: variables, individuals, data constants; data variables before
// object variables, then by index; individuals by ID; data constants by
// identity, then source literal.
int compare_terms(const rules::Term& a, const rules::Term& b);
// Predicate, then arguments in term order, a shorter list first.
int compare_atoms_structurally(const rules::Atom& a, const rules::Atom& b);
bool is_symmetric_kind(rules::PredicateKind kind);

std::string atom_key(const rules::Atom& atom);
std::string rule_key(std::span<const rules::Atom> body, std::span<const rules::Atom> head);
std::string ground_atom_key(const rules::GroundAtom& fact);
// The key a predicate is merged by; `filler_key` is the filler's own key.
std::string predicate_key(const rules::Predicate& predicate, const std::string* filler_key);

// ---- Stages -----------------------------------------------------------------

EncodedStatus check_logical_roots_and_cardinalities(const NamedClassAssemblyInput& input,
                                                    uint64_t deferred_root_count);

// Owned bytes of everything the assembly receives, by capacity.
EncodedResult<uint64_t> count_program_owned_bytes(const PermanentProgramInput& input);

EncodedResult<std::vector<std::vector<size_t>>> order_role_transitions(const rules::RoleModelIR& model,
                                                                        PermanentProgramBudget& budget);

EncodedResult<rules::SymbolTable> assemble_symbol_domains(rules::SymbolTable domains,
                                                          PermanentProgramBudget& budget);

// Translates local IDs through `table`; the result is ascending without
// repeats. Empty lists, IDs past the table and unset entries are invariant
// errors named by `label`.
EncodedStatus remap_fragment_ids(rules::IdList& ids, const RemapTable& table, std::string_view label);

// Brings a clause to its alpha-canonical form in place (see the .cpp for
// the form and for clauses whose renaming never settles).
EncodedStatus alpha_canonicalize_clause(rules::AtomList& body, rules::AtomList& head,
                                        std::span<const rules::Predicate> predicates,
                                        PermanentProgramBudget& budget);

EncodedResult<rules::IdList> plan_clause_join_order(const rules::AtomList& body,
                                                    std::span<const rules::Predicate> predicates,
                                                    PermanentProgramBudget& budget);

template <class Checkpoints>
StageResult<PredicateMerge> merge_permanent_predicates(FragmentPair& fragments, PermanentProgramBudget& budget,
                                                       const AssemblyLimits& limits, Checkpoints& checkpoints);
template <class Checkpoints>
StageResult<ProvenanceMerge> merge_permanent_provenance(FragmentPair& fragments, PermanentProgramBudget& budget,
                                                        const AssemblyLimits& limits, Checkpoints& checkpoints);
template <class Checkpoints>
StageResult<ClauseMerge> merge_permanent_clauses(FragmentPair& fragments, const RemapPair& predicate_remaps,
                                                 const RemapPair& provenance_remaps,
                                                 std::span<const rules::Predicate> predicates,
                                                 std::span<const rules::ProvenanceEntry> provenance,
                                                 PermanentProgramBudget& budget, const AssemblyLimits& limits,
                                                 Checkpoints& checkpoints);
template <class Checkpoints>
StageResult<FactMerge> merge_permanent_facts(FragmentPair& fragments, std::vector<rules::GroundAtom> promoted,
                                             const RemapPair& predicate_remaps, const RemapPair& provenance_remaps,
                                             std::span<const rules::Predicate> predicates,
                                             PermanentProgramBudget& budget, const AssemblyLimits& limits,
                                             Checkpoints& checkpoints);

EncodedStatus append_complement_clauses(std::vector<rules::DLClause>& staged,
                                        std::span<const rules::Predicate> predicates,
                                        std::span<const rules::ProvenanceEntry> provenance,
                                        PermanentProgramBudget& budget);

EncodedResult<std::vector<rules::GroundDisjunctionIR>> merge_ground_disjunctions(
    std::vector<rules::GroundDisjunctionIR> staged, PermanentProgramBudget& budget, const AssemblyLimits& limits);

struct ExpressivitySources {
    std::span<const rules::Predicate> predicates;
    std::span<const rules::DLClause> clauses;
    std::span<const rules::GroundAtom> positive_facts;
    std::span<const rules::GroundAtom> negative_facts;
    std::span<const rules::ProvenanceEntry> provenance;
    const rules::RoleModelIR* role_model;
    bool unknown_datatypes = false;
    bool ground_disjunctions = false;
    // The datatype model holds literal identities, datatype definitions or
    // unknown datatypes: data the program reasons with even where no data
    // predicate survives (an assertion on the bottom data property).
    bool datatype_model = false;
};
rules::Expressivity compute_program_expressivity(const ExpressivitySources& sources,
                                                 const NamedClassEvidenceFlags& evidence);

// The whole assembly. The role-clause program must carry no facts.
template <class Checkpoints>
StageResult<AssembledProgram> assemble_permanent_program(PermanentProgramInput input, const AssemblyLimits& limits,
                                                         Checkpoints& checkpoints);

}  // namespace tarnwick::encoded::permanent_program
