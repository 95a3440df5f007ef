// Datatype-model and expressivity decoding. Expressivity bits beyond the ten
// known flags are a version error, not a wire error: a newer writer may add
// features this reader must refuse rather than silently ignore.
#include "input_wire/datatype_model.hpp"

#include "input_wire/canonical_json.hpp"

namespace tarnwick::input_wire {

// The counts passed in are exclusive upper bounds for the IDs read here, so the sections that
// determine them must be read first. The steps fill the model in order: semantic payload, unknown
// datatype IDs, literal identities, then definitions.
InputWireResult<rules::DatatypeModelIR> read_datatype_model_sections(const InputDocument& document, Bytes strings,
                                                                     Bytes u32_pool, uint32_t source_literal_count,
                                                                     uint32_t data_value_count,
                                                                     uint32_t data_range_count, DecodeBudget& budget) {
    rules::DatatypeModelIR model;
    TW_TRY_ASSIGN(Bytes datatype, require_input_section(document, InputSectionKind::Datatype));
    TW_TRY_ASSIGN(uint32_t payload_offset, read_u32_field(datatype, 0));
    TW_TRY_ASSIGN(uint32_t payload_length, read_u32_field(datatype, 4));
    TW_TRY_ASSIGN(model.semantic_payload_json,
                  read_canonical_json_string(strings, payload_offset, payload_length, "datatype semantic payload",
                                             budget));
    // The list is described from byte 8 of the same record, after the payload's offset and length,
    // and its IDs are bounded by the data-range count.
    TW_TRY_ASSIGN(model.unknown_datatype_ids,
                  read_sorted_id_list(datatype, 8, u32_pool, data_range_count, "unknown datatype IDs",
                                      "unknown datatype ID is dangling", budget));

    TW_TRY_ASSIGN(FixedRecords literals, reserve_directory_records(document, InputSectionKind::Literals, 24,
                                                                 model.literal_identities, "literal identities"));
    // Each 24-byte record holds the source literal ID, the data identity ID, and an offset and
    // length pair for each of two strings.
    for (size_t j = 0; j < literals.count; ++j) {
        const uint8_t* r = literals.data.data() + 24 * j;
        rules::LiteralIdentityIR literal;
        literal.source_literal_id = load_u32(r);
        literal.data_identity_id = load_u32(r + 4);
        // The source ID must equal the record's position, so the third record must carry ID 2.
        // This makes the list indexable by source literal ID and rules out gaps and duplicates.
        // Several literals may share one data identity.
        if (literal.source_literal_id != j || literal.data_identity_id >= data_value_count)
            return fail_wire("literal identity source/data ID is not dense or is dangling");
        TW_TRY_ASSIGN(literal.comparison_key, read_pool_string(strings, load_u32(r + 8), load_u32(r + 12), budget));
        TW_TRY_ASSIGN(literal.semantic_payload_json, read_canonical_json_string(strings, load_u32(r + 16),
                                                                                load_u32(r + 20),
                                                                                "literal semantic payload", budget));
        model.literal_identities.push_back(std::move(literal));
    }
    // The loop proved the IDs run from 0 without gaps; equal sizes now prove that no source
    // literal is left out at the end.
    if (model.literal_identities.size() != source_literal_count)
        return fail_wire("datatype identities do not cover source literals densely");

    TW_TRY_ASSIGN(FixedRecords definitions, reserve_directory_records(document, InputSectionKind::DatatypeDefinitions, 8,
                                                                 model.datatype_definitions, "datatype definitions"));
    for (size_t i = 0; i < definitions.count; ++i) {
        const uint8_t* r = definitions.data.data() + 8 * i;
        const uint32_t a = load_u32(r);
        const uint32_t b = load_u32(r + 4);
        // Both halves of a pair are data-range IDs, so both have the same bound.
        if (a >= data_range_count || b >= data_range_count) return fail_wire("datatype definition ID is dangling");
        model.datatype_definitions.emplace_back(a, b);
    }
    // Order and uniqueness are checked on the finished list, because they depend on neighbouring
    // pairs and not on one record alone.
    TW_TRY_STATUS(check_u32_pairs_sorted_unique(model.datatype_definitions, "datatype definitions"));
    return model;
}

InputWireResult<rules::Expressivity> read_expressivity_section(Bytes section) {
    TW_TRY_ASSIGN(uint32_t flags, read_u32_field(section, 0));
    // Ten flags occupy bits 0 to 9, so 1023 is the largest legal value.
    if (flags >= 1024) return common::fail(version_error("expressivity flags or reserved bits are invalid"));
    TW_TRY_ASSIGN(uint32_t reserved, read_u32_field(section, 4));
    if (reserved != 0) return common::fail(version_error("expressivity flags or reserved bits are invalid"));
    rules::Expressivity e;
    // The array order is the wire order: entry i receives bit i. Flags of 5 set inverse_roles and
    // datatypes. Reordering entries would change the meaning of existing documents, and a new flag
    // needs the limit above, the array size and the loop bound changed together.
    bool* fields[10] = {&e.inverse_roles, &e.nominals, &e.datatypes, &e.unknown_datatypes, &e.complex_roles,
                        &e.number_restrictions, &e.keys, &e.non_horn, &e.bottom_properties, &e.abox};
    for (int bit = 0; bit < 10; ++bit) *fields[bit] = ((flags >> bit) & 1) != 0;
    return e;
}

}  // namespace tarnwick::input_wire
