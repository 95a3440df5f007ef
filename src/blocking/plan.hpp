// The blocking plan: what program instantiation fixes once for every blocking
// pass of an engine state (the label and edge vocabularies, the checker
// configuration chosen by the blocking mode, and the pass limits).
//
// The plan is computed from the checked predicates rather than from the raw
// program so that the vocabularies name exactly the predicates the rule engine
// will derive facts for; the raw program is only read for the two properties
// that decide whether a signature cache may ever be consulted.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/errors.hpp"
#include "rules/model.hpp"

namespace tarnwick::blocking {

// Numbered as the configuration document stores them.
enum class BlockingMode : uint8_t { auto_ = 0, anywhere = 1, validated_anywhere = 2, ancestor = 3 };

// Which labels a direct blocker must share with the node it blocks.
enum class DirectCheckerKind : uint8_t { single = 0, pairwise = 1, validated_single = 2, validated_pairwise = 3 };

// Search strategies of byte 1 of the checker configuration.
inline constexpr uint8_t kSearchAncestorWalk = 0;
inline constexpr uint8_t kSearchAnywhere = 1;
inline constexpr uint8_t kSearchValidatedAnywhere = 2;

// The four bytes of the checker configuration, in order.
struct BlockingPlanFlags {
    uint8_t cache_permission = 0;  // bit 0: a signature cache may be consulted
    uint8_t search_strategy = 0;
    uint8_t core_mode = 0;         // compiled blocking validation may run
    DirectCheckerKind checker_kind = DirectCheckerKind::single;
    bool operator==(const BlockingPlanFlags&) const = default;
};

// The six limits of the blocking pass, in the order the plan fixes them.
struct BlockingLimits {
    uint64_t blocking_nodes = 2'000'000;
    uint64_t blocking_facts = 20'000'000;
    uint64_t blocking_candidate_checks = 100'000'000;
    uint64_t blocking_validation_blocks = 2'000'000;
    uint64_t poll_stride = 256;
    uint64_t event_cap = 1'000'000;
    bool operator==(const BlockingLimits&) const = default;
};

// A neighbour that a node counts: the pattern of an equality clause that
// equates two role neighbours of one center (an at-most restriction, a
// functional or inverse-functional role, a key). The neighbour is the
// object of the role when the center is its subject, and its subject
// otherwise; the label lists name the concept predicates the clause's body
// asks of each (other body atoms are not read, so a rule may count more
// neighbours than the clause does, never fewer).
struct CountedNeighbourRule {
    uint32_t role_predicate = 0;
    bool center_is_subject = false;
    std::vector<uint32_t> neighbour_labels;  // ascending
    std::vector<uint32_t> center_labels;     // ascending
    auto operator<=>(const CountedNeighbourRule&) const = default;
};

// The counted-neighbour rules of a program's clauses, ascending and unique.
std::vector<CountedNeighbourRule> counted_neighbour_rules(const rules::ClauseProgram& program,
                                                          std::span<const rules::CheckedPredicate> predicates);

struct BlockingPlan {
    // Predicates of kinds concept, negated_concept, nominal, negated_nominal,
    // automaton_state, disjoint_guard and named_individual; ascending.
    std::vector<uint32_t> concept_predicates;
    // Predicates of kind object_role; ascending.
    std::vector<uint32_t> role_predicates;
    BlockingPlanFlags flags;
    bool inverse_roles = false;
    DirectCheckerKind checker_kind = DirectCheckerKind::single;
    BlockingLimits limits;
    std::vector<CountedNeighbourRule> counted_neighbours;
    bool operator==(const BlockingPlan&) const = default;
};

// The kinds whose one-argument facts label a node for blocking.
bool is_blocking_concept_kind(rules::PredicateKind kind);

// Refuses a mode byte outside 0..3 ("NATIVE_BLOCKING_INVALID").
lib::NativeResult<BlockingMode> blocking_mode_from_byte(uint8_t value);

// Builds the plan of a checked program for one blocking mode. Errors carry
// "NATIVE_BLOCKING_INVALID" (kind 0).
lib::NativeResult<BlockingPlan> build_blocking_plan(const rules::ClauseProgram& program,
                                                    std::span<const rules::CheckedPredicate> predicates,
                                                    BlockingMode mode);

}  // namespace tarnwick::blocking
