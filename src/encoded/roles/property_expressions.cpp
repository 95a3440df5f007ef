// The non-template halves of the property-expression readers: the entity
// lookup through the seed, the key lookup through the signature and the
// inverse-key construction, which read only native records.
#include "encoded/roles/property_expressions.hpp"

namespace tarnwick::encoded::roles {

using lib::encoded_invariant_error;

// The entries fill the fields of `RoleExpressionWords` by position, so a new or moved field there
// must be matched here and in the complex set below. The two sets differ only in the fifth
// message, which names the stage that met the wrong node.
const RoleExpressionWords kSimpleRoleExpressionWords = {
    " is not a node",
    "object-inverse expression no longer has schema-2 shape",
    "object-property expression is absent from the entity seed",
    "object-property expression resolved to a different entity kind",
    "simple role field is not an object-property expression",
    "canonical role axiom allocation failed",
};

const RoleExpressionWords kComplexRoleExpressionWords = {
    " is not a node",
    "object-inverse expression no longer has schema-2 shape",
    "object-property expression is absent from the entity seed",
    "object-property expression resolved to a different entity kind",
    "complex role field is not an object-property expression",
    "canonical role axiom allocation failed",
};

// `what` names the field in the caller's words: "object-inverse property" gives "object-inverse
// property index overflowed".
EncodedError node_field_index_overflowed_error(std::string_view what) {
    return encoded_invariant_error(std::string(what) + " index overflowed");
}
EncodedError node_field_disappeared_error(std::string_view what) {
    return encoded_invariant_error("validated " + std::string(what) + " component disappeared");
}
// The suffix is joined as it stands, so it must bring its own leading space.
EncodedError node_field_not_a_node_error(std::string_view what, std::string_view suffix) {
    return encoded_invariant_error(std::string(what) + std::string(suffix));
}

namespace {
// A property's place among the named properties of its signature is its
// place among the seed's entities of its kind, give or take the built-ins.
KeyHint entity_hint(const symbols::EntityNodePair& pair, uint64_t first_entity) {
    // An entity that sorts before the first of its kind has no place to guess, and the subtraction
    // would wrap. A default `NamedPropertyPlaces` ends here too, its first entity being
    // UINT64_MAX. Otherwise, with the first entity at 40, entity 43 gives the hint 3.
    if (first_entity > pair.entity_id) return {};
    return {pair.entity_id - first_entity};
}

// Each property named costs a search among several symbols without the
// table, and one comparison with the next symbol with it: the table pays
// once the expected resolutions reach a quarter of the kind's entities.
constexpr uint64_t kEntitiesPerTableLookup = 4;

// The read-ahead of the table's walk, as in the signature checks: each
// entity's key and display sit in heap blocks of their own.
constexpr size_t kWalkAhead = 8;
}  // namespace

// Each early return leaves `table_` empty, and then `known` answers kUnknown and resolutions
// search by key. `first_entity_` is set before any of them, so those searches still get their
// hint.
NamedPropertyPlaces::NamedPropertyPlaces(const symbols::EntitySeed& seed, std::span<const rules::SymbolValue> symbols,
                                         std::string_view kind_word, std::string_view display_prefix,
                                         uint64_t expected_lookups)
    : first_entity_(first_entity_of_kind(seed.entity_symbols, kind_word)) {
    const auto& entities = seed.entity_symbols.values;
    const uint64_t count = count_entities_of_kind(seed.entity_symbols, kind_word);
    // With 100 entities of the kind, 25 expected lookups build the table and 24 do not. Below four
    // entities the quotient is 0, so expectation never rules the table out. The last test keeps
    // every position below kUnknown, so that a real place can't be read as the marker and the
    // narrowing to 32 bits loses nothing.
    if (count == 0 || expected_lookups < count / kEntitiesPerTableLookup || symbols.size() >= kUnknown) return;
    std::vector<uint32_t> table;
    // Failing to get this memory is no error: the table only saves time, so the stage goes on
    // without it.
    if (!lib::try_allocation([&] { table.resize(count, kUnknown); })) return;
    // The position just past the last match. Both key lists ascend, so the next entity's key can't
    // lie before it, and is often right there.
    uint64_t near = 0;
    for (uint64_t i = 0; i < count; ++i) {
        const rules::SymbolValue& entity = entities[first_entity_ + i];
        // The bound keeps the read-ahead within the entities of this kind, hence within the seed's
        // symbols.
        if (i + kWalkAhead < count) {
            const rules::SymbolValue& ahead = entities[first_entity_ + i + kWalkAhead];
            __builtin_prefetch(ahead.key.data());
            __builtin_prefetch(ahead.display.data());
        }
        // The slot stays kUnknown, which sends a later resolution to its own display check and so
        // to the proper error.
        if (!std::string_view(entity.display).starts_with(display_prefix)) continue;
        const uint64_t at = uncharged_key_position(symbols, entity.key, near);
        // A result equal to the size means the signature lacks the key. `near` stays put, so one
        // missing key does not disturb the search for the next.
        if (at == symbols.size()) continue;
        table[i] = static_cast<uint32_t>(at);
        near = at + 1;
    }
    // Stored only after the whole walk, and indexed by distance from `first_entity_`, not by
    // entity identifier.
    table_ = std::move(table);
}

// The table is built over the signature's full symbol list, inverses and built-ins included, so a
// position found in it is already the role identifier.
NamedPropertyPlaces object_property_places(const symbols::EntitySeed& seed, const ObjectRoleSignature& signature,
                                           uint64_t expected_lookups) {
    return NamedPropertyPlaces(seed, signature.symbols.values, kObjectRoleWords.entity_kind_word,
                               kObjectPropertyDisplayPrefix, expected_lookups);
}

NamedPropertyPlaces data_property_places(const symbols::EntitySeed& seed, const DataPropertySignature& signature,
                                         uint64_t expected_lookups) {
    return NamedPropertyPlaces(seed, signature.symbols.values, kDataPropertyWords.entity_kind_word,
                               kDataPropertyDisplayPrefix, expected_lookups);
}

// The pointer leads into `seed.entity_nodes` and lasts only as long as that vector is left
// unchanged.
const symbols::EntityNodePair* find_entity_node(const symbols::EntitySeed& seed, uint32_t node_id) {
    const auto& pairs = seed.entity_nodes;
    // Entity nodes are numbered consecutively (their encodings share their
    // first byte), so when the seed holds every one of them a node's pair is
    // found by its distance from the first.
    if (!pairs.empty() && node_id >= pairs.front().node_id) {
        // With pairs for nodes 10, 11 and 14, node 11 gives guess 1 and is found at once. Node 14
        // gives guess 4, past the end, and falls through to the search. The node number is
        // compared as well, since a gap can make a guess land on another node's pair.
        const uint64_t guess = uint64_t{node_id} - pairs.front().node_id;
        if (guess < pairs.size() && pairs[guess].node_id == node_id) return &pairs[guess];
    }
    // Relies on the pairs ascending by `node_id`.
    auto at = std::lower_bound(pairs.begin(), pairs.end(), node_id,
                               [](const symbols::EntityNodePair& p, uint32_t id) { return p.node_id < id; });
    // The search stops at the first pair not below `node_id`, which may belong to a later node.
    if (at == pairs.end() || at->node_id != node_id) return nullptr;
    return &*at;
}

EncodedResult<uint32_t> lookup_object_role_id(const ObjectRoleSignature& signature, std::string_view key,
                                              lib::CompileBudget& budget, KeyHint hint) {
    return lookup_symbol_key(signature.symbols.values, key, budget, "object-role symbol key is absent",
                             "object-role symbol ID exceeds u32", hint);
}

EncodedResult<ResolvedProperty> resolve_named_object_property(const symbols::EntitySeed& seed,
                                                              const ObjectRoleSignature& signature, uint32_t node_id,
                                                              lib::CompileBudget& budget,
                                                              const RoleExpressionWords& words,
                                                              const NamedPropertyPlaces& places) {
    ResolvedProperty out;
    TW_TRY_STATUS(resolve_named_object_property_into(seed, signature, node_id, budget, words, places, out));
    return out;
}

// `places` must come from this same seed and signature, as a known position is taken without
// comparing keys again. On failure `out` is not to be used: a lookup that fails after the copy
// leaves the new key beside the old identifier.
EncodedStatus resolve_named_object_property_into(const symbols::EntitySeed& seed, const ObjectRoleSignature& signature,
                                                 uint32_t node_id, lib::CompileBudget& budget,
                                                 const RoleExpressionWords& words, const NamedPropertyPlaces& places,
                                                 ResolvedProperty& out) {
    const symbols::EntityNodePair* pair = find_entity_node(seed, node_id);
    if (pair == nullptr) return common::fail(encoded_invariant_error(words.absent_from_seed));
    // Checked before the identifier is used as an index.
    if (pair->entity_id >= seed.entity_symbols.values.size())
        return common::fail(encoded_invariant_error("object-property entity ID is dangling"));
    const rules::SymbolValue& entity = seed.entity_symbols.values[pair->entity_id];
    // A table entry vouches for the display's prefix and the key's place.
    const uint32_t known = places.known(pair->entity_id);
    if (known == NamedPropertyPlaces::kUnknown &&
        !std::string_view(entity.display).starts_with(kObjectPropertyDisplayPrefix))
        return common::fail(encoded_invariant_error(words.other_entity_kind));
    // Charged before the copy, so an exhausted budget stops the stage first. The full key length
    // is charged even when `out` already has room for it.
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, entity.key.size()));
    TW_TRY_STATUS(lib::guard_allocation(words.key_allocation, [&] { out.key.assign(entity.key); }));
    if (known != NamedPropertyPlaces::kUnknown) {
        // Reading the table is charged like a search over all symbols, so that the budget spent
        // does not depend on whether a table was built.
        TW_TRY_STATUS(lib::charge_work(budget, lib::lookup_work_units(signature.symbols.values.size())));
        out.id = known;
        return {};
    }
    TW_TRY_ASSIGN(out.id,
                  lookup_object_role_id(signature, out.key, budget, entity_hint(*pair, places.first_entity())));
    return {};
}

