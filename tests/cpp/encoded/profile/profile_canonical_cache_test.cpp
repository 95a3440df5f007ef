// The profile's canonical key cache against the plain writer: over the same
// sequence of key writes, with limits that let everything through, that stop
// a write partway (work, owned bytes, depth) or that stop it exactly where a
// cached entity would have been replayed, both give the same bytes, the
// same error at the same write and the same counters after every write.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoded/canonical.hpp"
#include "encoded/profile/limits.hpp"
#include "encoded/roots.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded {
namespace profile_canonical_cache_test {

using profile::ProfileBudget;
using profile::ProfileCanonicalBudget;
using profile::ProfileLimits;
using testing::DocumentWriter;
using testing::EncodedDocument;
using testing::validate;
using W = DocumentWriter;

// Entities shared by many roots, one IRI too long for an entry, one short,
// entities nested a few levels deep and a data range with a literal.
EncodedDocument shared_entity_document() {
    W w;
    std::vector<uint32_t> classes;
    for (int i = 0; i < 6; ++i) classes.push_back(w.entity("class", "http://example.org/c#C" + std::to_string(i)));
    classes.push_back(w.entity("class", "http://example.org/long#" + std::string(300, 'x')));
    classes.push_back(w.entity("class", "c"));
    const uint32_t p = w.object_property("http://example.org/c#p");
    const uint32_t d = w.data_property("http://example.org/c#d");
    const uint32_t integer = w.entity("datatype", "http://www.w3.org/2001/XMLSchema#integer");
    for (uint32_t c : classes) w.root(RootKind::axiom, w.declaration(c));
    for (size_t i = 0; i < classes.size(); ++i) {
        uint32_t filler = classes[(i + 1) % classes.size()];
        for (size_t level = 0; level < i; ++level)
            filler = w.add(NodeTag::ObjectSomeValuesFrom, {W::node(p), W::node(filler)});
        w.root(RootKind::axiom, w.sub_class_of(classes[i], filler));
    }
    w.root(RootKind::axiom, w.data_property_range(d, integer));
    w.root(RootKind::axiom, w.add(NodeTag::DataPropertyAssertion,
                                  {W::node(d), W::node(w.entity("named_individual", "http://example.org/c#a")),
                                   W::node(w.literal("12", integer)), W::set({})}));
    return w.finish();
}

struct Outcome {
    bool ok = false;
    std::vector<uint8_t> bytes;
    std::string message;
    uint64_t work = 0, owned = 0;
    bool operator==(const Outcome&) const = default;
};

// Every root's key twice over, until the first failure.
std::vector<Outcome> write_all(const EncodedView<ByteView>& view, const ProfileLimits& limits, bool cached) {
    ProfileBudget budget(limits);
    CanonicalNodeCache cache;
    EXPECT_TRUE(cache.reset(view.node_count, 1 << 20));
    ProfileCanonicalBudget canonical{budget, cached ? &cache : nullptr};
    std::vector<uint32_t> order;
    for (uint64_t r = 0; r < view.root_count; ++r) order.push_back(read_root(view, r).value()->node_id);
    std::vector<Outcome> outcomes;
    for (int pass = 0; pass < 2; ++pass)
        for (uint32_t id : order) {
            auto key = write_canonical_node(view, id, {}, 0, nullptr, canonical);
            Outcome o;
            o.ok = key.ok();
            if (key.ok()) o.bytes = *key;
            else o.message = key.error().message;
            o.work = budget.work_used;
            o.owned = budget.owned_bytes_used;
            outcomes.push_back(std::move(o));
            if (!outcomes.back().ok) return outcomes;
        }
    return outcomes;
}

TEST(ProfileCanonicalCache, ReplaysTheWritersBytesChargesAndFailures) {
    const EncodedDocument doc = shared_entity_document();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;

    const ProfileLimits roomy;
    const std::vector<Outcome> reference = write_all(*view, roomy, false);
    ASSERT_TRUE(reference.back().ok);
    EXPECT_EQ(write_all(*view, roomy, true), reference);
    const uint64_t total_work = reference.back().work, total_owned = reference.back().owned;

    // Every limit from nothing to the whole, so that each write is cut at
    // each of its charges once, the replayed ones included.
    size_t failures = 0;
    for (uint64_t limit = 0; limit <= total_work; ++limit) {
        ProfileLimits tight = roomy;
        tight.work_limit = limit;
        const auto plain = write_all(*view, tight, false);
        ASSERT_EQ(write_all(*view, tight, true), plain) << "work limit " << limit;
        failures += !plain.back().ok;
    }
    for (uint64_t limit = 0; limit <= total_owned; limit += 3) {
        ProfileLimits tight = roomy;
        tight.owned_byte_limit = limit;
        const auto plain = write_all(*view, tight, false);
        ASSERT_EQ(write_all(*view, tight, true), plain) << "owned-byte limit " << limit;
        failures += !plain.back().ok;
    }
    for (uint64_t depth = 0; depth <= 12; ++depth) {
        ProfileLimits tight = roomy;
        tight.canonical_depth_limit = depth;
        const auto plain = write_all(*view, tight, false);
        ASSERT_EQ(write_all(*view, tight, true), plain) << "depth limit " << depth;
        failures += !plain.back().ok;
    }
    EXPECT_GT(failures, 0u);
}

// A cache with no room for entries, or none at all, changes nothing either.
TEST(ProfileCanonicalCache, AFullOrMissingCacheWritesInFull) {
    const EncodedDocument doc = shared_entity_document();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok()) << view.error().message;
    for (uint64_t bound : {uint64_t{0}, uint64_t{40}, uint64_t{100}}) {
        ProfileBudget budget;
        CanonicalNodeCache cache;
        ASSERT_TRUE(cache.reset(view->node_count, bound));
        ProfileCanonicalBudget canonical{budget, &cache};
        ProfileBudget reference_budget;
        ProfileCanonicalBudget reference{reference_budget, nullptr};
        for (int pass = 0; pass < 2; ++pass)
            for (uint32_t id = 1; id <= view->node_count; ++id) {
                auto a = write_canonical_node(*view, id, {}, 0, nullptr, canonical);
                auto b = write_canonical_node(*view, id, {}, 0, nullptr, reference);
                ASSERT_TRUE(a.ok() && b.ok());
                EXPECT_EQ(*a, *b) << "node " << id << ", bound " << bound;
                EXPECT_EQ(budget.work_used, reference_budget.work_used);
                EXPECT_EQ(budget.owned_bytes_used, reference_budget.owned_bytes_used);
            }
    }
}

}  // namespace profile_canonical_cache_test
}  // namespace tarnwick::encoded
