// Duplicates are decided the other way round from the simple inclusions: of
// several inclusions with one (super, chain, inverse_generated) the last in
// sort order stays, so the built-in top transitivity wins over a compiled
// copy of itself and otherwise the greatest statement key wins. Merges only
// remap: every slice already holds its twins and its built-in inclusion,
// and the built-ins of all slices collapse into one.
#include "encoded/roles/complex_roles.hpp"

namespace tarnwick::encoded::roles {

using lib::encoded_invariant_error;
using lib::encoded_resource_limit_error;

namespace {

// Builds, deduplicates, checks and merges complex role inclusions, charging the work and bytes to
// one budget per run. A compiled statement reaches add_inverse_generated_chains with its role
// chain, which appends the inclusion and its twin to an unsorted list; the built-in inclusion
// takes the same path. finish_complex_role_inclusions then sorts that list, drops duplicates,
// applies the count limits and validates the result. A merge validates and recharges its slices
// first, rewrites their role IDs to the merged signature, and ends in the same finishing step, so
// compiled and merged results meet the same checks.
constexpr uint64_t kInclusionOwnedBytes = 88;
constexpr const char* kStatementAllocation = "canonical role axiom allocation failed";

constexpr SourceDomainWords kComplexSourceWords = {
    "complex-role source domain has an invalid shape",
    "complex-role inverse mapping is not involutive",
    "complex-role source domain is not dense and canonical",
};

// The order of the finishing sort; the identity of an inclusion is its
// first three keys.
bool inclusion_less(const ComplexRoleInclusion& a, const ComplexRoleInclusion& b) {
    if (a.super_role_id != b.super_role_id) return a.super_role_id < b.super_role_id;
    // Chains compare lexicographically, so under one super role [1, 2] precedes [1, 2, 0], which
    // precedes [1, 3]. The first three keys must agree with identity_less, or a freshly sorted
    // list would fail the order check on the output.
    if (a.chain_role_ids != b.chain_role_ids) return a.chain_role_ids < b.chain_role_ids;
    if (a.inverse_generated != b.inverse_generated) return !a.inverse_generated;
    // False sorts before true, so a compiled copy precedes the built-in of the same identity. The
    // finishing pass overwrites earlier duplicates, and reversing this test would keep the
    // compiled copy instead.
    if (a.builtin != b.builtin) return !a.builtin;
    return a.statement_key < b.statement_key;
}

// Compares exactly the three leading keys of inclusion_less. That is what makes duplicates
// neighbours after the sort, so comparing with the last kept entry finds them all.
bool same_identity(const ComplexRoleInclusion& a, const ComplexRoleInclusion& b) {
    return a.super_role_id == b.super_role_id && a.inverse_generated == b.inverse_generated &&
           a.chain_role_ids == b.chain_role_ids;
}

// Equal identities give false in both directions, so applying this to neighbours rejects
// duplicates as well as disorder. The built-in flag and the statement key are left out because
// inclusions that differ only there are still duplicates.
bool identity_less(const ComplexRoleInclusion& a, const ComplexRoleInclusion& b) {
    if (a.super_role_id != b.super_role_id) return a.super_role_id < b.super_role_id;
    if (a.chain_role_ids != b.chain_role_ids) return a.chain_role_ids < b.chain_role_ids;
    return !a.inverse_generated && b.inverse_generated;
}

// Charges a fixed amount for the record alone. The chain and a copied key have been charged where
// they were made, so adding their lengths here would count them twice.
EncodedStatus push_inclusion(std::vector<ComplexRoleInclusion>& list, ComplexRoleInclusion inclusion,
                             lib::CompileBudget& budget) {
    return push_charged(list, std::move(inclusion), budget, kInclusionOwnedBytes,
                        "complex-role inclusion allocation failed");
}

EncodedResult<std::string> copy_statement_key(const std::string& key, lib::CompileBudget& budget,
                                              std::string_view label) {
    // The charge comes before the copy, so a key that would pass the byte limit is refused without
    // allocating for it.
    TW_TRY_STATUS(lib::charge_owned_bytes(budget, key.size()));
    std::string copy;
    // The message is built only on failure: every statement copies keys.
    if (!lib::try_allocation([&] { copy = key; }))
        return common::fail(lib::encoded_resource_limit_error(std::string(label) + " allocation failed"));
    return copy;
}

}  // namespace

EncodedResult<std::vector<uint32_t>> reserve_role_chain(uint64_t n, lib::CompileBudget& budget,
                                                        std::string_view label) {
    // The callers push exactly n entries afterwards with plain push_back and no further charge, so
    // n has to be the final length of the chain.
    std::vector<uint32_t> chain;
    TW_TRY_STATUS(lib::reserve_charged(budget, chain, n, 4, std::string(label) + " allocation failed"));
    return chain;
}

// Reverses the chain while replacing each role by its inverse, maps the super role as well, and
// appends one or two inclusions. With inverses 2↔3 and 4↔5, [2, 4] ⊑ 2 gets the twin [5, 3] ⊑ 3.
// Both carry the same provenance and statement bytes and differ in the inverse_generated flag. The
// caller gives up its chain and key.
EncodedStatus add_inverse_generated_chains(std::vector<ComplexRoleInclusion>& list,
                                           const ObjectRoleSignature& signature, std::vector<uint32_t> chain,
                                           uint32_t super, const Sha256Digest& provenance, std::string statement_key,
                                           bool builtin, lib::CompileBudget& budget) {
    if (chain.size() < 2)
        return common::fail(encoded_invariant_error("complex object-role chain has fewer than two members"));
    const auto& inverse = signature.inverse_role_ids;
    TW_TRY_ASSIGN(std::vector<uint32_t> inverse_chain,
                  reserve_role_chain(chain.size(), budget, "inverse-generated complex-role chain"));
    // Decrementing inside the test lets the unsigned index visit 0 and then stop without wrapping
    // into the body.
    for (size_t j = chain.size(); j-- > 0;) {
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        // Each ID is checked before it indexes the inverse table; the super role gets its own
        // check below because it need not occur in the chain.
        if (chain[j] >= inverse.size()) return common::fail(encoded_invariant_error("object-role ID is dangling"));
        inverse_chain.push_back(inverse[chain[j]]);
    }
    if (super >= inverse.size()) return common::fail(encoded_invariant_error("object-role ID is dangling"));
    const uint32_t inverse_super = inverse[super];
    // Both the chain and the super role must map to themselves. With inverses 2↔3, the chain [2,
    // 3] reverses to [3, 2] and maps back to [2, 3], so it has no twin only if the super role is
    // its own inverse too. The comparison has to run before the chain is moved into the list.
    const bool self_inverse = inverse_chain == chain && inverse_super == super;
    std::string twin_key;
    if (!self_inverse) {
        // The twin needs its own key, copied now because the next push moves the original away. A
        // self-inverse inclusion skips both the copy and its charge.
        TW_TRY_ASSIGN(twin_key, copy_statement_key(statement_key, budget, "inverse-generated statement key"));
    }
    TW_TRY_STATUS(push_inclusion(list, {std::move(chain), super, provenance, std::move(statement_key), false, builtin},
                                 budget));
    if (self_inverse) return {};
    return push_inclusion(
        list, {std::move(inverse_chain), inverse_super, provenance, std::move(twin_key), true, builtin}, budget);
}

// Adds top ∘ top ⊑ top with an empty statement key. The top role must be its own inverse:
// otherwise a built-in twin would be appended, and check_complex_role_output refuses a built-in
// that is inverse-generated.
EncodedStatus add_builtin_top_transitivity(std::vector<ComplexRoleInclusion>& list,
                                           const ObjectRoleSignature& signature, lib::CompileBudget& budget) {
    TW_TRY_ASSIGN(std::vector<uint32_t> chain, reserve_role_chain(2, budget, "built-in top transitivity chain"));
    chain.push_back(signature.top_object_role_id);
    chain.push_back(signature.top_object_role_id);
    // With no statement to hash, the provenance is the digest of a fixed tag, which gives the same
    // value in every slice.
    const Sha256Digest provenance = common::sha256_digest(kBuiltinTopTransitivityTag);
    return add_inverse_generated_chains(list, signature, std::move(chain), signature.top_object_role_id, provenance,
                                        std::string(), true, budget);
}

EncodedResult<std::string> chain_statement(std::span<const ResolvedProperty> members, std::string_view super_key,
                                           lib::CompileBudget& budget) {
    // The chain node's encoding is framed by its length, known before it is
    // written: tag, sequence kind, member count, then each member as a node
    // reference.
    uint64_t chain_length = 2 + leb128_length(members.size());
    // A member takes one kind byte, its key length in LEB128 and the key itself. Two members with
    // 10-byte keys take 12 bytes each, so the chain length is 2 + 1 + 24 = 27; a 200-byte key
    // needs two length bytes and takes 203. The sum must match what append_key_field writes later,
    // because the length goes out before the members.
    for (const ResolvedProperty& member : members) {
        const uint64_t framed = 1 + leb128_length(member.key.size()) + member.key.size();
        if (__builtin_add_overflow(chain_length, framed, &chain_length))
            return common::fail(encoded_resource_limit_error(lib::kComplexRoleStage.owned_overflow));
    }
    ChargedBytes statement(budget, kStatementAllocation);
    // Announces the total size before the first byte: statement tag, node kind, the chain length
    // in LEB128, the chain, the framed super key and the two closing bytes. For the 27-byte chain
    // above that is 1 + 1 + 1 + 27 + 2 = 32 plus the framed super key.
    TW_TRY_STATUS(statement.expect(1 + 1 + leb128_length(chain_length) + chain_length + framed_key_length(super_key) + 2));
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(tag_value(NodeTag::SubObjectPropertyOf))));
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(ComponentKind::node)));
    TW_TRY_STATUS(statement.leb128(chain_length));
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(tag_value(NodeTag::ObjectPropertyChain))));
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(ComponentKind::sequence)));
    TW_TRY_STATUS(statement.leb128(members.size()));
    for (const ResolvedProperty& member : members) TW_TRY_STATUS(append_key_field(statement, member.key));
    TW_TRY_STATUS(append_key_field(statement, super_key));
    // The last field is written as a set with zero members whatever the root holds there, so roots
    // with the same chain and super role yield the same statement bytes.
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(ComponentKind::canonical_set)));
    TW_TRY_STATUS(statement.byte(0));
    return statement.take();
}

