// The writers spell out the node layouts of the canonical encoding byte by
// byte rather than calling the encoder, because the operands of a
// synthesised expression exist only as keys; the tests compare every writer
// with the encoder on written nodes of the same shape.
#include "encoded/named_classes/expression_keys.hpp"

#include <algorithm>

#include "common/checked.hpp"
#include "common/sha256.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::named_classes {

namespace {

// Builds byte-string keys for expressions that were never written as nodes, then turns keys into
// displayable symbols. Each key writer reserves its exact size, writes the tag and kind bytes, and
// appends the operand keys as length-prefixed frames. A finished key passes through
// class_expression_seed, which adds a display name made from a constructor prefix and a hash.
// Seeds are collected, sorted and deduplicated by key, and copied into the staged symbol list. The
// selection functions at the end separately gather the node identifiers and implicit complements
// that need symbols. Work and owned bytes are charged to one shared NamedClassBudget, and the
// first failure ends the call.
constexpr auto kNodeKind = static_cast<uint8_t>(ComponentKind::node);
constexpr auto kIntegerKind = static_cast<uint8_t>(ComponentKind::integer);
constexpr auto kSequenceKind = static_cast<uint8_t>(ComponentKind::sequence);

// Stops at the first byte the budget refuses, leaving the earlier ones in the key. The writers
// here build into a local key and return the error, so a partial key does not reach their callers.
EncodedStatus push_bytes(StructuralKey& key, std::initializer_list<uint8_t> bytes, NamedClassBudget& budget) {
    for (uint8_t byte : bytes) TW_TRY_STATUS(push_canonical_key_byte(key, byte, budget));
    return {};
}

// The bytes a frame of `payload` takes: its LEB128 length, then itself.
uint64_t framed_size(KeyBytes payload) {
    // The loop body runs before its test because even an empty payload needs one length byte. A
    // payload of 0 bytes takes 1, one of 127 takes 128, and one of 200 takes 202, since 200 needs
    // two groups of seven bits.
    uint64_t length = payload.size(), size = payload.size();
    do {
        ++size;
        length >>= 7;
    } while (length != 0);
    return size;
}

// Room for a whole key before its first byte: a key grown by doubling was
// allocated several times over. Capacity is never charged; the bytes are,
// as they are appended.
EncodedStatus reserve_key(StructuralKey& key, uint64_t fixed, std::initializer_list<KeyBytes> frames) {
    // `fixed` counts only the bytes outside the frames: tag, kinds, counts and raw scalars. It
    // must be kept in step with what the calling writer appends, or the reservation no longer
    // matches the key.
    uint64_t size = fixed;
    for (KeyBytes frame : frames) size += framed_size(frame);
    return lib::reserve_exact(key, size, "generated canonical frame allocation failed");
}

// The 2 reserved bytes are the tag and the operand's kind. An operand key of 40 bytes therefore
// gives a key of 2 + 1 + 40 = 43 bytes.
EncodedResult<StructuralKey> complement_key(NodeTag tag, KeyBytes operand, NamedClassBudget& budget) {
    StructuralKey key;
    TW_TRY_STATUS(reserve_key(key, 2, {operand}));
    TW_TRY_STATUS(push_bytes(key, {static_cast<uint8_t>(tag), kNodeKind}, budget));
    TW_TRY_STATUS(push_canonical_key_frame(key, operand, budget));
    return key;
}

// The role or property of a restriction, then its filler, each a node.
EncodedStatus push_restriction_operands(StructuralKey& key, KeyBytes role, KeyBytes filler, NamedClassBudget& budget) {
    // The kind byte of the first operand must already be in the key, because what precedes it
    // differs by caller: data_quantifier_key puts a sequence header there. Only the filler's kind
    // byte is written here.
    TW_TRY_STATUS(push_canonical_key_frame(key, role, budget));
    TW_TRY_STATUS(push_canonical_key_byte(key, kNodeKind, budget));
    return push_canonical_key_frame(key, filler, budget);
}

// Shared by the object and data forms, whose layouts differ only in the tag. The tag is written as
// given, without a check that it names a cardinality restriction.
EncodedResult<StructuralKey> cardinality_key(NodeTag tag, KeyBytes cardinality, KeyBytes property, KeyBytes filler,
                                             NamedClassBudget& budget) {
    StructuralKey key;
    // The 4 covers the tag, the integer kind and the two node kinds, one of which
    // push_restriction_operands writes.
    TW_TRY_STATUS(reserve_key(key, 4 + cardinality.size(), {property, filler}));
    TW_TRY_STATUS(push_bytes(key, {static_cast<uint8_t>(tag), kIntegerKind}, budget));
    // These bytes go in without a length prefix, so the caller must pass the scalar already in its
    // encoded form.
    for (uint8_t byte : cardinality) TW_TRY_STATUS(push_canonical_key_byte(key, byte, budget));
    TW_TRY_STATUS(push_canonical_key_byte(key, kNodeKind, budget));
    TW_TRY_STATUS(push_restriction_operands(key, property, filler, budget));
    return key;
}

}  // namespace