// The key is built from the operand's, while the identifier is read from `inverse_role_ids`. The
// new key is not looked up, so the operand's identifier has to belong to this signature.
EncodedResult<ResolvedProperty> invert_resolved_property(const ObjectRoleSignature& signature,
                                                         const ResolvedProperty& operand, lib::CompileBudget& budget,
                                                         const RoleExpressionWords& words) {
    if (operand.id >= signature.inverse_role_ids.size())
        return common::fail(encoded_invariant_error("object-role ID is dangling"));
    ChargedBytes key(budget, words.key_allocation);
    // One byte for the tag, the rest for the framed operand. A 300-byte key needs two length
    // bytes, AC 02, making 1 + 1 + 2 + 300 = 304 in all.
    TW_TRY_STATUS(key.expect(1 + framed_key_length(operand.key)));
    // The order of the writes is the encoding itself: tag, component kind, length, operand key.
    // Any other order would give bytes that match no role key.
    TW_TRY_STATUS(key.byte(static_cast<uint8_t>(tag_value(NodeTag::ObjectInverseOf))));
    TW_TRY_STATUS(key.byte(static_cast<uint8_t>(ComponentKind::node)));
    TW_TRY_STATUS(key.leb128(operand.key.size()));
    TW_TRY_STATUS(key.run(operand.key));
    return ResolvedProperty{key.take(), signature.inverse_role_ids[operand.id]};
}

