// Complex object-role inclusions: property chains and transitivity as
// R1 ∘ … ∘ Rn ⊑ S, each compiled chain with its inverse-generated twin
// inv(Rn) ∘ … ∘ inv(R1) ⊑ inv(S), and in every slice the built-in
// transitivity of the top role. Each inclusion keeps its statement bytes,
// which decide between duplicates.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/simple_roles.hpp"
#include "encoded/symbols/seed.hpp"
#include "encoded/validation.hpp"

namespace tarnwick::encoded::roles {

// Compiles the complex inclusions of one view and declares the pieces that the compile shares with
// the merge. compile_complex_role_inclusions walks the dispatched roots in order, and
// compile_complex_role_root turns a property chain or a transitive property into role IDs,
// statement bytes and their digest. Inclusions and digests gather in two lists under one budget,
// the built-in transitivity is added after the last root, and the finishing step sorts and checks
// both lists. Role IDs have meaning only together with the signature they were compiled against,
// so a merge needs the signature of each slice.
inline constexpr std::string_view kBuiltinTopTransitivityTag = "tarnwick:role-model:builtin-top-transitivity:v1";

struct ComplexRoleInclusion {
    // Holds two or more roles in order of composition, so [2, 5] and [5, 2] are different chains.
    // Transitivity is stored as the same role twice.
    std::vector<uint32_t> chain_role_ids;
    uint32_t super_role_id = 0;
    // Digest of the statement bytes, shared by an inclusion and its twin; for the built-in it is
    // the digest of the tag above.
    Sha256Digest provenance_sha256{};
    std::string statement_key;  // canonical statement bytes; empty for the built-in
    // Part of the identity: a twin and a directly stated inclusion with the same chain and super
    // role are both kept.
    bool inverse_generated = false;
    // Set for the top role's transitivity, which has no statement key and is never
    // inverse-generated in a valid result.
    bool builtin = false;
    friend bool operator==(const ComplexRoleInclusion&, const ComplexRoleInclusion&) = default;
};

struct ComplexRoleInclusions {
    // Strictly ascending by super role, chain and inverse flag, hence free of duplicates;
    // check_complex_role_output enforces this.
    std::vector<ComplexRoleInclusion> complex_inclusions;
    // Digests of the compiled roots alone: twins add none of their own, and neither does the
    // built-in.
    std::vector<Sha256Digest> compiled_root_ids;
    uint64_t compiled_roots = 0;
    // Work and bytes spent to produce this result. In a merged result they include the cost of the
    // slices, because the merge charges those amounts again.
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
    // Copied from the limits for whoever uses the result; no charge in the compile or the merge is
    // measured against it.
    uint64_t manifest_byte_limit = 0;
    friend bool operator==(const ComplexRoleInclusions&, const ComplexRoleInclusions&) = default;
};

// The limits every caller passes: the simple-role record with the inclusion
// limit of complex inclusions.
inline RoleInclusionLimits complex_role_limits() {
    RoleInclusionLimits limits;
    limits.inclusion_limit = kComplexRoleInclusionLimit;
    return limits;
}

template <class View>
EncodedResult<ComplexRoleInclusions> compile_complex_role_inclusions(const EncodedView<View>& view,
                                                                     const symbols::EntitySeed& seed,
                                                                     const ObjectRoleSignature& signature,
                                                                     const RoleInclusionLimits& limits =
                                                                         complex_role_limits());

// The role IDs in slices[i] are read against sources[i], so both spans must have the same length
// and order, and neither may be empty. The slices are copied from, not consumed.
EncodedResult<ComplexRoleInclusions> merge_complex_role_slices(std::span<const ObjectRoleSignature> sources,
                                                               std::span<const ComplexRoleInclusions> slices,
                                                               const ObjectRoleSignature& merged,
                                                               const RoleInclusionLimits& limits =
                                                                   complex_role_limits());

// Run on each finished result and again on every slice that enters a merge, so a slice altered in
// between is refused.
EncodedStatus check_complex_role_output(const ComplexRoleInclusions& result);
EncodedStatus check_complex_role_source_domain(const ObjectRoleSignature& signature);

// The pieces the compile is made of.
// A role chain of n entries, charged 4·n owned bytes before it is reserved.
EncodedResult<std::vector<uint32_t>> reserve_role_chain(uint64_t n, lib::CompileBudget& budget,
                                                        std::string_view label);
// Appends the compiled inclusion and, unless it is its own inverse, its
// inverse-generated twin inv(Rn) ∘ … ∘ inv(R1) ⊑ inv(S).
EncodedStatus add_inverse_generated_chains(std::vector<ComplexRoleInclusion>& list,
                                           const ObjectRoleSignature& signature, std::vector<uint32_t> chain,
                                           uint32_t super, const Sha256Digest& provenance, std::string statement_key,
                                           bool builtin, lib::CompileBudget& budget);
EncodedStatus add_builtin_top_transitivity(std::vector<ComplexRoleInclusion>& list,
                                           const ObjectRoleSignature& signature, lib::CompileBudget& budget);
// The bytes serve twice: their digest becomes the provenance, and they themselves become the key
// that orders duplicates. Changing the layout changes both.
EncodedResult<std::string> chain_statement(std::span<const ResolvedProperty> members, std::string_view super_key,
                                           lib::CompileBudget& budget);
EncodedResult<std::string> transitive_statement(std::string_view key, lib::CompileBudget& budget);
// Consumes both lists. The budget must be the one all earlier charges went to, since its totals
// are stored in the result.
EncodedResult<ComplexRoleInclusions> finish_complex_role_inclusions(std::vector<ComplexRoleInclusion>& inclusions,
                                                                    std::vector<Sha256Digest>& digests,
                                                                    lib::CompileBudget& budget,
                                                                    const RoleInclusionLimits& limits);

template <class View>
EncodedResult<std::vector<ResolvedProperty>> read_property_chain(const EncodedView<View>& view,
                                                                 const symbols::EntitySeed& seed,
                                                                 const ObjectRoleSignature& signature,
                                                                 const EncodedNode& chain,
                                                                 lib::CompileBudget& budget, const NamedPropertyPlaces& places) {
    using lib::encoded_invariant_error;
    // The row order is tested first, so arity() is evaluated only on a node whose field range is
    // not reversed.
    if (chain.tag != NodeTag::ObjectPropertyChain || chain.end_field_row < chain.first_field_row ||
        chain.arity() != 1)
        return common::fail(encoded_invariant_error("object-property chain no longer has schema-2 shape"));
    TW_TRY_ASSIGN(ResolvedCollection list, read_collection_field(view, chain, 0, "object-property chain members",
                                                                 "object-property chain members are not a collection"));
    const uint64_t n = list.item_count;
    // A shorter chain is an invariant error and not a skipped root, and
    // add_inverse_generated_chains relies on the same minimum.
    if (n < 2) return common::fail(encoded_invariant_error("object-property chain has fewer than two members"));
    // Members are charged 32 bytes each, and 2^59 · 32 = 2^64 would no longer fit in 64 bits.
    // Stopping at 2^59 keeps the product of the next charge exact.
    if (n >= (uint64_t{1} << 59))
        return common::fail(lib::encoded_resource_limit_error("object-property chain allocation overflowed"));
    std::vector<ResolvedProperty> members;
    TW_TRY_STATUS(lib::reserve_charged(budget, members, n, 32, "object-property chain allocation failed"));
    // Members are resolved in stored order, which must be kept because composition depends on it.
    // One work unit is charged per member before its node is read.
    for (uint64_t j = 0; j < n; ++j) {
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        TW_TRY_ASSIGN(uint32_t member, read_member_node(view, list, j, "object-property chain member",
                                                        "object-property chain member is not a node"));
        // Yields both the role ID, used for the chain, and the key bytes, used for the statement.
        TW_TRY_ASSIGN(ResolvedProperty resolved, resolve_object_role_expression(view, seed, signature, member, budget,
                                                                                kComplexRoleExpressionWords,
                                                                                places));
        members.push_back(std::move(resolved));
    }
    return members;
}

// One root's inclusions; true when the root was compiled here.
template <class View>
EncodedResult<bool> compile_complex_role_root(const EncodedView<View>& view, const symbols::EntitySeed& seed,
                                              const ObjectRoleSignature& signature, symbols::DispatchedRoot dispatched,
                                              lib::CompileBudget& budget, std::vector<ComplexRoleInclusion>& out,
                                              Sha256Digest& provenance, const NamedPropertyPlaces& places) {
    const RoleExpressionWords& words = kComplexRoleExpressionWords;
    const uint32_t root_id = symbols::dispatched_node_id(dispatched);
    switch (symbols::dispatched_handler(dispatched)) {
        case RootHandler::SubObjectPropertyOf: {
            TW_TRY_ASSIGN(EncodedNode root,
                          read_axiom_root(view, root_id, NodeTag::SubObjectPropertyOf, 3, "sub-object-property"));
            TW_TRY_ASSIGN(uint32_t sub_node, read_node_field(view, root, 0, "sub-object-property subproperty"));
            TW_TRY_ASSIGN(EncodedNode chain_node, read_node(view, sub_node));
            // A subproperty that is not a chain makes this a simple inclusion. It is passed over
            // with false and no error, so it adds neither an inclusion nor a digest.
            if (chain_node.tag != NodeTag::ObjectPropertyChain) return false;
            TW_TRY_ASSIGN(std::vector<ResolvedProperty> members,
                          read_property_chain(view, seed, signature, chain_node, budget, places));
            // Field 0 held the chain and field 1 holds the super role; the third field of the root
            // is not read here.
            TW_TRY_ASSIGN(ResolvedProperty super, resolve_role_field(view, seed, signature, root, 1,
                                                                     "sub-object-property superproperty", budget,
                                                                     words, places));
            TW_TRY_ASSIGN(std::string statement, chain_statement(members, super.key, budget));
            // The digest must be taken while the statement is still intact, because it is moved
            // into the inclusion below.
            TW_TRY_ASSIGN(provenance, hash_statement(statement, budget));
            TW_TRY_ASSIGN(std::vector<uint32_t> chain,
                          reserve_role_chain(members.size(), budget, "complex-role source chain"));
            // The keys have served their purpose in the statement, so only the IDs go on into the
            // chain.
            for (const ResolvedProperty& member : members) chain.push_back(member.id);
            TW_TRY_STATUS(add_inverse_generated_chains(out, signature, std::move(chain), super.id, provenance,
                                                       std::move(statement), false, budget));
            return true;
        }
        // Transitivity of R is compiled as the chain R ∘ R ⊑ R. For role 4 with inverse 5 this
        // gives [4, 4] ⊑ 4 and the twin [5, 5] ⊑ 5; a role that is its own inverse gives one
        // inclusion.
        case RootHandler::TransitiveObjectProperty: {
            TW_TRY_ASSIGN(EncodedNode root, read_axiom_root(view, root_id, NodeTag::TransitiveObjectProperty, 2,
                                                            "transitive-object-property"));
            TW_TRY_ASSIGN(ResolvedProperty role, resolve_role_field(view, seed, signature, root, 0,
                                                                    "transitive-object-property role", budget, words, places));
            TW_TRY_ASSIGN(std::string statement, transitive_statement(role.key, budget));
            TW_TRY_ASSIGN(provenance, hash_statement(statement, budget));
            TW_TRY_ASSIGN(std::vector<uint32_t> chain, reserve_role_chain(2, budget, "transitive object-role chain"));
            chain.push_back(role.id);
            chain.push_back(role.id);
            TW_TRY_STATUS(add_inverse_generated_chains(out, signature, std::move(chain), role.id, provenance,
                                                       std::move(statement), false, budget));
            return true;
        }
        // Roots of other kinds are left alone; false keeps their untouched provenance out of the
        // digest list.
        default:
            return false;
    }
}

template <class View>
EncodedResult<ComplexRoleInclusions> compile_complex_role_inclusions(const EncodedView<View>& view,
                                                                     const symbols::EntitySeed& seed,
                                                                     const ObjectRoleSignature& signature,
                                                                     const RoleInclusionLimits& limits) {
    // The signature is checked before any root is read, since the inverse table and the top role
    // are used throughout the compile.
    TW_TRY_STATUS(check_complex_role_source_domain(signature));
    lib::CompileBudget budget{.stage = &lib::kComplexRoleStage, .work_limit = limits.work_limit,
                              .owned_byte_limit = limits.owned_byte_limit};
    // An upper bound on the roots compiled below: sub-property roots without a chain are counted
    // too, as telling them apart would mean reading their nodes.
    const uint64_t roots = count_handled_roots(seed, [](RootHandler handler) {
        return handler == RootHandler::SubObjectPropertyOf || handler == RootHandler::TransitiveObjectProperty;
    });
    // Built once and passed to every root, so the lookup is shared and not rebuilt per expression.
    const NamedPropertyPlaces places = object_property_places(seed, signature, roots);
    std::vector<ComplexRoleInclusion> inclusions;
    std::vector<Sha256Digest> statements;
    // Each dispatched root costs one work unit, including those whose handler compiles nothing, so
    // the budget bounds the walk itself.
    for (const symbols::DispatchedRoot root : seed.root_dispatch) {
        TW_TRY_STATUS(lib::charge_work(budget, 1));
        // Reset for each root and written only when one compiles, so it must not be used unless
        // compiled is true.
        Sha256Digest provenance{};
        TW_TRY_ASSIGN(bool compiled,
                      compile_complex_role_root(view, seed, signature, root, budget, inclusions, provenance,
                                                              places));
        if (compiled)
            TW_TRY_STATUS(push_charged(statements, provenance, budget, 32,
                                       "complex-role compiled statement allocation failed"));
    }
    // Added outside the loop and without a digest, so a view with no complex axioms still yields
    // one inclusion and zero compiled roots.
    TW_TRY_STATUS(add_builtin_top_transitivity(inclusions, signature, budget));
    return finish_complex_role_inclusions(inclusions, statements, budget, limits);
}

// Stops files that include this header from instantiating the byte view's compile themselves;
// other views are instantiated from the definitions above where they are used.
extern template EncodedResult<ComplexRoleInclusions> compile_complex_role_inclusions<ByteView>(
    const EncodedView<ByteView>&, const symbols::EntitySeed&, const ObjectRoleSignature&, const RoleInclusionLimits&);

}  // namespace tarnwick::encoded::roles
