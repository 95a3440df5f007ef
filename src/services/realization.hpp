// Realization of named individuals: six phases in a fixed order (source-literal
// identities, same-as groups, direct types, object targets, data targets,
// different-from pairs), each deciding what the program's structure leaves
// open by batches of native checks, then the canonical grouped result and
// the per-session cache it is kept in.
//
// The phases only describe candidate facts; a `RealizationChecker` decides
// them. The session binds it to its engine, and tests bind it to a model, so
// the phases' bookkeeping is tested apart from the tableau.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "rules/model.hpp"
#include "services/classification.hpp"
#include "services/native_queries.hpp"

namespace tarnwick::services::realization {

using lib::NativeError;
using lib::NativeResult;
using lib::NativeStatus;
using lib::OperationControl;
using queries::RealizedFact;

inline constexpr uint64_t kMaxRealizationSemanticTests = 100'000'000;
inline constexpr uint64_t kMaxRealizationFacts = 200'000'000;
inline constexpr size_t kRealizationBatch = 4096;

// The object targets of one subject and property over all candidate
// objects at once: the positions (in the candidate list) of the targets that
// hold and of those left open for a check, both ascending; every other
// candidate fails.
struct ObjectTargetRow {
    std::vector<uint32_t> holding;
    std::vector<uint32_t> open;
};

// A model a consistent merge query found, asked about two more candidates
// (positions in the candidate list): whether identifying their elements still
// leaves a model, so that they are not entailed to be different. No is always
// a safe answer.
class MergeModel {
public:
    virtual ~MergeModel() = default;
    virtual bool mergeable(uint32_t left, uint32_t right) const = 0;
};

// What one merge query found: whether the program has a model in which
// every pair asked is one individual, and then which candidates that model
// puts on one element (positions in the candidate list, each list ascending)
// and, when the checker can tell, which others it could join. A merge of a
// single pair is that pair's check; one of several pairs may also come back
// without a model when its query could not tell.
struct MergeOutcome {
    bool consistent = false;
    std::vector<std::vector<uint32_t>> together;
    std::shared_ptr<const MergeModel> model;
};

// What a model of the program settles about a candidate fact: it holds in
// every model (`holds`), it fails in some model (`fails`), or the model cannot
// tell and a native check must (`unknown`).
enum class ModelAnswer : uint8_t { unknown = 0, holds = 1, fails = 2 };

// Decides one batch of at most 4096 checks: 1 when the fact holds, else 0.
class RealizationChecker {
public:
    virtual ~RealizationChecker() = default;
    [[nodiscard]] virtual NativeResult<std::vector<uint8_t>> check(const std::vector<RealizedFact>& batch,
                                                                   OperationControl& control) = 0;
    // A whole row of object targets settled without a check per candidate,
    // or none when each candidate must be decided on its own (the default).
    [[nodiscard]] virtual NativeResult<std::optional<ObjectTargetRow>> object_row(
        uint32_t subject, uint32_t property, const std::vector<uint32_t>& objects, OperationControl& control) {
        (void)subject;
        (void)property;
        (void)objects;
        (void)control;
        return std::optional<ObjectTargetRow>{};
    }
    // What is settled about a fact without a check of its own.
    [[nodiscard]] virtual NativeResult<ModelAnswer> settled(const RealizedFact& fact, OperationControl& control) {
        (void)fact;
        (void)control;
        return ModelAnswer::unknown;
    }
    // Pairs of `candidates` (positions) that are likely entailed to be
    // different, worth a merge query of their own: a guess, never an answer.
    [[nodiscard]] virtual NativeResult<std::vector<std::pair<uint32_t, uint32_t>>> likely_different(
        const std::vector<uint32_t>& candidates, OperationControl& control) {
        (void)candidates;
        (void)control;
        return std::vector<std::pair<uint32_t, uint32_t>>{};
    }
    // The pairs of `candidates` (positions, left below right, ascending)
    // that may be entailed to be one individual: every other pair is settled
    // as not, exactly as `settled` would settle it. None when each pair must
    // be asked (the default).
    [[nodiscard]] virtual NativeResult<std::optional<std::vector<std::pair<uint32_t, uint32_t>>>> same_candidates(
        const std::vector<uint32_t>& candidates, OperationControl& control) {
        (void)candidates;
        (void)control;
        return std::optional<std::vector<std::pair<uint32_t, uint32_t>>>{};
    }
    // Whether `merge` can be asked: a checker that runs no queries of its
    // own leaves every different-from pair to `check`.
    virtual bool merges() const { return false; }
    // Runs one query asserting every pair of `merges` equal; `candidates`
    // are the individuals whose places in the model found are reported.
    [[nodiscard]] virtual NativeResult<MergeOutcome> merge(const std::vector<std::pair<uint32_t, uint32_t>>& merges,
                                                          const std::vector<uint32_t>& candidates,
                                                          OperationControl& control) {
        (void)merges;
        (void)candidates;
        (void)control;
        return common::fail(lib::native_invariant_error("realization checker runs no merge queries"));
    }
};

class RealizationModel {
public:
    virtual ~RealizationModel() = default;
    // Runs once, before the first answer, so that a model nobody asks about
    // is never built; a model that cannot be had answers `unknown`.
    [[nodiscard]] virtual NativeStatus prepare(OperationControl& control) {
        (void)control;
        return {};
    }
    virtual ModelAnswer answer(const RealizedFact& fact) const = 0;
    // Object-target rows: the candidate objects are indexed once, then a
    // row gives exactly what `answer` would give candidate by candidate
    // (`holds` in `holding`, `unknown` in `open`, `fails` in neither), or
    // none when the model cannot give the row as a whole.
    virtual void index_objects(const std::vector<uint32_t>& objects) { (void)objects; }
    virtual std::optional<ObjectTargetRow> object_row(uint32_t subject, uint32_t property) const {
        (void)subject;
        (void)property;
        return std::nullopt;
    }
    // Pairs of `candidates` (positions, left below right) that the model
    // suggests are entailed to be different; only a guess.
    virtual std::vector<std::pair<uint32_t, uint32_t>> likely_different(const std::vector<uint32_t>& candidates) const {
        (void)candidates;
        return {};
    }
    // The pairs of `candidates` (positions, left below right, ascending)
    // for which `answer` would not give `fails` as a same-as fact, or none
    // when the model cannot list them without asking pair by pair.
    virtual std::optional<std::vector<std::pair<uint32_t, uint32_t>>> same_candidates(
        const std::vector<uint32_t>& candidates) const {
        (void)candidates;
        return std::nullopt;
    }
};

// A checker that answers what the model settles and hands only the rest, in
// their order, to the native checker: the same outcomes with fewer checks.
class ModelAnsweredChecker final : public RealizationChecker {
public:
    ModelAnsweredChecker(RealizationModel& model, RealizationChecker& checker) : model_(model), checker_(checker) {}
    [[nodiscard]] NativeResult<std::vector<uint8_t>> check(const std::vector<RealizedFact>& batch,
                                                           OperationControl& control) override;
    [[nodiscard]] NativeResult<std::optional<ObjectTargetRow>> object_row(uint32_t subject, uint32_t property,
                                                                          const std::vector<uint32_t>& objects,
                                                                          OperationControl& control) override;
    [[nodiscard]] NativeResult<ModelAnswer> settled(const RealizedFact& fact, OperationControl& control) override;
    [[nodiscard]] NativeResult<std::vector<std::pair<uint32_t, uint32_t>>> likely_different(
        const std::vector<uint32_t>& candidates, OperationControl& control) override;
    [[nodiscard]] NativeResult<std::optional<std::vector<std::pair<uint32_t, uint32_t>>>> same_candidates(
        const std::vector<uint32_t>& candidates, OperationControl& control) override;
    bool merges() const override { return checker_.merges(); }
    [[nodiscard]] NativeResult<MergeOutcome> merge(const std::vector<std::pair<uint32_t, uint32_t>>& merges,
                                                  const std::vector<uint32_t>& candidates,
                                                  OperationControl& control) override;
    uint64_t model_answers() const { return model_answers_; }
    uint64_t native_checks() const { return native_checks_; }
    uint64_t merge_queries() const { return merge_queries_; }

private:
    // The model is read once, on the first question that needs it.
    [[nodiscard]] NativeStatus prepare_model(OperationControl& control);

