// The role clauses: one two-place predicate per object role and per retained
// data property, and the variable-only clauses that make the engine respect
// inverse roles, role and data-property inclusions, property chains,
// irreflexive, asymmetric and disjoint properties and the empty bottom
// properties.
//
// The stage reads the merged role records and refuses them unless they
// agree with the frozen role model, so the clauses and the role runtimes
// built from that model can never describe different roles. Clauses are
// identified by their canonical text (see encoded/clause_canonical): sources
// that canonicalise to one clause merge and keep every provenance, and the
// output is ordered by text, which numbers predicates and clauses by the
// decimal text of their identifiers (role 10 before role 2).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/limit_defaults.hpp"
#include "common/sha256.hpp"
#include "encoded/clause_canonical.hpp"
#include "encoded/roles/complex_roles.hpp"
#include "encoded/roles/data_inclusions.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/role_characteristics.hpp"
#include "encoded/roles/simple_roles.hpp"
#include "lib/budget.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::roles {

struct RoleClauseLimits {
    uint64_t max_predicates = 2000000;           // "predicate count"
    uint64_t max_clauses = 4000000;              // "source clause count", "clause count"
    uint64_t max_atoms = 100000000;              // "per-clause atom count", "atom count"
    uint64_t max_provenance_entries = 10000000;  // "provenance count"
    uint64_t max_owned_bytes = common::kStageOwnedBytes;
    uint64_t max_work = common::kStageWork;
    uint64_t max_manifest_bytes = common::kManifestBytes;  // carried for the manifest writer
    friend bool operator==(const RoleClauseLimits&, const RoleClauseLimits&) = default;
};

struct RoleClauseProgram {
    std::vector<rules::Predicate> predicates;
    std::vector<rules::DLClause> clauses;
    std::vector<rules::ProvenanceEntry> provenance;
    uint64_t work_units_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t max_manifest_bytes = 0;
    friend bool operator==(const RoleClauseProgram&, const RoleClauseProgram&) = default;
};

// Every source clause's provenance, held once: a source carries the index
// of its entry and a merged clause a range of ranks, so no clause owns a
// list of its own (a role-clause stage makes hundreds of thousands).
struct RoleProvenancePool {
    struct Entry {
        uint64_t first_digest = 0;
        uint64_t digest_count = 0;
        bool generated = false;
    };
    std::vector<Sha256Digest> digests;
    std::vector<Entry> entries;
    // Filled by rank_role_provenances: each entry's place among the distinct
    // provenances in the provenance order (equal provenances share it), and
    // one entry of every rank.
    std::vector<uint32_t> rank;
    std::vector<uint32_t> entry_of_rank;

    std::span<const Sha256Digest> digests_of(const Entry& e) const {
        return std::span<const Sha256Digest>(digests).subspan(e.first_digest, e.digest_count);
    }
};

// A binary role atom over two variables: every atom a role clause has.
struct RoleAtom {
    uint32_t predicate_id = 0;
    std::array<rules::Variable, 2> arguments{};
    friend bool operator==(const RoleAtom&, const RoleAtom&) = default;
};

// A canonical clause before merging and numbering: its body atoms and then
// its head atoms, a run of the shared atom list.
struct RoleClauseSource {
    uint64_t first_atom = 0;
    uint32_t body_count = 0;
    uint32_t head_count = 0;
    uint32_t provenance = 0;  // entry of the pool
};

// The source clauses of one stage and the atoms they hold, in one list each:
// a stage makes hundreds of thousands of clauses of one or two atoms, which
// as general clause records would each own lists of their own.
struct RoleClauseSources {
    std::vector<RoleClauseSource> clauses;
    std::vector<RoleAtom> atoms;

    std::span<const RoleAtom> body_of(const RoleClauseSource& c) const {
        return std::span<const RoleAtom>(atoms).subspan(c.first_atom, c.body_count);
    }
    std::span<const RoleAtom> head_of(const RoleClauseSource& c) const {
        return std::span<const RoleAtom>(atoms).subspan(c.first_atom + c.body_count, c.head_count);
    }
};

// Clauses of one rule key: the first source of the key, whose atoms
// finish_role_clauses writes into the output, and the distinct provenances
// ascending, as ranks of the pool (and, once the table is built, provenance
// IDs) in one shared list.
struct MergedRoleClause {
    const RoleClauseSource* source = nullptr;
    uint64_t first_provenance = 0;
    uint64_t provenance_count = 0;
};

// Object role -> predicate ID; data property -> predicate ID when retained.
using ObjectPredicateIndex = std::vector<uint32_t>;
using DataPredicateIndex = std::vector<std::optional<uint32_t>>;

// The 35 bytes whose SHA-256 is the provenance of built-in clauses.
inline constexpr std::string_view kBuiltinClauseProvenanceText = "tarnwick:clausification:builtins:v1";

// Accounted sizes of this stage's records.
inline constexpr uint64_t kRoleDescriptorBytes = 32;
inline constexpr uint64_t kRolePredicateBytes = 114;
inline constexpr uint64_t kRoleClashSourceBytes = 80;
inline constexpr uint64_t kRoleMergeEntryBytes = 104;
inline constexpr uint64_t kRoleMergedClauseBytes = 128;
inline constexpr uint64_t kRoleMergedProvenanceBytes = 64;
inline constexpr uint64_t kRoleOutputClauseBytes = 104;