EncodedResult<std::string> transitive_statement(std::string_view key, lib::CompileBudget& budget) {
    ChargedBytes statement(budget, kStatementAllocation);
    // The 3 covers the tag, the set kind and the zero count; the role's key is framed as in a
    // chain statement.
    TW_TRY_STATUS(statement.expect(3 + framed_key_length(key)));
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(tag_value(NodeTag::TransitiveObjectProperty))));
    TW_TRY_STATUS(append_key_field(statement, key));
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(ComponentKind::canonical_set)));
    TW_TRY_STATUS(statement.byte(0));
    return statement.take();
}

EncodedResult<ComplexRoleInclusions> finish_complex_role_inclusions(std::vector<ComplexRoleInclusion>& inclusions,
                                                                    std::vector<Sha256Digest>& digests,
                                                                    lib::CompileBudget& budget,
                                                                    const RoleInclusionLimits& limits) {
    // The sort is paid for before it starts, so an exhausted work budget stops the run first.
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(inclusions.size())));
    ComplexRoleInclusions out;
    // Reserving for the whole input is an upper bound, since dropping duplicates can only shorten
    // the result; the pushes below then need no charge.
    TW_TRY_STATUS(lib::reserve_charged(budget, out.complex_inclusions, inclusions.size(), kInclusionOwnedBytes,
                                       "complex-role result allocation failed"));
    visit_in_order(
        inclusions, [](const auto& a, const auto& b) { return inclusion_less(a, b); },
        [&](ComplexRoleInclusion& inclusion) {
            // A later duplicate replaces the one kept before it. Three entries of one identity,
            // with keys \"a\" and \"b\" and the built-in, leave \"a\", then \"b\", then the
            // built-in. Entries are moved out, so the input list must not be read afterwards.
            if (!out.complex_inclusions.empty() && same_identity(out.complex_inclusions.back(), inclusion))
                out.complex_inclusions.back() = std::move(inclusion);
            else
                out.complex_inclusions.push_back(std::move(inclusion));
        });
    // The limit applies to what remains after deduplication, and both twins and the built-in count
    // towards it.
    if (out.complex_inclusions.size() > limits.inclusion_limit)
        return common::fail(encoded_resource_limit_error("complex object-role inclusion count exceeds its limit"));
    TW_TRY_STATUS(sort_compiled_roots(digests, budget));
    if (digests.size() > limits.compiled_root_limit)
        return common::fail(encoded_resource_limit_error("complex object-role compiled-root count exceeds its limit"));
    // The count has to be read before the digests are moved on the next line.
    out.compiled_roots = digests.size();
    out.compiled_root_ids = std::move(digests);
    // Taken after the last charge, so a later merge that recharges this result sees its full cost.
    out.work_used = budget.work;
    out.owned_bytes_used = budget.owned_bytes;
    out.manifest_byte_limit = limits.manifest_byte_limit;
    TW_TRY_STATUS(check_complex_role_output(out));
    return out;
}

