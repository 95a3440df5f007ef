// The data constraints of a tableau state, gathered into independent
// components: range rows (a node lies, or does not lie, in a data range),
// inequality rows between concrete nodes, and the literal values of the nodes
// that take part in them. The state fingerprint is computed over exactly what
// is read, in the same pass, so an unchanged datatype state can be recognised
// without compiling or solving anything; `datatype_state_fingerprint` reads
// the same state for its fingerprint alone, without building the components.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "datatype_tableau/runtime.hpp"
#include "datatypes/semantic_solver/compile.hpp"

namespace tarnwick::datatype_tableau {

using datatypes::semantic_solver::CountConstraint;
using datatypes::semantic_solver::PairConstraint;
using datatypes::semantic_solver::RangeConstraint;
using datatypes::semantic_solver::ValueConstraint;

struct TableauDatatypeComponent {
    std::vector<uint32_t> variables;  // creation IDs, ascending
    std::vector<RangeConstraint> range_constraints;
    std::vector<ValueConstraint> value_constraints;
    std::vector<PairConstraint> equalities;
    std::vector<PairConstraint> inequalities;
    std::vector<CountConstraint> count_constraints;
    std::vector<uint32_t> participant_rows;  // ascending, unique
};

using DatatypeStateFingerprint = std::array<uint8_t, 32>;

struct CollectedComponents {
    std::vector<TableauDatatypeComponent> components;
    DatatypeStateFingerprint fingerprint{};
};

lib::NativeResult<CollectedComponents> collect_datatype_components(const DatatypeRuntime& runtime,
                                                                   const store::TableauState& state);

// Equal to the fingerprint `collect_datatype_components` returns for the same
// state, at the cost of one pass over the datatype rows.
lib::NativeResult<DatatypeStateFingerprint> datatype_state_fingerprint(const DatatypeRuntime& runtime,
                                                                       const store::TableauState& state);

// The components of `collect_datatype_components` that hold one of the given
// nodes, each exactly as the whole collection builds it and in its order;
// the fingerprint is left empty.
lib::NativeResult<CollectedComponents> collect_datatype_components_around(const DatatypeRuntime& runtime,
                                                                          const store::TableauState& state,
                                                                          std::span<const store::NodeHandle> nodes);

// What the tableau's change journal tells of the datatype state since the
// journal had the given lineage and length. `unchanged`: no entry since names
// a row of a datatype predicate or a slot that does not hold an active object
// node, and nothing was rewound. `changed`: an entry names one, so the state
// has nearly always changed (a row may have come and gone). `unknown`: the
// journal cannot tell (another lineage, a shorter journal, a rewind), and
// only the fingerprints can.
enum class DatatypeStateSince : uint8_t { unchanged, changed, unknown };
lib::NativeResult<DatatypeStateSince> datatype_state_since(const DatatypeRuntime& runtime,
                                                           const store::TableauState& state, uint64_t lineage,
                                                           uint64_t position);

// The same reading of the journal, with the concrete nodes (as
// representatives, ascending) that it names since the mark through a row of
// a datatype predicate (either way: added, changed or gone) or as a concrete
// node; none where it cannot tell them (a slot without a node, or an
// unknown answer). A component none of them lies in has the rows, literals
// and nodes it had at the mark.
struct DatatypeChanges {
    DatatypeStateSince since = DatatypeStateSince::unknown;
    std::optional<std::vector<store::NodeHandle>> nodes;
};
lib::NativeResult<DatatypeChanges> datatype_changes_since(const DatatypeRuntime& runtime,
                                                          const store::TableauState& state, uint64_t lineage,
                                                          uint64_t position);

}  // namespace tarnwick::datatype_tableau
