// Reader of delta documents. The document's own rules are checked here; the
// checks against the session's permanent program take that program as an
// argument so that `apply_delta` runs the whole algorithm through one call.
#pragma once

#include "input_wire/fields.hpp"
#include "rules/model.hpp"

namespace tarnwick::input_wire {

struct DeltaFact {
    std::vector<rules::Term> terms;
    uint32_t predicate_id = 0;
    uint8_t negative = 0;
    friend bool operator==(const DeltaFact&, const DeltaFact&) = default;
};

struct DeltaDocument {
    Digest base_program_digest{};
    Digest target_program_digest{};
    uint8_t compatibility = 0;
    std::vector<Digest> addition_digests;
    std::vector<Digest> removal_digests;
    std::vector<DeltaFact> fact_additions;
    std::vector<DeltaFact> fact_removals;
    std::vector<std::string> reasons;
};

InputWireResult<std::vector<DeltaFact>> read_delta_facts(Bytes section, const std::vector<rules::Term>& terms,
                                                         DecodeBudget& budget);

// The whole read, checked against the session's permanent program and digest.
lib::NativeResult<DeltaDocument> read_delta_document(std::vector<uint8_t>&& bytes, const InputLimits& limits,
                                                     const rules::ClauseProgram& permanent,
                                                     const Digest& permanent_program_digest);

}  // namespace tarnwick::input_wire
