// Profile role keys byte for byte (and against the compiler's own role keys),
// the inverse rule of the top and bottom properties, the inverse-closed
// recorders with their limits, and the small helpers of the role checks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoded/profile/role_hierarchy/role_keys.hpp"
#include "encoded/roles/object_roles.hpp"
#include "profile_roles_support.hpp"

namespace tarnwick::encoded::profile::testing {
namespace profile_role_keys_test {

using role_hierarchy::ProfileRoleDependencyEdge;
using role_hierarchy::ProfileRoleReferences;
using role_hierarchy::build_profile_cycle_witness;
using role_hierarchy::check_chain_pairs_in_table;
using role_hierarchy::check_non_simple_queue_slot;
using role_hierarchy::contains_unassigned_index;
using role_hierarchy::encode_profile_role_key;
using role_hierarchy::find_profile_role_index;
using role_hierarchy::inverse_profile_role_flag;
using role_hierarchy::is_index_order_sorted_by_text;
using role_hierarchy::is_top_object_property_iri;
using role_hierarchy::kUnassignedProfileIndex;
using role_hierarchy::map_profile_canonical_roles;
using role_hierarchy::map_profile_inverse_roles;
using role_hierarchy::profile_dependency_edge_less;
using role_hierarchy::push_simple_role_requirement;
using role_hierarchy::record_profile_complex_inclusion;
using role_hierarchy::record_profile_non_simple_seed;
using role_hierarchy::record_profile_role_inclusions;
using role_hierarchy::sort_dedup_profile_adjacency;

const std::string kTop(roles::kOwlTopObjectProperty);
const std::string kBottom(roles::kOwlBottomObjectProperty);

// Values are given as ints to keep the literals short; each must lie in 0 to 255, since the cast
// keeps just the low eight bits.
ProfileBytes bytes(std::initializer_list<int> values) {
    ProfileBytes out;
    for (int v : values) out.push_back(static_cast<uint8_t>(v));
    return out;
}
ProfileBytes text_bytes(std::string_view text) { return ProfileBytes(text.begin(), text.end()); }
// The first argument is taken by value and extended, so calls can be nested to build a key from
// left to right without changing the caller's pieces.
ProfileBytes concat(ProfileBytes a, const ProfileBytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(ProfileRoleKeys, TenByteIriGivesThirtyThreeBytesAndItsInverseThirtySix) {
    const std::string iri = "urn:abcdef";  // 10 bytes
    ProfileBudget budget;
    auto plain = encode_profile_role_key(role(iri), budget);
    ASSERT_TRUE(plain.ok());
    // The parts add up to 3 + 15 + 5 + 10 = 33 bytes. 0x0F is the length of "object_property",
    // 0x0A that of the IRI, and 0x0D is 13, the bytes that follow it: 0x01, 0x02, 0x0A and the ten
    // of the IRI.
    const ProfileBytes expected = concat(concat(concat(bytes({0x02, 0x05, 0x0F}), text_bytes("object_property")),
                                                bytes({0x01, 0x0D, 0x01, 0x02, 0x0A})),
                                         text_bytes(iri));
    EXPECT_EQ(*plain, expected);
    EXPECT_EQ(plain->size(), 33u);
    // One unit of work for each byte of the key.
    EXPECT_EQ(budget.work_used, 33u);
    // The charge ends at the last capacity, not at the sum of all of them: 33 bytes do not fit in
    // 32, so the buffer grows once more to 64.
    EXPECT_EQ(budget.owned_bytes_used, 64u);  // capacities 4, 8, 16, 32, 64

    // A second budget lets the inverse key's charges be read from zero.
    ProfileBudget inverse_budget;
    auto inverse = encode_profile_role_key(role(iri, true), inverse_budget);
    ASSERT_TRUE(inverse.ok());
    // The inverse key wraps the whole plain key behind three bytes, the last of which, 0x21, is
    // the plain key's length of 33.
    EXPECT_EQ(*inverse, concat(bytes({0x0A, 0x01, 0x21}), expected));
    // The plain key is written first and then copied into the inverse one, and both are charged:
    // 33 + 36 = 69.
    EXPECT_EQ(inverse_budget.work_used, 69u);
    // Two buffers of capacity 64, since 36 bytes also need more than 32.
    EXPECT_EQ(inverse_budget.owned_bytes_used, 128u);
}

TEST(ProfileRoleKeys, LengthFieldsAreLeb128) {
    struct Case {
        size_t n;
        // The count of bytes after this field: 0x01, 0x02, the n field and the IRI. It therefore
        // depends on how many bytes the n field itself takes.
        ProfileBytes m_field;
        ProfileBytes n_field;
    };
    // The lengths sit on both sides of the steps from one byte to two. At 125 the outer count is 2
    // + 1 + 125 = 128, written 0x80 0x01, while the inner one still fits in a byte. At 128 the
    // inner field grows too, so the outer count is 2 + 2 + 128 = 132, written 0x84 0x01, two more
    // than the 130 of the row before.
    const std::vector<Case> cases = {
        {124, bytes({0x7F}), bytes({0x7C})},
        {125, bytes({0x80, 0x01}), bytes({0x7D})},
        {126, bytes({0x81, 0x01}), bytes({0x7E})},
        {127, bytes({0x82, 0x01}), bytes({0x7F})},
        {128, bytes({0x84, 0x01}), bytes({0x80, 0x01})},
        {200, bytes({0xCC, 0x01}), bytes({0xC8, 0x01})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.n);
        // The prefix takes four bytes and the filler the rest, so the IRI is exactly n bytes long.
        // A case with n below 4 would wrap the unsigned subtraction.
        const std::string iri = "urn:" + std::string(c.n - 4, 'x');
        ProfileBudget budget;
        auto key = encode_profile_role_key(role(iri), budget);
        ASSERT_TRUE(key.ok());
        const ProfileBytes head = concat(concat(bytes({0x02, 0x05, 0x0F}), text_bytes("object_property")), bytes({0x01}));
        const ProfileBytes expected =
            concat(concat(concat(concat(head, c.m_field), bytes({0x01, 0x02})), c.n_field), text_bytes(iri));
        EXPECT_EQ(*key, expected);
        // The work charge follows the real key size, including the extra bytes of longer length
        // fields.
        EXPECT_EQ(budget.work_used, expected.size());
    }
}

// The compiler numbers its roles by keys written by its own writer; the
// profile's keys must be the same bytes.
TEST(ProfileRoleKeys, AgreeWithTheCompilersRoleKeys) {
    // The 200-byte IRI needs two-byte length fields, and the last one holds characters outside
    // ASCII, for which the two writers must agree on counting bytes, not characters.
    for (const std::string& iri : {std::string("urn:p"), std::string(200, 'q'), kTop, std::string("http://é.example/ü")}) {
        // Both limits are at their maximum, so the comparison is about bytes alone and not about
        // the compiler's charges.
        lib::CompileBudget compile{.stage = &lib::kObjectRoleStage, .work_limit = UINT64_MAX,
                                   .owned_byte_limit = UINT64_MAX};
        auto compiler_key = roles::object_role_key(iri, compile);
        ASSERT_TRUE(compiler_key.ok());
        // The compiler derives its inverse key from the plain key, so the plain one must have
        // succeeded first. The profile side starts again from the role with its inverse flag set.
        auto compiler_inverse = roles::inverse_object_role_key(*compiler_key, compile);
        ASSERT_TRUE(compiler_inverse.ok());
        ProfileBudget budget;
        auto plain = encode_profile_role_key(role(iri), budget);
        auto inverse = encode_profile_role_key(role(iri, true), budget);
        ASSERT_TRUE(plain.ok() && inverse.ok());
        // The profile keeps keys as byte vectors and the compiler as strings, hence the conversion
        // before comparing.
        EXPECT_EQ(std::string(plain->begin(), plain->end()), *compiler_key);
        EXPECT_EQ(std::string(inverse->begin(), inverse->end()), *compiler_inverse);
    }
}

TEST(ProfileRoleKeys, ShorterIrisFirstAndInversesLast) {
    ProfileBudget budget;
    auto z11 = encode_profile_role_key(role("urn:zzzzzzz"), budget);   // 11 bytes
    auto a12 = encode_profile_role_key(role("urn:aaaaaaaa"), budget);  // 12 bytes
    auto inverse_short = encode_profile_role_key(role("urn:a", true), budget);
    auto long_plain = encode_profile_role_key(role(std::string(300, 'z')), budget);
    ASSERT_TRUE(z11.ok() && a12.ok() && inverse_short.ok() && long_plain.ok());
    // The length field comes before the text and decides first: the outer counts are 14 and 15, so
    // the z's sort before the a's.
    EXPECT_TRUE(compare_profile_bytes(*z11, *a12) < 0);
    // A plain key starts with 0x02 and an inverse one with 0x0A, so even a 300-byte plain IRI
    // sorts before the shortest inverse.
    EXPECT_TRUE(compare_profile_bytes(*long_plain, *inverse_short) < 0);
}

TEST(ProfileRoleKeys, KeyChargesStopAtTheirLimits) {
    for (bool work : {true, false}) {
        ProfileBudget budget;
        // Each limit is one below what this key needs: 33 units of work and 64 owned bytes.
        if (work) budget.limits.work_limit = 32;
        else budget.limits.owned_byte_limit = 63;
        auto key = encode_profile_role_key(role("urn:abcdef"), budget);
        EXPECT_EQ(error_text(key), work ? "NATIVE_ENCODED_RESOURCE_LIMIT: profile compilation exceeds its work limit"
                                        : "NATIVE_ENCODED_RESOURCE_LIMIT: profile compilation exceeds its owned-byte limit");
        // A failed charge is not stored.
        EXPECT_EQ(work ? budget.work_used : budget.owned_bytes_used, work ? 32u : 32u);
    }
}

TEST(ProfileRoleKeys, TopAndBottomAreTheirOwnInverses) {
    // The function gives the inverse flag that the role's inverse carries. For an ordinary
    // property it flips the flag; for top and bottom it stays false, so they never get a separate
    // inverse form.
    EXPECT_FALSE(inverse_profile_role_flag(role(kTop)));
    EXPECT_FALSE(inverse_profile_role_flag(role(kBottom)));
    EXPECT_TRUE(inverse_profile_role_flag(role("urn:p")));
    EXPECT_FALSE(inverse_profile_role_flag(role("urn:p", true)));
    EXPECT_TRUE(is_top_object_property_iri(role(kTop)));
    // The test wants the exact IRI on a role without the inverse flag; an inverse-flagged top or a
    // longer IRI with the same beginning does not count.
    EXPECT_FALSE(is_top_object_property_iri(role(kTop, true)));
    EXPECT_FALSE(is_top_object_property_iri(role(kBottom)));
    EXPECT_FALSE(is_top_object_property_iri(role(kTop + "x")));
}

// Reduces the rows to (sub, super) pairs in recorded order, so the tests below compare roles and
// order without the other fields.
std::vector<std::pair<ProfileRoleExpression, ProfileRoleExpression>> pairs_of(const std::vector<ProfileRoleInclusion>& rows) {
    std::vector<std::pair<ProfileRoleExpression, ProfileRoleExpression>> out;
    for (const auto& r : rows) out.emplace_back(r.sub_role, r.super_role);
    return out;
}

TEST(ProfileRoleRecorders, SimpleInclusionsComeWithTheirInverseTwins) {
    using Pairs = std::vector<std::pair<ProfileRoleExpression, ProfileRoleExpression>>;
    const auto P = role("urn:p");
    const auto Bottom = role(kBottom);
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas below cannot capture P or Bottom and build
        // their roles again.
        void (*build)(RoleRows&);
        Pairs expected;
    };
    // Each inclusion is followed at once by its twin, in which both sides are inverted. Bottom is
    // its own inverse, so in the first case the twins change P alone. For the symmetric property
    // each twin equals the row of the other direction, and the recorder keeps all four rows
    // without removing duplicates.
    const std::vector<Case> cases = {
        {"InverseObjectProperties(P, bottom)",
         [](RoleRows& r) { r.inverse_of(role("urn:p"), role(kBottom)); },
         {{P, Bottom}, {inv(P), Bottom}, {Bottom, P}, {Bottom, inv(P)}}},
        {"SymmetricObjectProperty(P)",
         [](RoleRows& r) { r.symmetric(role("urn:p")); },
         {{P, inv(P)}, {inv(P), P}, {inv(P), P}, {P, inv(P)}}},
        {"SubObjectPropertyOf(inverse P, Q)",
         [](RoleRows& r) { r.sub(role("urn:p", true), role("urn:q")); },
         {{inv(P), role("urn:q")}, {P, role("urn:q", true)}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RoleRows rows;
        c.build(rows);
        EXPECT_EQ(pairs_of(rows.simple), c.expected);
    }
}

TEST(ProfileRoleRecorders, ComplexInclusionsAndSeeds) {
    const auto P = role("urn:p");
    const auto Q = role("urn:q");
    RoleRows rows;
    // Transitivity is recorded as the chain P, P below P, followed by its inverse twin.
    rows.transitive(P, 1);
    ASSERT_EQ(rows.complex.size(), 2u);
    EXPECT_EQ(rows.complex[0].chain, (std::vector{P, P}));
    EXPECT_EQ(rows.complex[0].super_role, P);
    EXPECT_FALSE(rows.complex[0].inverse_form);
    EXPECT_EQ(rows.complex[1].chain, (std::vector{inv(P), inv(P)}));
    EXPECT_EQ(rows.complex[1].super_role, inv(P));
    EXPECT_TRUE(rows.complex[1].inverse_form);
    // The twin carries the same statement key and provenance, so an issue found through either
    // form points to the same axiom.
    EXPECT_EQ(rows.complex[1].statement_key, rows.complex[0].statement_key);
    EXPECT_EQ(rows.complex[1].provenance, rows.complex[0].provenance);
    // Both the role and its inverse are seeds, since one is non-simple whenever the other is.
    EXPECT_EQ(rows.seeds, (std::vector{P, inv(P)}));

    // The twin of a chain is reversed and inverted.
    RoleRows chain;
    chain.chain({P, inv(Q), role("urn:r")}, Q, 2);
    ASSERT_EQ(chain.complex.size(), 2u);
    // The chain P, inverse Q, r read backwards is r, inverse Q, P; flipping each flag gives
    // inverse r, Q, inverse P.
    EXPECT_EQ(chain.complex[1].chain, (std::vector{role("urn:r", true), Q, inv(P)}));
    EXPECT_EQ(chain.complex[1].super_role, inv(Q));

    // Transitivity of the top property is its own twin; the seed comes twice.
    RoleRows top;
    top.transitive(role(kTop), 3);
    // The chain top, top stays the same when reversed and inverted, so a second row would be a
    // plain duplicate.
    EXPECT_EQ(top.complex.size(), 1u);
    EXPECT_EQ(top.seeds, (std::vector{role(kTop), role(kTop)}));
}

TEST(ProfileRoleRecorders, ListsRefuseRowsAtTheirLimits) {
    const auto P = role("urn:p");
    const auto Q = role("urn:q");
    {
        RoleRows rows;
        // The first inclusion takes two rows with its twin, leaving room for exactly one of the
        // next two.
        rows.budget.limits.role_inclusion_limit = 3;
        rows.sub(P, Q);
        auto status = record_profile_role_inclusions(Q, P, rows.simple, rows.budget);
        // The first row fits, the twin does not, and the first stays.
        EXPECT_EQ(error_text(status), "NATIVE_ENCODED_RESOURCE_LIMIT: profile role inclusion count exceeds its limit");
        EXPECT_EQ(rows.simple.size(), 3u);
    }
    {
        RoleRows rows;
        // The chain P, Q has a distinct twin, inverse Q, inverse P, so it needs two rows and the
        // limit admits one. The refused call leaves the first row behind; nothing is rolled back.
        rows.budget.limits.complex_role_inclusion_limit = 1;
        auto status = record_profile_complex_inclusion({P, Q}, P, key_of(1), digest_of(1), rows.complex, rows.budget);
        EXPECT_EQ(error_text(status),
                  "NATIVE_ENCODED_RESOURCE_LIMIT: profile complex role inclusion count exceeds its limit");
        EXPECT_EQ(rows.complex.size(), 1u);
    }
    {
        RoleRows rows;
        // One seed is recorded as two entries, P and its inverse, and the second one meets the
        // limit.
        rows.budget.limits.non_simple_role_seed_limit = 1;
        auto status = record_profile_non_simple_seed(P, rows.seeds, rows.budget);
        EXPECT_EQ(error_text(status),
                  "NATIVE_ENCODED_RESOURCE_LIMIT: profile non-simple role seed count exceeds its limit");
        EXPECT_EQ(rows.seeds, (std::vector{P}));
    }
    {
        RoleRows rows;
        // With a limit of zero even the first requirement is refused.
        rows.budget.limits.simple_role_requirement_limit = 0;
        auto status = push_simple_role_requirement(rows.requirements, P, "ObjectHasSelf", digest_of(1), rows.budget);
        EXPECT_EQ(error_text(status),
                  "NATIVE_ENCODED_RESOURCE_LIMIT: profile simple-role requirement count exceeds its limit");
    }
    {
        RoleRows rows;
        // A chain of one member would be a simple inclusion. It is refused as a broken invariant,
        // not as a limit, and before anything is stored.
        auto status = record_profile_complex_inclusion({P}, Q, key_of(1), digest_of(1), rows.complex, rows.budget);
        EXPECT_EQ(error_text(status),
                  "NATIVE_ENCODED_INVARIANT: profile complex role inclusion has fewer than two chain members");
        EXPECT_TRUE(rows.complex.empty());
    }
}

TEST(ProfileRoleHelpers, CycleWitness) {
    ProfileBudget budget;
    // Start and last vertex are the same, so the witness is complete without reading a parent; the
    // table can be wholly unassigned.
    auto self_loop = build_profile_cycle_witness(4, 4, std::vector<uint64_t>(10, kUnassignedProfileIndex), budget);
    ASSERT_TRUE(self_loop.ok());
    EXPECT_EQ(*self_loop, (std::vector<uint64_t>{4, 4}));

    std::vector<uint64_t> parents(10, kUnassignedProfileIndex);
    // The walk goes back from the last vertex: 9, then its parent 7, then 4, the start. Reversed
    // and closed with the start again, that is 4, 7, 9, 4.
    parents[7] = 4;
    parents[9] = 7;
    auto path = build_profile_cycle_witness(4, 9, parents, budget);
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, (std::vector<uint64_t>{4, 7, 9, 4}));

    // Vertex 12 lies outside the table of ten entries, so its parent cannot be looked up.
    EXPECT_EQ(error_text(build_profile_cycle_witness(4, 12, parents, budget)),
              "NATIVE_ENCODED_INVARIANT: profile cycle parent is dangling");
    parents[7] = kUnassignedProfileIndex;
    // From 9 the walk gets to 7 and finds no parent there, before it has met the start 4.
    EXPECT_EQ(error_text(build_profile_cycle_witness(4, 9, parents, budget)),
              "NATIVE_ENCODED_INVARIANT: profile cycle parent chain is incomplete");
    // A parent loop that never reaches the start is refused, not followed.
    parents[7] = 9;
    EXPECT_EQ(error_text(build_profile_cycle_witness(4, 9, parents, budget)),
              "NATIVE_ENCODED_INVARIANT: profile cycle parent chain is incomplete");
}

TEST(ProfileRoleHelpers, AdjacencySortAndQueueSlots) {
    ProfileBudget budget;
    std::vector<std::vector<uint64_t>> lists = {{5, 1, 5, 3}, {}, {2}};
    ASSERT_TRUE(sort_dedup_profile_adjacency(lists, budget).ok());
    EXPECT_EQ(lists[0], (std::vector<uint64_t>{1, 3, 5}));
    // Four entries cost 4 x 2 = 8, with the duplicate 5 counted because the charge goes by the
    // length before it is removed. The empty list costs nothing and the single entry 1.
    EXPECT_EQ(budget.work_used, 8u + 0u + 1u);

    std::vector<uint8_t> marks(3, 0);
    std::vector<uint64_t> queue;
    // The reserve is required: the slot check refuses to push beyond the capacity already held, so
    // the queue never reallocates.
    queue.reserve(3);
    ASSERT_TRUE(check_non_simple_queue_slot(2, marks, queue).ok());
    // The first call set the mark of role 2, so the second succeeds without queueing it again.
    // That is what keeps the queue within one slot per role.
    ASSERT_TRUE(check_non_simple_queue_slot(2, marks, queue).ok());
    EXPECT_EQ(queue, (std::vector<uint64_t>{2}));
    // Role 3 equals the number of marks and is the first index out of range.
    EXPECT_EQ(error_text(check_non_simple_queue_slot(3, marks, queue)),
              "NATIVE_ENCODED_INVARIANT: profile non-simple role index is dangling");
    std::vector<uint64_t> no_room;
    // Role 0 is valid and unmarked; the refusal comes from the missing reserve.
    EXPECT_EQ(error_text(check_non_simple_queue_slot(0, marks, no_room)),
              "NATIVE_ENCODED_RESOURCE_LIMIT: profile non-simple role queue exceeded its domain");
}

TEST(ProfileRoleHelpers, ChainPairsFindTheFirstComplexEdge) {
    // Each edge is an optional complex source, then the vertex it leaves and the one it enters.
    // The rows are sorted by those two vertices.
    const std::vector<ProfileRoleDependencyEdge> table = {
        {std::nullopt, 0, 1}, {4, 1, 2}, {2, 2, 0}, {std::nullopt, 3, 0}};
    // The pairs are taken in walk order: 0->1 is simple, 1->2 has source 4, and that is the answer
    // although 2->0 has the smaller source 2. Starting the same cycle at 2, as on the next line,
    // meets source 2 first.
    EXPECT_EQ(check_chain_pairs_in_table(std::vector<uint64_t>{0, 1, 2, 0}, table), std::optional<uint64_t>(4));
    EXPECT_EQ(check_chain_pairs_in_table(std::vector<uint64_t>{2, 0, 1, 2}, table), std::optional<uint64_t>(2));
    EXPECT_EQ(check_chain_pairs_in_table(std::vector<uint64_t>{3, 0, 1}, table), std::nullopt);
    // The table order puts complex sources before the simple one.
    EXPECT_TRUE(profile_dependency_edge_less({7, 0, 1}, {std::nullopt, 0, 1}));
    // Between two complex sources of the same edge the lower number comes first.
    EXPECT_TRUE(profile_dependency_edge_less({3, 0, 1}, {7, 0, 1}));
}

TEST(ProfileRoleHelpers, LookupsChargeAndReportMissingRoles) {
    const std::vector<ProfileRoleExpression> roles_held = {role("urn:a"), role("urn:a", true), role("urn:b")};
    // The references point into roles_held, so that vector must outlive them and must not be
    // resized.
    const ProfileRoleReferences refs = {&roles_held[0], &roles_held[1], &roles_held[2]};
    // Parallel to the references: urn:a has ID 2, its inverse has none, and urn:b has ID 0.
    const std::vector<uint64_t> ids = {2, kUnassignedProfileIndex, 0};
    ProfileBudget budget;
    auto b = map_profile_canonical_roles(refs, ids, role("urn:b"), budget);
    ASSERT_TRUE(b.ok());
    EXPECT_EQ(*b, 0u);
    EXPECT_EQ(budget.work_used, 2u);  // ceil(log2 3)
    EXPECT_EQ(error_text(map_profile_canonical_roles(refs, ids, role("urn:c"), budget)),
              "NATIVE_ENCODED_INVARIANT: profile role domain is incomplete");
    // The role is found at position 1, but its ID is the unassigned marker. A role that is held
    // without an ID and one that is not held at all give different errors.
    EXPECT_EQ(error_text(map_profile_canonical_roles(refs, ids, role("urn:a", true), budget)),
              "NATIVE_ENCODED_INVARIANT: profile canonical role ID is dangling");
    auto inverse = map_profile_inverse_roles(refs, ids, role("urn:a", true), budget);
    ASSERT_TRUE(inverse.ok());
    // The inverse of inverse urn:a is the plain urn:a at position 0, whose ID is 2.
    EXPECT_EQ(*inverse, 2u);
    // The role urn:b is held but its inverse is not, so this is an incomplete domain. In the next
    // check the inverse of urn:a is held, without an ID.
    EXPECT_EQ(error_text(map_profile_inverse_roles(refs, ids, role("urn:b"), budget)),
              "NATIVE_ENCODED_INVARIANT: profile inverse role domain is incomplete");
    EXPECT_EQ(error_text(map_profile_inverse_roles(refs, ids, role("urn:a"), budget)),
              "NATIVE_ENCODED_INVARIANT: profile inverse role ID is dangling");
    EXPECT_EQ(error_text(find_profile_role_index(refs, role("urn:c"))),
              "NATIVE_ENCODED_INVARIANT: profile role index is incomplete");
    const std::vector<ProfileBytes> texts = {text_bytes("a"), text_bytes("ab"), text_bytes("b")};
    EXPECT_TRUE(is_index_order_sorted_by_text(std::vector<uint64_t>{0, 1, 2}, texts));
    EXPECT_FALSE(is_index_order_sorted_by_text(std::vector<uint64_t>{1, 0, 2}, texts));
    // The same text twice is not sorted: the order has to be strictly ascending, which also rules
    // out repeated indices.
    EXPECT_FALSE(is_index_order_sorted_by_text(std::vector<uint64_t>{0, 0}, texts));
    EXPECT_TRUE(contains_unassigned_index(ids));
    EXPECT_FALSE(contains_unassigned_index(std::vector<uint64_t>{0, 1}));
}

}  // namespace profile_role_keys_test
}  // namespace tarnwick::encoded::profile::testing
