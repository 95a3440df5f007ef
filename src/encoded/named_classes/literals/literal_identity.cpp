// The key layouts and the dispatch on the exact datatype IRI. The IRI is
// looked up in the implemented datatype map (an exact byte match), so a
// datatype the map does not know, or knows without an identity family,
// costs nothing and reaches no family.
#include "encoded/named_classes/literals/literal_identity.hpp"

#include <bit>
#include <cstring>

#include "common/checked.hpp"
#include "datatypes/iris.hpp"
#include "encoded/named_classes/literals/float_literals.hpp"
#include "encoded/named_classes/literals/literal_families.hpp"
#include "encoded/named_classes/literals/numeric_literals.hpp"

namespace tarnwick::encoded::named_classes::literals {

namespace {

// Chooses the identity family for a literal by its datatype and lays out the resulting keys.
// canonicalize_literal looks up the datatype, stops with an empty result when there is no
// identity, and otherwise lets canonicalize_by_family call the matching reader. Keys share one
// layout, a tag, a zero byte and a payload, which build_key writes after reserving the full
// length. reserve_data_identity_key passes an empty payload, so its caller appends the JSON
// afterwards, while unsupported_data_identity_key passes the literal key at once. Both charge the
// budget before they allocate.
EncodedResult<DataIdentityKey> build_key(std::string_view tag, uint64_t total, std::string_view payload,
                                         const char* failure) {
    DataIdentityKey key;
    TW_TRY_STATUS(lib::reserve_exact(key, total, failure));
    key.append(tag);
    key.push_back('\0');
    key.append(payload);
    return key;
}

}  // namespace

// Counts code points by subtracting continuation bytes from the size. The two bytes C3 A9 contain
// one continuation byte and count as one character. Malformed UTF-8 is not detected here; the
// count is then just the number of other bytes.
uint64_t count_literal_characters(std::string_view text) {
    // Eight bytes at a time: a byte is a continuation byte exactly when its
    // top two bits are 10.
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    uint64_t continuation = 0;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t word;
        // Copying the bytes avoids an unaligned read through a cast pointer. Byte order does not
        // matter, because the marks are only counted.
        std::memcpy(&word, bytes + i, 8);
        // The shift moves bit 6 of each byte to bit 7, so a mark survives where bit 7 is set and
        // bit 6 is clear. A bit that crosses from the neighbouring byte lands in bit 0, which the
        // mask drops. A9 leaves a mark and C3 does not.
        const uint64_t marks = word & ~(word << 1) & 0x8080808080808080ULL;
        continuation += static_cast<uint64_t>(std::popcount(marks));
    }
    // Handles the last 0 to 7 bytes, which do not fill a word, with the same test.
    for (; i < size; ++i) continuation += (bytes[i] & 0xC0) == 0x80 ? 1 : 0;
    return size - continuation;
}

// Checks the limit but charges nothing; the budget is const here. The count is returned so that a
// caller can charge for it without a second scan.
EncodedResult<uint64_t> check_literal_character_count(const NamedClassBudget& budget, std::string_view lexical_form) {
    const uint64_t characters = count_literal_characters(lexical_form);
    TW_TRY_STATUS(check_named_class_limit(characters, budget.limits.literal_character_count, "literal character count"));
    return characters;
}

// Returns a key that holds only the prefix but has room for json_length more bytes. The caller
// must append exactly that many, since work and owned bytes are charged from this number and not
// from what is written later.
EncodedResult<DataIdentityKey> reserve_data_identity_key(uint64_t json_length, NamedClassBudget& budget) {
    // The prefix length has to count the tag and the zero byte after it, or the reservation and
    // the charge would not match the finished key.
    auto total = common::checked_add(json_length, kDataIdentityPrefixLength);
    if (!total) return common::fail(err_encoded_resource_limit("data identity key length overflowed"));
    TW_TRY_STATUS(charge_named_class_work_units(budget, json_length));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *total));
    return build_key(kDataIdentityTag, *total, {}, "data identity key allocation failed");
}

// For JSON that already exists as text. The charge covers the key alone, so a caller that also
// holds the JSON accounts for that separately, as canonicalize_any_uri does.
EncodedResult<DataIdentityKey> data_identity_key(std::string_view identity_json, NamedClassBudget& budget) {
    TW_TRY_ASSIGN(DataIdentityKey key, reserve_data_identity_key(identity_json.size(), budget));
    key.append(identity_json);
    return key;
}

EncodedResult<DataIdentityKey> unsupported_data_identity_key(std::string_view literal_key, NamedClassBudget& budget) {
    auto total = common::checked_add(literal_key.size(), kUnsupportedDataIdentityPrefixLength);
    if (!total) return common::fail(err_encoded_resource_limit("unsupported data-identity key length overflowed"));
    // Owned bytes are charged before work here, the reverse of reserve_data_identity_key. The
    // first charge to fail decides which error is returned.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *total));
    TW_TRY_STATUS(charge_named_class_work_units(budget, literal_key.size()));
    return build_key(kUnsupportedDataIdentityTag, *total, literal_key,
                     "unsupported data-identity key allocation failed");
}