    RealizationModel& model_;
    RealizationChecker& checker_;
    bool prepared_ = false;
    const std::vector<uint32_t>* indexed_ = nullptr;  // the candidate list the model indexed
    uint64_t model_answers_ = 0;
    uint64_t native_checks_ = 0;
    uint64_t merge_queries_ = 0;
};

struct RealizationCounters {
    uint64_t semantic_tests = 0;
    uint64_t facts = 0;
};

using SameAsGroup = std::vector<uint32_t>;
using SourceLiteralIndex = std::map<uint32_t, uint32_t>;

struct RealizedIndividual {
    uint32_t tag = 0;  // 0: named
    uint32_t id = 0;
};
struct CompletedDirectType {
    RealizedIndividual individual;
    uint32_t node = 0;
};
struct CompletedObjectFact {
    RealizedIndividual subject, object;
    uint32_t property = 0;
};
struct CompletedDataFact {
    RealizedIndividual subject;
    uint32_t property = 0;
    uint32_t source_literal = 0;
};
struct CompletedDifferentFrom {
    RealizedIndividual left, right;
};

// The object-property assertions a realization found. A property that
// relates every named individual to every one (the top object property) is
// named once instead of listed as its n² facts: for thousands of
// individuals those facts alone were most of realization's time and memory.
struct CompletedObjectTargets {
    std::vector<CompletedObjectFact> facts;
    std::vector<uint32_t> universal_properties;
};

struct CompletedRealization {
    std::vector<std::pair<uint64_t, uint32_t>> representatives;  // (representative, member) by member
    std::vector<uint32_t> object_properties;
    std::vector<uint32_t> data_properties;
    std::vector<uint32_t> source_literals;
    std::vector<CompletedDirectType> direct_types;
    std::vector<CompletedObjectFact> object_facts;
    // Each relates every same-as group to every one; counted as those facts.
    std::vector<uint32_t> universal_object_properties;
    std::vector<CompletedDataFact> data_facts;
    std::vector<CompletedDifferentFrom> different_from;
    std::array<uint8_t, 32> program_digest{};
    uint64_t context = 0;
    uint32_t class_nodes = 0;
};

// What the phases read of the program besides the hierarchy.
struct RealizationInput {
    const rules::ClauseProgram* program = nullptr;
    const std::vector<uint32_t>* named_individuals = nullptr;
};

[[nodiscard]] NativeResult<std::vector<uint8_t>> run_realization_checks(RealizationChecker& checker,
                                                                        const std::vector<RealizedFact>& checks,
                                                                        OperationControl& control);
[[nodiscard]] NativeResult<SourceLiteralIndex> index_realization_source_literals(
    const std::vector<rules::LiteralIdentityIR>& identities, const std::vector<uint32_t>& source_literals);
[[nodiscard]] NativeResult<std::vector<SameAsGroup>> realize_same_as_groups(const RealizationInput& input,
                                                                            RealizationChecker& checker,
                                                                            OperationControl& control,
                                                                            RealizationCounters& counters);
[[nodiscard]] NativeResult<std::vector<std::pair<uint64_t, uint32_t>>> collect_same_as_groups(
    const std::vector<SameAsGroup>& groups);
[[nodiscard]] NativeResult<std::vector<uint32_t>> same_as_representatives(const std::vector<SameAsGroup>& groups);
// With `program`, the classes its positive facts assert of an individual
// (and their ancestors) are types of its group without a check.
[[nodiscard]] NativeResult<std::vector<CompletedDirectType>> realize_direct_types(
    const classification::ClassificationHierarchy& hierarchy, const std::vector<SameAsGroup>& groups,
    RealizationChecker& checker, OperationControl& control, RealizationCounters& counters,
    const rules::ClauseProgram* program = nullptr);
// Whether the program can entail an object-property assertion between two
// named individuals at all. Such edges come only from role facts, role atoms
// in clause heads or ground disjunctions, and from what can bring an
// anonymous successor back onto a named individual: nominals, keys,
// equalities in heads (at-most restrictions merge through them) and role
// compositions. A clause that reads negated role atoms could react to a
// check's own counterexample. Without any of these, existential successors
// stay anonymous and every object-target check (other than of the top
// property) comes back false, so none is run.
bool object_targets_derivable(const rules::ClauseProgram& program);
[[nodiscard]] NativeResult<CompletedObjectTargets> realize_object_targets(
    const rules::ClauseProgram& program, const std::vector<uint32_t>& representatives,
    const std::vector<uint32_t>& properties, RealizationChecker& checker, OperationControl& control,
    RealizationCounters& counters);
[[nodiscard]] NativeResult<std::vector<CompletedDataFact>> realize_data_targets(
    const rules::RoleModelIR& roles, const std::vector<uint32_t>& representatives,
    const std::vector<uint32_t>& properties, const std::vector<uint32_t>& source_literals,
    const SourceLiteralIndex& index, RealizationChecker& checker, OperationControl& control,
    RealizationCounters& counters);
// What the phases before the different-from pairs established, all of it
// entailed: the same-as groups, the direct types (with the hierarchy, their
// ancestors), and the object and data targets (with the literals' data
// identities).
struct EntailedFacts {
    const classification::ClassificationHierarchy* hierarchy = nullptr;
    const std::vector<SameAsGroup>* groups = nullptr;
    const std::vector<CompletedDirectType>* direct_types = nullptr;
    const std::vector<CompletedObjectFact>* object_facts = nullptr;
    const std::vector<CompletedDataFact>* data_facts = nullptr;
    const SourceLiteralIndex* literals = nullptr;
};
// With `entailed`, the pairs a forward proof over those facts shows to be
// different are settled before any merge query (see difference_proof.hpp).
[[nodiscard]] NativeResult<std::vector<CompletedDifferentFrom>> realize_different_from_pairs(
    const rules::ClauseProgram& program, const std::vector<uint32_t>& representatives, RealizationChecker& checker,
    OperationControl& control, RealizationCounters& counters, const EntailedFacts* entailed = nullptr);
NativeError realization_limit_error(std::string_view name, uint64_t observed, uint64_t allowed);

// ---- result and cache ------------------------------------------------------------------

struct RealizationLimits {
    uint64_t max_facts = 200'000'000;
    uint64_t max_result_rows = 100'000'000;
    uint64_t max_result_values = 400'000'000;
    uint64_t max_memory_bytes = 2'147'483'648ull;
    uint32_t max_named_individuals = 5'000'000;
    uint32_t max_class_nodes = 5'000'000;
    uint32_t max_property_ids = 10'000'000;
    uint32_t max_source_literals = 20'000'000;
    uint32_t poll_stride = 1024;
};

struct DirectTypeRow {
    uint32_t group = 0;
    std::vector<uint32_t> nodes;
};
struct TargetRow {
    uint32_t group = 0;
    uint32_t property = 0;
    std::vector<uint32_t> values;
};

struct RealizationResult {
    std::vector<SameAsGroup> same_as_groups;
    std::vector<DirectTypeRow> direct_types;
    std::vector<TargetRow> object_targets;
    std::vector<TargetRow> data_targets;
    std::vector<std::pair<uint32_t, uint32_t>> different_from;
};
using SharedRealization = std::shared_ptr<const RealizationResult>;

struct RealizationSummary {
    uint64_t facts_visited = 0;
    uint64_t excluded_facts = 0;
    uint64_t rows = 0;
    uint64_t values = 0;
    uint64_t workspace_bytes = 0;
    uint64_t named_individuals = 0;
    uint32_t source_literals = 0;
    bool from_cache = false;
};

struct RealizationCacheKey {
    std::array<uint8_t, 32> program_digest{};
    uint64_t context = 0;
    friend bool operator==(const RealizationCacheKey&, const RealizationCacheKey&) = default;
};

struct RealizationCacheEntry {
    RealizationCacheKey key;
    SharedRealization result;
    RealizationSummary summary;
};

struct RealizationCache {
    RealizationCache();
    uint64_t cache_id = 0;
    uint64_t next_sequence = 1;
    std::optional<std::pair<classification::CacheOperationToken, RealizationCacheKey>> active;
    std::optional<RealizationCacheEntry> staged;
    std::optional<RealizationCacheEntry> completed;
};

[[nodiscard]] NativeResult<std::pair<uint64_t, uint64_t>> count_realization_result_values(const RealizationResult& r);
uint64_t estimate_realization_workspace_bytes(uint64_t rows, uint64_t values);
uint64_t cached_realization_workspace_bytes(const RealizationResult& r);
NativeError realization_resource_limit_error(std::string_view name, uint64_t observed, uint64_t allowed);

[[nodiscard]] NativeResult<std::pair<SharedRealization, RealizationSummary>> stage_realization_result(
    const CompletedRealization& completed, RealizationCache& cache, const RealizationLimits& limits,
    OperationControl& control);
[[nodiscard]] NativeStatus finish_realization_cache_operation(RealizationCache& cache,
                                                              const classification::CacheOperationToken& token,
                                                              bool abort);
NativeError fail_realization_cache_operation(RealizationCache& cache, const classification::CacheOperationToken& token,
                                             NativeError error);

}  // namespace tarnwick::services::realization
