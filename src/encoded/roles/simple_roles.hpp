// Simple object-role inclusions: SubObjectPropertyOf without a chain,
// EquivalentObjectProperties, InverseObjectProperties and
// SymmetricObjectProperty as pairs sub ⊑ super of object-role identifiers.
// Every pair is added with its mirror inv(sub) ⊑ inv(super), so the set is
// closed under inverses and the role hierarchy adds no inverse edges itself.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/roles/inclusion_lists.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/property_expressions.hpp"
#include "encoded/symbols/seed.hpp"
#include "encoded/validation.hpp"

namespace tarnwick::encoded::roles {

using common::Sha256Digest;

// Compiles the simple role axioms of an encoded view into pairs that each carry the digest of
// their axiom. compile_simple_role_inclusions walks the seed's root dispatch and hands each root
// to compile_simple_role_root, which checks its shape, resolves its role expressions, hashes its
// statement and then adds the pairs. The collected lists go to finish_simple_role_inclusions for
// sorting, limits and checks. All steps share one budget, and a failing step ends the compile with
// its error. Results compiled per slice can be joined by merge_simple_role_slices.
struct SimpleRoleInclusion {
    uint32_t sub_role_id = 0;
    uint32_t super_role_id = 0;
    // Digest of the axiom statement the pair came from. A pair and its mirror carry the same one,
    // and the smallest wins when several axioms of equal built-in status give one pair.
    Sha256Digest provenance_sha256{};
    // A built-in inclusion gives way to any other for the same pair. add_simple_role_pair sets
    // false, and a merge copies the flag from the slice.
    bool builtin = false;
    friend bool operator==(const SimpleRoleInclusion&, const SimpleRoleInclusion&) = default;
};

// Result of a compile or a merge. Equality covers the usage totals and the manifest limit too, so
// two results with the same pairs can still compare unequal.
struct SimpleRoleInclusions {
    // Strictly ascending by (sub, super), so each pair occurs once; check_simple_role_output
    // rejects anything else.
    std::vector<SimpleRoleInclusion> simple_inclusions;
    std::vector<Sha256Digest> compiled_root_ids;
    // Set to the size of compiled_root_ids and checked together with that list.
    uint64_t compiled_roots = 0;
    // Budget totals at the end of the run. A merge charges them to its own budget, so they
    // accumulate from slice to program.
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
    // Copied from the limits of the run that made this result; a merge takes it from its own
    // limits, not from its slices.
    uint64_t manifest_byte_limit = 0;
    friend bool operator==(const SimpleRoleInclusions&, const SimpleRoleInclusions&) = default;
};

// The identifiers in the result are those of `signature`, whose inverse mapping must be an
// involution over dense identifiers. That is checked before any root is read.
template <class View>
EncodedResult<SimpleRoleInclusions> compile_simple_role_inclusions(const EncodedView<View>& view,
                                                                   const symbols::EntitySeed& seed,
                                                                   const ObjectRoleSignature& signature,
                                                                   const RoleInclusionLimits& limits = {});

// The identifiers in slices[i] are read against sources[i], so both spans must have the same order
// and length and must not be empty. Every role used by a slice needs its key in `merged`; a
// missing one is an error.
EncodedResult<SimpleRoleInclusions> merge_simple_role_slices(std::span<const ObjectRoleSignature> sources,
                                                             std::span<const SimpleRoleInclusions> slices,
                                                             const ObjectRoleSignature& merged,
                                                             const RoleInclusionLimits& limits = {});

// Looks at order and uniqueness only, and needs no signature.
EncodedStatus check_simple_role_output(const SimpleRoleInclusions& result);
EncodedStatus check_simple_role_source_domain(const ObjectRoleSignature& signature);

// The pieces the compile is made of. A statement is the axiom's canonical
// encoding with an empty annotation set, built from the role keys as written.
EncodedResult<Sha256Digest> digest_role_pair_statement(NodeTag tag, std::string_view first_key,
                                                       std::string_view second_key, lib::CompileBudget& budget);
EncodedResult<Sha256Digest> digest_symmetric_statement(std::string_view key, lib::CompileBudget& budget);
EncodedResult<Sha256Digest> digest_equivalent_roles_statement(std::span<const ResolvedProperty> members,
                                                              lib::CompileBudget& budget);
// The same, built in a buffer the caller keeps from one root to the next.
EncodedResult<Sha256Digest> digest_role_pair_statement(NodeTag tag, std::string_view first_key,
                                                       std::string_view second_key, lib::CompileBudget& budget,
                                                       std::string& scratch);
EncodedResult<Sha256Digest> digest_symmetric_statement(std::string_view key, lib::CompileBudget& budget,
                                                       std::string& scratch);
EncodedResult<Sha256Digest> digest_equivalent_roles_statement(std::span<const ResolvedProperty> members,
                                                              lib::CompileBudget& budget, std::string& scratch);
// sub ⊑ super and its mirror inv(sub) ⊑ inv(super).
EncodedStatus add_simple_role_pair(std::vector<SimpleRoleInclusion>& list, const ObjectRoleSignature& signature,
                                   uint32_t sub, uint32_t super, const Sha256Digest& provenance,
                                   lib::CompileBudget& budget);
// Charges 32 bytes for each digest. The message is a parameter because compile and merge report a
// failed allocation in different words.
EncodedStatus push_simple_compiled_root(std::vector<Sha256Digest>& list, const Sha256Digest& digest,
                                        lib::CompileBudget& budget, std::string_view allocation_message);
// inverse_role_ids[r], or "object-role ID is dangling".
EncodedResult<uint32_t> inverse_role_of(const ObjectRoleSignature& signature, uint32_t role);
// Call it once, last, with the budget that was charged while the lists were filled, since its
// totals go into the result. Neither list should be used afterwards.
EncodedResult<SimpleRoleInclusions> finish_simple_role_inclusions(std::vector<SimpleRoleInclusion>& inclusions,
                                                                  std::vector<Sha256Digest>& digests,
                                                                  lib::CompileBudget& budget,
                                                                  const RoleInclusionLimits& limits);

inline constexpr std::string_view kSimpleCompiledStatementAllocation = "simple-role compiled statement allocation failed";

// The shape every rule checks first: the axiom's tag and arity.
EncodedError root_shape_error(std::string_view word);

// Checks that the node still has the tag its handler stands for. The row order is tested before
// arity() is asked, so a reversed field range is rejected without relying on its arity. The
// arities passed by the callers are one more than the number of operand fields they read.
template <class View>
EncodedResult<EncodedNode> read_axiom_root(const EncodedView<View>& view, uint32_t root_id, NodeTag tag,
                                           uint64_t arity, std::string_view word) {
    TW_TRY_ASSIGN(EncodedNode root, read_node(view, root_id));
    if (root.tag != tag || root.end_field_row < root.first_field_row || root.arity() != arity)
        return common::fail(root_shape_error(word));
    return root;
}

// Reads field `index` of the root and resolves it as an object-property
// expression.
template <class View>
EncodedResult<ResolvedProperty> resolve_role_field(const EncodedView<View>& view, const symbols::EntitySeed& seed,
                                                   const ObjectRoleSignature& signature, const EncodedNode& root,
                                                   uint64_t index, std::string_view what, lib::CompileBudget& budget,
                                                   const RoleExpressionWords& words, const NamedPropertyPlaces& places) {
    // The root's field holds a node identifier; the expression behind that node is what gets
    // resolved.
    TW_TRY_ASSIGN(uint32_t node, read_node_field(view, root, index, what));
    return resolve_object_role_expression(view, seed, signature, node, budget, words, places);
}

// The members of an EquivalentObjectProperties root, resolved in set order.
template <class View>
EncodedResult<std::vector<ResolvedProperty>> read_equivalent_role_members(const EncodedView<View>& view,
                                                                          const symbols::EntitySeed& seed,
                                                                          const ObjectRoleSignature& signature,
                                                                          const EncodedNode& root,
                                                                          lib::CompileBudget& budget,
                                                                          const NamedPropertyPlaces& places) {
    using lib::encoded_invariant_error;
    TW_TRY_ASSIGN(ResolvedCollection set,
                  read_collection_field(view, root, 0, "equivalent-object-properties members",
                                        "equivalent-object-properties members are not a collection"));
    const uint64_t n = set.item_count;
    // The caller takes the first member as a hub without a further check, so an empty set must not
    // get through; a single member would give no pair.
    if (n < 2) return common::fail(encoded_invariant_error("equivalent-object-properties has fewer than two members"));
    // Each member is charged at 32 bytes, and 2^59 * 32 = 2^64 no longer fits 64 bits. The bound
    // keeps the multiplication in the reservation from wrapping.
    if (n >= (uint64_t{1} << 59))
        return common::fail(
            lib::encoded_resource_limit_error("equivalent-object-properties member allocation overflowed"));
    std::vector<ResolvedProperty> members;
    // Room for all members is charged and reserved once, so the push_back below does not
    // reallocate.
    TW_TRY_STATUS(
        lib::reserve_charged(budget, members, n, 32, "equivalent-object-properties member allocation failed"));
    for (uint64_t j = 0; j < n; ++j) {
        // Charged per member before it is read, so a large set stops at the work limit instead of
        // running to its end.
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        TW_TRY_ASSIGN(uint32_t member, read_member_node(view, set, j, "equivalent-object-properties member",
                                                        "equivalent-object-properties member is not a node"));
        TW_TRY_ASSIGN(ResolvedProperty resolved,
                      resolve_object_role_expression(view, seed, signature, member, budget,
                                                     kSimpleRoleExpressionWords, places));
        members.push_back(std::move(resolved));
    }
    return members;
}

// What the compile keeps from one root to the next, so that resolving and
// hashing a root allocates nothing once the buffers have grown.
struct SimpleRoleScratch {
    // Rebuilt for each statement; a digest must be taken before the next one is built.
    std::string statement;
    // The two operands of a SubObjectPropertyOf. They are separate buffers because the first key
    // is still needed for the digest after the second is resolved.
    ResolvedProperty first;
    ResolvedProperty second;
};

// One root's inclusions; true when the root was compiled here (a
// SubObjectPropertyOf over a chain is not).
template <class View>
EncodedResult<bool> compile_simple_role_root(const EncodedView<View>& view, const symbols::EntitySeed& seed,
                                             const ObjectRoleSignature& signature, symbols::DispatchedRoot dispatched,
                                             lib::CompileBudget& budget, std::vector<SimpleRoleInclusion>& out,
                                             Sha256Digest& provenance, const NamedPropertyPlaces& places,
                                             SimpleRoleScratch& scratch) {
    const RoleExpressionWords& words = kSimpleRoleExpressionWords;
    const uint32_t root_id = symbols::dispatched_node_id(dispatched);
    // Each case follows the same order: shape, expressions, digest, pairs. The digest has to come
    // before the pairs because they store it. `provenance` has a meaning for the caller only when
    // the result is true.
    switch (symbols::dispatched_handler(dispatched)) {
        case RootHandler::SubObjectPropertyOf: {
            TW_TRY_ASSIGN(EncodedNode root,
                          read_axiom_root(view, root_id, NodeTag::SubObjectPropertyOf, 3, "sub-object-property"));
            TW_TRY_ASSIGN(uint32_t sub_node, read_node_field(view, root, 0, "sub-object-property subproperty"));
            TW_TRY_ASSIGN(EncodedNode sub_expression, read_node(view, sub_node));
            // A chain is recognised from the tag of the sub expression before anything is resolved
            // or hashed, so such a root adds no pair and no digest here.
            if (sub_expression.tag == NodeTag::ObjectPropertyChain) return false;
            ResolvedProperty& sub = scratch.first;
            ResolvedProperty& super = scratch.second;
            // Resolved straight into the scratch, which reuses its buffers from one root to the
            // next.
            TW_TRY_STATUS(resolve_object_role_expression_into(view, seed, signature, sub_node, budget, words,
                                                              places, sub));
            TW_TRY_ASSIGN(uint32_t super_node, read_node_field(view, root, 1, "sub-object-property superproperty"));
            TW_TRY_STATUS(resolve_object_role_expression_into(view, seed, signature, super_node, budget, words,
                                                              places, super));
            // Taken over the keys in the axiom's own order, sub first, so the reversed axiom has
            // another digest.
            TW_TRY_ASSIGN(provenance, digest_role_pair_statement(NodeTag::SubObjectPropertyOf, sub.key, super.key,
                                                                 budget, scratch.statement));
            TW_TRY_STATUS(add_simple_role_pair(out, signature, sub.id, super.id, provenance, budget));
            return true;
        }
        case RootHandler::EquivalentObjectProperties: {
            TW_TRY_ASSIGN(EncodedNode root, read_axiom_root(view, root_id, NodeTag::EquivalentObjectProperties, 2,
                                                            "equivalent-object-properties"));
            TW_TRY_ASSIGN(std::vector<ResolvedProperty> members,
                          read_equivalent_role_members(view, seed, signature, root, budget, places));
            TW_TRY_ASSIGN(provenance, digest_equivalent_roles_statement(members, budget, scratch.statement));
            // The first member is tied to every other in both directions, and the remaining pairs
            // follow by transitivity. Members 2, 4 and 6 give (2, 4), (4, 2), (2, 6) and (6, 2),
            // plus a mirror for each. For n members that is 4(n - 1) entries, so the list grows
            // linearly and not with the square of n.
            const uint32_t hub = members[0].id;
            for (size_t j = 1; j < members.size(); ++j) {
                TW_TRY_STATUS(add_simple_role_pair(out, signature, hub, members[j].id, provenance, budget));
                TW_TRY_STATUS(add_simple_role_pair(out, signature, members[j].id, hub, provenance, budget));
            }
            return true;
        }
        case RootHandler::InverseObjectProperties: {
            TW_TRY_ASSIGN(EncodedNode root, read_axiom_root(view, root_id, NodeTag::InverseObjectProperties, 3,
                                                            "inverse-object-properties"));
            TW_TRY_ASSIGN(ResolvedProperty first, resolve_role_field(view, seed, signature, root, 0,
                                                                     "inverse-object-properties first", budget,
                                                                     words, places));
            TW_TRY_ASSIGN(ResolvedProperty second, resolve_role_field(view, seed, signature, root, 1,
                                                                      "inverse-object-properties second", budget,
                                                                      words, places));
            // The statement holds both keys as the axiom gives them; the inverse of the second
            // role is used only for the pairs.
            TW_TRY_ASSIGN(provenance, digest_role_pair_statement(NodeTag::InverseObjectProperties, first.key,
                                                                 second.key, budget, scratch.statement));
            // The axiom makes the first role equivalent to the inverse of the second. With first 2
            // (inverse 3) and second 4 (inverse 5), the calls add (2, 5) and (5, 2), and their
            // mirrors (3, 4) and (4, 3).
            TW_TRY_ASSIGN(uint32_t second_inverse, inverse_role_of(signature, second.id));
            TW_TRY_STATUS(add_simple_role_pair(out, signature, first.id, second_inverse, provenance, budget));
            TW_TRY_STATUS(add_simple_role_pair(out, signature, second_inverse, first.id, provenance, budget));
            return true;
        }
        case RootHandler::SymmetricObjectProperty: {
            TW_TRY_ASSIGN(EncodedNode root, read_axiom_root(view, root_id, NodeTag::SymmetricObjectProperty, 2,
                                                            "symmetric-object-property"));
            TW_TRY_ASSIGN(ResolvedProperty role, resolve_role_field(view, seed, signature, root, 0,
                                                                    "symmetric-object-property role", budget, words, places));
            TW_TRY_ASSIGN(provenance, digest_symmetric_statement(role.key, budget, scratch.statement));
            // Symmetry makes a role equivalent to its own inverse. For role 2 with inverse 3 the
            // two calls push (2, 3) and (3, 2) twice over, since each is the other's mirror; all
            // four are charged, and finishing leaves two.
            TW_TRY_ASSIGN(uint32_t inverse, inverse_role_of(signature, role.id));
            TW_TRY_STATUS(add_simple_role_pair(out, signature, role.id, inverse, provenance, budget));
            TW_TRY_STATUS(add_simple_role_pair(out, signature, inverse, role.id, provenance, budget));
            return true;
        }
        // Roots of other handlers are left alone: false tells the caller to record no digest.
        default:
            return false;
    }
}

template <class View>
EncodedResult<SimpleRoleInclusions> compile_simple_role_inclusions(const EncodedView<View>& view,
                                                                   const symbols::EntitySeed& seed,
                                                                   const ObjectRoleSignature& signature,
                                                                   const RoleInclusionLimits& limits) {
    // Comes before any pair is built, because the mirrors rely on the inverse of an inverse being
    // the role itself.
    TW_TRY_STATUS(check_simple_role_source_domain(signature));
    lib::CompileBudget budget{.stage = &lib::kSimpleRoleStage, .work_limit = limits.work_limit,
                              .owned_byte_limit = limits.owned_byte_limit};
    // These four handlers have to match the cases of compile_simple_role_root. Chain roots are
    // counted as well, since the handler alone does not tell them apart.
    const uint64_t roots = count_handled_roots(seed, [](RootHandler handler) {
        return handler == RootHandler::SubObjectPropertyOf || handler == RootHandler::EquivalentObjectProperties ||
               handler == RootHandler::InverseObjectProperties || handler == RootHandler::SymmetricObjectProperty;
    });
    // Two expressions per root is an estimate: an equivalence can have more, while a symmetric
    // root has one and a chain root resolves none.
    const NamedPropertyPlaces places = object_property_places(seed, signature, 2 * roots);
    std::vector<SimpleRoleInclusion> inclusions;
    std::vector<Sha256Digest> statements;
    SimpleRoleScratch scratch;
    for (const symbols::DispatchedRoot root : seed.root_dispatch) {
        // Every dispatched root costs one unit, even one that is not compiled here, so the walk
        // itself is bounded by the work limit.
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        Sha256Digest provenance{};
        TW_TRY_ASSIGN(bool compiled, compile_simple_role_root(view, seed, signature, root, budget, inclusions,
                                                              provenance, places, scratch));
        // One digest is recorded per compiled root, even if another axiom later wins all of its
        // pairs.
        if (compiled)
            TW_TRY_STATUS(push_simple_compiled_root(statements, provenance, budget, kSimpleCompiledStatementAllocation));
    }
    return finish_simple_role_inclusions(inclusions, statements, budget, limits);
}

// Keeps each including unit from instantiating the ByteView form again; simple_roles.cpp supplies
// it. For other view types the template above is instantiated where it is used.
extern template EncodedResult<SimpleRoleInclusions> compile_simple_role_inclusions<ByteView>(
    const EncodedView<ByteView>&, const symbols::EntitySeed&, const ObjectRoleSignature&, const RoleInclusionLimits&);

}  // namespace tarnwick::encoded::roles
