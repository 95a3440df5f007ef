// The instantiated runtime of a clause program: role runtimes, the tableau
// with one node per individual and per data value, the datatype runtime, the
// existential index and limits, the blocking plan and state, the nominal
// manager and the rule engine with every fact and ground disjunction of the
// program already asserted (`EngineState`), and the session engine record
// that holds the permanent engine state beside the per-operation one of a
// query (`NativeProgram`).
//
// The datatype runtime is held through a shared pointer to a type only
// declared here (a shared pointer carries its deleter, so the record is
// destroyed where the type is incomplete). An engine state is move-only: its
// mutable parts are copied explicitly (snapshots and clones), never by
// accident.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "blocking/plan.hpp"
#include "blocking/state.hpp"
#include "existentials/manager.hpp"
#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "nominals/manager.hpp"
#include "rules/engine/engine.hpp"
#include "rules/model.hpp"
#include "rules/overlay.hpp"
#include "rules/plans.hpp"
#include "roles/runtimes.hpp"
#include "store/state.hpp"

namespace tarnwick::datatype_tableau {
struct DatatypeRuntime;
}  // namespace tarnwick::datatype_tableau

namespace tarnwick::native_tableau {

using lib::NativeError;
using lib::NativeResult;
using lib::NativeStatus;

// The configuration's existential strategy, by its configuration byte.
enum class ExistentialStrategy : uint8_t {
    auto_ = 0,  // "auto"; the bare word is a C++ keyword
    creation_order = 1,
    individual_reuse = 2,
};

// The three configuration values instantiation takes.
struct InstantiationSettings {
    bool disjunction_learning = false;
    ExistentialStrategy existentials = ExistentialStrategy::auto_;
    ::tarnwick::blocking::BlockingMode blocking = ::tarnwick::blocking::BlockingMode::auto_;
};

// What the datatype phase remembers of the state it last examined.
struct DatatypeFingerprintMemo {
    std::array<uint8_t, 32> fingerprint{};
    bool present = false;
    // Whether `fingerprint` is that clean state's: a pass that decided only
    // the components the journal showed changed leaves it behind.
    bool fingerprint_current = false;
    // Where the tableau's change journal stood when the fingerprint was
    // last found current: a journal that has since named no datatype row
    // and no concrete node shows the state unchanged without a walk.
    uint64_t journal_lineage = 0;
    uint64_t journal_position = 0;
    bool operator==(const DatatypeFingerprintMemo&) const = default;
};

// The disjuncts over told individuals that held in the last model the
// session found, each as its predicate ID followed by its arguments'
// individual IDs (ascending, no repeats). A branch a later operation opens
// tries first a disjunct found here: the ABox part of a new model is mostly
// the old one, and the other disjuncts stay alternatives of the same branch.
struct ChoiceGuide {
    std::vector<std::vector<uint32_t>> held;
};

struct EngineState {
    EngineState() = default;
    EngineState(EngineState&&) noexcept = default;
    EngineState& operator=(EngineState&&) noexcept = default;
    EngineState(const EngineState&) = delete;
    EngineState& operator=(const EngineState&) = delete;

    roles::RoleRuntimes role_runtimes;
    store::TableauState tableau;
    rules::RuleNodeMap source_individual_nodes;  // individual ID -> root node
    rules::RuleNodeMap data_identity_nodes;      // data-value ID -> concrete node
    std::vector<store::NodeHandle> data_value_nodes;  // in data-value ID order
    std::shared_ptr<const datatype_tableau::DatatypeRuntime> datatype_runtime;
    std::set<uint32_t> named_concept_predicates;
    existentials::ExistentialExpansionIndex existential_index;  // carries its limits
    blocking::BlockingPlan blocking_plan;
    rules::engine::HyperresolutionEngine engine;
    nominals::NominalManager nominal_manager;  // carries its two limits
    blocking::BlockingState blocking_state;
    DatatypeFingerprintMemo datatype_memo;
    rules::Expressivity expressivity;
    InstantiationSettings settings;
    std::shared_ptr<const ChoiceGuide> choice_guide;  // absent: the record order decides
    // The disjunct each choice about told individuals last stood on in this
    // search, by `ChoiceGuide`'s keys: a choice undone by a jump back over it
    // is made again the same way, before the guide is asked.
    std::set<std::vector<uint32_t>> saved_choices;
    // For the other choices, by the predicates of their disjuncts
    // (ascending): the predicate of the disjunct the latest such branch
    // stood on. Anonymous elements are made anew after every jump back, so
    // what is kept is what worked for the last element of the same kind.
    std::map<std::vector<uint32_t>, uint32_t> saved_predicate_choices;
    // While a query runs as an increment of a model kept with its open
    // branches, the number of those branches: a clash that rests on one of
    // them may be escaped only by a choice the earlier search made, which
    // the increment leaves to the full procedure (see increment.hpp).
    uint32_t model_levels = 0;
};

// The session engine's runtime: the permanent program it was built from, the
// permanent engine state and, during a query operation, that query's own
// engine state. Everything an operation reads or changes is reached from here.
struct NativeProgram {
    NativeProgram() = default;
    NativeProgram(NativeProgram&&) noexcept = default;
    NativeProgram& operator=(NativeProgram&&) noexcept = default;
    NativeProgram(const NativeProgram&) = delete;
    NativeProgram& operator=(const NativeProgram&) = delete;

