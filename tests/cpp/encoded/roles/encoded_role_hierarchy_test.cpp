// The data-property and object-role hierarchies against a brute-force
// reflexive-transitive closure over random small inclusion sets, the closure
// form's size rule, the inverse components, the limits at and one past
// their values, and the input and output checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "encoded/roles/data_role_hierarchy.hpp"
#include "encoded/roles/object_role_hierarchy.hpp"
#include "encoded_role_pipeline_support.hpp"

namespace tarnwick::encoded::roles {
namespace encoded_role_hierarchy_test {

using Pairs = std::vector<std::pair<uint32_t, uint32_t>>;

// The key is the two low bytes of the id, high byte first, so id 258 gives {1, 2}. Keys are
// therefore distinct only for ids below 65536, while the identifier keeps the full value.
rules::SymbolValue symbol(uint32_t id) {
    rules::SymbolValue s;
    s.identifier = id;
    s.key = {static_cast<char>(id >> 8), static_cast<char>(id & 0xff)};
    s.display = "p" + std::to_string(id);
    return s;
}

// Each identifier equals its position, which gives the dense domain 0..n-1. Top and bottom are
// stored without a range check, so tests can pass equal ids or ids past the end.
DataPropertySignature data_signature(uint32_t n, uint32_t top, uint32_t bottom) {
    DataPropertySignature s;
    for (uint32_t i = 0; i < n; ++i) s.symbols.values.push_back(symbol(i));
    s.top_data_property_id = top;
    s.bottom_data_property_id = bottom;
    return s;
}

// Named roles 0..k-1, top k, bottom k+1, the inverse of named role i at
// k+2+i; the two built-ins are their own inverses.
ObjectRoleSignature object_signature(uint32_t k) {
    ObjectRoleSignature s;
    const uint32_t n = 2 * k + 2;
    for (uint32_t i = 0; i < n; ++i) s.symbols.values.push_back(symbol(i));
    s.inverse_role_ids.resize(n);
    // Both directions are written in one pass, so the map is its own inverse. With k = 2 the
    // finished map is {4, 5, 2, 3, 0, 1}: role 0 pairs with 4, role 1 with 5, and the built-ins 2
    // and 3 map to themselves.
    for (uint32_t i = 0; i < k; ++i) {
        s.inverse_role_ids[i] = k + 2 + i;
        s.inverse_role_ids[k + 2 + i] = i;
    }
    s.inverse_role_ids[k] = k;
    s.inverse_role_ids[k + 1] = k + 1;
    s.top_object_role_id = k;
    s.bottom_object_role_id = k + 1;
    return s;
}

// Gives the strictly ascending, duplicate-free list that the compiler accepts. The sort has to
// come first because std::unique drops only adjacent repeats. The pairs arrive by value, so the
// caller's list keeps its order and repeats for the brute-force side.
std::vector<DataPropertyInclusion> data_inclusions(Pairs pairs) {
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<DataPropertyInclusion> out;
    for (auto [a, b] : pairs) out.push_back({a, b, {}, false});
    return out;
}

// Same canonical form as data_inclusions. No mirrored pairs are added here: a caller that wants a
// valid object-role input must already have listed each inclusion between the inverses, as
// RoleAxioms::add does.
std::vector<SimpleRoleInclusion> role_inclusions(Pairs pairs) {
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
    std::vector<SimpleRoleInclusion> out;
    for (auto [a, b] : pairs) out.push_back({a, b, {}, false});
    return out;
}

using testing::brute_force_hierarchy;
using testing::expect_hierarchy_matches;
using Expected = testing::ExpectedHierarchy;

TEST(RoleHierarchy, DataComponentsAndClosuresMatchTheBruteForceClosure) {
    // The fixed seed and plain modulo draws keep the rounds repeatable, so the round number in a
    // failure message is enough to find the case again.
    std::mt19937 rng(1407);
    for (int round = 0; round < 400; ++round) {
        const uint32_t n = 2 + rng() % 11;
        Pairs pairs;
        // Between 0 and 2n - 1 axioms, so rounds range from no inclusions at all to dense graphs
        // with large cycles. x may equal y below; such a self-inclusion adds nothing to a
        // reflexive closure.
        const int axioms = static_cast<int>(rng() % (2 * n));
        for (int a = 0; a < axioms; ++a) {
            const uint32_t x = rng() % n, y = rng() % n;
            pairs.push_back({x, y});
            if (rng() % 3 == 0) pairs.push_back({y, x});  // an equivalence
        }
        // Top and bottom may be the same property or fall into one component. The order in which
        // the two draws are evaluated is unspecified, so the expectations below read the ids back
        // from the signature.
        const auto signature = data_signature(n, rng() % n, rng() % n);
        const auto inclusions = data_inclusions(pairs);
        auto h = compile_data_property_hierarchy(signature, inclusions);
        ASSERT_TRUE(h.ok()) << h.error().message;
        // The brute force works on the raw pairs, with their repeats and in drawing order, while
        // the compiler got the canonical list. Both must describe the same closure.
        const Expected e = brute_force_hierarchy(n, pairs);
        expect_hierarchy_matches(e, h->data_components, h->data_component_by_property, h->data_super_components,
                       "round " + std::to_string(round));
        EXPECT_EQ(h->top_component_id, e.component_of[signature.top_data_property_id]);
        EXPECT_EQ(h->bottom_component_id, e.component_of[signature.bottom_data_property_id]);
    }
}

// Inclusions as the simple-role compiler gives them: every axiom with its
// mirror between the inverses.
struct RoleAxioms {
    uint32_t k;
    // Held by reference, so the signature must outlive this object.
    const ObjectRoleSignature& signature;
    Pairs pairs;
    // With k = 2, add(0, 1) pushes (0, 1) and its mirror (4, 5). Adding both at once keeps the
    // list closed under inversion, which the compiler needs to give each component exactly one
    // inverse component.
    void add(uint32_t a, uint32_t b) {
        pairs.push_back({a, b});
        pairs.push_back({signature.inverse_role_ids[a], signature.inverse_role_ids[b]});
    }
};

TEST(RoleHierarchy, ObjectComponentsClosuresAndInversesMatchTheBruteForceClosure) {
    std::mt19937 rng(1408);
    // Counters that keep the test from passing on trivial data: the bounds after the loop fail if
    // the draws hardly ever produce symmetric axioms or merged components.
    int symmetric_seen = 0, merged_seen = 0;
    for (int round = 0; round < 400; ++round) {
        const uint32_t k = 1 + rng() % 5;  // with inverses and built-ins at most 12 roles
        const auto signature = object_signature(k);
        const uint32_t n = 2 * k + 2;
        RoleAxioms axioms{k, signature, {}};
        const int count = static_cast<int>(rng() % (2 * k + 2));
        for (int a = 0; a < count; ++a) {
            // Drawn over all n roles, so inverses, top and bottom also appear on either side of an
            // axiom.
            const uint32_t x = rng() % n, y = rng() % n;
            switch (rng() % 4) {
                case 0:  // sub-property
                    axioms.add(x, y);
                    break;
                case 1:  // equivalent properties
                    axioms.add(x, y);
                    axioms.add(y, x);
                    break;
                case 2:  // inverse properties
                    // Stating that x and y are inverses makes x equivalent to the inverse of y,
                    // hence an inclusion each way.
                    axioms.add(x, signature.inverse_role_ids[y]);
                    axioms.add(signature.inverse_role_ids[y], x);
                    break;
                default:  // symmetric
                    // The mirror of (x, inverse of x) is the same pair swapped, so the second add
                    // only repeats pairs, which role_inclusions removes. For a built-in, its own
                    // inverse, this is just a self-inclusion.
                    axioms.add(x, signature.inverse_role_ids[x]);
                    axioms.add(signature.inverse_role_ids[x], x);
                    ++symmetric_seen;
                    break;
            }
        }
        auto h = compile_object_role_hierarchy(signature, role_inclusions(axioms.pairs));
        ASSERT_TRUE(h.ok()) << h.error().message;
        const Expected e = brute_force_hierarchy(n, axioms.pairs);
        const std::string context = "round " + std::to_string(round);
        expect_hierarchy_matches(e, h->object_components, h->object_component_by_role, h->object_super_components, context);
        const auto& inverse = h->inverse_component_ids;
        ASSERT_EQ(inverse.size(), e.components.size());
        // The first member can stand for the whole component: since every inclusion has its
        // mirror, the inverses of roles in one component also lie in one component.
        for (uint32_t c = 0; c < inverse.size(); ++c) {
            EXPECT_EQ(inverse[c], e.component_of[signature.inverse_role_ids[e.components[c].front()]]) << context;
            EXPECT_EQ(inverse[inverse[c]], c) << context;
        }
        // Top and bottom are their own inverses as roles, so whatever else has merged into their
        // components, those components must map to themselves.
        EXPECT_EQ(inverse[h->top_component_id], h->top_component_id);
        EXPECT_EQ(inverse[h->bottom_component_id], h->bottom_component_id);
        // Fewer components than roles means that at least two roles merged in this round.
        if (e.components.size() < n) ++merged_seen;
    }
    EXPECT_GT(symmetric_seen, 50);
    EXPECT_GT(merged_seen, 100);
}

TEST(RoleHierarchy, TheWorkedExamples) {
    // No inclusions: the identity, sparse singletons, 6n + n log n work.
    auto plain = compile_data_property_hierarchy(data_signature(2, 0, 1), {});
    ASSERT_TRUE(plain.ok());
    // For n = 2 this is 6 * 2 + 2 * 1 = 14. The exact figure is pinned, so a change in how work is
    // charged shows up here.
    EXPECT_EQ(plain->work_used, 14u);
    EXPECT_EQ(plain->data_component_by_property, (std::vector<uint32_t>{0, 1}));
    // One 4-byte id is smaller than one 8-byte word, so a singleton closure stays sparse.
    EXPECT_EQ(plain->data_super_components[1], (ClosureSet{ClosureSetForm::Sparse, {1}, {}}));

    auto four = compile_data_property_hierarchy(data_signature(4, 3, 3), data_inclusions({{0, 1}, {1, 0}, {1, 2}}));
    ASSERT_TRUE(four.ok());
    // 0 and 1 form a cycle and become component 0, 2 becomes component 1 and the unconnected 3
    // becomes component 2. Components are numbered by their smallest member.
    EXPECT_EQ(four->data_components, (std::vector<std::vector<uint32_t>>{{0, 1}, {2}, {3}}));
    EXPECT_EQ(four->data_component_by_property, (std::vector<uint32_t>{0, 0, 1, 2}));
    // Component 0 reaches itself and component 1, so bits 0 and 1 are set, giving the word 3. Two
    // ids take 8 bytes, the same as one word, and the tie goes to dense.
    EXPECT_EQ(four->data_super_components[0], (ClosureSet{ClosureSetForm::Dense, {}, {3}}));
    EXPECT_EQ(four->data_super_components[1], (ClosureSet{ClosureSetForm::Sparse, {1}, {}}));
    EXPECT_EQ(four->data_super_components[2], (ClosureSet{ClosureSetForm::Sparse, {2}, {}}));

    // {5, 70} costs 8 bytes sparse against 16 dense; {5, 60} 8 either way,
    // and a tie is dense.
    auto wide = compile_data_property_hierarchy(data_signature(71, 0, 1), data_inclusions({{5, 70}}));
    ASSERT_TRUE(wide.ok());
    // No cycle here, so component ids equal property ids. Id 70 lies past bit 63 and would need a
    // second word, hence the 16 bytes for the dense form.
    EXPECT_EQ(wide->data_super_components[5], (ClosureSet{ClosureSetForm::Sparse, {5, 70}, {}}));
    // With 61 properties the highest id is 60, which still fits in the first word.
    auto tie = compile_data_property_hierarchy(data_signature(61, 0, 1), data_inclusions({{5, 60}}));
    ASSERT_TRUE(tie.ok());
    EXPECT_EQ(tie->data_super_components[5],
              (ClosureSet{ClosureSetForm::Dense, {}, {(uint64_t{1} << 5) | (uint64_t{1} << 60)}}));

    // Top and bottom in one cycle share their component.
    auto cycle = compile_data_property_hierarchy(data_signature(3, 0, 2), data_inclusions({{0, 2}, {2, 0}}));
    ASSERT_TRUE(cycle.ok());
    EXPECT_EQ(cycle->top_component_id, cycle->bottom_component_id);

    // Without inclusions the inverse components are the inverse roles.
    const auto roles = object_signature(3);
    auto bare = compile_object_role_hierarchy(roles, {});
    ASSERT_TRUE(bare.ok());
    // Every role is its own component here, so component ids equal role ids and the two maps can
    // be compared directly: {5, 6, 7, 3, 4, 0, 1, 2} for three named roles.
    EXPECT_EQ(bare->inverse_component_ids, roles.inverse_role_ids);
}

// A chain of a hundred thousand inclusions runs in heap, not on the stack.
TEST(RoleHierarchy, LongChainsNeedNoNativeStack) {
    const uint32_t n = 100000;
    Pairs pairs;
    for (uint32_t i = 0; i + 1 < n; ++i) pairs.push_back({i, i + 1});
    // The closing link turns the chain into one cycle, so a depth-first search still has to go
    // 100000 levels deep but the result is a single component. Without it there would be 100000
    // components, with closures of up to 100000 entries each.
    pairs.push_back({n - 1, 0});
    auto h = compile_data_property_hierarchy(data_signature(n, 0, 1), data_inclusions(pairs));
    ASSERT_TRUE(h.ok()) << h.error().message;
    EXPECT_EQ(h->data_components.size(), 1u);
}

TEST(RoleHierarchy, LimitsPassAtTheirValueAndFailOneAbove) {
    const auto signature = data_signature(6, 0, 5);
    const auto inclusions = data_inclusions({{0, 1}, {1, 0}, {1, 2}, {3, 4}, {2, 4}});
    // A run under the default limits measures the work, owned bytes and component count, so the
    // cases below need no hard-coded figures. This relies on equal input always costing the same.
    auto base = compile_data_property_hierarchy(signature, inclusions);
    ASSERT_TRUE(base.ok());
    const uint64_t work = base->work_used, owned = base->owned_bytes_used;
    const uint64_t k = base->data_components.size();
    struct Case {
        const char* name;
        DataPropertyHierarchyLimits limits;
        const char* failure;  // at one below the value
    };
    // Starts from the default limits and changes one field, so that a refusal can only come from
    // the limit under test.
    auto with = [](auto set) {
        DataPropertyHierarchyLimits l;
        set(l);
        return l;
    };
    // The order of the cases must match the order of the fields array in the loop below, which is
    // indexed by the position of the case.
    const Case cases[] = {
        {"properties", with([](auto& l) { l.max_properties = 6; }), "data-property hierarchy property count exceeds its limit"},
        {"inclusions", with([](auto& l) { l.max_inclusions = 5; }), "data-property hierarchy inclusion count exceeds its limit"},
        {"components", with([&](auto& l) { l.max_components = k; }), "data-property hierarchy component count exceeds its limit"},
        {"work", with([&](auto& l) { l.max_work = work; }), "data-property hierarchy compilation exceeds its work limit"},
        {"owned bytes", with([&](auto& l) { l.max_owned_bytes = owned; }),
         "data-property hierarchy compilation exceeds its owned-byte limit"},
    };
    for (const Case& c : cases) {
        auto at = compile_data_property_hierarchy(signature, inclusions, c.limits);
        ASSERT_TRUE(at.ok()) << c.name << ": " << at.error().message;
        // Whole results are compared, which also shows that a limit met exactly changes neither
        // the output nor the usage figures.
        EXPECT_EQ(*at, *base) << c.name;
        DataPropertyHierarchyLimits below = c.limits;
        // &c - cases is the index of the current case, so only the limit that this case set is
        // lowered by one. A new case needs its field added here at the same position.
        uint64_t* fields[] = {&below.max_properties, &below.max_inclusions, &below.max_components, &below.max_work,
                              &below.max_owned_bytes};
        *fields[&c - cases] -= 1;
        auto over = compile_data_property_hierarchy(signature, inclusions, below);
        ASSERT_FALSE(over.ok()) << c.name;
        EXPECT_EQ(over.error().message, c.failure);
        EXPECT_EQ(over.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT");
    }

    // Six roles, where 0 and 1 are equivalent and so are their inverses 4 and 5. That leaves four
    // components: {0, 1}, {2}, {3} and {4, 5}.
    const auto roles = object_signature(2);
    const auto role_pairs = role_inclusions({{0, 1}, {4, 5}, {1, 0}, {5, 4}});
    auto role_base = compile_object_role_hierarchy(roles, role_pairs);
    ASSERT_TRUE(role_base.ok());
    // Unlike the data-property cases, all five limits sit at their exact values together, so one
    // accepted run covers them all.
    ObjectRoleHierarchyLimits at;
    at.max_roles = 6;
    at.max_work = role_base->work_used;
    at.max_owned_bytes = role_base->owned_bytes_used;
    at.max_components = role_base->object_components.size();
    at.max_inclusions = 4;
    auto exact = compile_object_role_hierarchy(roles, role_pairs, at);
    ASSERT_TRUE(exact.ok()) << exact.error().message;
    EXPECT_EQ(*exact, *role_base);
    const std::pair<uint64_t ObjectRoleHierarchyLimits::*, const char*> role_cases[] = {
        {&ObjectRoleHierarchyLimits::max_roles, "object-role hierarchy role count exceeds its limit"},
        {&ObjectRoleHierarchyLimits::max_inclusions, "object-role hierarchy inclusion count exceeds its limit"},
        {&ObjectRoleHierarchyLimits::max_components, "object-role hierarchy component count exceeds its limit"},
        {&ObjectRoleHierarchyLimits::max_work, "object-role hierarchy compilation exceeds its work limit"},
        {&ObjectRoleHierarchyLimits::max_owned_bytes, "object-role hierarchy compilation exceeds its owned-byte limit"},
    };
    for (const auto& [field, message] : role_cases) {
        ObjectRoleHierarchyLimits below = at;
        // The other four limits remain just sufficient, so the message must name the one that was
        // lowered.
        below.*field -= 1;
        auto over = compile_object_role_hierarchy(roles, role_pairs, below);
        ASSERT_FALSE(over.ok()) << message;
        EXPECT_EQ(over.error().message, message);
    }
}

TEST(RoleHierarchy, RefusedInputs) {
    struct Case {
        const char* name;
        DataPropertySignature signature;
        Pairs pairs;
        bool raw;  // the pairs in the given order, repeats kept
        const char* message;
    };
    auto wrong_kind = data_signature(3, 0, 1);
    wrong_kind.symbols.kind = rules::SymbolDomainKind::object_role;
    auto sparse_ids = data_signature(3, 0, 1);
    // The identifiers become 0, 1, 3: still ascending, but no longer equal to their positions.
    sparse_ids.symbols.values[2].identifier = 3;
    // An empty domain is refused with the same message as one that is too large. The other cases
    // each break one precondition of an otherwise valid three-property input, whose ids end at 2.
    const std::vector<Case> cases = {
        {"wrong kind", wrong_kind, {}, false, "data-property hierarchy received a non-data-property domain"},
        {"no properties", data_signature(0, 0, 0), {}, false, "data-property hierarchy property count exceeds its limit"},
        {"identifiers not dense", sparse_ids, {}, false, "data-property hierarchy received a non-dense property domain"},
        {"repeated inclusion", data_signature(3, 0, 1), {{0, 1}, {0, 1}}, true,
         "data-property hierarchy received non-canonical inclusions"},
        {"inclusions out of order", data_signature(3, 0, 1), {{1, 0}, {0, 1}}, true,
         "data-property hierarchy received non-canonical inclusions"},
        {"sub past the domain", data_signature(3, 0, 1), {{3, 0}}, true, "data subproperty ID is dangling"},
        {"super past the domain", data_signature(3, 0, 1), {{0, 3}}, true, "data superproperty ID is dangling"},
        {"top past the domain", data_signature(3, 3, 1), {}, false, "top data property ID is dangling"},
        {"bottom past the domain", data_signature(3, 0, 3), {}, false, "bottom data property ID is dangling"},
    };
    for (const Case& c : cases) {
        std::vector<DataPropertyInclusion> inclusions;
        // data_inclusions would sort the pairs and drop repeats, hiding the very faults that the
        // non-canonical cases need to deliver, so raw cases build the list directly.
        if (c.raw)
            for (auto [a, b] : c.pairs) inclusions.push_back({a, b, {}, false});
        else
            inclusions = data_inclusions(c.pairs);
        auto r = compile_data_property_hierarchy(c.signature, inclusions);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }

    auto short_map = object_signature(2);
    // Leaves five inverse entries for six roles.
    short_map.inverse_role_ids.pop_back();
    auto not_involutive = object_signature(2);
    not_involutive.inverse_role_ids[0] = 5;  // 5 maps back to 1
    auto dangling_inverse = object_signature(2);
    // The six roles end at id 5, so 6 is the first id past the domain.
    dangling_inverse.inverse_role_ids[0] = 6;
    struct RoleCase {
        const char* name;
        ObjectRoleSignature signature;
        Pairs pairs;
        const char* message;
    };
    // The involution case also carries the dangling pair {0, 9}, yet expects the involution
    // message, which pins that the inverse map is checked before the inclusions. In the case
    // without a mirror, 0 and 1 merge while their inverses 4 and 5 stay apart, so component {0, 1}
    // has no single inverse component.
    const std::vector<RoleCase> role_cases = {
        {"inverse map one short", short_map, {}, "object-role hierarchy received a non-dense role domain"},
        {"inverse map not involutive", not_involutive, {{0, 9}}, "object-role inverse mapping is not involutive"},
        {"inverse past the domain", dangling_inverse, {}, "inverse object role ID is dangling"},
        {"a cycle without its mirror", object_signature(2), {{0, 1}, {1, 0}},
         "inverse roles from one SCC do not share an inverse SCC"},
        {"sub past the domain", object_signature(2), {{6, 0}}, "simple sub-role ID is dangling"},
    };
    for (const RoleCase& c : role_cases) {
        auto r = compile_object_role_hierarchy(c.signature, role_inclusions(c.pairs));
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
        // Malformed input carries the invariant code, as distinct from the resource-limit code
        // expected for an exceeded limit.
        EXPECT_EQ(r.error().code, "NATIVE_ENCODED_INVARIANT") << c.name;
    }
}

TEST(RoleHierarchy, OutputChecksRefuseBrokenHierarchies) {
    // The starting point for every break below: components {0, 1}, {2}, {3}, mapping {0, 0, 1, 2},
    // and closures {0, 1}, {1}, {2} over component ids, the first of them dense.
    auto good = compile_data_property_hierarchy(data_signature(4, 0, 3), data_inclusions({{0, 1}, {1, 0}, {1, 2}}));
    ASSERT_TRUE(good.ok());
    struct Case {
        const char* name;
        // A plain function pointer, so the lambdas in the table must not capture anything.
        void (*breaks)(DataPropertyHierarchy&);
        const char* message;
    };
    // There are three components, so valid ids are 0 to 2: the word 0b1001 sets bit 3 and a top id
    // of 3 is one too far. Replacing component 2 by {1} puts its first member below the 2 that
    // starts component 1, and cutting component 0 to {0} leaves property 1 in no component.
    const Case cases[] = {
        {"closure lacks its own component",
         [](DataPropertyHierarchy& h) { h.data_super_components[1] = {ClosureSetForm::Sparse, {2}, {}}; },
         "data-property super-component closure is not canonical and reflexive"},
        {"dense closure with a bit past the components",
         [](DataPropertyHierarchy& h) { h.data_super_components[0] = {ClosureSetForm::Dense, {}, {0b1001}}; },
         "data-property super-component closure is not canonical and reflexive"},
        {"dense closure ending in a zero word",
         [](DataPropertyHierarchy& h) { h.data_super_components[0] = {ClosureSetForm::Dense, {}, {1, 0}}; },
         "data-property super-component closure is not canonical and reflexive"},
        {"mapping off its partition", [](DataPropertyHierarchy& h) { h.data_component_by_property[2] = 0; },
         "data-property component mapping disagrees with its partition"},
        {"a component starting below its predecessor", [](DataPropertyHierarchy& h) { h.data_components[2] = {1}; },
         "data-property hierarchy components are not canonical"},
        {"a member left out", [](DataPropertyHierarchy& h) { h.data_components[0] = {0}; },
         "data-property hierarchy components do not partition the property domain"},
        {"mapping one short", [](DataPropertyHierarchy& h) { h.data_component_by_property.pop_back(); },
         "data-property hierarchy phase has inconsistent dimensions"},
        {"top past the components", [](DataPropertyHierarchy& h) { h.top_component_id = 3; },
         "top data-property component ID is dangling"},
    };
    for (const Case& c : cases) {
        // A fresh copy for each case keeps one break from carrying over into the next.
        DataPropertyHierarchy broken = *good;
        c.breaks(broken);
        auto r = check_data_property_hierarchy_output(broken, 4);
        ASSERT_FALSE(r.ok()) << c.name;
        EXPECT_EQ(r.error().message, c.message) << c.name;
    }

    auto roles = compile_object_role_hierarchy(object_signature(2), {});
    ASSERT_TRUE(roles.ok());
    ObjectRoleHierarchy two_to_one = *roles;
    // The inverse components start as {4, 5, 2, 3, 0, 1}. Entry 0 now becomes 5, but 5 maps back
    // to 1, so applying the map twice no longer returns to 0.
    two_to_one.inverse_component_ids[0] = two_to_one.inverse_component_ids[1];
    auto r = check_object_role_hierarchy_output(two_to_one, 6);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "inverse object-role component mapping is not involutive");
    ObjectRoleHierarchy short_inverse = *roles;
    // Five inverse entries for six components; the size mismatch must be reported as a dimension
    // error.
    short_inverse.inverse_component_ids.pop_back();
    r = check_object_role_hierarchy_output(short_inverse, 6);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message, "object-role hierarchy phase has inconsistent dimensions");
}

}  // namespace encoded_role_hierarchy_test
}  // namespace tarnwick::encoded::roles
