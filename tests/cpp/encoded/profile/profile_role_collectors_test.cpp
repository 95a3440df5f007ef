// The collectors that read encoded documents: the object-property axiom rows
// and the simple-role requirements, over written documents, with their
// checkpoints; then the non-simple role check over what they collected.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/profile/role_hierarchy/object_property_rows.hpp"
#include "encoded/profile/role_hierarchy/role_walk_instances.hpp"
#include "encoded/profile/role_hierarchy/simple_role_requirements.hpp"
#include "encoded_document_writer.hpp"
#include "profile_roles_support.hpp"

namespace tarnwick::encoded::profile::testing {
namespace profile_role_collectors_test {

using role_hierarchy::ProfileRoleRows;
using role_hierarchy::collect_profile_object_property_axiom;
using role_hierarchy::collect_simple_role_requirements;
using role_hierarchy::collect_simple_role_requirements_of_node;
using role_hierarchy::is_profile_object_property_axiom;
using role_hierarchy::preflight_profile_roles_debug_cancel;
using role_hierarchy::requires_simple_role;

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;

const std::string kTop(roles::kOwlTopObjectProperty);

// A written document's roots with their canonical keys and provenance.
struct WrittenRoot {
    // Id the writer gives after `finish()`; `collect` and the tests look the root up by it, not by
    // the builder handle.
    uint32_t node_id;
    // Label supplied by the test, not read back from the node. The requirement collector copies it
    // into its rows, so it must name the same axiom as the handle.
    std::string constructor;
    ProfileBytes key;
    // SHA-256 of the bytes in `key`, so two roots with different content can be told apart by it.
    ProvenanceDigest provenance;
};

// Keeps the encoded document together with its roots, because views are made from
// `doc.byte_columns()` while the roots supply the ids, keys and provenance to check against.
struct Written {
    EncodedDocument doc;
    std::vector<WrittenRoot> roots;
};

// What a test hands to `write`: the builder handle of an axiom already added to the writer, and
// the label its rows should carry.
struct RootAxiom {
    uint32_t handle;
    const char* constructor;
};

// Marks each handle as an axiom, finishes the document once, and only then asks for canonical
// bytes and node ids. Callers build their axioms inside the argument list, so every node exists
// before the first one is marked. The result lists the roots in the order given, so `roots[0]` is
// the caller's first axiom.
Written write(DocumentWriter& w, const std::vector<RootAxiom>& roots) {
    Written out;
    for (const RootAxiom& r : roots) w.axiom(r.handle);
    out.doc = w.finish();
    for (const RootAxiom& r : roots) {
        const std::vector<uint8_t>& bytes = w.canonical_bytes(r.handle);
        // The length is passed explicitly, so zero bytes inside the canonical encoding are hashed
        // like any others.
        const auto digest = common::sha256_digest(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
        // The provenance starts zeroed and is filled from the digest on the next line.
        WrittenRoot root{w.node_id(r.handle), r.constructor, ProfileBytes(bytes.begin(), bytes.end()), {}};
        std::copy(digest.begin(), digest.end(), root.provenance.begin());
        out.roots.push_back(std::move(root));
    }
    return out;
}

// Every node under a root, the root first, each once.
std::vector<uint32_t> nodes_under(const EncodedView<ByteView>& view, uint32_t root) {
    // `seen` is both the visited set and the work queue: entries before `k` are expanded, those
    // from `k` on are waiting. A node used twice, such as p in the chain p, inv(q), p, is
    // therefore returned once.
    std::vector<uint32_t> seen{root};
    // Indexes and rereads the size on each pass, because `visit` appends to `seen` during the loop
    // and may reallocate it, which would invalidate iterators.
    for (size_t k = 0; k < seen.size(); ++k) {
        auto node = read_node(view, seen[k]);
        EXPECT_TRUE(node.ok());
        auto visit = [&](const EncodedComponent& c) {
            auto resolved = resolve_component(view, c);
            EXPECT_TRUE(resolved.ok());
            // A component that is neither a node nor a collection, such as the 2 of a cardinality,
            // matches neither branch and adds nothing.
            if (const auto* n = std::get_if<ResolvedNode>(&*resolved)) {
                if (std::find(seen.begin(), seen.end(), n->node_id) == seen.end()) seen.push_back(n->node_id);
            } else if (const auto* c2 = std::get_if<ResolvedCollection>(&*resolved)) {
                // Items are consecutive rows starting at `first_item_row`. Only items that are
                // nodes themselves are followed; a collection inside a collection is not opened.
                for (uint64_t i = 0; i < c2->item_count; ++i) {
                    auto item = read_item_component(view, c2->first_item_row + i);
                    EXPECT_TRUE(item.ok() && item->has_value());
                    auto r = resolve_component(view, **item);
                    if (const auto* m = std::get_if<ResolvedNode>(&*r))
                        if (std::find(seen.begin(), seen.end(), m->node_id) == seen.end()) seen.push_back(m->node_id);
                }
            }
        };
        // The field rows form a half-open range, so a node whose two bounds are equal has no
        // fields and ends the walk there.
        for (uint64_t row = node->first_field_row; row < node->end_field_row; ++row) {
            auto c = read_field_component(view, row);
            EXPECT_TRUE(c.ok() && c->has_value());
            visit(**c);
        }
    }
    return seen;
}

struct Collected {
    RoleRows rows;
    // Total over all roots. It is set only when every root succeeds, so it stays 0 after an error.
    uint64_t member_checkpoints = 0;
    // Stays "ok" unless a collector fails; then it holds the text of the first failure, and `rows`
    // keeps what was gathered up to that point.
    std::string error = "ok";
};

// The collectors as the walk calls them: the axiom collector once per root,
// the requirement collector on every node of the root's traversal.
Collected collect(const Written& written) {
    Collected out;
    auto view = validate_encoded_columns<ByteView>(written.doc.byte_columns(), {});
    EXPECT_TRUE(view.ok());
    // One hook serves all roots and both collectors, as does the one budget in `out.rows`, so the
    // checkpoint count is a sum over the whole document.
    CountingHook counting;
    for (const WrittenRoot& root : written.roots) {
        // Bundles the three lists of `out.rows`; what the collector appends through it is what the
        // tests later read from `out.rows`.
        ProfileRoleRows rows{out.rows.simple, out.rows.complex, out.rows.seeds};
        // Called for every root without asking `is_profile_object_property_axiom` first, so the
        // collector itself has to leave other axioms alone.
        auto status = collect_profile_object_property_axiom(*view, root.node_id, rows, root.key, root.provenance,
                                                            out.rows.budget, counting.hook);
        if (!status.ok()) {
            out.error = error_text(status);
            return out;
        }
        for (uint32_t node : nodes_under(*view, root.node_id)) {
            // Each row is labelled with the root's constructor and provenance, not with those of
            // the node that caused it: a cardinality restriction nested in a class axiom is
            // reported as "SubClassOf".
            auto s = collect_simple_role_requirements(*view, node, root.constructor, root.provenance,
                                                      out.rows.requirements, out.rows.budget, counting.hook);
            if (!s.ok()) {
                out.error = error_text(s);
                return out;
            }
        }
    }
    out.member_checkpoints = counting.counter;
    return out;
}

using Pairs = std::vector<std::pair<ProfileRoleExpression, ProfileRoleExpression>>;
// Reduces rows to (sub, super) pairs, keeping order and duplicates, so that the comparisons below
// also pin how many rows are emitted and in what sequence.
Pairs pairs_of(const std::vector<ProfileRoleInclusion>& rows) {
    Pairs out;
    for (const auto& r : rows) out.emplace_back(r.sub_role, r.super_role);
    return out;
}

TEST(ProfileRoleCollectors, ObjectPropertyAxiomRows) {
    const auto P = role("urn:p"), Q = role("urn:q");
    {
        DocumentWriter w;
        const uint32_t p = w.object_property("urn:p"), q = w.object_property("urn:q");
        auto c = collect(write(w, {{w.sub_object_property_of(w.object_inverse_of(p), q), "SubObjectPropertyOf"}}));
        EXPECT_EQ(c.error, "ok");
        // Every inclusion is followed by its twin with both sides inverted. Here inv(p) below q
        // gives (inv(P), Q), and inverting both sides gives (P, inv(Q)), since the inverse of
        // inv(P) is P again.
        EXPECT_EQ(pairs_of(c.rows.simple), (Pairs{{inv(P), Q}, {P, inv(Q)}}));
        EXPECT_TRUE(c.rows.complex.empty() && c.rows.seeds.empty());
    }
    {
        DocumentWriter w;
        const uint32_t p = w.object_property("urn:p"), q = w.object_property("urn:q");
        auto c = collect(write(w, {{w.inverse_object_properties(p, q), "InverseObjectProperties"},
                                   {w.object_property_characteristic(NodeTag::SymmetricObjectProperty, p),
                                    "SymmetricObjectProperty"}}));
        // The first four rows are the inverse axiom: P below inv(Q) with its twin, then the
        // reverse inclusion with its twin. The last four are the symmetry of p, handled as p being
        // its own inverse; each row's twin is then the opposite inclusion, so both pairs appear
        // twice. The collector does not remove duplicates.
        EXPECT_EQ(pairs_of(c.rows.simple), (Pairs{{P, inv(Q)}, {inv(P), Q}, {inv(Q), P}, {Q, inv(P)},
                                                  {P, inv(P)}, {inv(P), P}, {inv(P), P}, {P, inv(P)}}));
    }
    {
        // Every later member tied to the first both ways, with the twins;
        // one checkpoint per later member.
        DocumentWriter w;
        const uint32_t p = w.object_property("urn:p"), q = w.object_property("urn:q"), r = w.object_property("urn:r");
        auto c = collect(write(w, {{w.equivalent_object_properties({p, q, r}), "EquivalentObjectProperties"}}));
        // Two later members, two directions each, and a twin for each direction: 2 * 2 * 2 = 8.
        EXPECT_EQ(c.rows.simple.size(), 8u);
        EXPECT_EQ(c.member_checkpoints, 2u);
        // Takes the first member from the first row instead of assuming it is p, so the check does
        // not depend on the order in which the document stores the three members.
        const ProfileRoleExpression first = c.rows.simple[0].sub_role;
        // Compares IRIs only, so the twins, whose roles are inverted, match as well.
        for (const auto& row : c.rows.simple)
            EXPECT_TRUE(row.sub_role.iri == first.iri || row.super_role.iri == first.iri);
    }
    {
        DocumentWriter w;
        const uint32_t p = w.object_property("urn:p"), q = w.object_property("urn:q"), r = w.object_property("urn:r");
        // Held in a local because the root's key and provenance are compared with the collected
        // rows below.
        const auto written = write(w, {{w.sub_object_property_of(w.property_chain({p, w.object_inverse_of(q), p}), r),
                                        "SubObjectPropertyOf"}});
        auto c = collect(written);
        // One checkpoint for each of the three chain members read.
        EXPECT_EQ(c.member_checkpoints, 3u);
        ASSERT_EQ(c.rows.complex.size(), 2u);
        EXPECT_EQ(c.rows.complex[0].chain, (std::vector{P, inv(Q), P}));
        EXPECT_EQ(c.rows.complex[0].super_role, role("urn:r"));
        EXPECT_EQ(c.rows.complex[0].statement_key, written.roots[0].key);
        EXPECT_EQ(c.rows.complex[0].provenance, written.roots[0].provenance);
        // The twin inverts each member of the chain: p, inv(q), p becomes inv(p), q, inv(p).
        EXPECT_EQ(c.rows.complex[1].chain, (std::vector{inv(P), Q, inv(P)}));
        // The super role of a chain and its inverse both become seeds, the starting points from
        // which the role check later derives non-simple roles.
        EXPECT_EQ(c.rows.seeds, (std::vector{role("urn:r"), role("urn:r", true)}));
    }
    {
        // The inverse of the top property is the property: one complex row,
        // its own twin, and the seed twice.
        DocumentWriter w;
        const uint32_t top = w.object_property(kTop);
        auto c = collect(write(w, {{w.object_property_characteristic(NodeTag::TransitiveObjectProperty,
                                                                     w.object_inverse_of(top)),
                                    "TransitiveObjectProperty"}}));
        EXPECT_EQ(c.error, "ok");
        ASSERT_EQ(c.rows.complex.size(), 1u);
        // Transitivity is stored as a chain of the role with itself below that role, so the chain
        // has two equal members.
        EXPECT_EQ(c.rows.complex[0].chain, (std::vector{role(kTop), role(kTop)}));
        EXPECT_EQ(c.rows.seeds, (std::vector{role(kTop), role(kTop)}));
    }
    {
        // Other axioms leave the role lists alone.
        DocumentWriter w;
        const uint32_t p = w.object_property("urn:p"), q = w.object_property("urn:q");
        auto c = collect(write(w, {{w.disjoint_object_properties({p, q}), "DisjointObjectProperties"},
                                   {w.object_property_characteristic(NodeTag::ReflexiveObjectProperty, p),
                                    "ReflexiveObjectProperty"}}));
        // Disjointness does produce simple-role requirements, but these go to a separate list that
        // is not looked at here.
        EXPECT_TRUE(c.rows.simple.empty() && c.rows.complex.empty() && c.rows.seeds.empty());
    }
}

// The part of a requirement row that is compared by value. Provenance is left out and checked
// separately against the written roots.
struct Requirement {
    ProfileRoleExpression role;
    std::string constructor;
    friend bool operator==(const Requirement&, const Requirement&) = default;
};

std::vector<Requirement> requirements_of(const Collected& c) {
    std::vector<Requirement> out;
    for (const auto& r : c.rows.requirements) out.push_back({r.role, std::string(r.constructor)});
    return out;
}

TEST(ProfileRoleCollectors, SimpleRoleRequirements) {
    const auto P = role("urn:p"), Q = role("urn:q"), R = role("urn:r");
    DocumentWriter w;
    const uint32_t p = w.object_property("urn:p"), q = w.object_property("urn:q"), r = w.object_property("urn:r");
    const uint32_t top = w.object_property(kTop);
    const uint32_t a = w.entity("class", "urn:A"), b = w.entity("class", "urn:B");
    const uint32_t min = w.add(NodeTag::ObjectMinCardinality,
                               {DocumentWriter::integer(2), DocumentWriter::node(p), DocumentWriter::node(b)});
    // The restriction sits on an inverse, so the requirement is expected for inv(Q), not for Q.
    const uint32_t self = w.add(NodeTag::ObjectHasSelf, {DocumentWriter::node(w.object_inverse_of(q))});
    // A plain existential restriction demands nothing of its role: r shows up in the expected rows
    // only through the disjointness.
    const uint32_t some = w.add(NodeTag::ObjectSomeValuesFrom, {DocumentWriter::node(r), DocumentWriter::node(b)});
    const Written written = write(
        w, {{w.sub_class_of(a, min), "SubClassOf"},
            {w.sub_class_of(self, some), "SubClassOf"},
            {w.object_property_characteristic(NodeTag::FunctionalObjectProperty, w.object_inverse_of(p)),
             "FunctionalObjectProperty"},
            {w.object_property_characteristic(NodeTag::InverseFunctionalObjectProperty, w.object_inverse_of(top)),
             "InverseFunctionalObjectProperty"},
            {w.disjoint_object_properties({p, q, r}), "DisjointObjectProperties"},
            {w.object_property_characteristic(NodeTag::TransitiveObjectProperty, r), "TransitiveObjectProperty"},
            {w.object_property_characteristic(NodeTag::SymmetricObjectProperty, q), "SymmetricObjectProperty"}});
    Collected c = collect(written);
    ASSERT_EQ(c.error, "ok");
    // One checkpoint per disjoint member, one per chain member of the
    // transitivity (none here: its chain is built, not read).
    EXPECT_EQ(c.member_checkpoints, 3u);
    // One row each for the cardinality, the self restriction and the two functional axioms, plus
    // three for the disjoint members, makes seven. The inverse of the top property is again
    // recorded as the top property itself.
    const std::vector<Requirement> expected = {
        {P, "SubClassOf"},
        {inv(Q), "SubClassOf"},
        {inv(P), "FunctionalObjectProperty"},
        {role(kTop), "InverseFunctionalObjectProperty"},
        {P, "DisjointObjectProperties"},
        {Q, "DisjointObjectProperties"},
        {R, "DisjointObjectProperties"},
    };
    std::vector<Requirement> got = requirements_of(c);
    // The expected entries are all different, so equal sizes together with finding each entry
    // prove that both lists hold the same rows, whatever their order.
    ASSERT_EQ(got.size(), expected.size());
    for (const Requirement& e : expected)
        EXPECT_NE(std::find(got.begin(), got.end(), e), got.end()) << e.role.iri << " " << e.constructor;
    for (const auto& row : c.rows.requirements) {
        // The seven axioms differ in content and so in digest, which lets provenance identify the
        // one root a row came from.
        const auto root = std::find_if(written.roots.begin(), written.roots.end(), [&](const WrittenRoot& w2) {
            return w2.provenance == row.provenance;
        });
        ASSERT_NE(root, written.roots.end());
        EXPECT_EQ(root->constructor, row.constructor);
    }

    // Then the role check: r is transitive, so the disjointness of r is
    // refused; p and q are simple, the top property never is.
    c.rows.canonicalize();
    std::vector<ProfileIssue> issues;
    ProfileBudget budget;
    CountingHook counting;
    // Only simple inclusions and seeds are passed, not the complex rows, whose super roles are
    // already among the seeds. A refused role is recorded in `issues` and the status stays ok, so
    // both have to be checked.
    ASSERT_TRUE(preflight_profile_roles_debug_cancel(c.rows.simple, c.rows.seeds, c.rows.requirements, issues, budget,
                                                     counting.hook)
                    .ok());
    std::vector<std::string> flagged;
    for (const ProfileIssue& issue : issues) flagged.push_back(std::string(issue.constructor.value_or("")));
    // Three disjointness requirements go in but one comes out, for r, which its transitivity
    // seeds. The symmetry of q links q only to its own inverse, so no seed reaches it, and p
    // occurs in no inclusion.
    EXPECT_EQ(flagged, (std::vector<std::string>{"InverseFunctionalObjectProperty", "DisjointObjectProperties"}));
}

// The walk calls the requirement collector only on the nodes
// `requires_simple_role` names: on every other tag the collector must do
// nothing at all, and on each named tag it must read the node (here it finds
// no fields and refuses the shape).
TEST(ProfileRoleCollectors, TheRequirementGateNamesExactlyTheNodesTheCollectorReads) {
    DocumentWriter w;
    // A minimal valid document, needed only to obtain a view; the nodes tested below are made by
    // hand and are not taken from it.
    w.axiom(w.declaration(w.object_property("urn:p")));
    const EncodedDocument doc = w.finish();
    auto view = validate_encoded_columns<ByteView>(doc.byte_columns(), {});
    ASSERT_TRUE(view.ok());
    int gated = 0;
    // The counter is wider than the tag range so that the loop can end: an 8-bit counter would
    // wrap from 255 to 0 and never exceed the bound.
    for (uint32_t tag = 0; tag <= UINT8_MAX; ++tag) {
        EncodedNode node;
        node.node_id = 1;
        node.tag = static_cast<uint16_t>(tag);
        std::vector<ProfileSimpleRoleRequirement> rows;
        ProfileBudget budget;
        CountingHook counting;
        // This variant takes a node that has already been read, which allows any tag value to be
        // tried without writing a document for it.
        auto status = collect_simple_role_requirements_of_node(*view, node, "SubClassOf", ProvenanceDigest{}, rows,
                                                               budget, counting.hook);
        if (requires_simple_role(node.tag)) {
            ++gated;
            EXPECT_FALSE(status.ok()) << "tag " << tag;
        } else {
            EXPECT_TRUE(status.ok()) << "tag " << tag;
            EXPECT_TRUE(rows.empty()) << "tag " << tag;
            // Adding the three unsigned counters checks them at once: charged work, charged bytes
            // or a checkpoint would make the sum nonzero.
            EXPECT_EQ(budget.work_used + budget.owned_bytes_used + counting.counter, 0u) << "tag " << tag;
        }
    }
    // Pins the size of the gate. Without it, a gate that names nothing and a collector that does
    // nothing would agree on every tag and pass. Adding a tag to the gate means changing this
    // number too.
    EXPECT_EQ(gated, 9);
}

// Likewise the axiom collector: roots outside `is_profile_object_property_axiom`
// leave every list and counter as it was.
TEST(ProfileRoleCollectors, TheAxiomGateNamesExactlyTheRootsTheCollectorReads) {
    DocumentWriter w;
    const uint32_t p = w.object_property("urn:p"), q = w.object_property("urn:q");
    const uint32_t a = w.entity("class", "urn:A"), b = w.entity("class", "urn:B");
    const std::vector<RootAxiom> roots = {
        {w.declaration(p), "Declaration"},
        {w.sub_class_of(a, w.add(NodeTag::ObjectSomeValuesFrom, {DocumentWriter::node(p), DocumentWriter::node(b)})),
         "SubClassOf"},
        {w.object_property_characteristic(NodeTag::FunctionalObjectProperty, p), "FunctionalObjectProperty"},
        {w.object_property_characteristic(NodeTag::SymmetricObjectProperty, q), "SymmetricObjectProperty"},
        {w.object_property_characteristic(NodeTag::TransitiveObjectProperty, q), "TransitiveObjectProperty"},
        {w.sub_object_property_of(p, q), "SubObjectPropertyOf"},
        {w.sub_object_property_of(w.property_chain({p, q}), q), "SubObjectPropertyOf"},
        {w.disjoint_object_properties({p, q}), "DisjointObjectProperties"},
    };
    const Written written = write(w, roots);
    auto view = validate_encoded_columns<ByteView>(written.doc.byte_columns(), {});
    ASSERT_TRUE(view.ok());
    for (const WrittenRoot& root : written.roots) {
        // New lists and a new budget for each root, so that `touched` reflects this root alone.
        RoleRows out;
        CountingHook counting;
        ProfileRoleRows rows{out.simple, out.complex, out.seeds};
        auto status = collect_profile_object_property_axiom(*view, root.node_id, rows, root.key, root.provenance,
                                                            out.budget, counting.hook);
        ASSERT_TRUE(status.ok()) << root.constructor;
        auto node = read_node(*view, root.node_id);
        ASSERT_TRUE(node.ok());
        // Budget use counts as well as rows, so a collector that charges for a root outside the
        // gate is noticed even if it adds no row.
        const bool touched = !out.simple.empty() || !out.complex.empty() || !out.seeds.empty() ||
                             out.budget.work_used != 0 || out.budget.owned_bytes_used != 0;
        // Equality tests both directions: a root inside the gate must leave a trace, and one
        // outside it must leave none.
        EXPECT_EQ(touched, is_profile_object_property_axiom(node->tag)) << root.constructor;
    }
}

TEST(ProfileRoleCollectors, RequirementLimitAndMemberCheckpoint) {
    DocumentWriter w;
    const uint32_t p = w.object_property("urn:p"), q = w.object_property("urn:q");
    const Written written = write(w, {{w.disjoint_object_properties({p, q}), "DisjointObjectProperties"}});
    auto view = validate_encoded_columns<ByteView>(written.doc.byte_columns(), {});
    ASSERT_TRUE(view.ok());
    std::vector<ProfileSimpleRoleRequirement> requirements;
    ProfileBudget budget;
    // One row fits. The axiom has two members, so the first is stored and the second is refused.
    budget.limits.simple_role_requirement_limit = 1;
    CountingHook counting;
    auto status = collect_simple_role_requirements(*view, written.roots[0].node_id, "DisjointObjectProperties",
                                                   written.roots[0].provenance, requirements, budget, counting.hook);
    EXPECT_EQ(error_text(status), "NATIVE_ENCODED_RESOURCE_LIMIT: profile simple-role requirement count exceeds its limit");
    // The row stored before the refusal stays; the collector does not roll back its output on
    // failure.
    EXPECT_EQ(requirements.size(), 1u);
    // A new budget without the lowered limit, so the failure below comes from the hook, even
    // though `requirements` still holds the row from the first call.
    ProfileBudget fresh;
    // The checkpoint of the first disjoint member stops the collection.
    CountingHook stop(1);
    auto stopped = collect_simple_role_requirements(*view, written.roots[0].node_id, "DisjointObjectProperties",
                                                    written.roots[0].provenance, requirements, fresh, stop.hook);
    // Must be fatal, because the next line reads the error of a status that has to be a failure.
    ASSERT_FALSE(stopped.ok());
    // The phase names the checkpoint that stopped the run, showing that the stop came from the
    // member loop and not from some other checkpoint.
    EXPECT_EQ(stopped.error().details().at("phase"), "profile-simple-requirement-member");
}

}  // namespace profile_role_collectors_test
}  // namespace tarnwick::encoded::profile::testing