// Gives the same bytes and the same charges as encode_set_key over one operand, so either route to
// a one-member set yields one key. The count 1 fits a single LEB128 byte, which makes the fixed
// part 3 bytes.
EncodedResult<StructuralKey> encode_singleton_set_key(NodeTag tag, KeyBytes member, NamedClassBudget& budget) {
    StructuralKey key;
    TW_TRY_STATUS(reserve_key(key, 3, {member}));
    TW_TRY_STATUS(push_bytes(key, {static_cast<uint8_t>(tag), static_cast<uint8_t>(ComponentKind::canonical_set), 1},
                             budget));
    TW_TRY_STATUS(charge_named_class_work(budget));
    TW_TRY_STATUS(push_canonical_key_frame(key, member, budget));
    return key;
}

EncodedResult<StructuralKey> object_complement_key(KeyBytes operand, NamedClassBudget& budget) {
    return complement_key(NodeTag::ObjectComplementOf, operand, budget);
}

EncodedResult<StructuralKey> data_complement_key(KeyBytes operand, NamedClassBudget& budget) {
    return complement_key(NodeTag::DataComplementOf, operand, budget);
}

// With a role key of 10 bytes and a filler key of 20, the size is 3 + 11 + 21 = 35 bytes. Swapping
// the two operands would give a different key, as their order is part of the layout.
EncodedResult<StructuralKey> object_quantifier_key(bool universal, KeyBytes role, KeyBytes filler,
                                                   NamedClassBudget& budget) {
    StructuralKey key;
    const NodeTag tag = universal ? NodeTag::ObjectAllValuesFrom : NodeTag::ObjectSomeValuesFrom;
    TW_TRY_STATUS(reserve_key(key, 3, {role, filler}));
    TW_TRY_STATUS(push_bytes(key, {static_cast<uint8_t>(tag), kNodeKind}, budget));
    TW_TRY_STATUS(push_restriction_operands(key, role, filler, budget));
    return key;
}

EncodedResult<StructuralKey> object_cardinality_key(NodeTag tag, KeyBytes cardinality, KeyBytes role,
                                                    KeyBytes filler, NamedClassBudget& budget) {
    return cardinality_key(tag, cardinality, role, filler, budget);
}

EncodedResult<StructuralKey> data_quantifier_key(bool universal, KeyBytes property, KeyBytes range,
                                                 NamedClassBudget& budget) {
    StructuralKey key;
    const NodeTag tag = universal ? NodeTag::DataAllValuesFrom : NodeTag::DataSomeValuesFrom;
    // Two bytes more than the object quantifier: the sequence kind and its item count of 1. The
    // fifth byte is the filler's kind, written by push_restriction_operands.
    TW_TRY_STATUS(reserve_key(key, 5, {property, range}));
    TW_TRY_STATUS(push_bytes(key, {static_cast<uint8_t>(tag), kSequenceKind, 1, kNodeKind}, budget));
    TW_TRY_STATUS(push_restriction_operands(key, property, range, budget));
    return key;
}

// Unlike in data_quantifier_key, the property stands here as a plain node and not inside a
// sequence, so the object layout can be reused.
EncodedResult<StructuralKey> data_cardinality_key(NodeTag tag, KeyBytes cardinality, KeyBytes property,
                                                  KeyBytes range, NamedClassBudget& budget) {
    return cardinality_key(tag, cardinality, property, range, budget);
}

// An empty result is the signal for an unsupported tag, which class_expression_seed turns into an
// error. The views refer to string literals, so they stay valid for the whole run.
std::string_view class_expression_constructor_prefix(uint16_t tag) {
    switch (static_cast<NodeTag>(tag)) {
        case NodeTag::ObjectIntersectionOf: return "ObjectIntersectionOf:";
        case NodeTag::ObjectUnionOf: return "ObjectUnionOf:";
        case NodeTag::ObjectComplementOf: return "ObjectComplementOf:";
        case NodeTag::ObjectOneOf: return "ObjectOneOf:";
        case NodeTag::ObjectSomeValuesFrom: return "ObjectSomeValuesFrom:";
        case NodeTag::ObjectAllValuesFrom: return "ObjectAllValuesFrom:";
        case NodeTag::ObjectHasSelf: return "ObjectHasSelf:";
        case NodeTag::ObjectMinCardinality: return "ObjectMinCardinality:";
        case NodeTag::ObjectMaxCardinality: return "ObjectMaxCardinality:";
        case NodeTag::ObjectExactCardinality: return "ObjectExactCardinality:";
        case NodeTag::DataSomeValuesFrom: return "DataSomeValuesFrom:";
        case NodeTag::DataAllValuesFrom: return "DataAllValuesFrom:";
        case NodeTag::DataMinCardinality: return "DataMinCardinality:";
        case NodeTag::DataMaxCardinality: return "DataMaxCardinality:";
        default: return {};
    }
}

