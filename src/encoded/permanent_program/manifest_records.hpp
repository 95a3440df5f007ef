// The record lists the stage manifests share (named-class axioms, role-graph
// clauses, object-role and data-property hierarchies): atoms, ground atoms,
// symbol values, provenance source digests and reachability sets, each
// appended as one member of the manifest's open object.
//
// Unlike the canonical program text these records keep their keys in
// declared order, carry no schema or type members and write terms untagged,
// so they go through the streaming writer in as-given key order. The one
// input-driven failure is a dense set naming an identifier beyond 32 bits.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "encoded/roles/closure_sets.hpp"
#include "json/canonical.hpp"
#include "lib/errors.hpp"

namespace tarnwick::encoded::permanent_program {

enum class ManifestTermTag : uint32_t { variable = 0, individual = 1, data_value = 2 };
enum class ManifestSort : uint8_t { object, data };

struct ManifestTerm {
    ManifestTermTag tag = ManifestTermTag::variable;
    uint32_t index = 0;  // variable
    ManifestSort sort = ManifestSort::object;
    uint32_t individual_id = 0;      // individual
    uint32_t source_literal_id = 0;  // data value
    uint32_t data_identity_id = 0;

    static ManifestTerm variable(uint32_t index, ManifestSort sort) {
        return {ManifestTermTag::variable, index, sort, 0, 0, 0};
    }
    static ManifestTerm individual(uint32_t id) { return {ManifestTermTag::individual, 0, ManifestSort::object, id, 0, 0}; }
    static ManifestTerm data_value(uint32_t source_literal_id, uint32_t data_identity_id) {
        return {ManifestTermTag::data_value, 0, ManifestSort::object, 0, source_literal_id, data_identity_id};
    }
};

struct ManifestAtom {
    uint32_t predicate_id = 0;
    std::vector<ManifestTerm> arguments;
};

struct ManifestGroundAtom {
    uint32_t predicate_id = 0;
    std::vector<ManifestTerm> arguments;
    std::vector<uint32_t> provenance_ids;
};

struct ManifestSymbolValue {
    uint32_t identifier = 0;
    std::string_view key_hex;  // already lowercase hexadecimal
    std::string_view display;  // borrowed from the symbol
    bool generated = false;
    bool query_local = false;
};

using ReachabilitySet = roles::ClosureSet;

// Largest dense word index whose identifiers all fit 32 bits.
inline constexpr uint64_t kMaxDenseReachabilityWord = 67108863;

// "arguments": [terms].
void write_manifest_terms_json(json::Writer& w, std::span<const ManifestTerm> terms);
// `key` ("body" or "head"): [atoms]. The two manifests' writers are one.
void write_atoms_json_named_class(json::Writer& w, std::string_view key, std::span<const ManifestAtom> atoms);
void write_atoms_json_role_clauses(json::Writer& w, std::string_view key, std::span<const ManifestAtom> atoms);
// `key` ("positive_facts" or "negative_facts"): [ground atoms].
void write_ground_atoms_json(json::Writer& w, std::string_view key, std::span<const ManifestGroundAtom> atoms);
// An array of plain numbers (the value only), from any range of 32-bit IDs.
template <class Ids>
void write_id_array_json(json::Writer& w, const Ids& ids) {
    w.begin_array();
    for (uint32_t id : ids) w.u64_value(id);
    w.end_array();
}
// `key`: a number or null.
void write_optional_id_json(json::Writer& w, std::string_view key, const std::optional<uint32_t>& value);
// One symbol value: {"identifier","key_hex","display","generated","query_local"}.
void write_symbol_value_json(json::Writer& w, uint64_t identifier, std::string_view key_hex, std::string_view display,
                             bool generated, bool query_local);
// `key`: [symbol values].
void write_symbol_values_json(json::Writer& w, std::string_view key, std::span<const ManifestSymbolValue> values);
// "source_sha256": [digest texts].
void write_provenance_source_sha256_json(json::Writer& w, std::span<const std::string> digests);
// `key`: one array of ascending identifiers per set; a dense word past
// `kMaxDenseReachabilityWord` fails with "dense reachability ID overflowed".
lib::EncodedStatus write_closure_sets_json(json::Writer& w, std::string_view key,
                                           std::span<const ReachabilitySet> sets);
// The identifiers of dense words whose first has the given word index, as
// array items; what the closure-set writer runs from index 0.
lib::EncodedStatus write_dense_reachability_ids(json::Writer& w, std::span<const uint64_t> words,
                                                uint64_t first_word_index);

}  // namespace tarnwick::encoded::permanent_program
