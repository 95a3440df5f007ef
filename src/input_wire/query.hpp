// Reader of query documents into `QueryRequest`. Checks against the session
// (digests, prefixes against the permanent program) are the operation
// runner's; this reader checks only what the document itself can prove.
#pragma once

#include <array>
#include <optional>

#include "input_wire/fields.hpp"
#include "rules/model.hpp"

namespace tarnwick::input_wire {

struct QueryRequest {
    std::optional<rules::ClauseProgram> overlay_program;
    std::array<uint32_t, 8> symbol_prefixes{};  // by SymbolDomainKind
    uint32_t predicate_prefix = 0;
    bool rebuild = false;
    bool has_overlay_program = false;
    Digest overlay_digest{};
    Digest permanent_program_digest{};
    Digest session_query_key{};
    Digest validated_query_digest{};
    std::optional<std::string> reason;
    std::vector<std::string> reference_texts;
};

InputWireStatus check_query_overlay_prefixes(const rules::ClauseProgram& program, uint32_t predicate_prefix,
                                             const std::array<uint32_t, 8>& symbol_prefixes);
lib::NativeResult<QueryRequest> read_query_document(std::vector<uint8_t>&& bytes, const InputLimits& limits);

}  // namespace tarnwick::input_wire
