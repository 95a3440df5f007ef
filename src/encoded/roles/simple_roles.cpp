// Pairs are kept once per (sub, super): of several axioms giving one pair the
// non-built-in one with the smallest provenance stays, so neither root order
// nor slicing changes the result. A merge adds no mirrors: each slice's list
// is already closed under inverses, and remapping through keys keeps it so.
#include "encoded/roles/simple_roles.hpp"

#include <array>

namespace tarnwick::encoded::roles {

using lib::encoded_invariant_error;
using lib::encoded_resource_limit_error;

namespace {

// Turns role axioms into canonical statement digests and sub/super pairs, and reduces the
// collected pairs to one sorted result. The digest functions and the pair helper serve the compile
// root by root, while the merge brings slice results into one signature's identifiers. Both paths
// end in finish_simple_role_inclusions, which sorts, applies the count limits, copies the budget
// totals and checks the order. One CompileBudget runs through a whole compile or merge, so charges
// have to be made before the totals are read at the end.
constexpr uint64_t kInclusionOwnedBytes = 44;
constexpr uint64_t kDigestOwnedBytes = 32;
constexpr const char* kStatementAllocation = "canonical role axiom allocation failed";

// Passed to check_inclusion_source_domain, so that the shared check reports in the words of simple
// roles. The entries are positional: shape, involution, then density.
constexpr SourceDomainWords kSimpleSourceWords = {
    "simple-role source domain has an invalid shape",
    "simple-role inverse mapping is not involutive",
    "simple-role source domain is not dense and canonical",
};

// Total order by sub, super, non-built-in before built-in, then digest. For pair (3, 7), an
// asserted inclusion with digest ff.. comes before a built-in one with digest 01.., because the
// flag is compared first. Entries that tie on all four are identical, so which of them is kept
// makes no difference.
bool inclusion_less(const SimpleRoleInclusion& a, const SimpleRoleInclusion& b) {
    if (a.sub_role_id != b.sub_role_id) return a.sub_role_id < b.sub_role_id;
    if (a.super_role_id != b.super_role_id) return a.super_role_id < b.super_role_id;
    if (a.builtin != b.builtin) return !a.builtin;
    return digest_less(a.provenance_sha256, b.provenance_sha256);
}

// Each entry is charged at 44 bytes: two 4-byte identifiers, a 32-byte digest and the flag make
// 41, padded to a multiple of 4.
EncodedStatus push_inclusion(std::vector<SimpleRoleInclusion>& list, const SimpleRoleInclusion& inclusion,
                             lib::CompileBudget& budget) {
    return push_charged(list, inclusion, budget, kInclusionOwnedBytes, "simple-role inclusion allocation failed");
}

// The inclusion kept for every (sub, super) pair, pairs ascending: the least
// by `inclusion_less`, which is what sorting and keeping the first of each
// pair gives. The pairs are sorted as 64-bit numbers, with their places in
// `in`, by radix passes over the bytes that vary (identifiers are dense, so
// most of their bytes are zero): no 44-byte record moves and no digest is
// compared but between inclusions of one pair. False, with `out` untouched,
// when the working table cannot be had.
bool append_least_per_pair(const std::vector<SimpleRoleInclusion>& in, std::vector<SimpleRoleInclusion>& out) {
    // A sort key and the index of its inclusion in `in`, so a pass moves 16 bytes per entry.
    struct Slot {
        uint64_t pair;
        uint64_t at;
    };
    std::vector<Slot> slots, spare;
    // Both tables are obtained before anything is written to `out`, which lets the caller fall
    // back to the comparison sort on false.
    if (!lib::try_allocation([&] {
            slots.resize(in.size());
            spare.resize(in.size());
        }))
        return false;
    uint64_t varying = 0;
    for (size_t i = 0; i < in.size(); ++i) {
        // With the sub role in the high half, numeric order equals (sub, super) order: sub 3 and
        // super 7 give 0x0000000300000007.
        slots[i] = {uint64_t{in[i].sub_role_id} << 32 | in[i].super_role_id, i};
        varying |= slots[i].pair;
    }
    for (unsigned shift = 0; shift < 64; shift += 8) {
        // A byte that is zero in every pair cannot change the order, so its pass is skipped. If
        // all identifiers are below 256, only shifts 0 and 32 can run, two passes of eight.
        if ((varying >> shift & 0xff) == 0) continue;
        std::array<size_t, 257> start{};
        // Counts go one place up, so that after the running sum start[b] is the number of slots
        // with a smaller byte. Bytes 2, 0, 2 give start[0] = 0 and start[2] = 1: the zero goes to
        // place 0 and the twos to places 1 and 2.
        for (const Slot& slot : slots) ++start[(slot.pair >> shift & 0xff) + 1];
        for (size_t b = 1; b < start.size(); ++b) start[b] += start[b - 1];
        // Slots are placed in their present order, which keeps the pass stable. The low-to-high
        // byte order depends on that: an unstable pass would undo the sorting of the lower bytes.
        for (const Slot& slot : slots) spare[start[slot.pair >> shift & 0xff]++] = slot;
        slots.swap(spare);
    }
    // Equal pairs are now adjacent. Each run is scanned for its least inclusion, and `i` then
    // jumps to the start of the next run.
    for (size_t i = 0; i < slots.size();) {
        size_t least = slots[i].at;
        size_t j = i + 1;
        for (; j < slots.size() && slots[j].pair == slots[i].pair; ++j)
            if (inclusion_less(in[slots[j].at], in[least])) least = slots[j].at;
        // The caller has reserved and charged room for in.size() entries, and at most one is
        // appended per run, so this neither reallocates nor charges.
        out.push_back(in[least]);
        i = j;
    }
    return true;
}

// "0x01 LEB128(len) key", one node-reference field, appended uncharged.
void append_framed_key(std::string& out, std::string_view key) {
    out.push_back(1);
    append_leb128(out, key.size());
    out.append(key);
}

// The closing empty annotation set.
void append_empty_annotations(std::string& out) {
    out.push_back(static_cast<char>(ComponentKind::canonical_set));
    out.push_back(0);
}

// The charged counterpart of append_empty_annotations. Both must write the same two bytes, or the
// digest of an axiom would depend on which path built it.
EncodedStatus close_statement(ChargedBytes& statement) {
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(ComponentKind::canonical_set)));
    return statement.byte(0);
}

}  // namespace