namespace {

// The family of one datatype of the map that has an identity.
EncodedResult<DataIdentityKey> canonicalize_by_family(datatypes::BuiltinDatatype datatype,
                                                      std::string_view lexical_form, std::string_view datatype_iri,
                                                      std::optional<std::string_view> language,
                                                      NamedClassBudget& budget) {
    using datatypes::BuiltinDatatype;
    switch (datatype) {
        // has_identity filters out these two before the call, so the two lists must be changed
        // together. If one did arrive, it would leave the switch and end in the invariant error
        // below.
        case BuiltinDatatype::rdfs_literal:
        case BuiltinDatatype::owl_real:
            break;
        case BuiltinDatatype::xsd_integer:
        case BuiltinDatatype::xsd_non_negative_integer:
        case BuiltinDatatype::xsd_positive_integer:
        case BuiltinDatatype::xsd_non_positive_integer:
        case BuiltinDatatype::xsd_negative_integer:
        case BuiltinDatatype::xsd_long:
        case BuiltinDatatype::xsd_int:
        case BuiltinDatatype::xsd_short:
        case BuiltinDatatype::xsd_byte:
        case BuiltinDatatype::xsd_unsigned_long:
        case BuiltinDatatype::xsd_unsigned_int:
        case BuiltinDatatype::xsd_unsigned_short:
        case BuiltinDatatype::xsd_unsigned_byte: {
            // The integer types share one reader and differ only in their bounds, which are looked
            // up by IRI and not by the enumerator. A missing entry means that the datatype map and
            // the bounds table disagree.
            const auto bounds = xsd_integer_subtype_bounds(datatype_iri);
            if (!bounds) return common::fail(lib::encoded_invariant_error("integer datatype lost its bounds"));
            return canonicalize_integer_literal(lexical_form, *bounds, budget);
        }
        case BuiltinDatatype::xsd_decimal:
            return canonicalize_decimal_literal(lexical_form, budget);
        case BuiltinDatatype::owl_rational:
            return canonicalize_rational_literal(lexical_form, budget);
        case BuiltinDatatype::xsd_float:
            return canonicalize_float_literal(lexical_form, false, budget);
        case BuiltinDatatype::xsd_double:
            return canonicalize_float_literal(lexical_form, true, budget);
        case BuiltinDatatype::xsd_boolean:
            return canonicalize_boolean_literal(lexical_form, budget);
        case BuiltinDatatype::xsd_any_uri:
            return canonicalize_any_uri(lexical_form, budget);
        case BuiltinDatatype::xsd_hex_binary:
            return canonicalize_binary_literal(lexical_form, BinaryKind::hex_binary, budget);
        case BuiltinDatatype::xsd_base64_binary:
            return canonicalize_binary_literal(lexical_form, BinaryKind::base64_binary, budget);
        case BuiltinDatatype::xsd_date_time:
            return canonicalize_date_time_literal(lexical_form, false, budget);
        case BuiltinDatatype::xsd_date_time_stamp:
            return canonicalize_date_time_literal(lexical_form, true, budget);
        case BuiltinDatatype::rdf_xml_literal:
            return canonicalize_xml_literal(lexical_form, budget);
        case BuiltinDatatype::rdf_plain_literal:
            // The only case that passes the language on; the other string kinds give std::nullopt,
            // so a language supplied with them cannot reach their reader.
            return canonicalize_string_literal(lexical_form, StringLiteralKind::plain_literal, language, budget);
        case BuiltinDatatype::xsd_string:
            return canonicalize_string_literal(lexical_form, StringLiteralKind::string, std::nullopt, budget);
        case BuiltinDatatype::xsd_normalized_string:
            return canonicalize_string_literal(lexical_form, StringLiteralKind::normalized_string, std::nullopt,
                                               budget);
        case BuiltinDatatype::xsd_token:
            return canonicalize_string_literal(lexical_form, StringLiteralKind::token, std::nullopt, budget);
        case BuiltinDatatype::xsd_language:
            return canonicalize_string_literal(lexical_form, StringLiteralKind::language, std::nullopt, budget);
        case BuiltinDatatype::xsd_name:
            return canonicalize_string_literal(lexical_form, StringLiteralKind::name, std::nullopt, budget);
        case BuiltinDatatype::xsd_ncname:
            return canonicalize_string_literal(lexical_form, StringLiteralKind::ncname, std::nullopt, budget);
        case BuiltinDatatype::xsd_nmtoken:
            return canonicalize_string_literal(lexical_form, StringLiteralKind::nmtoken, std::nullopt, budget);
    }
    // The switch has no default case, so an enumerator without a case of its own would end here as
    // an error instead of receiving another family's key.
    return common::fail(lib::encoded_invariant_error("literal datatype has no identity family"));
}

bool has_identity(datatypes::BuiltinDatatype datatype) {
    return datatype != datatypes::BuiltinDatatype::rdfs_literal && datatype != datatypes::BuiltinDatatype::owl_real;
}

}  // namespace

// There are three outcomes to tell apart: a key, an empty optional for a datatype without an
// identity, and an error from the chosen family. The empty optional is a success, so callers must
// test it before using the key.
EncodedResult<std::optional<DataIdentityKey>> canonicalize_literal(std::string_view lexical_form,
                                                                  std::string_view datatype_iri,
                                                                  std::optional<std::string_view> language,
                                                                  NamedClassBudget& budget) {
    const auto datatype = datatypes::builtin_datatype(datatype_iri);
    // The lookup result is tested first, because has_identity needs a datatype that was actually
    // found.
    if (!datatype || !has_identity(*datatype)) return std::optional<DataIdentityKey>();
    TW_TRY_ASSIGN(DataIdentityKey key, canonicalize_by_family(*datatype, lexical_form, datatype_iri, language, budget));
    return std::optional<DataIdentityKey>(std::move(key));
}

}  // namespace tarnwick::encoded::named_classes::literals