// Reports an unsupported tag itself, where the class-expression counterpart leaves that to its
// caller.
EncodedResult<std::string_view> data_range_constructor_prefix(uint16_t tag) {
    switch (static_cast<NodeTag>(tag)) {
        case NodeTag::DataIntersectionOf: return std::string_view("DataIntersectionOf:");
        case NodeTag::DataUnionOf: return std::string_view("DataUnionOf:");
        case NodeTag::DataComplementOf: return std::string_view("DataComplementOf:");
        case NodeTag::DataOneOf: return std::string_view("DataOneOf:");
        case NodeTag::DatatypeRestriction: return std::string_view("DatatypeRestriction:");
        default:
            return common::fail(
                lib::encoded_invariant_error("selected data-range expression has an unsupported constructor"));
    }
}

EncodedResult<ExpressionSeed> class_expression_seed(KeyBytes key, uint16_t tag, NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_work_units(budget, key.size()));
    const auto digest = common::sha256_digest(key);
    const std::string_view prefix = class_expression_constructor_prefix(tag);
    // Tested before any owned bytes are charged, so an unsupported tag costs work but no
    // ownership.
    if (prefix.empty())
        return common::fail(lib::encoded_invariant_error("selected class expression has an unsupported constructor"));
    // The 64 is the length of a SHA-256 digest in hex. For "ObjectUnionOf:" (14 characters) and a
    // key of 100 bytes the charge is 14 + 64 + 100 + 48 = 226. It is made before either buffer is
    // allocated.
    auto owned = common::checked_add(uint64_t{prefix.size()} + 64, uint64_t{key.size()});
    if (owned) owned = common::checked_add(*owned, 48);
    if (!owned) return common::fail(lib::encoded_resource_limit_error("class-expression seed ownership overflowed"));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *owned));
    ExpressionSeed seed;
    TW_TRY_STATUS(lib::guard_allocation("class-expression seed key allocation failed",
                                        [&] { seed.key.assign(key.begin(), key.end()); }));
    TW_TRY_STATUS(lib::guard_allocation("class-expression seed display allocation failed", [&] {
        // Room for the digest is reserved together with the prefix because the hex is appended
        // outside the allocation guard; without it that append could allocate and throw unguarded.
        seed.display.reserve(prefix.size() + 64);
        seed.display.append(prefix);
    }));
    append_hex_sha256(seed.display, digest);
    return seed;
}

// The charge comes first, so an exhausted budget is reported before the list tries to grow. The
// seed is moved from only after both steps succeed.
EncodedStatus collect_class_expression_seeds(SeedCollection& seeds, ExpressionSeed&& seed, NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_work(budget));
    TW_TRY_STATUS(lib::reserve_one_more(seeds, "class-expression seed collection allocation failed"));
    seeds.push_back(std::move(seed));
    return {};
}

// Here growth precedes the charge, so when both would fail it is the allocation error that is
// returned. Swapping the two lines would change which error the caller sees.
EncodedStatus collect_data_range_seeds(SeedCollection& seeds, ExpressionSeed&& seed, NamedClassBudget& budget) {
    TW_TRY_STATUS(lib::reserve_one_more(seeds, "data-range seed collection allocation failed"));
    TW_TRY_STATUS(charge_named_class_work(budget));
    seeds.push_back(std::move(seed));
    return {};
}

EncodedStatus sort_unique_seeds(SeedCollection& seeds, NamedClassBudget& budget) {
    TW_TRY_STATUS(charge_named_class_sort(budget, seeds.size()));
    // Stability decides which seed survives: among equal keys the one collected first stays in
    // front. Seeds with keys B, A, B end as A and the first B.
    std::stable_sort(seeds.begin(), seeds.end(),
                     [](const ExpressionSeed& a, const ExpressionSeed& b) { return key_less(a.key, b.key); });
    // std::unique drops only adjacent repeats, so it relies on the sort above having used the same
    // key.
    auto last = std::unique(seeds.begin(), seeds.end(), [](const ExpressionSeed& a, const ExpressionSeed& b) {
        return key_equal(a.key, b.key);
    });
    seeds.erase(last, seeds.end());
    return {};
}