EncodedStatus check_complex_role_source_domain(const ObjectRoleSignature& signature) {
    return check_inclusion_source_domain(signature, kComplexSourceWords);
}

EncodedStatus check_complex_role_output(const ComplexRoleInclusions& result) {
    if (!compiled_roots_canonical(result.compiled_root_ids, result.compiled_roots))
        return common::fail(encoded_invariant_error("complex-role compiled-root identities are not canonical"));
    for (const ComplexRoleInclusion& inclusion : result.complex_inclusions) {
        // A chain needs two members or more. The built-in must have no statement key and no
        // inverse flag, while any other inclusion must have a key, since duplicates are decided by
        // it.
        const bool shaped = inclusion.chain_role_ids.size() >= 2 &&
                            (inclusion.builtin ? !inclusion.inverse_generated && inclusion.statement_key.empty()
                                               : !inclusion.statement_key.empty());
        if (!shaped) return common::fail(encoded_invariant_error("complex-role inclusion has an invalid shape"));
    }
    const auto& inclusions = result.complex_inclusions;
    // Starting at 1 lets an empty list or a single inclusion pass; otherwise each neighbour pair
    // must be strictly ascending.
    for (size_t i = 1; i < inclusions.size(); ++i)
        if (!identity_less(inclusions[i - 1], inclusions[i]))
            return common::fail(encoded_invariant_error("complex-role inclusions are not uniquely canonical"));
    return {};
}

