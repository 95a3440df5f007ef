// Parity of an assembled permanent program with a reference program that the
// caller compiled another way: the sections compared in a fixed order, the
// first differing one named, and on agreement the parity manifest, which
// carries the program digest beside the program's reference form (its own
// JSON rendering: declared key order, variant names, byte values; never
// hashed).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/limit_defaults.hpp"
#include "encoded/permanent_program/assembly.hpp"
#include "lib/errors.hpp"
#include "rules/ir_json.hpp"
#include "rules/model.hpp"

namespace tarnwick::encoded::permanent_program {

// The sections in the order they are compared and reported.
enum class ParitySection : uint8_t {
    symbol_domains,
    predicates,
    clauses,
    positive_facts,
    negative_facts,
    ground_disjunctions,
    role_model,
    datatype_model,
    expressivity,
    provenance,
};
inline constexpr size_t kParitySectionCount = 10;

std::string_view parity_section_name(ParitySection section);

// Position by position: same predicate, same arguments, same provenance.
bool ground_atom_rows_equal(const rules::GroundAtomTable& a, const rules::GroundAtomTable& b);
bool ground_atom_rows_equal(std::span<const rules::GroundAtom> a, std::span<const rules::GroundAtom> b);

// The first section in which the two programs differ, or none.
std::optional<ParitySection> first_differing_section(const rules::ClauseProgram& assembled,
                                                     const rules::ClauseProgram& reference);

// NATIVE_ENCODED_PARITY_MISMATCH, kind 0, detail "section". The sections the
// encoded phases only approximate (ground disjunctions, datatype model,
// expressivity) say so in the message.
lib::NativeError parity_mismatch_error(ParitySection section);

// Appends the reference form of the program; cannot fail short of
// allocation.
void write_program_reference_json(std::string& out, const rules::ClauseProgram& program);

// {"schema_version":1,"program_sha256":"<hex>","program":<reference form>}, or
// "permanent-program semantic serialization failed", "permanent-program
// parity manifest serialization failed" (invariants) and "permanent-program
// parity manifest exceeds its byte limit".
lib::EncodedResult<std::string> digest_permanent_program_parity(const rules::ClauseProgram& program,
                                                                rules::TransitionOrders orders,
                                                                uint64_t manifest_byte_limit = common::kManifestBytes);

// Compares, then writes the manifest: the mismatch error of the first
// differing section, or the manifest (its encoded errors converted).
lib::NativeResult<std::string> check_assembled_program_parity(const AssembledProgram& assembled,
                                                              const rules::ClauseProgram& reference);

}  // namespace tarnwick::encoded::permanent_program