// The word names the axiom kind, as in "symmetric-object-property root no longer has schema-2
// shape".
EncodedError root_shape_error(std::string_view word) {
    return encoded_invariant_error(std::string(word) + " root no longer has schema-2 shape");
}

// Form for a caller without a buffer to reuse; the local one lasts for this call.
EncodedResult<Sha256Digest> digest_role_pair_statement(NodeTag tag, std::string_view first_key,
                                                       std::string_view second_key, lib::CompileBudget& budget) {
    std::string scratch;
    return digest_role_pair_statement(tag, first_key, second_key, budget, scratch);
}

// Builds the statement in one of two ways. If the budget takes the whole length at once, the bytes
// are appended uncharged; otherwise the same bytes go through ChargedBytes, piece by piece. The
// layouts have to stay identical, since the digest must not depend on how much budget is left. The
// keys are not sorted, so swapping first and second gives another statement.
EncodedResult<Sha256Digest> digest_role_pair_statement(NodeTag tag, std::string_view first_key,
                                                       std::string_view second_key, lib::CompileBudget& budget, std::string& scratch) {
    // The 3 is the tag byte plus the two bytes of the empty annotation set. Keys of 5 and 200
    // bytes frame to 1+1+5 = 7 and 1+2+200 = 203, as a length of 128 or more needs a second LEB128
    // byte, so the total is 213.
    const uint64_t length = 3 + framed_key_length(first_key) + framed_key_length(second_key);
    if (charge_whole_if_fits(budget, length)) {
        TW_TRY_STATUS(lib::guard_allocation(kStatementAllocation, [&] {
            // The buffer may still hold the previous root's statement. Clearing it before
            // reserving keeps its capacity for reuse.
            scratch.clear();
            scratch.reserve(length);
            scratch.push_back(static_cast<char>(tag_value(tag)));
            append_framed_key(scratch, first_key);
            append_framed_key(scratch, second_key);
            append_empty_annotations(scratch);
        }));
        return hash_statement(scratch, budget);
    }
    ChargedBytes statement(budget, kStatementAllocation, scratch);
    TW_TRY_STATUS(statement.expect(length));
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(tag_value(tag))));
    TW_TRY_STATUS(append_key_field(statement, first_key));
    TW_TRY_STATUS(append_key_field(statement, second_key));
    TW_TRY_STATUS(close_statement(statement));
    return hash_statement(statement.bytes(), budget);
}

