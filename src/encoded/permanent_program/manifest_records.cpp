// Manifest record writers. Every writer leaves failures of the streaming
// writer sticky in it; the manifest that called them reports its own
// serialisation failure when it finishes.
#include "encoded/permanent_program/manifest_records.hpp"

#include <bit>

namespace tarnwick::encoded::permanent_program {

namespace {

// The terms carry no tag member, so a reader tells them apart by their keys: "index" and "sort"
// mean a variable, "individual_id" an individual, and the two literal ids a data value. The fields
// of ManifestTerm that belong to the other tags are never written, so their zero defaults do not
// reach the output.
void write_term(json::Writer& w, const ManifestTerm& term) {
    w.begin_object();
    switch (term.tag) {
        case ManifestTermTag::variable:
            w.key("index");
            w.u64_value(term.index);
            w.key("sort");
            w.string_value(term.sort == ManifestSort::data ? "data" : "object");
            break;
        case ManifestTermTag::individual:
            w.key("individual_id");
            w.u64_value(term.individual_id);
            break;
        case ManifestTermTag::data_value:
            w.key("source_literal_id");
            w.u64_value(term.source_literal_id);
            w.key("data_identity_id");
            w.u64_value(term.data_identity_id);
            break;
    }
    w.end_object();
}

// Writes the key and then its array, so the caller must have an object open. An empty span still
// gives the key with an empty array. Clause atoms have no provenance of their own here, unlike
// those of write_ground_atoms_json.
void write_atoms(json::Writer& w, std::string_view key, std::span<const ManifestAtom> atoms) {
    w.key(key);
    w.begin_array();
    for (const ManifestAtom& atom : atoms) {
        w.begin_object();
        w.key("predicate_id");
        w.u64_value(atom.predicate_id);
        write_manifest_terms_json(w, atom.arguments);
        w.end_object();
    }
    w.end_array();
}

}  // namespace

// Writes the "arguments" key as well as the array, so it has to be called inside an open atom
// object. Argument positions are kept, since the order of the terms is part of an atom's meaning.
void write_manifest_terms_json(json::Writer& w, std::span<const ManifestTerm> terms) {
    w.key("arguments");
    w.begin_array();
    for (const ManifestTerm& term : terms) write_term(w, term);
    w.end_array();
}

void write_atoms_json_named_class(json::Writer& w, std::string_view key, std::span<const ManifestAtom> atoms) {
    write_atoms(w, key, atoms);
}

void write_atoms_json_role_clauses(json::Writer& w, std::string_view key, std::span<const ManifestAtom> atoms) {
    write_atoms(w, key, atoms);
}

// Gives for example {"predicate_id":4,"arguments":[{"individual_id":2}],"provenance_ids":[0]} for
// one fact.
void write_ground_atoms_json(json::Writer& w, std::string_view key, std::span<const ManifestGroundAtom> atoms) {
    w.key(key);
    w.begin_array();
    for (const ManifestGroundAtom& atom : atoms) {
        w.begin_object();
        w.key("predicate_id");
        w.u64_value(atom.predicate_id);
        write_manifest_terms_json(w, atom.arguments);
        w.key("provenance_ids");
        w.begin_array();
        for (uint32_t id : atom.provenance_ids) w.u64_value(id);
        w.end_array();
        w.end_object();
    }
    w.end_array();
}

// The key is written even without a value, so an absent id shows as null and stays distinct from
// the valid id 0.
void write_optional_id_json(json::Writer& w, std::string_view key, const std::optional<uint32_t>& value) {
    w.key(key);
    if (value)
        w.u64_value(*value);
    else
        w.null_value();
}

void write_symbol_value_json(json::Writer& w, uint64_t identifier, std::string_view key_hex, std::string_view display,
                             bool generated, bool query_local) {
    w.begin_object();
    w.key("identifier");
    w.u64_value(identifier);
    w.key("key_hex");
    w.string_value(key_hex);
    w.key("display");
    w.string_value(display);
    w.key("generated");
    w.bool_value(generated);
    w.key("query_local");
    w.bool_value(query_local);
    w.end_object();
}

void write_symbol_values_json(json::Writer& w, std::string_view key, std::span<const ManifestSymbolValue> values) {
    w.key(key);
    w.begin_array();
    for (const ManifestSymbolValue& value : values)
        write_symbol_value_json(w, value.identifier, value.key_hex, value.display, value.generated, value.query_local);
    w.end_array();
}

void write_provenance_source_sha256_json(json::Writer& w, std::span<const std::string> digests) {
    w.key("source_sha256");
    w.begin_array();
    for (const std::string& digest : digests) w.string_value(digest);
    w.end_array();
}

// Bit b of the word with index i stands for the identifier i * 64 + b. Words are visited upwards
// and bits from the lowest, which gives ascending output. For instance, word index 2 holding
// binary 1010 yields 129 and 131.
lib::EncodedStatus write_dense_reachability_ids(json::Writer& w, std::span<const uint64_t> words,
                                                uint64_t first_word_index) {
    for (uint64_t offset = 0; offset < words.size(); ++offset) {
        uint64_t word = words[offset];
        // Empty words are skipped before the range check, so trailing zero words past the limit
        // are accepted: they name no identifier.
        if (word == 0) continue;
        const uint64_t index = first_word_index + offset;
        // The first test catches the sum wrapping round 64 bits. The second keeps identifiers
        // within 32 bits: 67108863 * 64 + 63 is 4294967295, the largest such value.
        if (index < first_word_index || index > kMaxDenseReachabilityWord)
            return common::fail(lib::encoded_invariant_error("dense reachability ID overflowed"));
        while (word != 0) {
            w.u64_value(index * 64 + static_cast<uint64_t>(std::countr_zero(word)));
            // Clears the lowest set bit, so the loop runs once per identifier and ends when the
            // word is zero.
            word &= word - 1;
        }
    }
    return {};
}

// Both forms of a set give the same kind of array. Sparse ids are written in their stored order,
// so the output ascends only if they do.
lib::EncodedStatus write_closure_sets_json(json::Writer& w, std::string_view key,
                                           std::span<const ReachabilitySet> sets) {
    w.key(key);
    w.begin_array();
    for (const ReachabilitySet& set : sets) {
        w.begin_array();
        if (set.form == roles::ClosureSetForm::Sparse) {
            for (uint32_t id : set.ids) w.u64_value(id);
        } else {
            // On failure this returns with both arrays still open, so what has been written by
            // then is not complete JSON.
            TW_TRY_STATUS(write_dense_reachability_ids(w, set.words, 0));
        }
        w.end_array();
    }
    w.end_array();
    return {};
}

}  // namespace tarnwick::encoded::permanent_program
