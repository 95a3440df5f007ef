// Role characteristics that forbid role edges (irreflexive, asymmetric,
// disjoint object properties; disjoint data properties) compiled into clash
// records, per slice and merged. The pairs of a disjoint set grow with the
// square of its size, so their count is checked against the clash limit and
// paid for before the first pair is built. Provenance is the canonical
// digest of the whole axiom root with anonymous-individual scopes renamed
// through the slice's maps, so one axiom gives one identity in every slice.
#pragma once

#include <algorithm>
#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "common/limit_defaults.hpp"
#include "common/sha256.hpp"
#include "encoded/accessors.hpp"
#include "encoded/canonical.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/roles/property_expressions.hpp"
#include "encoded/scope_maps.hpp"
#include "encoded/symbols/seed.hpp"
#include "encoded/tag_schema.hpp"
#include "encoded/validation.hpp"
#include "lib/budget.hpp"

namespace tarnwick::encoded::roles {

using common::Sha256Digest;

// Kinds 0 and 3 constrain pairs of roles, 1 and 2 single roles; a stored
// value that is neither single kind counts as a pair kind.
enum class RoleCharacteristicKind : uint8_t {
    // The numbers matter beyond naming: the kind is the first member the defaulted clash
    // comparison looks at, so renumbering the kinds reorders every sorted clash list. As they
    // stand, a disjoint_object clash sorts before an irreflexive_object one whatever their role
    // identifiers.
    disjoint_object = 0,
    irreflexive_object = 1,
    asymmetric_object = 2,
    disjoint_data = 3,
};

// The kind's manifest word, or empty for a value that is no kind.
std::string_view role_characteristic_kind_word(RoleCharacteristicKind kind);
bool is_single_role_characteristic(RoleCharacteristicKind kind);

// Fields in comparison order: the clash order is the member-wise order.
struct RoleCharacteristicClash {
    RoleCharacteristicKind kind = RoleCharacteristicKind::disjoint_object;
    uint32_t first_role_id = 0;
    // Stays empty for the two single kinds. The role-clause stage refuses a disjoint clash without
    // it, and in the clash order an empty value comes before any identifier.
    std::optional<uint32_t> second_role_id;
    Sha256Digest provenance_sha256{};
    // Digest of the same root without annotations and without scope renaming. The role-clause
    // stage joins clashes that agree in kind, roles and this digest into one source clause and
    // collects their provenances, so two axioms that differ only in annotations give one clause
    // with two digests.
    Sha256Digest annotation_free_sha256{};
    friend bool operator==(const RoleCharacteristicClash&, const RoleCharacteristicClash&) = default;
    friend auto operator<=>(const RoleCharacteristicClash&, const RoleCharacteristicClash&) = default;
};

struct RoleCharacteristicClashes {
    std::vector<RoleCharacteristicClash> clashes;
    std::vector<Sha256Digest> compiled_root_ids;
    uint64_t compiled_roots = 0;
    uint64_t deferred_roots = 0;
    uint64_t work_used = 0;
    uint64_t owned_bytes_used = 0;
    uint64_t manifest_byte_limit = 0;
    // Compares the work and byte counters too, so two results with the same clashes but different
    // charges are unequal.
    friend bool operator==(const RoleCharacteristicClashes&, const RoleCharacteristicClashes&) = default;
};

struct RoleCharacteristicLimits {
    uint64_t slice_limit = 32769;
    // A set of n members needs n(n-1)/2 clashes, so one set can use up the default alone: 14,142
    // members give 99,991,011 pairs and still fit, while 14,143 give 100,005,153 and do not.
    uint64_t clash_limit = 100000000;
    uint64_t compiled_root_limit = 10000000;
    uint64_t deferred_root_limit = 10000000;
    uint64_t owned_byte_limit = common::kStageOwnedBytes;
    uint64_t work_limit = common::kStageWork;
    uint64_t manifest_byte_limit = common::kManifestBytes;
    uint64_t canonical_depth_limit = 512;
    uint64_t anonymous_scope_map_limit = 32;
};

// Accounted sizes of the records this stage stores.
inline constexpr uint64_t kClashOwnedBytes = 80;
// A charge per reserved member, not the real size of a DisjointMember, whose key is a string with
// storage of its own. The bound on the member count in compile_disjoint_role_characteristic is
// derived from this value, so the two change together.
inline constexpr uint64_t kMemberSlotOwnedBytes = 32;
inline constexpr uint64_t kRootIdentityOwnedBytes = 32;

// Error wording handed to the shared property-expression readers, so that a failure there is
// reported in this stage's terms.
extern const RoleExpressionWords kRoleCharacteristicExpressionWords;

// ---- Shared steps (no column reads) ----------------------------------------

// Both signatures in the shape the stage relies on.
lib::EncodedStatus check_role_characteristic_signatures(const ObjectRoleSignature& object_roles,
                                                        const DataPropertySignature& data_properties);

// The mutable state of one compile. Each root's helper charges the budget and appends clashes
// here, the dispatch loop adds root identities and deferrals, and
// finish_role_characteristic_output turns the whole into the result.
struct RoleCharacteristicRun {
    // The budget is set from the parameter and not from the member `limits`: members are
    // initialised in declaration order, and the reference is not yet bound when the budget is
    // built.
    explicit RoleCharacteristicRun(const RoleCharacteristicLimits& stage_limits)
        : budget{.stage = &lib::kRoleCharacteristicStage, .work_limit = stage_limits.work_limit,
                 .owned_byte_limit = stage_limits.owned_byte_limit},
          limits(stage_limits) {}
    lib::CompileBudget budget;
    // Held by reference, so a run must not outlive its limits. The defaulted argument of
    // compile_role_characteristics is a temporary, which is long enough because the run is local
    // to that call.
    const RoleCharacteristicLimits& limits;
    std::vector<RoleCharacteristicClash> clashes;
    std::vector<Sha256Digest> identities;
    uint64_t deferred = 0;
    // Where the object and data properties of the seed sit in their
    // signatures, which places or saves the searches for their symbols.
    NamedPropertyPlaces object_places;
    NamedPropertyPlaces data_places;