EncodedResult<Sha256Digest> digest_symmetric_statement(std::string_view key, lib::CompileBudget& budget) {
    std::string scratch;
    return digest_symmetric_statement(key, budget, scratch);
}

// Same two paths as the role-pair statement, with a single key; a change to the layout has to be
// made in both.
EncodedResult<Sha256Digest> digest_symmetric_statement(std::string_view key, lib::CompileBudget& budget, std::string& scratch) {
    // Tag, one framed key and two closing bytes: a 5-byte key gives 3 + 7 = 10.
    const uint64_t length = 3 + framed_key_length(key);
    if (charge_whole_if_fits(budget, length)) {
        TW_TRY_STATUS(lib::guard_allocation(kStatementAllocation, [&] {
            scratch.clear();
            scratch.reserve(length);
            scratch.push_back(static_cast<char>(tag_value(NodeTag::SymmetricObjectProperty)));
            append_framed_key(scratch, key);
            append_empty_annotations(scratch);
        }));
        return hash_statement(scratch, budget);
    }
    ChargedBytes statement(budget, kStatementAllocation, scratch);
    TW_TRY_STATUS(statement.expect(length));
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(tag_value(NodeTag::SymmetricObjectProperty))));
    TW_TRY_STATUS(append_key_field(statement, key));
    TW_TRY_STATUS(close_statement(statement));
    return hash_statement(statement.bytes(), budget);
}

EncodedResult<Sha256Digest> digest_equivalent_roles_statement(std::span<const ResolvedProperty> members,
                                                              lib::CompileBudget& budget) {
    std::string scratch;
    return digest_equivalent_roles_statement(members, budget, scratch);
}

// Takes the members in the order given and hashes their keys, not their identifiers, so the caller
// must pass them in set order to get the canonical digest. No length is computed ahead, and every
// piece goes through ChargedBytes.
EncodedResult<Sha256Digest> digest_equivalent_roles_statement(std::span<const ResolvedProperty> members,
                                                              lib::CompileBudget& budget, std::string& scratch) {
    ChargedBytes statement(budget, kStatementAllocation, scratch);
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(tag_value(NodeTag::EquivalentObjectProperties))));
    TW_TRY_STATUS(statement.byte(static_cast<uint8_t>(ComponentKind::canonical_set)));
    TW_TRY_STATUS(statement.leb128(members.size()));
    for (const ResolvedProperty& member : members) {
        // A set member is its length and key, without the leading 1 that marks a node-reference
        // field in the other statements.
        TW_TRY_STATUS(statement.leb128(member.key.size()));
        TW_TRY_STATUS(statement.run(member.key));
    }
    TW_TRY_STATUS(close_statement(statement));
    return hash_statement(statement.bytes(), budget);
}

EncodedResult<uint32_t> inverse_role_of(const ObjectRoleSignature& signature, uint32_t role) {
    if (role >= signature.inverse_role_ids.size())
        return common::fail(encoded_invariant_error("object-role ID is dangling"));
    return signature.inverse_role_ids[role];
}

// With 4 and 5 inverse to each other, and 6 and 7 likewise, adding (4, 6) also adds (5, 7).
// Repeats are not looked for here; finish_simple_role_inclusions removes them.
EncodedStatus add_simple_role_pair(std::vector<SimpleRoleInclusion>& list, const ObjectRoleSignature& signature,
                                   uint32_t sub, uint32_t super, const Sha256Digest& provenance,
                                   lib::CompileBudget& budget) {
    TW_TRY_STATUS(push_inclusion(list, {sub, super, provenance, false}, budget));
    const auto& inverse = signature.inverse_role_ids;
    // Both identifiers index the inverse table below, so they are checked first. On failure the
    // direct pair is already in the list without its mirror, so the list must be dropped after an
    // error.
    if (sub >= inverse.size() || super >= inverse.size())
        return common::fail(encoded_invariant_error("object-role ID is dangling"));
    return push_inclusion(list, {inverse[sub], inverse[super], provenance, false}, budget);
}

