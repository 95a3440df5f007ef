// The ground facts of the named-class program: the argument tuples and
// working rows the fact builders share, the fact record they return, and the
// canonical GroundAtom text that orders each fact list.
//
// The record keeps the predicate's registry identifier; its text carries the
// predicate's scalar position instead, so that facts sort the way the
// permanent program will number them.
#pragma once

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "rules/records.hpp"

namespace tarnwick::encoded::named_classes::emission {

enum class FactArgumentsKind : uint8_t {
    individual = 0,
    individual_pair = 1,
    individual_data = 2,
};

// The argument tuple of a fact. Unused fields stay 0, so that the order by
// kind and then by the fields listed is the order of the record.
struct FactArguments {
    FactArgumentsKind kind = FactArgumentsKind::individual;
    uint32_t individual = 0;
    uint32_t second_individual = 0;  // individual_pair
    uint32_t source_literal = 0;     // individual_data
    uint32_t data_identity = 0;      // individual_data

    static FactArguments one(uint32_t individual) { return {FactArgumentsKind::individual, individual, 0, 0, 0}; }
    static FactArguments pair(uint32_t first, uint32_t second) {
        return {FactArgumentsKind::individual_pair, first, second, 0, 0};
    }
    static FactArguments with_data(uint32_t individual, uint32_t source_literal, uint32_t data_identity) {
        return {FactArgumentsKind::individual_data, individual, 0, source_literal, data_identity};
    }
    friend auto operator<=>(const FactArguments&, const FactArguments&) = default;
};

// A working row of the positive fact builder.
struct StagedFact {
    uint32_t predicate_id = 0;
    FactArguments arguments;
    uint32_t provenance_id = 0;
    friend auto operator<=>(const StagedFact&, const StagedFact&) = default;
};

// The fact the builders return. Its text is only the sort key of the list:
// the builders keep the texts of a list in one buffer of their own, so
// `text` stays empty.
struct GroundFact {
    uint32_t predicate_id = 0;
    rules::TermList terms;
    rules::IdList provenance_ids;  // strictly ascending
    std::string text;
};

// The terms of a tuple: one IndividualTerm per individual, and for a data
// tuple the DataConstant after the individual.
rules::TermList fact_terms(const FactArguments& arguments);

// {"arguments":[...],"predicate_id":P,"provenance_ids":[...],"schema_version":1,"type":"GroundAtom"}
// with P the scalar position given and the provenance identifiers in the
// order given.
std::string render_ground_atom(uint32_t scalar_position, const FactArguments& arguments,
                               std::span<const uint32_t> provenance_ids);
// The same text appended to `out`.
void append_ground_atom(std::string& out, uint32_t scalar_position, const FactArguments& arguments,
                        std::span<const uint32_t> provenance_ids);

}  // namespace tarnwick::encoded::named_classes::emission