    // Joins the stage budget with the depth and scope-map limits that canonical writing needs. The
    // scope-map check and root_digests each ask for one, so both work under the same limits.
    StageCanonicalBudget canonical() {
        return StageCanonicalBudget{.budget = budget, .depth = limits.canonical_depth_limit,
                                    .scope_maps = limits.anonymous_scope_map_limit};
    }
};

// The key serves only to order the members of a set; the identifier is what a clash stores.
struct DisjointMember {
    std::string key;
    uint32_t id = 0;
};

lib::EncodedStatus push_role_characteristic_clash(RoleCharacteristicRun& run, const RoleCharacteristicClash& clash);
lib::EncodedStatus push_role_characteristic_root_identity(RoleCharacteristicRun& run, const Sha256Digest& identity);
lib::EncodedStatus check_canonical_member_order(std::span<const DisjointMember> members, std::string_view set_name);
// Takes one pair of digests for the whole set, because all its pairs come from one axiom. Four
// members make 4 * 3 / 2 = 6 clashes, told apart only by their roles.
lib::EncodedStatus emit_disjoint_pairs(RoleCharacteristicRun& run, std::span<const DisjointMember> members,
                                       RoleCharacteristicKind kind, const Sha256Digest& provenance,
                                       const Sha256Digest& annotation_free);
lib::EncodedResult<RoleCharacteristicClashes> finish_role_characteristic_output(RoleCharacteristicRun& run);

// A data-property member of a disjoint set: its entity's key and its
// data-property identifier.
lib::EncodedResult<DisjointMember> resolve_role_characteristic_data_property(
    const symbols::EntitySeed& seed, const DataPropertySignature& data_properties, uint32_t node_id, uint16_t tag,
    lib::CompileBudget& budget, const NamedPropertyPlaces& places = {});

// ---- Column readers and the compile ----------------------------------------

// The two digests of a root, written and charged as canonical_annotated_root_digest
// and canonical_node_digest write and charge them. A root without annotations
// whose scopes the maps leave alone has the same bytes under both, and such
// bytes are hashed once: hashing is most of the stage.
template <class View>
lib::EncodedStatus root_digests(const EncodedView<View>& view, uint32_t root, AnonymousScopeMaps maps,
                                RoleCharacteristicRun& run, Sha256Digest& provenance, Sha256Digest& annotation_free) {
    StageCanonicalBudget canonical = run.canonical();
    // Empty maps are passed on purpose: this digest is taken over the slice's own scopes, and only
    // the provenance below is written through `maps`.
    TW_TRY_ASSIGN(CanonicalBytes free_bytes, write_annotation_free_root(view, root, AnonymousScopeMaps{}, canonical));
    TW_TRY_STATUS(canonical.charge_work(free_bytes.size()));
    annotation_free = common::sha256_digest(std::span<const uint8_t>(free_bytes));
    CanonicalWriter<View, StageCanonicalBudget> writer(view, maps, nullptr, canonical);
    // The span does not own its bytes, so the writer has to stay in scope until they have been
    // compared and hashed.
    TW_TRY_ASSIGN(std::span<const uint8_t> node_bytes, writer.write_node_view(root, 0));
    // Charged even when the second hash is then skipped, so the work used does not depend on the
    // shortcut: a root of 200 bytes in both forms pays 400 units for hashing either way.
    TW_TRY_STATUS(canonical.charge_work(node_bytes.size()));
    // The sizes are compared first because this form of std::equal takes its length from
    // node_bytes alone and would read past the end of a shorter free_bytes.
    const bool same = node_bytes.size() == free_bytes.size() &&
                      std::equal(node_bytes.begin(), node_bytes.end(), free_bytes.begin());
    provenance = same ? annotation_free : common::sha256_digest(node_bytes);
    return {};
}

lib::EncodedError schema_shape_error(std::string_view name);

// IrreflexiveObjectProperty and AsymmetricObjectProperty: one clash for the
// role.
template <class View>
lib::EncodedResult<std::optional<Sha256Digest>> compile_unary_role_characteristic(
    const EncodedView<View>& view, const symbols::EntitySeed& seed, const ObjectRoleSignature& object_roles,
    AnonymousScopeMaps maps, uint32_t root, NodeTag tag, RoleCharacteristicKind kind, std::string_view name,
    RoleCharacteristicRun& run) {
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, root));
    // The dispatch table chose the handler, but the node itself still has to agree: the expected
    // tag, field rows that do not run backwards, and exactly two fields, of which field 0 holds
    // the operand.
    if (node.tag != tag || node.end_field_row < node.first_field_row || node.arity() != 2)
        return common::fail(schema_shape_error(name));
    const auto& words = kRoleCharacteristicExpressionWords;
    TW_TRY_ASSIGN(uint32_t operand, read_node_field(view, node, 0, name, words.not_a_node_suffix));
    // Resolved before the digests are taken, so an operand that names no known role fails without
    // the cost of writing and hashing the root.
    TW_TRY_ASSIGN(ResolvedProperty role,
                  resolve_object_role_expression(view, seed, object_roles, operand, run.budget, words,
                                                 run.object_places));
    RoleCharacteristicClash clash;
    clash.kind = kind;
    clash.first_role_id = role.id;
    TW_TRY_STATUS(root_digests(view, root, maps, run, clash.provenance_sha256, clash.annotation_free_sha256));
    TW_TRY_STATUS(push_role_characteristic_clash(run, clash));
    return std::optional<Sha256Digest>(clash.provenance_sha256);
}