EncodedResult<uint32_t> lookup_data_property_id(const DataPropertySignature& signature, std::string_view key,
                                                lib::CompileBudget& budget, KeyHint hint) {
    return lookup_symbol_key(signature.symbols.values, key, budget, "data-property symbol key is absent",
                             "data-property symbol ID exceeds u32", hint);
}

// Follows the same steps as the object-property reader, but with fixed messages and no inverse
// form. `places` must be the one built by `data_property_places` for this seed and signature.
EncodedResult<ResolvedProperty> resolve_named_data_property(const symbols::EntitySeed& seed,
                                                            const DataPropertySignature& signature, uint32_t node_id,
                                                            lib::CompileBudget& budget,
                                                            const NamedPropertyPlaces& places) {
    const symbols::EntityNodePair* pair = find_entity_node(seed, node_id);
    if (pair == nullptr)
        return common::fail(encoded_invariant_error("data-property expression is absent from the entity seed"));
    if (pair->entity_id >= seed.entity_symbols.values.size())
        return common::fail(encoded_invariant_error("data-property entity ID is dangling"));
    const rules::SymbolValue& entity = seed.entity_symbols.values[pair->entity_id];
    const uint32_t known = places.known(pair->entity_id);
    // Only an entity without a table entry needs its display tested, because the table's walk
    // skipped displays without the prefix.
    if (known == NamedPropertyPlaces::kUnknown &&
        !std::string_view(entity.display).starts_with(kDataPropertyDisplayPrefix))
        return common::fail(encoded_invariant_error("data-property expression resolved to a different entity kind"));
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, entity.key.size()));
    ResolvedProperty out;
    TW_TRY_STATUS(lib::guard_allocation("canonical data-property axiom allocation failed", [&] { out.key = entity.key; }));
    if (known != NamedPropertyPlaces::kUnknown) {
        // Charged as a search would be, for the same reason as with object properties.
        TW_TRY_STATUS(lib::charge_work(budget, lib::lookup_work_units(signature.symbols.values.size())));
        out.id = known;
        return out;
    }
    // Searches with the key just copied, starting from the entity's distance to the first of its
    // kind when that is known.
    TW_TRY_ASSIGN(out.id,
                  lookup_data_property_id(signature, out.key, budget, entity_hint(*pair, places.first_entity())));
    return out;
}

}  // namespace tarnwick::encoded::roles
