// The slice's source fingerprint from the symbol prepass's root dispatch
// list: the same contributions as from the document's own root rows, for
// roots of every kind, and a word without a root kind refused.
#include <gtest/gtest.h>

#include <vector>

#include "common/limit_defaults.hpp"
#include "encoded/slices/source_fingerprint_roots.hpp"
#include "encoded/symbols/transaction.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded::slices {
namespace slice_source_fingerprint_test {

using ::tarnwick::encoded::testing::EncodedDocument;

// Compares two ways of fingerprinting one document: from the dispatch list that the symbol prepass
// produces, and from the root rows read straight out of the validated columns. dispatch_of and
// roots_of fetch the two lists, slice_roots_from_dispatch turns the first into the form of the
// second, and both then go through the fingerprint under equal limits. A second test gives the
// conversion words whose root kind is out of range. Each fingerprint run needs a checkpoint
// context of its own, because the run advances the context's counter.
lib::CompileCheckpointContext checkpoint_context() {
    auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
    EXPECT_TRUE(handle.ok());
    return lib::CompileCheckpointContext{std::move(handle).value(), 0, std::nullopt};
}

// Both runs must get the same limits, or one could stop early and the comparison would mean
// nothing.
FingerprintLimits limits() {
    return FingerprintLimits{.owned_byte_limit = UINT64_MAX / 4, .work_limit = common::kStageWork};
}

struct NoHook {
    lib::NativeStatus operator()(std::string_view) { return {}; }
};

// Runs the transaction over a single slice and returns that slice's dispatch list. The check is an
// EXPECT because a fatal assertion cannot be used in a function that returns a value; on failure
// the list is empty and the caller's size check stops the test.
std::vector<symbols::DispatchedRoot> dispatch_of(const EncodedDocument& doc) {
    symbols::EncodedSlice<ByteView> slice;
    slice.columns = doc.byte_columns();
    std::vector<symbols::EncodedSlice<ByteView>> slices{slice};
    NoHook hook;
    auto seeds = symbols::symbol_slice_transaction<ByteView, NoHook>(slices, symbols::kSlicesOwnedByteLimit, hook);
    EXPECT_TRUE(seeds.ok()) << seeds.error().message;
    return seeds.ok() ? (*seeds)[0].root_dispatch : std::vector<symbols::DispatchedRoot>{};
}

// The roots as the columns give them.
std::vector<SliceRoot> roots_of(const EncodedView<ByteView>& view) {
    std::vector<SliceRoot> roots;
    // The loop has no bound of its own: it ends when read_root succeeds without a value, which is
    // how it reports an index past the last row, or when a read fails.
    for (uint64_t i = 0;; ++i) {
        auto root = read_root(view, i);
        EXPECT_TRUE(root.ok());
        if (!root.ok() || !root->has_value()) break;
        auto node = read_node(view, (*root)->node_id);
        roots.push_back({(*root)->node_id, node->tag, (*root)->kind});
    }
    return roots;
}

TEST(SliceSourceFingerprint, DispatchListGivesTheRootRowsContributions) {
    const EncodedDocument doc = ::tarnwick::encoded::testing::mixed_writer().finish();
    auto view = validate_encoded_columns<ByteView>(doc.byte_columns(), {});
    ASSERT_TRUE(view.ok());
    const auto dispatch = dispatch_of(doc);
    const auto rows = roots_of(*view);
    // Must be fatal, since the loop below indexes the converted list by row number.
    ASSERT_EQ(dispatch.size(), rows.size());

    auto converted = slice_roots_from_dispatch(dispatch);
    ASSERT_TRUE(converted.ok());
    // Indexed by the kind's own number, 1 to 3, so slot 0 stays unused.
    bool kinds[4] = {};
    for (size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ((*converted)[i].node_id, rows[i].node_id) << i;
        EXPECT_EQ((*converted)[i].tag, rows[i].tag) << i;
        EXPECT_EQ((*converted)[i].kind, rows[i].kind) << i;
        kinds[static_cast<int>(rows[i].kind)] = true;
    }
    // The fixture has a root of each kind, so an off-by-one shows.
    EXPECT_TRUE(kinds[1] && kinds[2] && kinds[3]);

    auto a = checkpoint_context();
    auto b = checkpoint_context();
    auto from_dispatch = compute_slice_source_fingerprint<ByteView>(*view, dispatch, {}, limits(), a);
    auto from_rows = compute_source_fingerprint<ByteView>(*view, rows, {}, limits(), b);
    ASSERT_TRUE(from_dispatch.ok() && from_rows.ok());
    // Guards against a comparison of two empty lists, which would pass without proving anything.
    EXPECT_FALSE(from_rows->ontology_annotation_roots.empty());
    EXPECT_FALSE(from_rows->extension_roots.empty());
    EXPECT_EQ(from_dispatch->ontology_annotation_roots, from_rows->ontology_annotation_roots);
    EXPECT_EQ(from_dispatch->axiom_roots, from_rows->axiom_roots);
    EXPECT_EQ(from_dispatch->extension_roots, from_rows->extension_roots);
    EXPECT_EQ(from_dispatch->logical_axioms, from_rows->logical_axioms);
    EXPECT_EQ(from_dispatch->logical_extensions, from_rows->logical_extensions);
    EXPECT_EQ(from_dispatch->signature_entities, from_rows->signature_entities);
    // Equal counters show that both runs passed the same number of checkpoints, so an interruption
    // armed by count hits both at the same one.
    EXPECT_EQ(a.checkpoint_counter, b.checkpoint_counter);
}

TEST(SliceSourceFingerprint, WordWithoutARootKindIsAnInvariant) {
    // The word stores the kind counted from zero, so 0 to 2 stand for kinds 1 to 3. 3 is the first
    // value past the end, and 255 would wrap to 0 if one were added in eight bits. The bad word
    // comes second, so checking the first word alone is not enough.
    for (uint8_t from_zero : {uint8_t{3}, uint8_t{255}}) {
        const std::vector<symbols::DispatchedRoot> dispatch{
            symbols::make_dispatched_root(1, 0, RootHandler{}, 0),
            symbols::make_dispatched_root(2, 0, RootHandler{}, from_zero)};
        auto roots = slice_roots_from_dispatch(dispatch);
        ASSERT_FALSE(roots.ok());
        EXPECT_EQ(roots.error().message, "encoded root dispatch word has no root kind");
        EXPECT_EQ(roots.error().kind, lib::ExceptionKind::InternalInvariantError);
    }
    // No roots is a valid input and gives an empty list, not an error.
    auto empty = slice_roots_from_dispatch({});
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
}

}  // namespace slice_source_fingerprint_test
}  // namespace tarnwick::encoded::slices