// DisjointObjectProperties and DisjointDataProperties: one clash for every
// pair of members, in member-key order.
template <class View>
lib::EncodedResult<std::optional<Sha256Digest>> compile_disjoint_role_characteristic(
    const EncodedView<View>& view, const symbols::EntitySeed& seed, const ObjectRoleSignature& object_roles,
    const DataPropertySignature& data_properties, AnonymousScopeMaps maps, uint32_t root, bool data,
    RoleCharacteristicRun& run) {
    // The tag, the error labels, the member resolver and the clash kind all follow `data`. They
    // must stay in step, or a set would be checked as one family and emitted as the other.
    const NodeTag tag = data ? NodeTag::DisjointDataProperties : NodeTag::DisjointObjectProperties;
    const std::string_view set_name = data ? "disjoint-data-properties" : "disjoint-object-properties";
    const std::string_view member_label = data ? "disjoint-data-property member" : "disjoint-object-property member";
    TW_TRY_ASSIGN(EncodedNode node, read_node(view, root));
    if (node.tag != tag || node.end_field_row < node.first_field_row || node.arity() != 2)
        return common::fail(schema_shape_error(set_name));
    const std::string members_label = std::string(set_name) + " members";
    TW_TRY_ASSIGN(ResolvedCollection set,
                  read_collection_field(view, node, 0, members_label, members_label + " is not a collection"));
    // One member has no partner and would yield no clash, so such a set is refused as malformed
    // instead of compiling silently to nothing.
    if (set.item_count < 2)
        return common::fail(lib::encoded_invariant_error(std::string(set_name) + " has fewer than two members"));
    // Keeps the member charge within 64 bits: at 32 bytes a slot, 2^59 - 1 members cost 2^64 - 32
    // bytes, and one member more would wrap to zero.
    if (set.item_count >= (uint64_t{1} << 59))
        return common::fail(lib::encoded_resource_limit_error(std::string(set_name) + " member allocation overflowed"));
    std::vector<DisjointMember> members;
    TW_TRY_STATUS(lib::reserve_charged(run.budget, members, set.item_count, kMemberSlotOwnedBytes,
                                       std::string(set_name) + " member allocation failed"));
    for (uint64_t k = 0; k < set.item_count; ++k) {
        TW_TRY_STATUS(lib::charge_work(run.budget, 1));
        TW_TRY_ASSIGN(uint32_t member_node,
                      read_member_node(view, set, k, member_label, std::string(member_label) + " is not a node"));
        DisjointMember member;
        if (data) {
            // The entity node is read only for its tag: the data-property resolver takes no view
            // and cannot look the tag up itself. Object members may be expressions, so their
            // resolver gets the view instead.
            TW_TRY_ASSIGN(EncodedNode entity, read_node(view, member_node));
            TW_TRY_ASSIGN(member, resolve_role_characteristic_data_property(seed, data_properties, member_node,
                                                                             entity.tag, run.budget,
                                                                             run.data_places));
        } else {
            TW_TRY_ASSIGN(ResolvedProperty role,
                          resolve_object_role_expression(view, seed, object_roles, member_node, run.budget,
                                                         kRoleCharacteristicExpressionWords, run.object_places));
            member = {std::move(role.key), role.id};
        }
        members.push_back(std::move(member));  // within the reservation
    }
    // Checks the complete list before anything is hashed or emitted. Members out of order are an
    // error and are not sorted here, since the pairs are built in the order the list has.
    TW_TRY_STATUS(check_canonical_member_order(members, set_name));
    Sha256Digest provenance{}, annotation_free{};
    // Once for the set, not once for each pair: 100 members give 4,950 clashes from a single call.
    TW_TRY_STATUS(root_digests(view, root, maps, run, provenance, annotation_free));
    const auto kind = data ? RoleCharacteristicKind::disjoint_data : RoleCharacteristicKind::disjoint_object;
    TW_TRY_STATUS(emit_disjoint_pairs(run, members, kind, provenance, annotation_free));
    return std::optional<Sha256Digest>(provenance);
}

