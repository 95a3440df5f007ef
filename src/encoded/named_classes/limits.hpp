// The named limits and the running budget of one named-class compile. Every
// stage of the named-class compiler, its merge and the literal identities
// charge here, so an oversized ontology stops with an error that names the
// limit it passed. The charges are the compile-stage charges of
// lib/budget.hpp in the named-class stage's words; the budget keeps its
// counters beside a copy of the caller's limits, because the driver hands
// the final counters on to the stages after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "common/limit_defaults.hpp"
#include "lib/budget.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::named_classes {

using lib::EncodedError;
using lib::EncodedResult;
using lib::EncodedStatus;

// The 23 limits in their fixed word order. The defaults are the values the
// probes pass; the slice programs replace `owned_bytes` and `work_units`
// with what they have left.
struct NamedClassLimits {
    uint64_t slice_count = 32769;
    uint64_t entity_symbol_count = common::kSourceEntities;
    uint64_t class_expression_symbol_count = common::kSourceEntities;
    uint64_t data_range_symbol_count = common::kSourceEntities;
    uint64_t individual_symbol_count = common::kSourceEntities;
    uint64_t source_literal_symbol_count = common::kSourceEntities;
    uint64_t data_value_symbol_count = common::kSourceEntities;
    uint64_t literal_character_count = 1000000;
    uint64_t literal_digit_count = 100000;
    uint64_t decimal_scale = 100000;
    uint64_t decoded_binary_byte_count = 1000000;
    uint64_t xml_nesting_depth = 256;
    uint64_t xml_node_count = 100000;
    uint64_t compiled_root_count = 100000000;
    uint64_t predicate_count = 100000000;
    uint64_t clause_count = 100000000;
    uint64_t fact_count = 100000000;
    uint64_t provenance_count = 100000000;
    uint64_t owned_bytes = common::kStageOwnedBytes;
    uint64_t work_units = common::kStageWork;
    uint64_t manifest_bytes = common::kManifestBytes;
    uint64_t expression_depth = 512;
    uint64_t anonymous_scope_map_count = 32;
};

inline constexpr size_t kNamedClassLimitCount = 23;

// One per compile, lent mutably to every stage. `owned` only grows: nothing
// released during a compile is credited back.
struct NamedClassBudget {
    explicit NamedClassBudget(const NamedClassLimits& caller_limits) : limits(caller_limits) {}

    // The smallest adjusted cardinality magnitude that did not fit
    // (little-endian bytes), kept by the cardinality-overflow recorder.
    std::optional<std::vector<uint8_t>> retained_overflow_magnitude;
    NamedClassLimits limits;
    uint64_t work = 0;
    uint64_t owned = 0;
    uint64_t overflow_events = 0;
};

// Adds n work units: overflow first ("named-class work overflowed"), then
// the limit ("named-class compilation exceeds its work limit"); a sum equal
// to the limit passes. A failed charge leaves the counter as it was.
EncodedStatus charge_named_class_work_units(NamedClassBudget& budget, uint64_t n);
// The same for owned bytes ("named-class owned-byte count overflowed",
// "named-class compilation exceeds its owned-byte limit").
EncodedStatus charge_named_class_owned_bytes(NamedClassBudget& budget, uint64_t n);
// Whether `work` units and `owned` bytes charged at once would pass both
// limits, so that every charge of a run adding up to them would have
// passed: what a replayed run's lump charge is checked against first.
bool named_class_charge_fits(const NamedClassBudget& budget, uint64_t work, uint64_t owned);
// The one-unit charge of every loop step.
EncodedStatus charge_named_class_work(NamedClassBudget& budget);
// Charged before a sort of n items: n * ceil(log2 n), n when n < 2,
// saturating so that a huge product fails as an overflow.
EncodedStatus charge_named_class_sort(NamedClassBudget& budget, uint64_t n);
// Charged before a binary search among n sorted symbols.
EncodedStatus charge_named_class_lookup(NamedClassBudget& budget, uint64_t n);

// "named-class {name} exceeds its limit" when observed > allowed.
EncodedStatus check_named_class_limit(uint64_t observed, uint64_t allowed, std::string_view name);

// One more nesting level of a recursive stage: the depth counter is checked
// for overflow ("<what> depth overflowed") and then against
// `expression_depth` ("named-class <what> depth exceeds its limit"); the
// counter only moves when both pass. `what` is e.g. "class-expression".
EncodedStatus enter_named_class_depth(const NamedClassBudget& budget, uint64_t& depth, std::string_view what);

// Counts one cardinality overflow event; the count has no limit, only the
// overflow check ("cardinality overflow event count overflowed").
EncodedStatus count_cardinality_overflow_event(NamedClassBudget& budget);

EncodedError err_encoded_resource_limit(std::string_view message);
EncodedError err_named_class_work_overflowed();
EncodedError err_named_class_owned_bytes_overflowed();

}  // namespace tarnwick::encoded::named_classes
