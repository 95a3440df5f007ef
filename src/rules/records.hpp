// The records a clause program is written in: terms, atoms, clauses and
// ground atoms.
//
// A term's sort has two encodings with opposite bits, and each has a type of
// its own so that neither is read as the other: the program writes sorts as
// read or assembled (`ProgramSort`, 0 object / 1 data), the checked
// predicates the engine consumes carry a flag (`SortFlag`, 1 object / 0
// data) whose order, data before object, is the term order of the checked
// form. Variables keep the program encoding in both forms; the checked form
// reads them through `sort_flag`.
#pragma once

#include <cstdint>
#include <variant>

#include "common/small_vector.hpp"

namespace tarnwick::rules {

enum class ProgramSort : uint8_t {
    object = 0,
    data = 1,
};

enum class SortFlag : uint8_t {
    data = 0,
    object = 1,
};

// Anything but the object sort reads as data, as the checked form always has.
constexpr SortFlag sort_flag(ProgramSort sort) {
    return sort == ProgramSort::object ? SortFlag::object : SortFlag::data;
}
constexpr ProgramSort program_sort(SortFlag flag) {
    return flag == SortFlag::object ? ProgramSort::object : ProgramSort::data;
}
constexpr uint8_t sort_code(ProgramSort sort) { return static_cast<uint8_t>(sort); }
constexpr uint8_t sort_code(SortFlag flag) { return static_cast<uint8_t>(flag); }

struct Variable {
    uint32_t index = 0;
    ProgramSort sort = ProgramSort::object;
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
