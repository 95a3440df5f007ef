// The classification service: the hierarchy of one kind of element (classes,
// object properties, data properties) computed either from complete told
// relations or by inserting elements one by one into a growing hierarchy,
// and the per-session cache the results live in.
//
// The search asks the tester only what known relations cannot answer: seeds,
// positive answers and their closure settle almost every pair, and the rest
// of one search round goes to the engine as a single batch, so the number of
// engine round trips is bounded by the number of search rounds.
//
// Where the tester can read every element's subsumers without a test (as
// class models do when they settle their classes), the hierarchy is formed
// from those sets instead, at a cost about their total size: asking the
// search's pairs one by one would cost about the square of the element count
// on a hierarchy that the models already settle.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/cancellation.hpp"
#include "lib/errors.hpp"

namespace tarnwick::services::classification {

using lib::NativeError;
using lib::NativeResult;
using lib::NativeStatus;
using lib::OperationControl;

enum class ClassificationKind : uint8_t { Classes = 0, ObjectProperties = 1, DataProperties = 2 };
std::string_view kind_text(ClassificationKind kind);

using Pair = std::pair<uint32_t, uint32_t>;  // (sub, sup): sub is subsumed by sup

struct ClassificationLimits {
    uint64_t max_seed_relations = 20'000'000;
    uint64_t max_semantic_tests = 100'000'000;
    uint64_t max_memory_bytes = 2'147'483'648ull;
    uint32_t max_elements = 5'000'000;
};

struct ClassificationRequest {
    ClassificationLimits limits;
    const std::vector<uint32_t>* elements = nullptr;
    const std::vector<Pair>* known_relations = nullptr;
    uint32_t top = 0;
    uint32_t bottom = 0;
    bool relations_complete = false;
    bool quasi_order = false;
};

using Digest32 = std::array<uint8_t, 32>;

struct ClassificationCacheKey {
    Digest32 program_digest{};
    uint64_t context = 0;
    ClassificationKind kind = ClassificationKind::Classes;
    friend bool operator==(const ClassificationCacheKey&, const ClassificationCacheKey&) = default;
};

struct CacheOperationToken {
    uint64_t cache_id = 0;
    uint64_t sequence = 0;
    friend bool operator==(const CacheOperationToken&, const CacheOperationToken&) = default;
};

struct ClassificationStatistics {
    uint64_t semantic_tests = 0;
    uint64_t batches = 0;
    uint64_t cached_answers = 0;
    uint64_t known_pairs = 0;
    uint64_t in_flight = 0;
    uint32_t element_count = 0;
};

struct ClassificationHierarchy {
    std::vector<std::vector<uint32_t>> nodes;
    std::vector<Pair> edges;  // (child node, parent node)
    uint32_t top = 0;
    uint32_t bottom = 0;
    friend bool operator==(const ClassificationHierarchy&, const ClassificationHierarchy&) = default;
};
using SharedHierarchy = std::shared_ptr<const ClassificationHierarchy>;

struct ClassificationOutcome {
    SharedHierarchy hierarchy;
    ClassificationStatistics statistics;
    bool from_cache = false;
};

struct ClassificationCacheEntry {
    ClassificationStatistics statistics;
    uint64_t byte_estimate = 0;
    SharedHierarchy hierarchy;
    ClassificationCacheKey key;
};

struct ClassificationCache {
    ClassificationCache();
    uint64_t cache_id = 0;
    uint64_t next_sequence = 1;
    std::map<ClassificationKind, ClassificationCacheEntry> entries;
    std::optional<std::pair<CacheOperationToken, ClassificationCacheKey>> active;
    std::optional<ClassificationCacheEntry> staged;
};

// What a tester knows of one element's subsumers without a test.
struct ElementSubsumers {
    // Every pair (element, sup) is settled: true for `holds` (and the
    // element itself), false for the rest, but for the pairs of `open`.
    bool read = false;
    bool unsatisfiable = false;  // below every element; `holds` and `open` are then unused
    std::vector<uint32_t> holds;
    std::vector<uint32_t> open;
};
using SubsumerReading = std::vector<ElementSubsumers>;  // one per element, in the request's order

// Answers a batch of pairs: one boolean per pair, in order, true exactly when
// sub is subsumed by sup.
class SubsumptionTester {
public:
    virtual ~SubsumptionTester() = default;
    [[nodiscard]] virtual NativeResult<std::vector<bool>> test(const std::vector<Pair>& pairs,
                                                               OperationControl& control) = 0;
    // The subsumers of every element as the tester knows them without a
    // test, where it knows them of every element; it may give up (none) once
    // more than `open_budget` pairs would stay open. What it reads must be
    // what `test` would answer of the same pairs.
    [[nodiscard]] virtual NativeResult<std::optional<SubsumerReading>> read_subsumers(
        const std::vector<uint32_t>& elements, uint64_t open_budget, OperationControl& control) {
        (void)elements;
        (void)open_budget;
        (void)control;
        return std::optional<SubsumerReading>();
    }
};

// ---- cache operations ---------------------------------------------------------

[[nodiscard]] NativeResult<CacheOperationToken> begin_classification_cache_operation(ClassificationCache& cache,
                                                                                     const ClassificationCacheKey& key);
[[nodiscard]] NativeResult<SharedHierarchy> stage_classification_result(ClassificationCache& cache,
                                                                        const CacheOperationToken& token,
                                                                        ClassificationHierarchy hierarchy,
                                                                        const ClassificationStatistics& statistics);
[[nodiscard]] NativeStatus finish_classification_cache_operation(ClassificationCache& cache,
                                                                 const CacheOperationToken& token, bool abort);
NativeError fail_classification_cache_operation(ClassificationCache& cache, const CacheOperationToken& token,
                                                NativeError error);
[[nodiscard]] NativeStatus check_classification_limit(std::string_view name, uint64_t observed, uint64_t allowed);
uint64_t hierarchy_byte_estimate_saturating(const ClassificationHierarchy& hierarchy);

// ---- known relations and closure ------------------------------------------------

struct ClassificationSearch {
    const std::vector<uint32_t>* elements = nullptr;
    OperationControl* control = nullptr;
    SubsumptionTester* tester = nullptr;
    std::set<Pair> known;
    // The known subsumers of each element, by the element's position, as
    // positions; `derivable` walks them with `visited` stamps so that a walk
    // allocates nothing.
    std::vector<std::vector<uint32_t>> supers;
    std::vector<uint64_t> visited;
    uint64_t walk = 0;
    std::vector<uint32_t> stack;
    std::map<Pair, bool> answers;
    std::set<Pair> in_flight;
    ClassificationLimits limits;
    uint64_t semantic_tests = 0;
    uint64_t batches = 0;
    uint64_t cached_answers = 0;
    bool quasi_order = false;
};

[[nodiscard]] NativeResult<std::set<Pair>> seed_known_relations(const ClassificationRequest& request,
                                                                OperationControl& control);
[[nodiscard]] NativeResult<ClassificationSearch> build_classification_search(
    const std::vector<uint32_t>& elements, std::set<Pair> known, bool quasi_order, const ClassificationLimits& limits,
    OperationControl& control, SubsumptionTester& tester);
std::vector<uint32_t> insertion_order(const ClassificationSearch& search, uint32_t top, uint32_t bottom);
// A known answer, or none when the pair needs a semantic test.
[[nodiscard]] NativeResult<std::optional<bool>> resolve_pair(ClassificationSearch& search, Pair pair);
[[nodiscard]] NativeResult<bool> derivable(ClassificationSearch& search, uint32_t sub, uint32_t sup);

// ---- the hierarchy from read subsumers ---------------------------------------------

// The hierarchy from the tester's reading of every element's subsumers, its
// open pairs tested in one batch: none when the reading is missing, leaves
// too much open or is not a preorder, and the search is to run instead.
// `known` is the seeded known relation.
struct ReadHierarchy {
    ClassificationHierarchy hierarchy;
    ClassificationStatistics statistics;
};
[[nodiscard]] NativeResult<std::optional<ReadHierarchy>> hierarchy_from_reading(const ClassificationRequest& request,
                                                                               const std::set<Pair>& known,
                                                                               OperationControl& control,
                                                                               SubsumptionTester& tester);
[[nodiscard]] NativeStatus record_answer(ClassificationSearch& search, Pair pair, bool holds);

// ---- hierarchy search -----------------------------------------------------------

struct HierarchyBuilder {
    std::vector<std::set<uint32_t>> nodes;
    uint64_t top_node = 0;
    uint64_t bottom_node = 1;
    std::set<std::pair<uint64_t, uint64_t>> edges;     // (child, parent)
    std::set<std::pair<uint64_t, uint64_t>> reversed;  // the same edges as (parent, child)
};
enum class SearchDirection { Down, Up };

HierarchyBuilder new_hierarchy_builder(uint32_t top, uint32_t bottom);
[[nodiscard]] NativeStatus insert_classification_element(HierarchyBuilder& builder, uint32_t element,
                                                         ClassificationSearch& search);
// With `below_all_parents` (upward only), candidates outside it are answered
// false without a test.
[[nodiscard]] NativeResult<std::set<uint64_t>> search_direct_relatives(
    HierarchyBuilder& builder, uint64_t start, SearchDirection direction, uint32_t element,
    ClassificationSearch& search, const std::vector<bool>* below_all_parents = nullptr);
[[nodiscard]] NativeStatus run_subsumption_batch(ClassificationSearch& search, const std::vector<Pair>& pairs);

// ---- numbering, told quotient and the hierarchy check -----------------------------

[[nodiscard]] NativeResult<ClassificationHierarchy> number_hierarchy(const HierarchyBuilder& builder);
[[nodiscard]] NativeResult<ClassificationHierarchy> build_told_quotient(const ClassificationRequest& request,
                                                                        OperationControl& control);
[[nodiscard]] NativeResult<std::set<std::pair<uint64_t, uint64_t>>> classification_quotient_hierarchy(
    uint64_t component_count, const std::set<std::pair<uint64_t, uint64_t>>& edges, OperationControl& control,
    uint64_t& steps);
// Validates a hierarchy; with a control, polls it every 1024 steps of the
// graph checks so that a huge hierarchy stays interruptible.
[[nodiscard]] NativeStatus check_classification_hierarchy(const ClassificationHierarchy& hierarchy,
                                                          OperationControl* control = nullptr);

// ---- the run ----------------------------------------------------------------------

[[nodiscard]] NativeResult<ClassificationOutcome> run_classification(const ClassificationRequest& request,
                                                                     const ClassificationCacheKey& key,
                                                                     ClassificationCache& cache,
                                                                     OperationControl& control,
                                                                     SubsumptionTester& tester);

}  // namespace tarnwick::services::classification
