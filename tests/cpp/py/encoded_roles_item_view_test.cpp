// The role compilers through the item view under an embedded interpreter:
// the same documents give the same records, counters, digests and messages
// as through the byte view, valid documents and broken ones alike.
#include <random>

#include "encoded_roles_support.hpp"
#include "py/encoded_roles_item_view.hpp"
#include "encoded_item_view_support.hpp"

namespace tarnwick::testing {
namespace encoded_roles_item_view_test {

using encoded::ByteView;
using encoded::NodeTag;
using encoded::roles::testing::compile_roles;
using encoded::roles::testing::RoleRecords;
using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;
using py::ItemView;
using py::Ref;

// Uses EXPECT instead of ASSERT, so one differing group does not hide differences in the groups
// after it.
void expect_same_records(const RoleRecords& a, const RoleRecords& b) {
    EXPECT_EQ(a.objects, b.objects);
    EXPECT_EQ(a.data, b.data);
    EXPECT_EQ(a.data_inclusions, b.data_inclusions);
    EXPECT_EQ(a.simple, b.simple);
    EXPECT_EQ(a.complex, b.complex);
}

// Returns the writer before finish is called; the callers finish it themselves. The axioms mix
// plain, inverse, chained and annotated forms so that the object and data compilers both have work
// to do.
DocumentWriter property_writer() {
    DocumentWriter w;
    auto op = [&](const char* n) { return w.object_property(std::string("http://x/") + n); };
    auto dp = [&](const char* n) { return w.data_property(std::string("http://x/") + n); };
    // One annotation node is used twice, on an object inclusion and on a data equivalence.
    const uint32_t note = w.annotation(w.entity("annotation_property", "http://x/note"), w.iri("urn:n"));
    w.axiom(w.sub_object_property_of(op("R"), op("S"), {note}));
    w.axiom(w.sub_object_property_of(w.object_inverse_of(op("R")), op("T")));
    w.axiom(w.equivalent_object_properties({op("A"), op("B"), w.object_inverse_of(op("C"))}));
    w.axiom(w.inverse_object_properties(op("A"), op("S")));
    w.axiom(w.object_property_characteristic(NodeTag::SymmetricObjectProperty, op("T")));
    w.axiom(w.object_property_characteristic(NodeTag::TransitiveObjectProperty, op("S")));
    w.axiom(w.sub_object_property_of(w.property_chain({op("R"), w.object_inverse_of(op("S")), op("T")}), op("A")));
    w.axiom(w.disjoint_object_properties({op("R"), op("B")}));
    w.axiom(w.sub_data_property_of(dp("a"), dp("b")));
    w.axiom(w.equivalent_data_properties({dp("b"), dp("c"), dp("d")}, {note}));
    w.axiom(w.functional_data_property(dp("a")));
    // A class declaration says nothing about properties, so the role compilers meet an axiom that
    // is not theirs.
    w.axiom(w.declaration(w.entity("class", "http://x/K")));
    return w;
}

// Compiles through the item view first, checks that no Python error is left over, then compiles
// through the byte view. The outcome strings are compared here, but the records are left to the
// caller, since they are worth comparing only after "ok".
std::string compile_both(const EncodedDocument& doc, RoleRecords& by_items, RoleRecords& by_bytes) {
    std::vector<Ref> keep;
    const std::string items = compile_roles(item_view(doc, keep), by_items);
    EXPECT_FALSE(PyErr_Occurred());
    const std::string bytes = compile_roles(encoded::roles::testing::unchecked_view(doc), by_bytes);
    EXPECT_EQ(items, bytes);
    return bytes;
}

TEST(EncodedRolesItemView, BothViewsGiveTheSameRecords) {
    const EncodedDocument doc = property_writer().finish();
    ASSERT_TRUE(encoded::testing::validate(doc).ok());
    RoleRecords by_items, by_bytes;
    ASSERT_EQ(compile_both(doc, by_items, by_bytes), "ok");
    expect_same_records(by_items, by_bytes);
    // Two empty results would also compare equal, so these checks make sure there was something to
    // compare. More than one complex inclusion is expected because the document has both a
    // transitive property and a chain.
    EXPECT_FALSE(by_bytes.simple.simple_inclusions.empty());
    EXPECT_GT(by_bytes.complex.complex_inclusions.size(), 1u);
    EXPECT_FALSE(by_bytes.data_inclusions.data_inclusions.empty());
}

TEST(EncodedRolesItemView, BothViewsGiveTheSameMessages) {
    // Each entry is well formed for the writer but breaks a rule of property axioms.
    std::vector<std::pair<std::string, DocumentWriter>> broken;
    {
        // An inverse may be taken only of a named property, not of another inverse.
        DocumentWriter w;
        w.axiom(w.sub_object_property_of(w.object_inverse_of(w.object_inverse_of(w.object_property("http://x/R"))),
                                         w.object_property("http://x/S")));
        broken.emplace_back("nested inverse", w);
    }
    {
        DocumentWriter w;
        // A property chain needs at least two links.
        w.axiom(w.sub_object_property_of(w.property_chain({w.object_property("http://x/R")}),
                                         w.object_property("http://x/S")));
        broken.emplace_back("short chain", w);
    }
    {
        DocumentWriter w;
        w.axiom(w.sub_data_property_of(w.entity("class", "http://x/K"), w.data_property("http://x/d")));
        broken.emplace_back("class as data property", w);
    }
    {
        DocumentWriter w;
        // An equivalence needs at least two members.
        w.axiom(w.equivalent_object_properties({w.object_property("http://x/R")}));
        broken.emplace_back("lone equivalent", w);
    }
    for (auto& [name, w] : broken) {
        RoleRecords by_items, by_bytes;
        const std::string outcome = compile_both(w.finish(), by_items, by_bytes);
        // The message text is not pinned here; compile_both has already required it to be equal in
        // both views.
        EXPECT_NE(outcome, "ok") << name;
    }
}

// Damaged columns of a valid document: whatever the stages make of them,
// both views make the same.
TEST(EncodedRolesItemView, BothViewsAgreeOnDamagedColumns) {
    const EncodedDocument doc = property_writer().finish();
    std::mt19937_64 rng(7);
    int failures = 0;
    for (int round = 0; round < 120; ++round) {
        // Starts from the undamaged document again, so damage does not build up and a round
        // differs from it by at most one byte.
        EncodedDocument mutated = doc;
        // Leaves the first two columns alone. With eleven columns the remainder is 0 to 8, which
        // picks columns 2 to 10.
        auto& column = mutated.columns[2 + rng() % (encoded::kColumnCount - 2)];
        // The mask is between 1 and 255, so the XOR always changes the byte. The empty check
        // avoids a remainder by zero.
        if (!column.empty()) column[rng() % column.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        RoleRecords by_items, by_bytes;
        const std::string outcome = compile_both(mutated, by_items, by_bytes);
        if (outcome == "ok")
            expect_same_records(by_items, by_bytes);
        else
            ++failures;
    }
    // Shows that the damage reached the compilers at least once, and that not every round ended in
    // "ok".
    EXPECT_GT(failures, 0);
}

}  // namespace encoded_roles_item_view_test
}  // namespace tarnwick::testing
