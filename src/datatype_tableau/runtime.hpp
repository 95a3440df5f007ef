// The datatype runtime of a session program: the decoded semantic model, the
// decoded literal payloads by data identity, the concrete node standing for
// each literal, and which predicates put data constraints on concrete nodes.
// It is built once at instantiation and never changes afterwards (but for
// the memo of decisions, which only ever saves recomputation): the
// fingerprint of the last clean datatype pass is kept by the engine state
// (`native_tableau::EngineState::datatype_memo`), not here, because one runtime may be
// shared and the fingerprint must follow the tableau it describes, including
// its checkpoints and backtracks.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <vector>

#include "datatypes/dnf.hpp"
#include "datatypes/model.hpp"
#include "datatypes/payloads.hpp"
#include "lib/cancellation.hpp"
#include "lib/errors.hpp"
#include "rules/model.hpp"
#include "store/state.hpp"

namespace tarnwick::datatype_tableau {

struct RangePredicate {
    uint32_t range_id = 0;
    bool positive = true;
};

class DatatypeDecisionMemo;

struct DatatypeRuntime {
    datatypes::DatatypeSemanticModel model;
    std::vector<store::NodeHandle> literal_source_nodes;  // by data identity
    std::map<uint32_t, std::vector<datatypes::DecodedLiteralPayload>> literal_payloads;
    std::map<uint32_t, RangePredicate> range_predicates;
    // Predicates of generated ranges: their meaning is carried by clauses
    // tying them to their operands, so their rows are no datatype constraint.
    std::set<uint32_t> clause_defined_range_predicates;
    std::set<uint32_t> inequality_predicates;
    bool enabled = false;
    // Decisions and compiled ranges already worked out over this runtime.
    std::shared_ptr<DatatypeDecisionMemo> decisions;
};

lib::NativeResult<DatatypeRuntime> build_datatype_runtime(const rules::ClauseProgram& program,
                                                          std::vector<store::NodeHandle> literal_source_nodes,
                                                          lib::CancellationState& cancellation);

datatypes::DatatypeResult<datatypes::RangeDnf> compile_data_range_by_id(const DatatypeRuntime& runtime,
                                                                        uint32_t range_id,
                                                                        datatypes::DatatypeControl& control);

lib::NativeResult<store::NodeHandle> require_concrete_representative(const store::TableauState& state,
                                                                     store::NodeHandle node);

lib::NativeResult<std::vector<uint32_t>> collect_node_data_identities(const std::vector<store::NodeHandle>& handles,
                                                                      const store::TableauState& state,
                                                                      store::NodeHandle node);

}  // namespace tarnwick::datatype_tableau