EncodedResult<ComplexRoleInclusions> merge_complex_role_slices(std::span<const ObjectRoleSignature> sources,
                                                               std::span<const ComplexRoleInclusions> slices,
                                                               const ObjectRoleSignature& merged,
                                                               const RoleInclusionLimits& limits) {
    TW_TRY_STATUS(check_merge_alignment(sources.size(), slices.size(), limits.slice_limit,
                                        "complex-role program merge requires aligned nonempty slices",
                                        "complex-role slice count exceeds its limit"));
    TW_TRY_STATUS(check_complex_role_source_domain(merged));
    lib::CompileBudget budget{.stage = &lib::kComplexRoleStage, .work_limit = limits.work_limit,
                              .owned_byte_limit = limits.owned_byte_limit};
    // Every slice is validated and its earlier cost charged again before any remapping. Two slices
    // that used 600 units each start the merge at 1200, so merging cannot get round the limits a
    // single compile would meet.
    for (const ComplexRoleInclusions& slice : slices) {
        TW_TRY_STATUS(check_complex_role_output(slice));
        TW_TRY_STATUS(lib::charge_work(budget, slice.work_used));
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, slice.owned_bytes_used));
    }
    std::vector<ComplexRoleInclusion> inclusions;
    std::vector<Sha256Digest> digests;
    for (size_t i = 0; i < slices.size(); ++i) {
        const ObjectRoleSignature& source = sources[i];
        TW_TRY_STATUS(check_complex_role_source_domain(source));
        const auto& symbols = source.symbols.values;
        // The factor 3 matches the fewest IDs an inclusion can hold, two chain members and a super
        // role; longer chains map more.
        SliceKeyRemap remapper(symbols, merged.symbols.values, 3 * uint64_t{slices[i].complex_inclusions.size()});
        auto remap = [&](uint32_t id) -> EncodedResult<uint32_t> {
            // Guards the slice against a signature it was not compiled from: an ID past the source
            // symbols is refused before the lookup by key.
            if (id >= symbols.size()) return common::fail(encoded_invariant_error("source object-role ID is dangling"));
            return remapper.map(id, budget, "object-role symbol key is absent", "object-role symbol ID exceeds u32");
        };
        // The chain order and both flags carry over unchanged. Twins are remapped like any other
        // inclusion, and calling add_inverse_generated_chains here would only produce them a
        // second time.
        for (const ComplexRoleInclusion& inclusion : slices[i].complex_inclusions) {
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            TW_TRY_ASSIGN(std::vector<uint32_t> chain,
                          reserve_role_chain(inclusion.chain_role_ids.size(), budget, "merged complex-role chain"));
            for (uint32_t role : inclusion.chain_role_ids) {
                TW_TRY_STATUS(lib::charge_work(budget, 1));
                TW_TRY_ASSIGN(uint32_t merged_role, remap(role));
                chain.push_back(merged_role);
            }
            TW_TRY_ASSIGN(uint32_t super, remap(inclusion.super_role_id));
            // Slices are read-only, so the key is copied, and charged, rather than moved.
            TW_TRY_ASSIGN(std::string key,
                          copy_statement_key(inclusion.statement_key, budget, "merged complex-role statement key"));
            TW_TRY_STATUS(push_inclusion(inclusions,
                                         {std::move(chain), super, inclusion.provenance_sha256, std::move(key),
                                          inclusion.inverse_generated, inclusion.builtin},
                                         budget));
        }
        for (const Sha256Digest& digest : slices[i].compiled_root_ids)
            TW_TRY_STATUS(push_charged(digests, digest, budget, 32,
                                       "complex-role merged compiled statement allocation failed"));
    }
    // Sorting again is necessary even though the slices were sorted: merged IDs may rank
    // differently from source IDs, and different slices may hold the same inclusion.
    return finish_complex_role_inclusions(inclusions, digests, budget, limits);
}

// Pairs with the extern template declaration in the header, so the byte view's compile is
// instantiated in this one place.
template EncodedResult<ComplexRoleInclusions> compile_complex_role_inclusions<ByteView>(
    const EncodedView<ByteView>&, const symbols::EntitySeed&, const ObjectRoleSignature&, const RoleInclusionLimits&);

}  // namespace tarnwick::encoded::roles
