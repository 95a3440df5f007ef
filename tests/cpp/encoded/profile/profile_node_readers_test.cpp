// The validated-node readers of the profile over the byte view: shapes and
// their messages, the inverse of the built-in properties, the one permitted
// position of owl:topDataProperty, assertion endpoints through the scope
// maps, charges per node, item and byte.
#include <gtest/gtest.h>

#include "profile_readers_support.hpp"

namespace tarnwick::encoded::profile::nodes {
namespace profile_node_readers_test {

using testing::ProfileReaderNodes;
using testing::profile_reader_writer;
using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;

// The order of the members matters, because C++ initialises them in declaration order: the writer
// is built with n, doc is finished from the writer, and view is taken from doc. Moving one ahead
// of the member it depends on would read something not yet constructed.
struct Fixture {
    ProfileReaderNodes n;
    DocumentWriter w = profile_reader_writer(n);
    EncodedDocument doc = w.finish();
    EncodedView<ByteView> view = encoded::testing::unchecked_view(doc);
    // The numbers in n are the writer's handles, not node ids of the view, so each goes through
    // node_id before it reaches a reader.
    uint32_t id(uint32_t handle) const { return w.node_id(handle); }
};

// A plain property under an inverse keeps its "inv " prefix, but the inverse of the top object
// property collapses to the property itself, so inverse_top and top_p give one answer. A node with
// the wrong kind of entity and a node with the wrong shape fail with different messages.
TEST(ProfileNodeReaders, ObjectRolesAndTheInverseOfBuiltIns) {
    Fixture f;
    struct Case {
        uint32_t node;
        std::string answer;
    };
    const std::string top = std::string(testing::kOwl) + "topObjectProperty";
    const Case cases[] = {
        {f.n.p, "http://x/p"},
        {f.n.inverse_p, "inv http://x/p"},
        {f.n.inverse_top, top},
        {f.n.top_p, top},
        {f.n.d, "error NATIVE_ENCODED_INVARIANT: validated profile object role is not an object-property entity"},
        {f.n.inverse_d, "error NATIVE_ENCODED_INVARIANT: validated profile object role is not an object-property entity"},
        {f.n.c, "error NATIVE_ENCODED_INVARIANT: validated profile object role is not an object-property entity"},
        {f.n.one_named, "error NATIVE_ENCODED_INVARIANT: validated profile object role lost its schema-2 shape"},
    };
    // Each case gets its own budget, so no answer depends on what earlier cases were charged.
    for (const Case& c : cases) {
        ProfileBudget budget;
        EXPECT_EQ(testing::describe(read_profile_object_role(f.view, f.id(c.node), budget)), c.answer) << c.node;
    }
}

TEST(ProfileNodeReaders, EntityReadsCostTheirBytes) {
    DocumentWriter w;
    // The parentheses matter: they make forty copies of the letter, where braces would make a
    // two-character string. The length is what the charges below are measured against.
    const std::string iri(40, 'i');
    const uint32_t c = w.entity("class", iri);
    w.axiom(w.declaration(c));
    const EncodedDocument doc = w.finish();
    const auto view = encoded::testing::unchecked_view(doc);
    ProfileBudget budget;
    auto entity = read_profile_entity_node(view, w.node_id(c), budget);
    ASSERT_TRUE(entity.ok());
    EXPECT_EQ(entity->iri, iri);
    EXPECT_EQ(entity->kind, ProfileEntityKind::class_);
    // The 40 bytes of the IRI plus 6 further units make 46. Owned bytes count the text alone,
    // hence 40.
    EXPECT_EQ(budget.work_used, 46u);
    EXPECT_EQ(budget.owned_bytes_used, 40u);
    // The work limit at the count after the charge passes; one less fails.
    ProfileLimits limits;
    limits.work_limit = 46;
    ProfileBudget exact(limits);
    EXPECT_TRUE(read_profile_entity_node(view, w.node_id(c), exact).ok());
    limits.work_limit = 45;
    // A new budget is needed here, since the previous one has already spent its 46 units. With a
    // limit of 45 the same read asks for one unit too many.
    ProfileBudget short_budget(limits);
    EXPECT_EQ(read_profile_entity_node(view, w.node_id(c), short_budget).error().message,
              "profile compilation exceeds its work limit");
}

// The reader answers whether this is the permitted use, not whether the node is well formed. The
// forbidden positions, and even a node of another tag, come back as success holding false, so a
// caller must look at the value as well as the status.
TEST(ProfileNodeReaders, TopDataPropertyPosition) {
    Fixture f;
    struct Case {
        uint32_t node;
        bool permitted;
    };
    const Case cases[] = {
        {f.n.sub_top, true}, {f.n.top_top, false}, {f.n.top_sub, false}, {f.n.sub_other, false},
        {f.n.declaration, false},
    };
    for (const Case& c : cases) {
        ProfileBudget budget;
        auto r = read_profile_data_subproperty_axiom(f.view, f.id(c.node), budget);
        ASSERT_TRUE(r.ok()) << r.error().message;
        EXPECT_EQ(*r, c.permitted) << c.node;
    }
    ProfileBudget budget;
    ASSERT_TRUE(read_profile_data_subproperty_axiom(f.view, f.id(f.n.declaration), budget).ok());
    EXPECT_EQ(budget.work_used, 1u);  // another tag reads no field
    // Only the first element names std::pair. That gives the braced list a type to deduce, and the
    // remaining braces convert to it.
    for (auto [node, expected] : {std::pair{f.n.top_d, true}, {f.n.class_top_d, false}, {f.n.d, false}}) {
        ProfileBudget b;
        EXPECT_EQ(*read_profile_entity(f.view, f.id(node), b), expected);
        // The cost is 5 units whether the answer is true or false. Unlike read_profile_entity_node
        // above, which copies the IRI and is charged owned bytes for it, this reader only gives a
        // yes or no.
        EXPECT_EQ(b.work_used, 5u);
        EXPECT_EQ(b.owned_bytes_used, 0u);  // compared in place
    }
}

// A named endpoint leaves its optional empty and costs no owned bytes. An anonymous one yields its
// canonical bytes, with the scope already replaced through the maps.
TEST(ProfileNodeReaders, AssertionEndpointsGoThroughTheScopeMaps) {
    Fixture f;
    // One row, from scope 7 to scope 9. A scope without a row passes through unchanged.
    const AnonymousScopeMap map{{testing::scope_of(7), testing::scope_of(9)}};
    const std::vector<AnonymousScopeMap> maps{map};
    ProfileBudget budget;
    auto named = read_profile_object_assertion(f.view, f.id(f.n.named_assertion), maps, budget);
    ASSERT_TRUE(named.ok());
    EXPECT_FALSE(named->source);
    EXPECT_FALSE(named->target);
    EXPECT_EQ(budget.owned_bytes_used, 0u);
    auto both = read_profile_object_assertion(f.view, f.id(f.n.anonymous_assertion), maps, budget);
    ASSERT_TRUE(both.ok());
    ASSERT_TRUE(both->source && both->target);
    // x's scope 7 is renamed to 9; y's scope 8 stays.
    DocumentWriter renamed;
    const auto s9 = testing::scope_of(9);
    // The expected bytes come from a separate writer that gives x scope 9 from the start, so the
    // comparison covers the whole canonical encoding and not just the scope part of it.
    const uint32_t x9 = renamed.anonymous_individual(s9, "x");
    EXPECT_EQ(*both->source, renamed.canonical_bytes(x9));
    EXPECT_EQ(*both->target, f.w.canonical_bytes(f.n.y));
    ProfileBudget other;
    // The wrong axiom is refused by the assertion reader for its shape, while a wrong endpoint is
    // refused by the individual reader with a message of its own, so the text tells at which level
    // the read failed.
    EXPECT_EQ(testing::describe(read_profile_object_assertion(f.view, f.id(f.n.sub_top), maps, other)),
              "error NATIVE_ENCODED_INVARIANT: validated object-property assertion lost its schema-2 shape");
    EXPECT_EQ(testing::describe(read_assertion_individual(f.view, f.id(f.n.c), maps, other)), "named");
    EXPECT_EQ(testing::describe(read_assertion_individual(f.view, f.id(f.n.one_named), maps, other)),
              "error NATIVE_ENCODED_INVARIANT: validated object-property assertion endpoint is not an individual");
}

// The answer names the constructor only when an anonymous individual occurs in it; the same
// constructors over named individuals give "none". A node of another constructor is an error and
// not "none", so callers must dispatch on the tag first.
TEST(ProfileNodeReaders, AnonymousNominals) {
    Fixture f;
    ProfileBudget budget;
    EXPECT_EQ(testing::describe(find_profile_anonymous_nominal(f.view, f.id(f.n.one_mixed), budget)), "ObjectOneOf");
    // The node and both members, the anonymous one second in canonical order.
    EXPECT_EQ(budget.work_used, 3u);
    EXPECT_EQ(testing::describe(find_profile_anonymous_nominal(f.view, f.id(f.n.one_named), budget)), "none");
    EXPECT_EQ(testing::describe(find_profile_anonymous_nominal(f.view, f.id(f.n.value_anonymous), budget)),
              "ObjectHasValue");
    EXPECT_EQ(testing::describe(find_profile_anonymous_nominal(f.view, f.id(f.n.value_named), budget)), "none");
    EXPECT_EQ(testing::describe(find_profile_anonymous_nominal(f.view, f.id(f.n.c), budget)),
              "error NATIVE_ENCODED_INVARIANT: profile anonymous-expression dispatch received a different constructor");
}

// Each reader puts the caller's label into its message, which is why "thing" and "members" turn up
// in the expected texts.
TEST(ProfileNodeReaders, FieldAndItemMessages) {
    Fixture f;
    const auto& view = f.view;
    ProfileBudget budget;
    // Rows count from zero, so field_count is the first row past the end. The item check below
    // uses item_count in the same way.
    EXPECT_EQ(testing::describe(read_profile_node_field(view, view.field_count, "thing")),
              "error NATIVE_ENCODED_INVARIANT: validated encoded thing disappeared");
    EXPECT_EQ(testing::describe(read_profile_node_item(view, view.item_count, "thing")),
              "error NATIVE_ENCODED_INVARIANT: validated encoded thing disappeared");
    // The IRI node's only field is text.
    auto p_iri = read_node(view, f.id(f.n.p));
    // This is the first field of p's own node. The checks that use it show that it is neither a
    // node, nor text, nor a collection; the row after it is not even a scalar.
    const uint64_t entity_kind_row = p_iri->first_field_row;
    EXPECT_EQ(testing::describe(read_profile_node_field(view, entity_kind_row, "thing")),
              "error NATIVE_ENCODED_INVARIANT: validated encoded thing is not a node");
    EXPECT_EQ(testing::describe(read_profile_text_field(view, entity_kind_row, "thing", budget)),
              "error NATIVE_ENCODED_INVARIANT: validated thing is not text");
    EXPECT_EQ(testing::describe(read_profile_text_field(view, entity_kind_row + 1, "thing", budget)),
              "error NATIVE_ENCODED_INVARIANT: validated thing is not scalar");
    // The chain's members are a sequence.
    auto chain = read_node(view, f.id(f.n.chain));
    // Both set readers refuse the same sequence, each in its own words, so the two messages are
    // not interchangeable.
    EXPECT_EQ(testing::describe(read_profile_node_set_field(view, chain->first_field_row, "members")),
              "error NATIVE_ENCODED_INVARIANT: validated members changed collection kind");
    EXPECT_EQ(testing::describe(read_profile_canonical_set_field(view, chain->first_field_row, "members")),
              "error NATIVE_ENCODED_INVARIANT: validated members is not a canonical set");
    EXPECT_EQ(testing::describe(read_profile_node_set_field(view, entity_kind_row, "members")),
              "error NATIVE_ENCODED_INVARIANT: validated members is not a collection");
    auto one = read_node(view, f.id(f.n.one_named));
    auto set = read_profile_canonical_set_field(view, one->first_field_row, "members");
    ASSERT_TRUE(set.ok());
    EXPECT_EQ(set->item_count, 2u);
    // The set itself reads well and has two members, but its first one is no object property, so
    // the failure comes from the role check behind the item read.
    EXPECT_EQ(testing::describe(read_profile_role_item(view, set->first_item_row, "member", budget)),
              "error NATIVE_ENCODED_INVARIANT: validated profile object role is not an object-property entity");
    // UINT64_MAX plus offset 1 would wrap round to row 0 and read an unrelated field. The sum is
    // checked first, and the failure is reported as a resource limit rather than a broken
    // invariant.
    EXPECT_EQ(testing::describe(read_profile_role_field(view, UINT64_MAX, 1, "member", budget)),
              "error NATIVE_ENCODED_RESOURCE_LIMIT: profile role field index overflowed");
}

TEST(ProfileNodeReaders, EntityUsesAreRecordedOnceAndLimitedBeforeReading) {
    Fixture f;
    // One mark per node, all clear at the start. The marks and the list of uses are passed to
    // every call together, since a set mark is what makes a repeated use a no-op.
    std::vector<uint8_t> marks(f.view.node_count, 0);
    std::vector<ProfileEntityRow> uses;
    ProfileLimits limits;
    limits.entity_use_limit = 1;
    ProfileBudget budget(limits);
    ASSERT_TRUE(record_profile_entity_use(f.view, f.id(f.n.c), marks, uses, budget).ok());
    const uint64_t work = budget.work_used;
    // The list is already full at its limit of 1, yet the repeat succeeds without charge: a node
    // that is already marked is recognised before the limit is applied.
    ASSERT_TRUE(record_profile_entity_use(f.view, f.id(f.n.c), marks, uses, budget).ok());
    EXPECT_EQ(uses.size(), 1u);
    EXPECT_EQ(budget.work_used, work);
    EXPECT_EQ(testing::describe(record_profile_entity_use(f.view, f.id(f.n.a), marks, uses, budget)),
              "error NATIVE_ENCODED_RESOURCE_LIMIT: profile entity use count exceeds its limit");
    EXPECT_EQ(budget.work_used, work);  // refused before reading
    // Node ids run from 1 to node_count, so this is the first id out of range. The list is still
    // full, so the message also shows that the range is checked before the limit.
    EXPECT_EQ(testing::describe(record_profile_entity_use(f.view, f.view.node_count + 1, marks, uses, budget)),
              "error NATIVE_ENCODED_INVARIANT: profile entity node identifier is out of range");
}

TEST(ProfileNodeReaders, ChildPushChargesEveryItem) {
    DocumentWriter w;
    const uint32_t a = w.entity("named_individual", "http://x/a");
    const uint32_t b = w.entity("named_individual", "http://x/b");
    const uint32_t c = w.entity("named_individual", "http://x/c");
    const uint32_t one = w.add(NodeTag::ObjectOneOf, {DocumentWriter::set({a, b, c})});
    w.axiom(w.add(NodeTag::ClassAssertion, {DocumentWriter::node(one), DocumentWriter::node(a), DocumentWriter::set({})}));
    const EncodedDocument doc = w.finish();
    const auto view = encoded::testing::unchecked_view(doc);
    auto node = read_node(view, w.node_id(one));
    auto component = read_field_component(view, node->first_field_row);
    // Marks hold the number of the epoch that last saw a node. They start at 0, so epochs must
    // start at 1 or every node would look visited.
    std::vector<uint32_t> marks(view.node_count, 0), stack;
    ProfileBudget budget;
    ASSERT_TRUE(push_profile_component_children(view, **component, marks, 1, stack, budget).ok());
    EXPECT_EQ(stack.size(), 3u);
    // One unit for each of the three items. The charge follows the items looked at, not those
    // pushed, so work stays bounded even when all children were seen before.
    EXPECT_EQ(budget.work_used, 3u);
    // All marked in this epoch: nothing pushed, still three units.
    ASSERT_TRUE(push_profile_component_children(view, **component, marks, 1, stack, budget).ok());
    EXPECT_EQ(stack.size(), 3u);
    EXPECT_EQ(budget.work_used, 6u);
    // A new epoch sees them unmarked without clearing.
    ASSERT_TRUE(push_profile_component_children(view, **component, marks, 2, stack, budget).ok());
    EXPECT_EQ(stack.size(), 6u);
    // Three distinct members need ids up to at least 3, so a single mark cannot cover them. The
    // call must fail rather than write past the end of the vector.
    std::vector<uint32_t> short_marks(1, 0);
    EXPECT_EQ(testing::describe(push_profile_component_children(view, **component, short_marks, 1, stack, budget)),
              "error NATIVE_ENCODED_INVARIANT: profile node identifier is out of range");
}

TEST(ProfileNodeReaders, ScopeMapsAreCheckedUnderTheProfileLimits) {
    // Rows are ordered by the scope they replace. The replacement may itself be a replaced scope:
    // 3 becomes 1 here although 1 becomes 2 in the other row.
    const AnonymousScopeMap good{{testing::scope_of(1), testing::scope_of(2)}, {testing::scope_of(3), testing::scope_of(1)}};
    std::vector<AnonymousScopeMap> maps(32, good);
    ProfileBudget budget;
    ASSERT_TRUE(check_anonymous_scope_maps_profile(maps, budget).ok());
    // One unit for each of the 32 maps and one for each of their rows, two to a map, giving 32 +
    // 64 = 96. The 33rd map pushed next is over the count limit.
    EXPECT_EQ(budget.work_used, 32u + 64u);
    maps.push_back(good);
    EXPECT_EQ(testing::describe(check_anonymous_scope_maps_profile(maps, budget)),
              "error NATIVE_ENCODED_RESOURCE_LIMIT: anonymous-scope map count exceeds its limit");
    // This map replaces scope 1 by itself, and the next one lists 3 before 2. Both faults share
    // one message.
    const AnonymousScopeMap identity{{testing::scope_of(1), testing::scope_of(1)}};
    const AnonymousScopeMap unordered{{testing::scope_of(3), testing::scope_of(1)}, {testing::scope_of(2), testing::scope_of(1)}};
    for (const auto& bad : {identity, unordered}) {
        const std::vector<AnonymousScopeMap> one{bad};
        EXPECT_EQ(testing::describe(check_anonymous_scope_maps_profile(one, budget)),
                  "error NATIVE_ENCODED_INVARIANT: anonymous-scope replacements are not sorted unique or contain "
                  "identity rows");
    }
}

// Only the presence of each fragment is checked, not its place or how often it occurs, so the
// transcript may gain lines without breaking this test.
TEST(ProfileNodeReaders, TranscriptIsStable) {
    Fixture f;
    const AnonymousScopeMap map{{testing::scope_of(7), testing::scope_of(9)}};
    const std::vector<AnonymousScopeMap> maps{map};
    const std::string transcript = testing::profile_reader_transcript(f.view, maps);
    // Successes and failures of every family appear.
    for (const char* expected :
         {"inv http://x/p", "validated profile entity lost its schema-2 shape",
          "validated declaration lost its schema-2 shape", "ObjectOneOf", "ObjectHasValue",
          "validated profile IRI lost its schema-2 shape", "use http://x/C class", "named -> named",
          "validated encoded probe disappeared", "stack"})
        EXPECT_NE(transcript.find(expected), std::string::npos) << expected;
}

}  // namespace profile_node_readers_test
}  // namespace tarnwick::encoded::profile::nodes
