// Witnesses for representatives set aside by elimination. A value is built
// concretely where the range operations can (an enumeration, a small finite
// range, the constructive witness search); where they cannot but the range is
// known to hold more values than the neighbours block, a symbolic
// DomainWitness names the domain by digest and an ordinal, which keeps the
// answer exact without enumerating an unbounded range.
#include <limits>

#include "common/sha256.hpp"
#include "datatypes/cardinality.hpp"
#include "datatypes/clauses.hpp"
#include "datatypes/enumeration.hpp"
#include "datatypes/membership.hpp"
#include "datatypes/semantic_solver/solver.hpp"
#include "datatypes/witnesses.hpp"

namespace tarnwick::datatypes::semantic_solver {

using common::fail;

namespace {

constexpr uint64_t kU64Max = std::numeric_limits<uint64_t>::max();

bool poll_due(uint64_t index, uint64_t stride) { return index == 0 || (stride != 0 && index % stride == 0); }

DatatypeResult<uint64_t> next_ordinal(const std::set<SolverValue, SolverValueLess>& neighbour_values,
                                      ValueSpaceFamily family, const std::array<uint8_t, 32>& digest,
                                      const DatatypeLimits& limits, DatatypeControl& control) {
    std::set<uint64_t> used;
    for (const SolverValue& value : neighbour_values) {
        const auto* witness = std::get_if<DomainWitness>(&value);
        if (witness && witness->family == family && witness->domain_digest == digest) used.insert(witness->ordinal);
    }
    const uint64_t max_steps = limits.range_evaluation.max_witness_steps;
    const uint64_t stride = limits.data_range_wire.cancellation_poll_stride;
    uint64_t o = 0;
    while (used.count(o)) {
        if (o == max_steps)
            return fail(datatype_resource_limit_error("max_witness_steps", o == kU64Max ? o : o + 1, max_steps));
        ++o;
        if (stride != 0 && o % stride == 0) TW_TRY_STATUS(control.poll());
    }
    return o;
}

}  // namespace

std::array<uint8_t, 32> domain_digest(const RangeDnf& domain) {
    common::Sha256State state = common::sha256_tagged_state(common::kDataDomainWitnessTag);
    for (const RangeClause& clause : domain.clauses) {
        common::sha256_update(state, std::string_view("["));
        for (const RangeLiteral& literal : clause.literals) {
            common::sha256_update(state, std::string_view(literal.positive ? "+" : "-"));
            const std::string_view key = literal.atom_key.view();
            uint8_t length[8];
            const uint64_t n = key.size();
            for (int i = 0; i < 8; ++i) length[i] = static_cast<uint8_t>(n >> (56 - 8 * i));
            common::sha256_update(state, std::span<const uint8_t>(length, 8));
            common::sha256_update(state, key);
        }
        common::sha256_update(state, std::string_view("]"));
    }
    return common::sha256_finalize(std::move(state));
}

DatatypeStatus assign_eliminated_witnesses(const CompiledComponent& component, const DatatypeLimits& limits,
                                           SolverStepCounter& counter, const std::vector<uint32_t>& elimination_order,
                                           Assignment& assignment) {
    DatatypeControl& control = counter.control;
    for (auto it = elimination_order.rbegin(); it != elimination_order.rend(); ++it) {
        const uint32_t r = *it;
        // Eliminated representatives are assigned in the reverse order of
        // elimination, so every neighbour that must differ already holds its
        // value.
        std::set<SolverValue, SolverValueLess> neighbour_values;
        auto neighbours = component.adjacency.find(r);
        if (neighbours != component.adjacency.end())
            for (uint32_t w : neighbours->second) {
                auto held = assignment.find(w);
                if (held != assignment.end()) neighbour_values.insert(clone_solver_value(held->second));
            }
        // The neighbour values are charged before the exclusion sets are
        // copied from them.
        TW_TRY_ASSIGN(DatatypeLimits valid, validate_data_range_wire_limits(limits));
        const uint64_t count = neighbour_values.size();
        const uint64_t bytes = count > kU64Max / 48 ? kU64Max : count * 48;
        TW_TRY_STATUS(control.observe_memory(bytes));
        // Only concrete neighbour values can be excluded from a range; a
        // symbolic one is told apart by its domain digest and ordinal.
        ExcludedValues concrete;
        for (const SolverValue& value : neighbour_values)
            if (const auto* data = std::get_if<DataValue>(&value)) concrete.insert(clone_data_value(*data));
        auto domain_it = component.domains.find(r);
        if (domain_it == component.domains.end())
            return fail(datatype_invalid_error("semantic representative domain is absent"));
        const RangeDnf& domain = domain_it->second;
        const std::array<uint8_t, 32> digest = domain_digest(domain);
        const uint64_t stride = valid.data_range_wire.cancellation_poll_stride;
        const uint64_t max_values = valid.range_evaluation.max_enumeration_values;
        // The first clause that yields a value wins: an enumeration, then a
        // small finite range, then the constructive search, and last a
        // symbolic witness where the range is known to hold more values than
        // the neighbours take.
        std::optional<SolverValue> witness;
        for (uint64_t i = 0; i < domain.clauses.size() && !witness; ++i) {
            if (poll_due(i, stride)) TW_TRY_STATUS(control.poll());
            const RangeClause& clause = domain.clauses[i];
            TW_TRY_ASSIGN(std::optional<std::vector<DataValue>> enumerated,
                          intersect_clause_enumerations(clause, valid, control));
            if (enumerated) {
                for (DataValue& value : *enumerated)
                    if (!concrete.count(value)) {
                        witness = SolverValue(std::in_place_index<0>, std::move(value));
                        break;
                    }
                continue;
            }
            TW_TRY_ASSIGN(std::vector<ClauseRange> ranges, intersect_clause_ranges(clause, valid, control));
            for (const ClauseRange& c : ranges) {
                ExcludedValues excluded;
                for (const DataValue& value : concrete)
                    if (value_family(value) == c.family) excluded.insert(clone_data_value(value));
                for (const DataValue& value : c.excluded_values) excluded.insert(clone_data_value(value));
                TW_TRY_ASSIGN(uint64_t n, count_range_values_up_to(c, saturating_add(max_values, 1), valid, control));
                std::optional<DataValue> candidate;
                if (n <= max_values) {
                    TW_TRY_ASSIGN(std::vector<DataValue> values, enumerate_finite_semantic_range(c, valid, control));
                    for (DataValue& value : values)
                        if (!excluded.count(value)) {
                            candidate = std::move(value);
                            break;
                        }
                } else {
                    TW_TRY_ASSIGN(std::optional<DataValue> found,
                                  find_range_witness(c.range, excluded, c.numeric_exclusions, valid, control));
                    if (found) {
                        TW_TRY_ASSIGN(bool member, semantic_range_contains_value(c, *found, valid.xsd_regex, control));
                        if (member && !excluded.count(*found)) candidate = std::move(found);
                    }
                }
                if (candidate) {
                    witness = SolverValue(std::in_place_index<0>, std::move(*candidate));
                    break;
                }
                uint64_t k = 0;
                for (const DataValue& value : concrete)
                    if (value_family(value) == c.family) ++k;
                const uint64_t bound = saturating_add(k, 1);
                TW_TRY_ASSIGN(uint64_t m, count_range_values_up_to(c, bound, valid, control));
                if (m == bound) {
                    TW_TRY_ASSIGN(uint64_t ordinal, next_ordinal(neighbour_values, c.family, digest, valid, control));
                    witness = SolverValue(std::in_place_index<1>, DomainWitness{c.family, digest, ordinal});
                    break;
                }
            }
        }
        // Elimination proved a value exists, so finding none is an internal
        // fault, not an unsatisfiable component.
        if (!witness) return fail(datatype_invalid_error("data range has no nonexcluded witness"));
        TW_TRY_STATUS(charge_solver_step(counter));
        assignment.insert_or_assign(r, std::move(*witness));
    }
    return {};
}

}  // namespace tarnwick::datatypes::semantic_solver
