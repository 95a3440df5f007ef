// The role stages through the item view (Python objects read item by item)
// and the byte view give the same records, digests, charges and messages on
// the same documents.
#include <random>
#include <set>
#include <string>

#include "encoded_role_pipeline_support.hpp"
#include "py/encoded_item_view.hpp"
#include "py/encoded_roles_item_view.hpp"
#include "encoded_item_view_support.hpp"

namespace tarnwick::testing {
namespace encoded_role_views_test {

using encoded::ByteView;
using encoded::roles::testing::AxiomKind;
using encoded::roles::testing::RoleOutputs;
using py::ItemView;
using py::Ref;
namespace rt = encoded::roles::testing;

// Runs 60 random ontologies from a fixed seed, so a failing round number can be reproduced. A
// document is compiled twice, once through each view, and the record groups are compared one by
// one.
TEST(EncodedRoleViews, BothViewsGiveTheSameRoleRecords) {
    std::mt19937 rng(2803);
    for (int round = 0; round < 60; ++round) {
        const auto o = rt::random_ontology(rng);
        const rt::EncodedDocument doc = rt::write_axioms(o.axioms);
        // Owns the Python objects that the item columns point to, so it must live at least as long
        // as items.
        std::vector<Ref> keep;
        auto items = encoded::validate_encoded_columns<ItemView>(item_columns(doc, keep), {});
        auto bytes = encoded::validate_encoded_columns<ByteView>(doc.byte_columns(), {});
        ASSERT_TRUE(items.ok() && bytes.ok());
        auto by_items = rt::compile_slice_roles<ItemView>(*items);
        auto by_bytes = rt::compile_slice_roles<ByteView>(*bytes);
        // An item read that failed inside the compiler could leave a Python error set even when
        // the result looks good.
        EXPECT_FALSE(PyErr_Occurred());
        ASSERT_TRUE(by_items && by_bytes) << "round " << round;
        // Counters included: both views charge alike.
        EXPECT_EQ(by_items->roles, by_bytes->roles);
        EXPECT_EQ(by_items->data, by_bytes->data);
        EXPECT_EQ(by_items->data_inclusions, by_bytes->data_inclusions);
        EXPECT_EQ(by_items->simple, by_bytes->simple);
        EXPECT_EQ(by_items->complex, by_bytes->complex);
        EXPECT_EQ(by_items->clashes, by_bytes->clashes) << "round " << round;
    }
}

// A stage stopped by its limits, or by a map, stops alike in both views.
TEST(EncodedRoleViews, BothViewsFailWithTheSameMessages) {
    // Builds one small document with a nested inverse, an annotation and a characteristic, then
    // runs the same compiler over it many times with different limits and maps.
    rt::DocumentWriter w;
    const uint32_t p = w.object_property("urn:p"), q = w.object_property("urn:q");
    const encoded::Scope scope = {7};
    const uint32_t label = w.entity("annotation_property", "urn:label");
    // The anonymous individual in the annotation carries the scope that the maps below rename.
    w.axiom(w.disjoint_object_properties({p, w.object_inverse_of(q)},
                                         {w.annotation(label, w.anonymous_individual(scope, "k"))}));
    w.axiom(w.object_property_characteristic(encoded::NodeTag::AsymmetricObjectProperty, q));
    const rt::EncodedDocument doc = w.finish();
    std::vector<Ref> keep;
    auto items = encoded::validate_encoded_columns<ItemView>(item_columns(doc, keep), {});
    auto bytes = encoded::validate_encoded_columns<ByteView>(doc.byte_columns(), {});
    ASSERT_TRUE(items.ok() && bytes.ok());
    auto item_seed = encoded::symbols::extract_document_symbols<ItemView>(*items);
    auto byte_seed = encoded::symbols::extract_document_symbols<ByteView>(*bytes);
    ASSERT_TRUE(item_seed.ok() && byte_seed.ok());
    // Roles and data are compiled once from the byte seed and shared by both runs, so a difference
    // can come only from the view or its own seed.
    auto roles = encoded::roles::compile_object_role_symbols(*byte_seed);
    auto data = encoded::roles::compile_data_property_symbols(*byte_seed);
    ASSERT_TRUE(roles.ok() && data.ok());
    // Folds a whole run into one string, either code and message or the charges and provenance
    // digests, so that a single comparison covers the lot.
    auto run = [&](auto& view, auto& seed, encoded::AnonymousScopeMaps maps,
                   const encoded::roles::RoleCharacteristicLimits& limits) {
        using View = std::decay_t<decltype(view)>;
        auto r = encoded::roles::compile_role_characteristics(view, seed, *roles, *data, maps, limits);
        static_assert(std::is_same_v<View, encoded::EncodedView<ItemView>> ||
                      std::is_same_v<View, encoded::EncodedView<ByteView>>);
        if (!r.ok()) return std::string(r.error().code) + ": " + r.error().message;
        std::string text = "ok " + std::to_string(r->work_used) + " " + std::to_string(r->owned_bytes_used);
        for (const auto& c : r->clashes)
            for (uint8_t b : c.provenance_sha256) text += std::to_string(b) + ",";
        return text;
    };
    const std::vector<encoded::AnonymousScopeMap> maps = {{{scope, encoded::Scope{9}}}};
    // Maps the scope to itself, where the good map renames it to another scope.
    const std::vector<encoded::AnonymousScopeMap> bad_maps = {{{scope, scope}}};
    // A run under default limits measures the work and owned bytes that bound the two sweeps
    // below.
    auto base = encoded::roles::compile_role_characteristics(*bytes, *byte_seed, *roles, *data, maps);
    ASSERT_TRUE(base.ok());
    // Cases point to the map vectors instead of copying them, so maps and bad_maps must outlive
    // this list.
    std::vector<std::pair<encoded::roles::RoleCharacteristicLimits, const std::vector<encoded::AnonymousScopeMap>*>>
        cases;
    cases.push_back({{}, &maps});
    cases.push_back({{}, &bad_maps});
    // Steps the work limit from zero up to the measured use, so the stage is cut off at many
    // points. With a use of 20 the limits would be 0, 7 and 14.
    for (uint64_t work = 0; work <= base->work_used; work += 7) {
        encoded::roles::RoleCharacteristicLimits limits;
        limits.work_limit = work;
        cases.push_back({limits, &maps});
    }
    for (uint64_t owned = 0; owned <= base->owned_bytes_used; owned += 29) {
        encoded::roles::RoleCharacteristicLimits limits;
        limits.owned_byte_limit = owned;
        cases.push_back({limits, &maps});
    }
    encoded::roles::RoleCharacteristicLimits shallow;
    shallow.canonical_depth_limit = 1;
    cases.push_back({shallow, &maps});
    std::set<std::string> outcomes;
    for (const auto& [limits, case_maps] : cases) {
        const std::string by_items = run(*items, *item_seed, *case_maps, limits);
        EXPECT_EQ(by_items, run(*bytes, *byte_seed, *case_maps, limits));
        EXPECT_FALSE(PyErr_Occurred());
        // Keeps just the kind of outcome: "ok" for a success, otherwise the code before the first
        // colon, leaving charges and message text out.
        outcomes.insert(by_items.rfind("ok", 0) == 0 ? "ok" : by_items.substr(0, by_items.find(':')));
    }
    // Set equality asks that these three outcomes came up at least once and that no other did, so
    // the sweeps cannot pass by hitting a single outcome.
    EXPECT_EQ(outcomes, (std::set<std::string>{"ok", "NATIVE_ENCODED_INVARIANT", "NATIVE_ENCODED_RESOURCE_LIMIT"}));
}

}  // namespace encoded_role_views_test
}  // namespace tarnwick::testing
