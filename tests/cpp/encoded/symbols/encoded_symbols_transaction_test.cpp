// The per-slice symbol transaction: slice-program bounds, checkpoints in
// their order, and the scope-row check that runs before anything else.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encoded/symbols/transaction.hpp"
#include "encoded_symbols_support.hpp"

namespace tarnwick::encoded::symbols {
namespace encoded_symbols_transaction_test {

using namespace tarnwick::encoded::symbols::testing;

// Feeds small generated class documents through checked_slice_view and symbol_slice_transaction,
// then compares the seeds, errors and checkpoint phases that come back. declared_class builds a
// document, slice_of wraps its columns in a slice, and the tests adjust limits, posting mode,
// scope maps or the hook before the call. RecordingHook notes the phases in call order and lets
// the run continue. Documents are kept in named locals that outlive their slices, because ByteView
// handles are bare pointers with a size.
struct RecordingHook {
    std::vector<std::string> phases;
    NativeStatus operator()(std::string_view phase) {
        // Stored as an owned string, so the record does not depend on the caller's view staying
        // valid.
        phases.emplace_back(phase);
        return {};
    }
};

// The declaration and the optional subclass axiom share the entity id a. With use set, "urn:a"
// also brings in "urn:ax", which is used but not declared.
EncodedDocument declared_class(const std::string& iri, bool use = false) {
    DocumentWriter w;
    uint32_t a = w.entity("class", iri);
    w.root(RootKind::axiom, w.declaration(a));
    if (use) w.root(RootKind::axiom, w.sub_class_of(a, w.entity("class", iri + "x")));
    return w.finish();
}

// Sets the columns only; a test that needs a check place, posting mode, scope map or context count
// adds it afterwards.
EncodedSlice<ByteView> slice_of(const EncodedDocument& doc) {
    EncodedSlice<ByteView> slice;
    slice.columns = doc.byte_columns();
    return slice;
}

// A kept column check serves later passes under the same limits only; a
// failed check is never kept; without a place nothing is kept.
TEST(SymbolTransaction, KeptColumnCheckServesOnlyItsOwnLimits) {
    const auto doc = declared_class("urn:a", true);
    EncodedSlice<ByteView> slice = slice_of(doc);
    // No place is set yet, so this result is the baseline for the counts kept later.
    auto fresh = checked_slice_view<ByteView>(slice, EncodedViewLimits{});
    ASSERT_TRUE(fresh.ok()) << fresh.error().message;

    CheckedSliceView<ByteView> place;
    // The slice gets a pointer only; the test owns the place and can inspect what was kept in it.
    slice.checked = &place;
    auto first = checked_slice_view<ByteView>(slice, EncodedViewLimits{});
    ASSERT_TRUE(first.ok()) << first.error().message;
    ASSERT_TRUE(place.view.has_value());
    EXPECT_EQ(place.view->node_count, fresh->node_count);
    EXPECT_EQ(place.view->root_count, fresh->root_count);

    EncodedViewLimits tight;
    // The document holds a class, a declaration and a subclass axiom, so one node is too few. The
    // place still holds a passing check, and reusing it under these limits would wrongly succeed.
    tight.max_node_count = 1;
    auto limited = checked_slice_view<ByteView>(slice, tight);
    ASSERT_FALSE(limited.ok());
    EXPECT_EQ(limited.error().code, "NATIVE_ENCODED_RESOURCE_LIMIT") << limited.error().message;
    // The refused check did not replace the kept one.
    EXPECT_TRUE(place.limits == EncodedViewLimits{});

    // A copy is damaged, and a new place is used, so an empty view at the end shows that the
    // failed check stored nothing.
    auto broken = doc;
    broken[Column::node_tags][0] = 0xFF;
    EncodedSlice<ByteView> bad = slice_of(broken);
    CheckedSliceView<ByteView> bad_place;
    bad.checked = &bad_place;
    EXPECT_FALSE(checked_slice_view<ByteView>(bad, EncodedViewLimits{}).ok());
    EXPECT_FALSE(bad_place.view.has_value());
}

TEST(SymbolTransaction, SlicesShareDeclarationsAndTakeTheirCheckpoints) {
    // Slice 1 uses urn:a (and declares it); slice 2 uses urn:b only, which
    // slice 3 declares without using it elsewhere.
    DocumentWriter w2;
    w2.root(RootKind::axiom, w2.sub_class_of(w2.entity("class", "urn:b"), w2.entity("class", "urn:c")));
    const auto d1 = declared_class("urn:a", true);
    const auto d2 = w2.finish();
    const auto d3 = declared_class("urn:b");
    std::vector<EncodedSlice<ByteView>> slices = {slice_of(d1), slice_of(d2), slice_of(d3)};
    RecordingHook hook;
    auto seeds = symbol_slice_transaction<ByteView, RecordingHook>(slices, kSlicesOwnedByteLimit, hook);
    ASSERT_TRUE(seeds.ok()) << seeds.error().message;
    // One symbol checkpoint per slice, then a single proof checkpoint after the last slice: 3 + 1
    // phases.
    EXPECT_EQ(hook.phases, (std::vector<std::string>{"source-symbol", "source-symbol", "source-symbol",
                                                     "source-declaration-proof"}));
    ASSERT_EQ(seeds->size(), 3u);
    auto declared = [&](size_t s) {
        std::vector<std::string> out;
        // The ids index the symbol table of their own seed, so they must be resolved against the
        // same s.
        for (uint32_t id : (*seeds)[s].declared_entity_ids)
            out.push_back((*seeds)[s].entity_symbols.values[id].display);
        return out;
    };
    EXPECT_EQ(declared(0), (std::vector<std::string>{"class:urn:a"}));
    // Slice 2 declares nothing itself; urn:b is listed because slice 3 declares it. urn:c is
    // declared in no slice and stays out.
    EXPECT_EQ(declared(1), (std::vector<std::string>{"class:urn:b"}));
    EXPECT_EQ(declared(2), (std::vector<std::string>{"class:urn:b"}));
    EXPECT_GT((*seeds)[0].symbol_work, 0u);
}

TEST(SymbolTransaction, ContextBoundAndScopeRows) {
    const auto doc = declared_class("urn:a");
    std::vector<uint8_t> good_map(64, 0);
    good_map[63] = 1;  // source 0...0, target 0...1
    // A row is 64 bytes, 32 of source and 32 of target. With 7 throughout, source equals target,
    // which makes an identity row; the 63 bytes below fall one short of a row.
    std::vector<uint8_t> identity(64, 7);
    std::vector<uint8_t> partial(63, 0);
    struct Case {
        std::vector<uint8_t>* map;
        uint64_t context;
        uint64_t limit;
        std::string message;
    };
    // The first three cases show that the limit is inclusive: 100000 of 100000 passes, 100001
    // passes only under a larger limit. The identity case also exceeds its context limit, yet
    // reports the row error, which proves that rows are checked first.
    const std::vector<Case> cases = {
        {&good_map, 100000, 100000, ""},
        {&good_map, 100001, 1000000000, ""},
        {&good_map, 100001, 100000, "encoded slice contexts exceed their byte limit"},
        {&identity, 100001, 100000, "encoded anonymous scope sources are not sorted unique or contain identity rows"},
        {&partial, 0, 1000000000, "encoded anonymous scope map contains a partial row"},
    };
    for (const Case& c : cases) {
        // A new slice for each case, so that no scope map carries over from the case before.
        auto slice = slice_of(doc);
        slice.anonymous_scope_maps.push_back({{c.map->data(), c.map->size()}, c.map->size()});
        // Set by hand, not derived from the map, so a 64-byte map can still test the limit at
        // 100000.
        slice.context_byte_count = c.context;
        std::vector<EncodedSlice<ByteView>> slices = {slice};
        NoCheckpoint hook;
        auto seeds = symbol_slice_transaction<ByteView, NoCheckpoint>(slices, c.limit, hook);
        if (c.message.empty()) {
            EXPECT_TRUE(seeds.ok()) << c.context;
            continue;
        }
        ASSERT_FALSE(seeds.ok()) << c.message;
        EXPECT_EQ(seeds.error().message, c.message);
    }
}

TEST(SymbolTransaction, FailureInALaterSliceReturnsItsError) {
    const auto doc = declared_class("urn:a");
    std::vector<EncodedSlice<ByteView>> slices = {slice_of(doc), slice_of(doc)};
    // Only the second slice has the unsupported mode, so the first one completes its symbol step
    // before the error.
    slices[1].posting_mode = 3;
    RecordingHook hook;
    auto seeds = symbol_slice_transaction<ByteView, RecordingHook>(slices, kSlicesOwnedByteLimit, hook);
    ASSERT_FALSE(seeds.ok());
    EXPECT_EQ(seeds.error().message, "encoded root selection mode is unsupported");
    EXPECT_EQ(seeds.error().kind, lib::ExceptionKind::BackendMismatchError);
    // The single phase comes from slice 1: slice 2 fails before its own checkpoint, and the
    // declaration proof is not reached.
    EXPECT_EQ(hook.phases, (std::vector<std::string>{"source-symbol"}));
}

TEST(SymbolTransaction, OwnedByteLimitIsProgramWide) {
    const auto doc = declared_class("urn:a", true);
    std::vector<EncodedSlice<ByteView>> two = {slice_of(doc), slice_of(doc)};
    NoCheckpoint hook;
    auto roomy = symbol_slice_transaction<ByteView, NoCheckpoint>(two, kSlicesOwnedByteLimit, hook);
    ASSERT_TRUE(roomy.ok());
    // The first seed carries the proof's bytes too.
    const uint64_t total = (*roomy)[0].symbol_owned_bytes + (*roomy)[1].symbol_owned_bytes;
    // Both slices hold the same document, so the extra bytes in the first seed are those of the
    // proof.
    EXPECT_GT((*roomy)[0].symbol_owned_bytes, (*roomy)[1].symbol_owned_bytes);
    EXPECT_TRUE((symbol_slice_transaction<ByteView, NoCheckpoint>(two, total, hook).ok()));
    auto tight = symbol_slice_transaction<ByteView, NoCheckpoint>(two, total - 1, hook);
    ASSERT_FALSE(tight.ok());
    EXPECT_EQ(tight.error().message, "encoded symbol extraction exceeds its owned-byte limit");
    EXPECT_EQ(tight.error().kind, lib::ExceptionKind::ResourceLimitError);
}

TEST(SymbolTransaction, DebugCheckpointNumbersEveryCheckpoint) {
    const auto doc = declared_class("urn:a");
    std::vector<EncodedSlice<ByteView>> slices = {slice_of(doc), slice_of(doc)};
    const std::vector<std::string> phases = {"source-symbol", "source-symbol", "source-declaration-proof"};
    // Two slices give three checkpoints. Stopping at k = 1, 2 or 3 interrupts the run there; k = 4
    // is never reached, so the run succeeds with the counter at 3.
    for (uint64_t k = 1; k <= 4; ++k) {
        // The hook counts through a pointer, so the counter must start at zero again for each run.
        uint64_t counter = 0;
        TestCheckpoint hook{&counter, k};
        auto seeds = symbol_slice_transaction<ByteView, TestCheckpoint>(slices, kSlicesOwnedByteLimit, hook);
        if (k == 4) {
            EXPECT_TRUE(seeds.ok());
            EXPECT_EQ(counter, 3u);
            continue;
        }
        ASSERT_FALSE(seeds.ok());
        EXPECT_EQ(seeds.error().code, "REASONER_INTERRUPTED");
        EXPECT_EQ(seeds.error().details.at("checkpoint"), std::to_string(k));
        // Checkpoints count from 1 and the vector from 0: k = 3 expects phases[2], the declaration
        // proof.
        EXPECT_EQ(seeds.error().details.at("phase"), phases[k - 1]);
    }
}

}  // namespace encoded_symbols_transaction_test
}  // namespace tarnwick::encoded::symbols
