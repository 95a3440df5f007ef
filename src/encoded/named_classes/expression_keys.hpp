// Structural keys of the expressions the named-class compiler synthesises:
// sets (one-member nominals and data one-ofs, class and data Booleans over
// operand keys), complements, quantifiers and cardinality restrictions, and
// the seeds that give a selected complex expression its display. Every key
// is written with the byte and frame primitives of structural_keys.hpp in
// exactly the layout the canonical node encoding gives a written node of
// the same shape, so a synthesised expression and a written one that mean
// the same share one key, one seed and one symbol.
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "encoded/named_classes/limits.hpp"
#include "encoded/named_classes/records.hpp"
#include "encoded/named_classes/structural_keys.hpp"
#include "encoded/columns.hpp"
#include "encoded/tag_schema.hpp"

namespace tarnwick::encoded::named_classes {

using KeyBytes = std::span<const uint8_t>;

// Tag, kind 6, count 1, the member key framed; one work unit. The member
// is an individual's canonical Entity bytes (ObjectOneOf) or a literal
// node's canonical bytes (DataOneOf).
EncodedResult<StructuralKey> encode_singleton_set_key(NodeTag tag, KeyBytes member, NamedClassBudget& budget);

// Tag, kind 6, the LEB128 count, then each operand key framed, one work
// unit per operand. Nothing is sorted or deduplicated: canonical set order
// is the caller's duty.
template <class Range, class KeyOf>
EncodedResult<StructuralKey> encode_set_key(NodeTag tag, const Range& operands, KeyOf key_of,
                                            NamedClassBudget& budget) {
    StructuralKey key;
    TW_TRY_STATUS(push_canonical_key_byte(key, static_cast<uint8_t>(tag), budget));
    TW_TRY_STATUS(push_canonical_key_byte(key, static_cast<uint8_t>(ComponentKind::canonical_set), budget));
    uint64_t count = 0;
    for ([[maybe_unused]] const auto& operand : operands) ++count;
    do {
        const auto group = static_cast<uint8_t>(count & 0x7F);
        count >>= 7;
        TW_TRY_STATUS(push_canonical_key_byte(key, count != 0 ? static_cast<uint8_t>(group | 0x80) : group, budget));
    } while (count != 0);
    for (const auto& operand : operands) {
        TW_TRY_STATUS(charge_named_class_work(budget));
        TW_TRY_STATUS(push_canonical_key_frame(key, KeyBytes(key_of(operand)), budget));
    }
    return key;
}

// The named members of the family: each reads the key of its own operand
// record and checks its tag pair.
template <class Range, class KeyOf>
EncodedResult<StructuralKey> encode_set_key_recursive_class_definition(bool intersection, const Range& operands,
                                                                       KeyOf key_of, NamedClassBudget& budget) {
    return encode_set_key(intersection ? NodeTag::ObjectIntersectionOf : NodeTag::ObjectUnionOf, operands, key_of,
                          budget);
}
template <class Range, class KeyOf>
EncodedResult<StructuralKey> encode_set_key_data_boolean(bool intersection, const Range& operands, KeyOf key_of,
                                                         NamedClassBudget& budget) {
    return encode_set_key(intersection ? NodeTag::DataIntersectionOf : NodeTag::DataUnionOf, operands, key_of,
                          budget);
}
template <class Range, class KeyOf>
EncodedResult<StructuralKey> encode_set_key_recursive_data_boolean(bool intersection, const Range& operands,
                                                                   KeyOf key_of, NamedClassBudget& budget) {
    return encode_set_key_data_boolean(intersection, operands, key_of, budget);
}
template <class Range, class KeyOf>
EncodedResult<StructuralKey> encode_set_key_recursive_data_definition(bool intersection, const Range& operands,
                                                                      KeyOf key_of, NamedClassBudget& budget) {
    return encode_set_key_data_boolean(intersection, operands, key_of, budget);
}
template <class Range, class KeyOf>
EncodedResult<StructuralKey> encode_set_key_recursive_datatype_definition(bool intersection, const Range& operands,
                                                                          KeyOf key_of, NamedClassBudget& budget) {
    return encode_set_key_data_boolean(intersection, operands, key_of, budget);
}

// 32, 1, the framed operand key.
EncodedResult<StructuralKey> object_complement_key(KeyBytes operand, NamedClassBudget& budget);
// 23, 1, the framed operand key.
EncodedResult<StructuralKey> data_complement_key(KeyBytes operand, NamedClassBudget& budget);
// 34 (35 when universal), 1, framed role key, 1, framed filler key.
EncodedResult<StructuralKey> object_quantifier_key(bool universal, KeyBytes role, KeyBytes filler,
                                                   NamedClassBudget& budget);
// Tag (38 or 39), 4, the cardinality scalar bytes as given, 1, framed role
// key, 1, framed filler key.
EncodedResult<StructuralKey> object_cardinality_key(NodeTag tag, KeyBytes cardinality, KeyBytes role,
                                                    KeyBytes filler, NamedClassBudget& budget);
// 41 (42 when universal), 7, 1, 1, framed property key, 1, framed range key:
// the property sits in a one-item sequence whose item keeps its kind byte.
EncodedResult<StructuralKey> data_quantifier_key(bool universal, KeyBytes property, KeyBytes range,
                                                 NamedClassBudget& budget);
// Tag (44 or 45), 4, the cardinality scalar bytes, 1, framed property key, 1,
// framed range key.
EncodedResult<StructuralKey> data_cardinality_key(NodeTag tag, KeyBytes cardinality, KeyBytes property,
                                                  KeyBytes range, NamedClassBudget& budget);

// "ObjectIntersectionOf:" ... for the class constructors that can be
// selected (30 to 35, 37 to 42, 44, 45); empty for every other tag.
std::string_view class_expression_constructor_prefix(uint16_t tag);
// "DataIntersectionOf:" ... "DatatypeRestriction:" (21 to 25); any other
// tag is "selected data-range expression has an unsupported constructor".
EncodedResult<std::string_view> data_range_constructor_prefix(uint16_t tag);

// A copy of the key and the display "<Constructor>:" + SHA-256 hex of the
// key; the key's length in work units is charged before hashing, so an
// unsupported tag fails with that work charged.
EncodedResult<ExpressionSeed> class_expression_seed(KeyBytes key, uint16_t tag, NamedClassBudget& budget);

using SeedCollection = std::vector<ExpressionSeed>;

// One work unit, then the seed appended.
EncodedStatus collect_class_expression_seeds(SeedCollection& seeds, ExpressionSeed&& seed, NamedClassBudget& budget);
// The list grows first, then one work unit.
EncodedStatus collect_data_range_seeds(SeedCollection& seeds, ExpressionSeed&& seed, NamedClassBudget& budget);
// Sorted stably by key bytes, later equal keys dropped; n * ceil(log2 n)
// work units charged before the sort.
EncodedStatus sort_unique_seeds(SeedCollection& seeds, NamedClassBudget& budget);

// Seeded symbols of selected complex expressions, staged for numbering:
// at most the class-expression (data-range) symbol limit of records,
// charged key + display + 120 (56) owned bytes.
EncodedStatus push_seeded_class_expression(std::vector<StagedSymbol>& staged, const ExpressionSeed& seed,
                                           NamedClassBudget& budget);
EncodedStatus push_seeded_data_range(std::vector<StagedSymbol>& staged, const ExpressionSeed& seed,
                                     NamedClassBudget& budget);

// The class-expression selection (node IDs, repeats kept) and the
// synthetic complements, pairs of literal kind and identifier, that the
// class-expression symbol assignment consumes.
struct ClassExpressionSelection {
    std::vector<uint32_t> expressions;
    std::vector<std::pair<uint32_t, uint32_t>> synthetic_complements;
};

EncodedStatus select_class_expression(ClassExpressionSelection& selection, uint32_t node, NamedClassBudget& budget);
// A nominal selects its node; a negated literal then selects its
// complement node, or, when the negation is implicit (no complement node
// stands in the document), is staged as a synthetic complement.
EncodedStatus select_synthetic_complements(ClassExpressionSelection& selection, const ClassLiteral& literal,
                                           NamedClassBudget& budget);
// The node of every nominal literal operand of a definition, in order.
EncodedStatus select_flagged_class_expressions(ClassExpressionSelection& selection,
                                               std::span<const DefinitionOperand> operands, NamedClassBudget& budget);

// Byte-lexicographic order with a proper prefix first: the order of every
// key, symbol and set member.
inline bool key_less(KeyBytes a, KeyBytes b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
}
inline bool key_equal(KeyBytes a, KeyBytes b) { return std::ranges::equal(a, b); }

}  // namespace tarnwick::encoded::named_classes
