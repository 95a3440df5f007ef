// Which roots make a slice decode its anonymous-scope maps, and that an
// anonymous individual used only in a data-property assertion in one slice
// and in a class assertion in another is renamed alike in both.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "common/limit_defaults.hpp"
#include "encoded/slices/anonymous_scope_maps.hpp"
#include "encoded/slices/scope_map_roots.hpp"
#include "encoded/slices/source_fingerprint_roots.hpp"
#include "encoded/symbols/transaction.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded::slices {
namespace slice_scope_map_roots_test {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;

// Checks that a slice's root dispatch list decides whether its anonymous-scope maps are decoded,
// and what decoding does to the fingerprint. One test asks two predicates about handler codes, one
// feeds short handler lists to scope_map_use, and the last takes two slices down the whole path:
// one symbol transaction, scope_map_use on each seed's root_dispatch, map decoding, slice
// fingerprint. The fingerprint takes the decoded maps as an argument, so the decision has to come
// before it.
TEST(SliceScopeMapRoots, HandlerSets) {
    // Expected codes are plain numbers, so renumbering the handlers fails here even if the
    // predicates move along with them. The two sets share no code.
    const std::set<int> role_characteristics = {8, 15, 17, 21};
    std::set<int> named_classes = {2, 3, 4, 5, 32, 33};
    for (int code = 10; code <= 14; ++code) named_classes.insert(code);
    for (int code = 22; code <= 31; ++code) named_classes.insert(code);
    // Runs up to and including SWRLRule; a handler numbered after it would not be visited. For
    // codes in neither set both predicates must answer false.
    for (int code = 0; code <= static_cast<int>(RootHandler::SWRLRule); ++code) {
        const auto handler = static_cast<RootHandler>(code);
        EXPECT_EQ(is_role_characteristic_root(handler), role_characteristics.count(code) == 1) << code;
        EXPECT_EQ(is_named_class_root(handler), named_classes.count(code) == 1) << code;
    }
}

// Packs a dispatch word in which just the handler varies, so a case below differs from the others
// by its handlers alone.
symbols::DispatchedRoot word(RootHandler handler) { return symbols::make_dispatched_root(1, 0, handler, 1); }

TEST(SliceScopeMapRoots, UseOfADispatchList) {
    const struct {
        std::vector<RootHandler> handlers;
        bool role_characteristics, named_classes;
    } cases[] = {
        {{}, false, false},
        {{RootHandler::Declaration, RootHandler::AnnotationAssertion, RootHandler::SWRLRule}, false, false},
        {{RootHandler::Declaration, RootHandler::DataPropertyAssertion}, false, true},
        {{RootHandler::NegativeDataPropertyAssertion}, false, true},
        {{RootHandler::DisjointUnion}, false, true},
        {{RootHandler::IrreflexiveObjectProperty}, true, false},
        {{RootHandler::DisjointDataProperties, RootHandler::ClassAssertion}, true, true},
        {{RootHandler::TransitiveObjectProperty, RootHandler::SubObjectPropertyOf}, false, false},
    };
    // One matching root is enough to set a flag: Declaration with DataPropertyAssertion gives
    // named_classes, and DisjointDataProperties with ClassAssertion gives both. An empty list sets
    // neither.
    for (const auto& c : cases) {
        std::vector<symbols::DispatchedRoot> dispatch;
        for (RootHandler h : c.handlers) dispatch.push_back(word(h));
        const ScopeMapUse use = scope_map_use(dispatch);
        EXPECT_EQ(use.role_characteristics, c.role_characteristics);
        EXPECT_EQ(use.named_classes, c.named_classes);
        EXPECT_EQ(use.decode(), c.role_characteristics || c.named_classes);
    }
}

struct NoHook {
    lib::NativeStatus operator()(std::string_view) { return {}; }
};

std::array<uint8_t, 32> filled(uint8_t value) {
    std::array<uint8_t, 32> s;
    s.fill(value);
    return s;
}

// Lays out one map row as 64 bytes, the 32 of the source scope first and then the 32 of the scope
// that replaces it; swapping the two would rename in the wrong direction.
std::vector<uint8_t> map_row(const std::array<uint8_t, 32>& source, const std::array<uint8_t, 32>& target) {
    std::vector<uint8_t> row(source.begin(), source.end());
    row.insert(row.end(), target.begin(), target.end());
    return row;
}

// Searches the encoded bytes of the roots for the scope as one unbroken run of 32 bytes, and stops
// at the first root that has it.
bool holds(const std::vector<CanonicalBytes>& roots, const std::array<uint8_t, 32>& scope) {
    for (const CanonicalBytes& bytes : roots)
        if (std::search(bytes.begin(), bytes.end(), scope.begin(), scope.end()) != bytes.end()) return true;
    return false;
}

// Two slices, each with its own local scope for the same anonymous
// individual and a map renaming it to the shared scope.
TEST(SliceScopeMapRoots, DataAssertionSliceRenamesItsAnonymousIndividual) {
    const auto local_a = filled(0x11), local_b = filled(0x22), shared = filled(0x77);
    DocumentWriter wa;
    const uint32_t value = wa.literal("5", wa.entity("datatype", "http://www.w3.org/2001/XMLSchema#integer"));
    wa.root(RootKind::axiom, wa.add(NodeTag::DataPropertyAssertion,
                                    {DocumentWriter::node(wa.data_property("http://x/d")),
                                     DocumentWriter::node(wa.anonymous_individual(local_a, "k")),
                                     DocumentWriter::node(value), DocumentWriter::set({})}));
    DocumentWriter wb;
    wb.root(RootKind::axiom, wb.add(NodeTag::ClassAssertion,
                                    {DocumentWriter::node(wb.entity("class", "http://x/C")),
                                     DocumentWriter::node(wb.anonymous_individual(local_b, "k")),
                                     DocumentWriter::set({})}));
    const EncodedDocument docs[] = {wa.finish(), wb.finish()};
    const std::vector<uint8_t> maps[] = {map_row(local_a, shared), map_row(local_b, shared)};

    std::vector<symbols::EncodedSlice<ByteView>> slices;
    for (int s = 0; s < 2; ++s) {
        symbols::EncodedSlice<ByteView> slice;
        slice.columns = docs[s].byte_columns();
        // The slice has a single map of one row, so handle size, column size and
        // context_byte_count are the same 64 bytes.
        slice.anonymous_scope_maps.push_back({ByteView::Handle{maps[s].data(), maps[s].size()}, maps[s].size()});
        slice.context_byte_count = maps[s].size();
        slices.push_back(std::move(slice));
    }
    NoHook hook;
    // Both slices go through one transaction, which returns their seeds in slice order; the loop
    // below relies on that when it pairs seed s with slice s.
    auto seeds = symbols::symbol_slice_transaction<ByteView, NoHook>(slices, symbols::kSlicesOwnedByteLimit, hook);
    ASSERT_TRUE(seeds.ok()) << seeds.error().message;
    for (int s = 0; s < 2; ++s) {
        const ScopeMapUse use = scope_map_use((*seeds)[s].root_dispatch);
        // Slice 0 has just a data-property assertion and names no class, yet it must ask for the
        // maps. If it did not, decoded would stay empty and local_a would remain in its axiom
        // bytes.
        ASSERT_TRUE(use.named_classes) << s;
        DecodedAnonymousScopeMaps decoded;
        if (use.decode()) {
            auto maps_of_slice = decode_anonymous_scope_maps<ByteView>(
                std::span<const symbols::ScopeMapColumn<ByteView>>(slices[s].anonymous_scope_maps), UINT64_MAX);
            ASSERT_TRUE(maps_of_slice.ok());
            decoded = std::move(*maps_of_slice);
        }
        auto view = validate_encoded_columns<ByteView>(slices[s].columns, {});
        ASSERT_TRUE(view.ok());
        auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
        lib::CompileCheckpointContext checkpoints{std::move(handle).value(), 0, std::nullopt};
        auto contributions = compute_slice_source_fingerprint<ByteView>(
            *view, (*seeds)[s].root_dispatch, decoded.maps,
            FingerprintLimits{.owned_byte_limit = UINT64_MAX / 4, .work_limit = common::kStageWork}, checkpoints);
        ASSERT_TRUE(contributions.ok());
        // Both slices name the individual by the shared scope, neither by its
        // local one.
        EXPECT_TRUE(holds(contributions->axiom_roots, shared)) << s;
        // Finding the shared scope is not enough: a root that kept the local scope beside it would
        // pass the check above and fail here.
        EXPECT_FALSE(holds(contributions->axiom_roots, s == 0 ? local_a : local_b)) << s;
    }
}

}  // namespace slice_scope_map_roots_test
}  // namespace tarnwick::encoded::slices
