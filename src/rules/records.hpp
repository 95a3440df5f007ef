// The records a clause program is written in: terms, atoms, clauses and
// ground atoms. Term sorts are stored 0 object / 1 data in the program as
// read or assembled, and as a flag (1 object / 0 data) in the checked form
// the engine consumes; see the model for the converters.
#pragma once

#include <cstdint>
#include <variant>

#include "common/small_vector.hpp"

namespace tarnwick::rules {

// Program encoding of term sorts.
inline constexpr uint8_t kSortObject = 0;
inline constexpr uint8_t kSortData = 1;
// Checked (flag) encoding of term sorts.
inline constexpr uint8_t kFlagObject = 1;
inline constexpr uint8_t kFlagData = 0;

struct Variable {
    uint32_t index = 0;
    uint8_t sort = 0;
    friend bool operator==(const Variable&, const Variable&) = default;
};
struct IndividualTerm {
    uint32_t individual_id = 0;
    friend bool operator==(const IndividualTerm&, const IndividualTerm&) = default;
};
struct DataConstant {
    uint32_t source_literal_id = 0;
    uint32_t data_identity_id = 0;
    friend bool operator==(const DataConstant&, const DataConstant&) = default;
};
// Tags in this order: 0 variable, 1 individual, 2 data constant.
using Term = std::variant<Variable, IndividualTerm, DataConstant>;

// The short lists every atom and clause carries. Nearly all atoms have one or
// two terms and nearly all clauses and facts one provenance ID and a short
// join order, so these keep two elements inline and allocate only beyond.
using TermList = common::SmallVector<Term, 2>;
using IdList = common::SmallVector<uint32_t, 2>;

struct Atom {
    uint32_t predicate_id = 0;
    TermList arguments;
    friend bool operator==(const Atom&, const Atom&) = default;
};

// Most clause bodies and heads hold one atom, which stays inline.
using AtomList = common::SmallVector<Atom, 1>;

struct DLClause {
    uint32_t clause_id = 0;
    AtomList body;
    AtomList head;
    IdList join_order;
    IdList provenance_ids;
    friend bool operator==(const DLClause&, const DLClause&) = default;
};

struct GroundAtom {
    uint32_t predicate_id = 0;
    TermList arguments;
    IdList provenance_ids;
    friend bool operator==(const GroundAtom&, const GroundAtom&) = default;
};

}  // namespace tarnwick::rules