EncodedStatus push_simple_compiled_root(std::vector<Sha256Digest>& list, const Sha256Digest& digest,
                                        lib::CompileBudget& budget, std::string_view allocation_message) {
    return push_charged(list, digest, budget, kDigestOwnedBytes, allocation_message);
}

// Uses up its inputs: the digests are moved into the result and the inclusions may be reordered.
// Both count limits are applied after the sorting steps, so repeated pairs do not count towards
// the inclusion limit.
EncodedResult<SimpleRoleInclusions> finish_simple_role_inclusions(std::vector<SimpleRoleInclusion>& inclusions,
                                                                  std::vector<Sha256Digest>& digests,
                                                                  lib::CompileBudget& budget,
                                                                  const RoleInclusionLimits& limits) {
    // Charged before either sorting path is chosen, so the work total depends on the number of
    // inclusions and not on whether the radix tables could be allocated.
    TW_TRY_STATUS(lib::charge_work(budget, lib::sort_work_units(inclusions.size())));
    SimpleRoleInclusions out;
    // The input size is the upper bound of the result, and append_least_per_pair relies on this
    // room.
    TW_TRY_STATUS(lib::reserve_charged(budget, out.simple_inclusions, inclusions.size(), kInclusionOwnedBytes,
                                       "simple-role result allocation failed"));
    // The fallback sorts by the same order and keeps the first of each pair, which gives the same
    // list.
    if (!append_least_per_pair(inclusions, out.simple_inclusions))
        append_sorted_unique(
            inclusions, out.simple_inclusions, [](const auto& a, const auto& b) { return inclusion_less(a, b); },
            [](const SimpleRoleInclusion& a, const SimpleRoleInclusion& b) {
                return a.sub_role_id == b.sub_role_id && a.super_role_id == b.super_role_id;
            });
    if (out.simple_inclusions.size() > limits.inclusion_limit)
        return common::fail(encoded_resource_limit_error("simple object-role inclusion count exceeds its limit"));
    TW_TRY_STATUS(sort_compiled_roots(digests, budget));
    if (digests.size() > limits.compiled_root_limit)
        return common::fail(encoded_resource_limit_error("simple object-role compiled-root count exceeds its limit"));
    // The count has to be taken before the move empties the list.
    out.compiled_roots = digests.size();
    out.compiled_root_ids = std::move(digests);
    // Read after the last charges, those of the root sort; the check that follows takes no budget.
    out.work_used = budget.work;
    out.owned_bytes_used = budget.owned_bytes;
    out.manifest_byte_limit = limits.manifest_byte_limit;
    TW_TRY_STATUS(check_simple_role_output(out));
    return out;
}

EncodedStatus check_simple_role_source_domain(const ObjectRoleSignature& signature) {
    return check_inclusion_source_domain(signature, kSimpleSourceWords);
}

// Run on every finished result and again on each slice given to a merge. It covers the root list
// and the pair order; identifier ranges and closure under inverses are not examined.
EncodedStatus check_simple_role_output(const SimpleRoleInclusions& result) {
    if (!compiled_roots_canonical(result.compiled_root_ids, result.compiled_roots))
        return common::fail(encoded_invariant_error("simple-role compiled-root identities are not canonical"));
    const auto& inclusions = result.simple_inclusions;
    for (size_t i = 1; i < inclusions.size(); ++i) {
        const auto& a = inclusions[i - 1];
        const auto& b = inclusions[i];
        // The comparison is strict, so a repeat fails as well as a descent: (2, 9) then (3, 0)
        // passes, (3, 4) then (3, 4) does not. Lists of zero or one entry pass.
        if (!(a.sub_role_id < b.sub_role_id || (a.sub_role_id == b.sub_role_id && a.super_role_id < b.super_role_id)))
            return common::fail(encoded_invariant_error("simple-role inclusions are not uniquely canonical"));
    }
    return {};
}