    InstantiationSettings settings;
    std::shared_ptr<const rules::ClauseProgram> program;
    std::vector<uint32_t> named_individuals;  // ascending
    // SHA-256 the queries must name as the permanent program's digest.
    rules::Digest permanent_program_digest{};
    std::unique_ptr<EngineState> permanent;
    std::unique_ptr<EngineState> operation;  // present only inside a query operation
    // The permanent clauses merged on their own, which every query's merge
    // starts from; built by the first query, since the program never changes.
    std::shared_ptr<const rules::CombinedClauseTable> permanent_clause_table;
    // The permanent program checked, which the check of every query's merged
    // program extends; built with the table.
    std::shared_ptr<const rules::CheckedProgramBase> permanent_checked;
    // The join plans of the permanent clauses, which a query's merged
    // program keeps; built with the table.
    std::shared_ptr<const rules::KnownPlans> permanent_plans;
    // The permanent provenance entries by semantic identity, which every
    // query's combined provenance starts from; built with the table.
    std::shared_ptr<const rules::ProvenanceIndex> permanent_provenance;
    // Whether the permanent clauses are their own merge (dense IDs, no
    // repeats, ordered provenance): a query that adds no clause then shares
    // the permanent clause table instead of copying and packing it again.
    bool permanent_clauses_merged = false;
    // What the last satisfiable operation's model held, which every later
    // query's branches try first.
    std::shared_ptr<const ChoiceGuide> choice_guide;
    // The cancellation state construction ran under; operations poll their own.
    lib::CancellationRef construction_cancellation;
    // Whether a query that only adds facts about individuals runs on the
    // finished permanent model (see native_tableau/increment.hpp) instead of
    // an engine of its own; off, every query takes the full procedure, which
    // the increment is compared with.
    bool queries_extend_model = true;
    // Whether the permanent state is a finished model: set when a permanent
    // operation's final state was complete and clash-free, whether it became
    // the committed root (no branch open) or was kept as it stood, its open
    // branches on the stack above the root. A query's run on it ends with
    // the checkpoint put back, which leaves the same facts and nodes (the
    // node arena's generation counts aside, so the root no longer compares
    // equal), and keeps it set.
    bool permanent_is_finished_model = false;
    // Queries whose increment met a clash resting on a kept branch and were
    // answered by the full procedure instead; read by tests.
    uint64_t increments_left_undecided = 0;
    // The tableau part of the permanent state's memory estimate, with the
    // marks it was taken at: a query puts the state back as it found it, so
    // the next operation need not read every fact again to estimate it.
    struct TableauEstimate {
        uint64_t trail = 0, nodes = 0, rows = 0, branches = 0;
        uint64_t bytes = 0;
    };
    std::optional<TableauEstimate> permanent_tableau_estimate;

    // The state every phase works on: the operation's when present.
    EngineState& active() { return operation ? *operation : *permanent; }
    const EngineState& active() const { return operation ? *operation : *permanent; }
};

// The memory estimate of the state operations work on (see
// `rules::engine::estimate_tableau_memory`), the permanent tableau's part
// read again only when the state changed since it was last read: every
// change of the core advances the trail, and a rollback puts the trail back
// with the state it restores.
NativeResult<uint64_t> estimate_active_memory(NativeProgram& engine);

// Builds an engine state from a program. `named_individuals` lists the
// individual IDs that get the named guard (any order, repeats allowed). The
// rule engine keeps no cancellation state: every later phase is handed the
// operation's own.
NativeResult<std::unique_ptr<EngineState>> instantiate_native_program(const rules::ClauseProgram& program,
                                                                      const std::vector<uint32_t>& named_individuals,
                                                                      const lib::CancellationRef& cancellation,
                                                                      const InstantiationSettings& settings);
// The same for a program that may extend `base`'s (see
// `rules::check_clause_program`) and keep the clauses of `plans` (see
// `rules::KnownPlans`), with the same state and errors.
NativeResult<std::unique_ptr<EngineState>> instantiate_native_program(const rules::ClauseProgram& program,
                                                                      const std::vector<uint32_t>& named_individuals,
                                                                      const lib::CancellationRef& cancellation,
                                                                      const InstantiationSettings& settings,
                                                                      const rules::CheckedProgramBase* base,
                                                                      const rules::KnownPlans* plans);

// The session engine record of a permanent program: instantiates it under
// `cancellation` and keeps the program for the merges of later queries.
// `checked`, when given, is `rules::check_clause_program(*program)` made
// earlier, taken in place of checking the program again.
NativeResult<NativeProgram> build_native_program(std::shared_ptr<const rules::ClauseProgram> program,
                                                 std::vector<uint32_t> named_individuals,
                                                 const rules::Digest& permanent_program_digest,
                                                 const lib::CancellationRef& cancellation,
                                                 const InstantiationSettings& settings,
                                                 std::optional<rules::CheckedRuleProgram> checked = std::nullopt);

NativeResult<std::set<uint32_t>> collect_named_concept_predicates(const rules::ClauseProgram& program);

// The clauses the engine runs for `program` under `disjunction_learning`
// when they differ from its own: the universal splits rewritten as
// rules/split_absorption.hpp says. A finished clash-free tableau of the
// program is a model of these, and becomes a model of the program's own by
// adding generated classes only.
NativeResult<std::optional<rules::ClauseTable>> absorbed_clause_table(const rules::ClauseProgram& program,
                                                                     bool disjunction_learning);

// Top and bottom object role, top and bottom data property handed to the
// existential index; equal pairs are separated when no at-least predicate of
// their sort needs them.
NativeResult<existentials::ExistentialRoleBounds> resolve_existential_role_sentinels(
    const rules::RoleModelIR& role_model, const std::vector<rules::CheckedPredicate>& predicates);

}  // namespace tarnwick::native_tableau