// Checks the signatures and scope maps, then walks the seed's dispatch list in order and hands
// each root of the four kinds to its helper. The first failure ends the call, and the clashes
// gathered so far are dropped with the run.
template <class View>
lib::EncodedResult<RoleCharacteristicClashes> compile_role_characteristics(
    const EncodedView<View>& view, const symbols::EntitySeed& seed, const ObjectRoleSignature& object_roles,
    const DataPropertySignature& data_properties, AnonymousScopeMaps anonymous_scope_maps,
    const RoleCharacteristicLimits& limits = {}) {
    TW_TRY_STATUS(check_role_characteristic_signatures(object_roles, data_properties));
    RoleCharacteristicRun run(limits);
    // A disjoint set names at least two properties, a unary axiom one.
    const uint64_t disjoint_object_roots = count_handled_roots(
        seed, [](RootHandler handler) { return handler == RootHandler::DisjointObjectProperties; });
    const uint64_t unary_roots = count_handled_roots(seed, [](RootHandler handler) {
        return handler == RootHandler::IrreflexiveObjectProperty || handler == RootHandler::AsymmetricObjectProperty;
    });
    // A lower bound on the searches to come: three disjoint sets and four unary axioms count as 2
    // * 3 + 4 = 10, even if one of the sets has fifty members.
    const uint64_t object_lookups = 2 * disjoint_object_roots + unary_roots;
    const uint64_t data_lookups = 2 * count_handled_roots(seed, [](RootHandler handler) {
        return handler == RootHandler::DisjointDataProperties;
    });
    // Both tables are filled before the loop, because the helpers pass them to the resolvers for
    // every operand and member.
    run.object_places = object_property_places(seed, object_roles, object_lookups);
    run.data_places = data_property_places(seed, data_properties, data_lookups);
    {
        // The maps are the same for every root, so they are checked once here, before any root is
        // written through them.
        StageCanonicalBudget canonical = run.canonical();
        TW_TRY_STATUS(check_anonymous_scope_maps(anonymous_scope_maps, canonical));
    }
    for (const symbols::DispatchedRoot dispatched : seed.root_dispatch) {
        // Charged for every dispatched root, including those of other stages: a seed of 1,000
        // roots with three role characteristics pays 1,000 units here.
        TW_TRY_STATUS(lib::charge_work(run.budget, 1));
        const uint32_t root = symbols::dispatched_node_id(dispatched);
        // Only a starting value: each handled case assigns it before it is read, and the default
        // case never reaches the test below.
        lib::EncodedResult<std::optional<Sha256Digest>> identity = std::optional<Sha256Digest>();
        switch (symbols::dispatched_handler(dispatched)) {
            case RootHandler::IrreflexiveObjectProperty:
                identity = compile_unary_role_characteristic(
                    view, seed, object_roles, anonymous_scope_maps, root, NodeTag::IrreflexiveObjectProperty,
                    RoleCharacteristicKind::irreflexive_object, "irreflexive-object-property", run);
                break;
            case RootHandler::AsymmetricObjectProperty:
                identity = compile_unary_role_characteristic(
                    view, seed, object_roles, anonymous_scope_maps, root, NodeTag::AsymmetricObjectProperty,
                    RoleCharacteristicKind::asymmetric_object, "asymmetric-object-property", run);
                break;
            case RootHandler::DisjointObjectProperties:
                identity = compile_disjoint_role_characteristic(view, seed, object_roles, data_properties,
                                                                anonymous_scope_maps, root, false, run);
                break;
            case RootHandler::DisjointDataProperties:
                identity = compile_disjoint_role_characteristic(view, seed, object_roles, data_properties,
                                                                anonymous_scope_maps, root, true, run);
                break;
            default:
                // Continues the outer loop, so a root of another stage counts neither as compiled
                // nor as deferred.
                continue;
        }
        if (!identity.ok()) return common::fail(std::move(identity).error());
        // A helper answers in three ways: an error ends the compile, a digest marks the root as
        // compiled, and an empty value defers it. One identity is recorded for a root, however
        // many clashes it produced.
        if (identity->has_value()) {
            TW_TRY_STATUS(push_role_characteristic_root_identity(run, **identity));
            continue;
        }
        // Tested before the increment because a wrapped count would be zero and would pass any
        // limit, even one set to the largest value.
        if (run.deferred == UINT64_MAX)
            return common::fail(lib::encoded_resource_limit_error("role-characteristic deferred-root count overflowed"));
        ++run.deferred;
        TW_TRY_STATUS(lib::check_named_limit(lib::kRoleCharacteristicStage, run.deferred, limits.deferred_root_limit,
                                             "deferred-root count"));
    }
    return finish_role_characteristic_output(run);
}

// ---- Merge and output check --------------------------------------------------

lib::EncodedResult<RoleCharacteristicClashes> merge_role_characteristic_slices(
    std::span<const ObjectRoleSignature> source_object_roles,
    std::span<const DataPropertySignature> source_data_properties, std::span<const RoleCharacteristicClashes> slices,
    const ObjectRoleSignature& merged_object_roles, const DataPropertySignature& merged_data_properties,
    const RoleCharacteristicLimits& limits = {});

// Sees only the result, so it cannot tell whether a role identifier exists. The role-clause stage
// calls it first and then checks each identifier against the object-role or data-property count,
// depending on the clash kind.
lib::EncodedStatus check_role_characteristic_output(const RoleCharacteristicClashes& result);

// Keeps includers from instantiating the ByteView compile again; they link to one shared
// instantiation. Any other view type is still instantiated from this header where it is used.
extern template lib::EncodedResult<RoleCharacteristicClashes> compile_role_characteristics<ByteView>(
    const EncodedView<ByteView>&, const symbols::EntitySeed&, const ObjectRoleSignature&,
    const DataPropertySignature&, AnonymousScopeMaps, const RoleCharacteristicLimits&);

}  // namespace tarnwick::encoded::roles