extern const ClauseCanonicalWords kRoleClauseCanonicalWords;

EncodedResult<RoleClauseProgram> compile_role_clauses(const ObjectRoleSignature& object_roles,
                                                      const DataPropertySignature& data_properties,
                                                      std::span<const SimpleRoleInclusion> simple_inclusions,
                                                      std::span<const DataPropertyInclusion> data_inclusions,
                                                      std::span<const ComplexRoleInclusion> complex_inclusions,
                                                      const RoleCharacteristicClashes& clashes,
                                                      const rules::RoleModelIR& role_model,
                                                      const RoleClauseLimits& limits = {});

// The merged role records the role clauses are made from, by reference.
struct RoleClauseInputs {
    const ObjectRoleSignature& object_roles;
    const DataPropertySignature& data_properties;
    std::span<const SimpleRoleInclusion> simple_inclusions;
    std::span<const DataPropertyInclusion> data_inclusions;
    std::span<const ComplexRoleInclusion> complex_inclusions;
    const RoleCharacteristicClashes& clashes;
};

// Appends the clauses of the clashes, one per run of clashes of one kind,
// roles and statement.
EncodedStatus compile_role_characteristic_clauses(RoleClauseSources& clauses, RoleProvenancePool& pool,
                                                  const RoleCharacteristicClashes& clashes,
                                                  const ObjectPredicateIndex& object_predicates,
                                                  const DataPredicateIndex& data_predicates,
                                                  lib::CompileBudget& budget, const RoleClauseLimits& limits);

ClauseProvenance builtin_clause_provenance();

// Canonicalises a clause and appends it with the pool entry `provenance`,
// or drops it as a tautology (false). Every atom must be binary over
// variables.
EncodedResult<bool> canonicalize_role_clause(rules::AtomList&& body, rules::AtomList&& head, uint32_t provenance,
                                             RoleClauseSources& clauses, lib::CompileBudget& budget,
                                             const RoleClauseLimits& limits);
// The same for a clause of one body atom and at most one head atom (none
// when `head` is null), with the charges of canonicalize_role_clause, but
// without building the general clause: a stage makes hundreds of thousands.
EncodedResult<bool> add_binary_role_clause(const RoleAtom& body, const RoleAtom* head, uint32_t provenance,
                                           RoleClauseSources& clauses, lib::CompileBudget& budget,
                                           const RoleClauseLimits& limits);

// Ranks the pool's entries in the provenance order (see RoleProvenancePool).
EncodedStatus rank_role_provenances(RoleProvenancePool& pool);

EncodedResult<std::string> role_atom_text(const rules::Atom& atom);
EncodedResult<std::string> role_clause_rule_key(std::span<const rules::Atom> body, std::span<const rules::Atom> head);

// ---- Predicate descriptors -----------------------------------------------------
//
// A predicate's identity before it is numbered. Each stage numbers its
// predicates in the byte order of their descriptors, and the assembly meets
// the stages' predicates by them, so a descriptor that one stage spelled
// differently would split a predicate in two: every stage writes them here,
// this stage being the first to number predicates. Keys come in byte order;
// a cardinality predicate names its filler by the SHA-256 of the filler's
// own descriptor, so a descriptor never nests another.
struct PredicateDescriptorFields {
    std::span<const uint32_t> annotation;
    std::span<const rules::ProgramSort> argument_sorts;
    std::optional<uint32_t> cardinality;
    const common::Sha256Digest* filler = nullptr;  // none: null
    std::optional<std::string_view> internal_key;
    rules::PredicateKind kind = rules::PredicateKind::concept_;
    std::optional<uint32_t> role_id;
    std::optional<uint32_t> symbol_id;
};
void append_predicate_descriptor(std::string& out, const PredicateDescriptorFields& fields);

// Numbers the merged clauses (in rule-key order) and plans them, writing
// the atoms of the merged clauses' sources (held in `sources`) as clauses; `provenance_ids` holds the ID of
// every merged provenance in clause order, each checked against the
// `provenance_count` entries of the table.
EncodedResult<std::vector<rules::DLClause>> finish_role_clauses(std::span<const MergedRoleClause> merged,
                                                                const RoleClauseSources& sources,
                                                                std::span<const uint32_t> provenance_ids,
                                                                uint64_t provenance_count,
                                                                std::span<const rules::Predicate> predicates,
                                                                lib::CompileBudget& budget,
                                                                const RoleClauseLimits& limits);

EncodedResult<rules::IdList> plan_role_join_order(const rules::AtomList& body,
                                                  std::span<const rules::Predicate> predicates,
                                                  lib::CompileBudget& budget);

// The output check: shapes, IDs, sorts, canonical atom and clause order.
EncodedStatus check_role_clause_output(const RoleClauseProgram& program);
EncodedStatus check_role_clause_atoms(const rules::AtomList& atoms, std::span<const rules::Predicate> predicates);

}  // namespace tarnwick::encoded::roles
