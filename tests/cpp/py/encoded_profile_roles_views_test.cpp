// The profile's role collectors through the item view (Python objects read
// item by item) and the byte view: the same rows, charges and messages on
// the same documents, and a column that fails mid-read is an error, never a
// silently different row.
#include <random>
#include <string>
#include <vector>

#include "encoded/profile/role_hierarchy/object_property_rows.hpp"
#include "encoded/profile/role_hierarchy/simple_role_requirements.hpp"
#include "encoded_role_pipeline_support.hpp"
#include "encoded_item_view_support.hpp"
#include "py/encoded_profile_roles_item_view.hpp"

namespace tarnwick::testing {
namespace encoded_profile_roles_views_test {

using encoded::ByteView;
using encoded::EncodedView;
using py::ItemView;
using py::Ref;
namespace profile = encoded::profile;
namespace rt = encoded::roles::testing;

// Everything the collectors produced over a document, with the counters and
// the first error, as one comparable text.
struct Collected {
    std::vector<profile::ProfileRoleInclusion> simple;
    std::vector<profile::ProfileComplexRoleInclusion> complex;
    std::vector<profile::ProfileRoleExpression> seeds;
    std::vector<profile::ProfileSimpleRoleRequirement> requirements;
    // One budget runs through the whole document, so its counters hold the sum of what all
    // collector calls charged.
    profile::ProfileBudget budget;
    // Stays "ok" until the first failure; otherwise it holds the error's code and message.
    std::string error = "ok";
    // Rows are compared in order. Of the budget only the two usage counters count, so a view that
    // finds the same rows at a different charge is still unequal.
    bool operator==(const Collected& o) const {
        return simple == o.simple && complex == o.complex && seeds == o.seeds && requirements == o.requirements &&
               budget.work_used == o.budget.work_used && budget.owned_bytes_used == o.budget.owned_bytes_used &&
               error == o.error;
    }
};

// The walk is shared and only the collectors are passed in, so a difference between two results
// comes from the view or its collectors and not from the way they were driven.
template <class View, class CollectAxiom, class CollectNode>
Collected collect(const EncodedView<View>& view, CollectAxiom collect_axiom, CollectNode collect_node) {
    Collected out;
    const profile::ProfileBytes key = {1, 2, 3};
    // First pass: the object property collector is offered every root, whatever its kind.
    for (uint64_t r = 0; r < view.root_count; ++r) {
        auto root = encoded::read_root(view, r);
        if (!root.ok() || !root->has_value()) {
            out.error = "root unreadable";
            return out;
        }
        profile::ProvenanceDigest provenance{};
        // The root's index marks its rows, so a row credited to the wrong axiom makes the results
        // differ. One byte is enough, as the documents here have at most eight axioms.
        provenance[0] = static_cast<uint8_t>(r);
        profile::role_hierarchy::ProfileRoleRows rows{out.simple, out.complex, out.seeds};
        auto status = collect_axiom(view, (*root)->node_id, rows, key, provenance, out.budget);
        // The rows and charges gathered before the failure stay in the result, so they are
        // compared along with the message.
        if (!status.ok()) {
            out.error = std::string(status.error().code()) + ": " + status.error().message();
            return out;
        }
    }
    // Second pass: node ids start at 1, hence the inclusive bound. Each node is offered in turn,
    // so qualifying expressions are met at any depth, with the same context text and an empty
    // provenance.
    for (uint32_t node = 1; node <= view.node_count; ++node) {
        auto status = collect_node(view, node, "SubClassOf", profile::ProvenanceDigest{}, out.requirements, out.budget);
        if (!status.ok()) {
            out.error = std::string(status.error().code()) + ": " + status.error().message();
            return out;
        }
    }
    return out;
}

// Goes through the entry points in py, while by_bytes calls the profile's collectors directly.
// Both pass a hook of the same type, so the hook is no source of difference.
Collected by_items(const EncodedView<ItemView>& view) {
    profile::CancellableProfileHook hook;
    return collect(
        view,
        [&](const auto& v, uint32_t id, profile::role_hierarchy::ProfileRoleRows rows, std::span<const uint8_t> key,
            const profile::ProvenanceDigest& p, profile::ProfileBudget& budget) {
            return py::collect_profile_object_property_axiom_cancellable(v, id, rows, key, p, budget, hook);
        },
        [&](const auto& v, uint32_t id, std::string_view c, const profile::ProvenanceDigest& p,
            std::vector<profile::ProfileSimpleRoleRequirement>& rows, profile::ProfileBudget& budget) {
            return py::collect_simple_role_requirements_cancellable(v, id, c, p, rows, budget, hook);
        });
}

Collected by_bytes(const EncodedView<ByteView>& view) {
    profile::CancellableProfileHook hook;
    return collect(
        view,
        [&](const auto& v, uint32_t id, profile::role_hierarchy::ProfileRoleRows rows, std::span<const uint8_t> key,
            const profile::ProvenanceDigest& p, profile::ProfileBudget& budget) {
            return profile::role_hierarchy::collect_profile_object_property_axiom(v, id, rows, key, p, budget, hook);
        },
        [&](const auto& v, uint32_t id, std::string_view c, const profile::ProvenanceDigest& p,
            std::vector<profile::ProfileSimpleRoleRequirement>& rows, profile::ProfileBudget& budget) {
            return profile::role_hierarchy::collect_simple_role_requirements(v, id, c, p, rows, budget, hook);
        });
}

// Role documents with every qualifying position: the five role-shaping
// axioms, the characteristics, disjointness, cardinalities and ObjectHasSelf.
rt::EncodedDocument random_document(std::mt19937& rng) {
    using encoded::NodeTag;
    using W = rt::DocumentWriter;
    W w;
    // Every node is made where it is used (equal nodes are shared), so none
    // is left unreachable from the roots.
    std::vector<std::string> iris;
    // Two to five roles are made, so iris[0] and iris[1], which two_distinct needs, always exist.
    // One time in three the top role joins them.
    for (uint32_t i = 0, n = 2 + rng() % 4; i < n; ++i) iris.push_back(rt::object_iri(i));
    if (rng() % 3 == 0) iris.emplace_back(encoded::roles::kOwlTopObjectProperty);
    // Gives a random role, which is wrapped in an inverse one time in three.
    auto any = [&] {
        const uint32_t e = w.object_property(iris[rng() % iris.size()]);
        return rng() % 3 == 0 ? w.object_inverse_of(e) : e;
    };
    // The operands rest on two different IRIs, so they cannot be the same node. Two calls of any()
    // could return one shared node twice, which would leave an equivalence or disjointness with a
    // single operand.
    auto two_distinct = [&] {
        const uint32_t first = w.object_property(iris[0]);
        return std::vector<uint32_t>{rng() % 2 ? first : w.object_inverse_of(first), w.object_property(iris[1])};
    };
    auto a = [&] { return w.entity("class", "urn:A"); };
    auto b = [&] { return w.entity("class", "urn:B"); };
    // The modulus 7 in case 4 must match the length of this list, as the 3 in case 5 must match
    // that of cardinalities.
    const NodeTag characteristics[] = {NodeTag::FunctionalObjectProperty, NodeTag::InverseFunctionalObjectProperty,
                                       NodeTag::IrreflexiveObjectProperty, NodeTag::AsymmetricObjectProperty,
                                       NodeTag::SymmetricObjectProperty, NodeTag::TransitiveObjectProperty,
                                       NodeTag::ReflexiveObjectProperty};
    const NodeTag cardinalities[] = {NodeTag::ObjectMinCardinality, NodeTag::ObjectMaxCardinality,
                                     NodeTag::ObjectExactCardinality};
    // Adds one to eight axioms. The draw runs from 0 to 6, so default stands for 6 alone.
    for (uint32_t k = 0, count = 1 + rng() % 8; k < count; ++k) {
        switch (rng() % 7) {
            case 0:
                w.axiom(w.sub_object_property_of(any(), any()));
                break;
            case 1: {
                // A chain has two to four links, and the same role may occur more than once.
                std::vector<uint32_t> links;
                for (uint32_t i = 0, len = 2 + rng() % 3; i < len; ++i) links.push_back(any());
                w.axiom(w.sub_object_property_of(w.property_chain(links), any()));
                break;
            }
            case 2:
                w.axiom(rng() % 2 ? w.equivalent_object_properties(two_distinct())
                                  : w.disjoint_object_properties(two_distinct()));
                break;
            case 3:
                w.axiom(w.inverse_object_properties(any(), any()));
                break;
            case 4:
                w.axiom(w.object_property_characteristic(characteristics[rng() % 7], any()));
                break;
            case 5:
                // The bound is 0, 1 or 2, so zero cardinalities are covered as well.
                w.axiom(w.sub_class_of(a(), w.add(cardinalities[rng() % 3],
                                                  {W::integer(rng() % 3), W::node(any()), W::node(b())})));
                break;
            default:
                w.axiom(w.sub_class_of(w.add(NodeTag::ObjectHasSelf, {W::node(any())}), a()));
        }
    }
    return w.finish();
}

TEST(EncodedProfileRoleViews, BothViewsCollectTheSameRows) {
    // The fixed seed makes every run of a build draw the same sequence of documents.
    std::mt19937 rng(3704);
    for (int round = 0; round < 60; ++round) {
        const rt::EncodedDocument doc = random_document(rng);
        // Owns the Python objects behind the item view. It must live until by_items is done, so it
        // is declared before the view.
        std::vector<Ref> keep;
        auto items = encoded::validate_encoded_columns<ItemView>(item_columns(doc, keep), {});
        auto bytes = encoded::validate_encoded_columns<ByteView>(doc.byte_columns(), {});
        ASSERT_TRUE(items.ok() && bytes.ok()) << (bytes.ok() ? "" : bytes.error().message);
        const Collected a = by_items(*items);
        const Collected b = by_bytes(*bytes);
        EXPECT_FALSE(PyErr_Occurred());
        // Equality alone would also hold if both views failed with the same message; this makes
        // sure that rows were really collected.
        EXPECT_EQ(a.error, "ok") << "round " << round;
        EXPECT_TRUE(a == b) << "round " << round << ": " << a.error << " / " << b.error;
    }
}

// A scalar column that fails at one byte: wherever it fails, the collectors
// either never read that byte (and agree with the byte view) or report the
// read failure; no pending exception is left behind.
TEST(EncodedProfileRoleViews, AFailingReadIsAnErrorNotADifferentRow) {
    // Defines the class Flaky in the interpreter; it has to run before the first eval that names
    // it.
    define_flaky_column_class();
    rt::DocumentWriter w;
    const uint32_t p = w.object_property("urn:p"), q = w.object_property("urn:q");
    w.axiom(w.sub_object_property_of(w.property_chain({p, q}), w.object_inverse_of(q)));
    w.axiom(w.disjoint_object_properties({p, q}));
    const rt::EncodedDocument doc = w.finish();
    auto bytes = encoded::validate_encoded_columns<ByteView>(doc.byte_columns(), {});
    ASSERT_TRUE(bytes.ok());
    // The result without any failing read, to which every run that reports no error is held.
    const Collected expected = by_bytes(*bytes);
    ASSERT_EQ(expected.error, "ok");
    const auto& scalars = doc.columns[static_cast<size_t>(encoded::Column::scalar_bytes)];
    int failures = 0;
    for (size_t fail_at = 0; fail_at < scalars.size(); ++fail_at) {
        std::vector<Ref> keep;
        // The item view is derived from the view already validated over bytes, with sound columns.
        // The failing column is put in afterwards, so the failure meets the collectors and not the
        // validator.
        EncodedView<ItemView> view = item_view(doc, *bytes, keep);
        Ref data = Ref::steal(PyBytes_FromStringAndSize(reinterpret_cast<const char*>(scalars.data()),
                                                        static_cast<Py_ssize_t>(scalars.size())));
        // The position that fails is given at construction; the real scalar bytes are then set as
        // the data attribute, so that every other position can be read as usual.
        Ref flaky = eval("Flaky(b'', " + std::to_string(fail_at) + ")");
        ASSERT_TRUE(flaky);
        ASSERT_EQ(PyObject_SetAttrString(flaky.get(), "data", data.get()), 0);
        // The handle stores a bare pointer and does not own the object, so flaky has to stay alive
        // for as long as the view is used.
        view.columns.columns[static_cast<size_t>(encoded::Column::scalar_bytes)].handle.object = flaky.get();
        const Collected got = by_items(view);
        EXPECT_FALSE(PyErr_Occurred());
        // Success is accepted only with the full expected result. A failed read that was taken for
        // some default byte would end up here with different rows or charges and fail the
        // comparison.
        if (got.error == "ok") {
            EXPECT_TRUE(got == expected) << "byte " << fail_at;
        } else {
            ++failures;
            // The error text begins with its code, so this also refuses "root unreadable", which
            // would mean that the walk failed before it reached a collector.
            EXPECT_EQ(got.error.rfind("NATIVE_ENCODED_", 0), 0u) << got.error;
        }
        // keep was declared before the view and is therefore destroyed after it. Moving flaky
        // there keeps the object alive until the view that points to it is gone.
        keep.push_back(std::move(flaky));
    }
    // The IRIs are read byte by byte, so most failures are seen.
    EXPECT_GT(failures, 0);
}

}  // namespace encoded_profile_roles_views_test
}  // namespace tarnwick::testing