namespace {

EncodedStatus push_seeded(std::vector<StagedSymbol>& staged, const ExpressionSeed& seed, uint64_t limit,
                          std::string_view limit_name, uint64_t record_bytes, const char* ownership,
                          const char* failure, uint8_t origin, NamedClassBudget& budget) {
    // Tested before anything is charged or allocated. With a limit of 3 and 3 symbols staged, the
    // check is given a count of 4, the size the list would have reached.
    if (staged.size() >= limit) return check_named_class_limit(uint64_t{staged.size()} + 1, limit, limit_name);
    // For a class expression with a key of 100 bytes and a display of 78, the charge is 100 + 78 +
    // 120 = 298.
    auto owned = common::checked_add(uint64_t{seed.key.size()}, uint64_t{seed.display.size()});
    if (owned) owned = common::checked_add(*owned, record_bytes);
    if (!owned) return common::fail(lib::encoded_resource_limit_error(ownership));
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, *owned));
    TW_TRY_STATUS(lib::reserve_one_more(staged, failure));
    // The copy is completed in a local before the list changes, so a failed allocation leaves the
    // staged symbols as they were, though the charge already made is not returned. The seed itself
    // stays usable by the caller.
    StagedSymbol symbol;
    TW_TRY_STATUS(lib::guard_allocation(failure, [&] {
        symbol.key = seed.key;
        symbol.display = seed.display;
    }));
    symbol.origin = origin;
    staged.push_back(std::move(symbol));
    return {};
}

}  // namespace

EncodedStatus push_seeded_class_expression(std::vector<StagedSymbol>& staged, const ExpressionSeed& seed,
                                           NamedClassBudget& budget) {
    return push_seeded(staged, seed, budget.limits.class_expression_symbol_count, "class-expression symbol count", 120,
                       "seeded class-expression symbol ownership overflowed",
                       "seeded class-expression symbol allocation failed", 2, budget);
}

EncodedStatus push_seeded_data_range(std::vector<StagedSymbol>& staged, const ExpressionSeed& seed,
                                     NamedClassBudget& budget) {
    return push_seeded(staged, seed, budget.limits.data_range_symbol_count, "data-range symbol count", 56,
                       "seeded data-range ownership overflowed", "seeded data-range symbol allocation failed", 0,
                       budget);
}

EncodedStatus select_class_expression(ClassExpressionSelection& selection, uint32_t node, NamedClassBudget& budget) {
    // Four bytes for one 32-bit identifier; a repeated node is charged again.
    TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 4));
    TW_TRY_STATUS(lib::reserve_one_more(selection.expressions, "class-expression selection allocation failed"));
    selection.expressions.push_back(node);
    return {};
}

// A nominal with id 7 and an explicit complement node 9 selects 7, then 9. If its negation is
// implicit, it selects 7 and stages the pair of its kind and 7. A literal that is neither nominal
// nor negated adds nothing.
EncodedStatus select_synthetic_complements(ClassExpressionSelection& selection, const ClassLiteral& literal,
                                           NamedClassBudget& budget) {
    if (literal.kind == ClassLiteralKind::nominal) TW_TRY_STATUS(select_class_expression(selection, literal.id, budget));
    if (!literal.negated) return {};
    if (literal.implicit_negation) {
        // Eight bytes for the pair of 32-bit values.
        TW_TRY_STATUS(charge_named_class_owned_bytes(budget, 8));
        TW_TRY_STATUS(lib::reserve_one_more(selection.synthetic_complements,
                                            "synthetic class-complement selection allocation failed"));
        selection.synthetic_complements.push_back({static_cast<uint32_t>(literal.kind), literal.id});
        return {};
    }
    return select_class_expression(selection, literal.node, budget);
}

// Operands that hold another alternative, or a literal of another kind, are skipped. Only the
// nominal's own node is selected; negation is not examined here. If a selection fails midway, the
// nodes added before it remain in the list.
EncodedStatus select_flagged_class_expressions(ClassExpressionSelection& selection,
                                               std::span<const DefinitionOperand> operands, NamedClassBudget& budget) {
    for (const DefinitionOperand& operand : operands) {
        const auto* literal = std::get_if<LiteralOperand>(&operand);
        if (literal && literal->literal.kind == ClassLiteralKind::nominal)
            TW_TRY_STATUS(select_class_expression(selection, literal->literal.id, budget));
    }
    return {};
}

}  // namespace tarnwick::encoded::named_classes