EncodedResult<SimpleRoleInclusions> merge_simple_role_slices(std::span<const ObjectRoleSignature> sources,
                                                             std::span<const SimpleRoleInclusions> slices,
                                                             const ObjectRoleSignature& merged,
                                                             const RoleInclusionLimits& limits) {
    // Has to come first, since the loop below indexes sources by slice number.
    TW_TRY_STATUS(check_merge_alignment(sources.size(), slices.size(), limits.slice_limit,
                                        "simple-role program merge requires aligned nonempty slices",
                                        "simple-role slice count exceeds its limit"));
    TW_TRY_STATUS(check_simple_role_source_domain(merged));
    lib::CompileBudget budget{.stage = &lib::kSimpleRoleStage, .work_limit = limits.work_limit,
                              .owned_byte_limit = limits.owned_byte_limit};
    uint64_t inclusion_total = 0;
    for (const SimpleRoleInclusions& slice : slices) {
        TW_TRY_STATUS(check_simple_role_output(slice));
        // The merge budget starts from what the slices have used, so its limits cover slices and
        // merge together, and so do the totals in the result.
        TW_TRY_STATUS(lib::charge_work(budget, slice.work_used));
        TW_TRY_STATUS(lib::charge_owned_bytes(budget, slice.owned_bytes_used));
        if (__builtin_add_overflow(inclusion_total, uint64_t{slice.simple_inclusions.size()}, &inclusion_total))
            return common::fail(encoded_resource_limit_error("merged inclusion count overflowed"));
    }
    uint64_t root_total = 0;
    for (const SimpleRoleInclusions& slice : slices)
        if (__builtin_add_overflow(root_total, slice.compiled_roots, &root_total))
            return common::fail(encoded_resource_limit_error("merged root count overflowed"));
    std::vector<SimpleRoleInclusion> inclusions;
    std::vector<Sha256Digest> digests;
    for (size_t i = 0; i < slices.size(); ++i) {
        const ObjectRoleSignature& source = sources[i];
        TW_TRY_STATUS(check_simple_role_source_domain(source));
        const auto& symbols = source.symbols.values;
        // Made anew for each slice, because identifiers mean something only within that slice's
        // symbols. Each inclusion has two identifiers to map, hence the factor 2.
        SliceKeyRemap remapper(symbols, merged.symbols.values, 2 * uint64_t{slices[i].simple_inclusions.size()});
        auto remap = [&](uint32_t id) -> EncodedResult<uint32_t> {
            if (id >= symbols.size()) return common::fail(encoded_invariant_error("source object-role ID is dangling"));
            return remapper.map(id, budget, "object-role symbol key is absent", "object-role symbol ID exceeds u32");
        };
        for (const SimpleRoleInclusion& inclusion : slices[i].simple_inclusions) {
            TW_TRY_STATUS(lib::charge_work(budget, 1));
            // The copy keeps provenance and the built-in flag; only the identifiers change. If the
            // key of source role 4 has identifier 9 in the merged signature, 4 becomes 9.
            SimpleRoleInclusion out = inclusion;
            TW_TRY_ASSIGN(out.sub_role_id, remap(inclusion.sub_role_id));
            TW_TRY_ASSIGN(out.super_role_id, remap(inclusion.super_role_id));
            TW_TRY_STATUS(push_inclusion(inclusions, out, budget));
        }
        // Digests are taken over keys, not identifiers, so they carry over without remapping.
        for (const Sha256Digest& digest : slices[i].compiled_root_ids)
            TW_TRY_STATUS(push_simple_compiled_root(digests, digest, budget,
                                                    "simple-role merged compiled statement allocation failed"));
    }
    // Two slices may give the same pair; the one kept is the least by inclusion_less, whatever the
    // slice order.
    return finish_simple_role_inclusions(inclusions, digests, budget, limits);
}

// The instantiation that the header's extern template declaration refers to; without it, code
// relying on that declaration would not link.
template EncodedResult<SimpleRoleInclusions> compile_simple_role_inclusions<ByteView>(
    const EncodedView<ByteView>&, const symbols::EntitySeed&, const ObjectRoleSignature&, const RoleInclusionLimits&);

}  // namespace tarnwick::encoded::roles
