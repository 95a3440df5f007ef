// The data-range side of the profile over encoded documents: the (datatype,
// facet, literal) outcome table of restrictions, Boolean, complement and
// enumerated ranges, literal rows, definition rows and failure rows, and a
// range nested 100,000 levels deep, which must cost heap, not native stack.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <type_traits>

#include "encoded/profile/data_ranges/datatype_definitions.hpp"
#include "encoded/profile/data_ranges/datatype_preflight.hpp"
#include "encoded_docs_fixture.hpp"
#include "profile_datatype_test_support.hpp"

namespace tarnwick::encoded::profile::data_ranges {
namespace profile_datatype_ranges_test {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;
using testing::RecordingHook;
using testing::rdf;
using testing::roomy_literal_budget;
using testing::xsd;
using Kind = DatatypeFailureKind;
using W = DocumentWriter;

// The byte that stands for "no failure" in the outcome columns, where any other number is a
// DatatypeFailureKind cast to its byte. For instance 5 is illegal_facet, which
// FailureRowsAreKeyedByCanonicalBytes checks by name.
constexpr uint8_t kNone = kNoDatatypeFailure;
// Tests whether a failure is present, not whether its value is nonzero. Kind 0 is a real failure,
// so it comes back as 0 and stays apart from kNone.
uint8_t byte_of(const OptionalDatatypeFailure& failure) { return failure ? static_cast<uint8_t>(*failure) : kNone; }

// A document whose one axiom is DataPropertyRange(urn:p, range); the view
// and the range's node ID live as long as the document.
struct RangeDocument {
    // Holds the bytes the view is made from, so the constructor fills it before it validates.
    EncodedDocument document;
    // Left default constructed if validation fails. The constructor has then recorded a test
    // failure, but the test body still runs on.
    EncodedView<ByteView> view;
    // A node ID, not a writer handle. IDs count from 1, so the initial 0 names no node.
    uint32_t range = 0;
    // Handles the builder marks, turned into node IDs.
    std::vector<uint32_t> marks;

    // Takes a builder that returns the handle of its range. A builder may also accept the marks
    // vector, to hand back handles of inner nodes whose final order the test must know.
    template <class Build>
    explicit RangeDocument(Build&& build) {
        // The writer lives only as long as the constructor, so every handle a test needs later
        // must be turned into a node ID before the end of this body.
        DocumentWriter w;
        uint32_t handle = 0;
        // Chosen at compile time. The branch not taken is discarded, so a builder with one
        // parameter need not compile with two, and the other way round.
        if constexpr (std::is_invocable_v<Build, W&>)
            handle = build(w);
        else
            handle = build(w, marks);
        // The range is hung under a root axiom because the validator below judges a whole
        // document, not a loose range node.
        w.root(RootKind::axiom, w.data_property_range(w.data_property("urn:p"), handle));
        document = w.finish();
        auto validated = encoded::testing::validate(document);
        // EXPECT is used since gtest's fatal ASSERT cannot be used in a constructor. The streamed
        // message is evaluated only when the check fails, so error() is not called on a good
        // result.
        EXPECT_TRUE(validated.ok()) << validated.error().message;
        if (validated.ok()) view = *validated;
        // Asked for after finish(), because node order is not known while the document is still
        // being built.
        range = w.node_id(handle);
        for (uint32_t& mark : marks) mark = w.node_id(mark);
    }
};

// Returns a writer handle, as do the three helpers below. Handles serve to link nodes while
// building and must go through node_id() before they are compared with anything the check reports.
uint32_t datatype(W& w, std::string_view iri) { return w.entity("datatype", iri); }
// Builds the datatype entity and then the literal that points to it. Nothing here checks the
// lexical form, so a test can write "abc" as an integer and leave the verdict to the code under
// test.
uint32_t literal(W& w, std::string_view lexical, std::string_view datatype_iri,
                 std::optional<std::string_view> language = std::nullopt) {
    return w.literal(lexical, datatype(w, datatype_iri), language);
}
// The operand order is fixed: the facet's IRI node first, its literal second.
uint32_t facet(W& w, std::string_view facet_iri, uint32_t value) {
    return w.add(NodeTag::FacetRestriction, {W::node(w.iri(facet_iri)), W::node(value)});
}
// The base datatype comes first and the facets follow as a set. The order in which a caller lists
// the facets is therefore not the order in which they are judged; node order is.
uint32_t restriction(W& w, std::string_view datatype_iri, std::vector<uint32_t> facets) {
    return w.add(NodeTag::DatatypeRestriction, {W::node(datatype(w, datatype_iri)), W::set(std::move(facets))});
}

// The node ID of the one Literal node of a document.
uint32_t find_literal(const RangeDocument& doc) {
    // IDs run from 1 to node_count inclusive, which leaves 0 free to mean that no literal was
    // found.
    for (uint32_t id = 1; id <= doc.view.node_count; ++id) {
        // A node that cannot be read is passed over. If that were the literal itself, the caller
        // would get 0.
        auto node = read_node(doc.view, id);
        if (node.ok() && node->tag == NodeTag::Literal) return id;
    }
    return 0;
}

// The result has two layers. An error means the check was stopped by a limit, a checkpoint or a
// broken invariant; a good result holds an optional datatype failure. The literal budget is made
// fresh and roomy on each call, so the caller's budget and hook are what a test controls.
ProfileResult<OptionalDatatypeFailure> check_range(const RangeDocument& doc, ProfileBudget& budget,
                                                   RecordingHook& hook) {
    auto literal_budget = roomy_literal_budget();
    return check_profile_data_range(doc.view, doc.range, budget, literal_budget, hook);
}

// One table row: the base datatype, one facet, the facet's literal as text and datatype, and the
// expected byte.
struct FacetCase {
    std::string datatype;
    std::string facet;
    std::string lexical;
    std::string literal_datatype;
    // A failure kind as its byte, or kNone when the restriction is accepted.
    uint8_t outcome;
};

// The outcome of DatatypeRestriction(datatype, facet literal) for each row.
TEST(ProfileDatatypeRanges, RestrictionOutcomeTable) {
    // The rows also pin the order of the checks. An unknown base gives 3 even with the bad literal
    // "abc", so the base is judged before the literal is read. A bad literal gives 0 even where
    // its datatype would not fit the facet. A facet the base does not take gives 5, and a readable
    // literal of the wrong kind gives 6: "1.0" as a float bounds xsd:float but not xsd:double. A
    // bound need not be a value of its base, as 1.5 on xsd:byte shows.
    const std::vector<FacetCase> cases = {
        {xsd("integer"), xsd("minInclusive"), "5", xsd("integer"), kNone},
        {xsd("integer"), xsd("minInclusive"), "5.0", xsd("float"), 6},
        {xsd("integer"), xsd("length"), "5", xsd("integer"), 5},
        {xsd("integer"), xsd("maxExclusive"), "abc", xsd("integer"), 0},
        {xsd("integer"), xsd("maxExclusive"), "5", "urn:Custom", 4},
        {xsd("byte"), xsd("maxInclusive"), "1.5", xsd("decimal"), kNone},
        {"http://www.w3.org/2002/07/owl#real", xsd("minExclusive"), "1/3", "http://www.w3.org/2002/07/owl#rational", kNone},
        {xsd("decimal"), xsd("totalDigits"), "3", xsd("integer"), 5},
        {xsd("decimal"), xsd("fractionDigits"), "3", xsd("integer"), 5},
        {xsd("decimal"), xsd("whiteSpace"), "collapse", xsd("string"), 5},
        {xsd("decimal"), xsd("enumeration"), "3", xsd("integer"), 5},
        {xsd("double"), xsd("minInclusive"), "1.0", xsd("float"), 6},
        {xsd("double"), xsd("minInclusive"), "1.0", xsd("double"), kNone},
        {xsd("float"), xsd("maxInclusive"), "1.0", xsd("double"), 6},
        {xsd("float"), xsd("maxInclusive"), "1.0", xsd("float"), kNone},
        {xsd("float"), xsd("length"), "1", xsd("integer"), 5},
        {xsd("dateTime"), xsd("minInclusive"), "2020-01-01T00:00:00Z", xsd("dateTimeStamp"), kNone},
        {xsd("dateTimeStamp"), xsd("maxInclusive"), "2020-01-01T00:00:00", xsd("dateTime"), kNone},
        {xsd("dateTime"), xsd("minInclusive"), "5", xsd("integer"), 6},
        {xsd("dateTime"), xsd("minInclusive"), "2020-13-01T00:00:00", xsd("dateTime"), 0},
        {xsd("hexBinary"), xsd("length"), "3", xsd("integer"), kNone},
        {xsd("hexBinary"), xsd("length"), "-1", xsd("integer"), 6},
        {xsd("base64Binary"), xsd("maxLength"), "3.5", xsd("decimal"), 6},
        {xsd("hexBinary"), xsd("pattern"), "[0-9]+", xsd("string"), 5},
        {xsd("hexBinary"), xsd("minInclusive"), "3", xsd("integer"), 5},
        {xsd("boolean"), xsd("pattern"), "true", xsd("string"), 5},
        {"http://www.w3.org/2000/01/rdf-schema#Literal", xsd("length"), "3", xsd("integer"), 5},
        {rdf("XMLLiteral"), xsd("maxLength"), "3", xsd("integer"), 5},
        {xsd("string"), xsd("pattern"), "[a-z]+", xsd("string"), kNone},
        {xsd("string"), xsd("pattern"), "[a-", xsd("string"), 8},
        {xsd("token"), xsd("pattern"), "a)", xsd("string"), 8},
        {xsd("string"), xsd("minLength"), "3", xsd("integer"), kNone},
        {xsd("string"), xsd("minLength"), "-1", xsd("integer"), 6},
        {xsd("string"), xsd("minLength"), "2.5", xsd("decimal"), 6},
        {xsd("string"), xsd("minInclusive"), "a", xsd("string"), 5},
        {xsd("string"), rdf("langRange"), "en", xsd("string"), 5},
        {rdf("PlainLiteral"), rdf("langRange"), "en-US", xsd("string"), kNone},
        {rdf("PlainLiteral"), rdf("langRange"), "en_US", xsd("string"), 7},
        {rdf("PlainLiteral"), rdf("langRange"), "5", xsd("integer"), 6},
        {xsd("anyURI"), xsd("pattern"), "urn:.*", xsd("string"), kNone},
        {xsd("anyURI"), xsd("maxLength"), "20", xsd("integer"), kNone},
        {xsd("anyURI"), xsd("minInclusive"), "urn:a", xsd("anyURI"), 5},
        {xsd("NCName"), xsd("pattern"), "5", xsd("integer"), 6},
        {xsd("NCName"), xsd("pattern"), "x", xsd("integer"), 0},  // literals are read before facets are judged
        {"urn:Custom", xsd("minInclusive"), "abc", xsd("integer"), 3},
        {xsd("time"), xsd("minInclusive"), "5", xsd("integer"), 3},
    };
    for (const FacetCase& c : cases) {
        // The builder runs inside the constructor, so capturing the row by reference is enough.
        RangeDocument doc([&](W& w) {
            return restriction(w, c.datatype, {facet(w, c.facet, literal(w, c.lexical, c.literal_datatype))});
        });
        // A fresh budget and hook per row keep the charges of earlier rows from bringing a later
        // one to a limit.
        ProfileBudget budget;
        RecordingHook hook;
        auto outcome = check_range(doc, budget, hook);
        // A refused restriction is still a good result, so an error here means the check did not
        // finish. ASSERT ends the test at that point, while the EXPECT below lets the remaining
        // rows run.
        ASSERT_TRUE(outcome.ok()) << c.datatype << " " << c.facet << ": " << outcome.error().message();
        EXPECT_EQ(byte_of(*outcome), c.outcome) << c.datatype << " " << c.facet << " \"" << c.lexical << "\"^^"
                                                << c.literal_datatype;
    }
}

// Every facet literal is read before any facet is judged; among judged
// facets the first in set order decides; repeated facets are no failure.
TEST(ProfileDatatypeRanges, RestrictionFacetOrder) {
    {
        // The length facet is illegal on an integer (5) and the literal "x" is no integer (0).
        // Since literals are read first, 0 must win whichever facet comes first in the set.
        RangeDocument doc([](W& w) {
            return restriction(w, xsd("integer"), {facet(w, xsd("length"), literal(w, "1", xsd("integer"))),
                                                   facet(w, xsd("minInclusive"), literal(w, "x", xsd("integer")))});
        });
        ProfileBudget budget;
        RecordingHook hook;
        auto outcome = check_range(doc, budget, hook);
        ASSERT_TRUE(outcome.ok());
        EXPECT_EQ(byte_of(*outcome), 0);
        // Zero facet checkpoints show that the judging of facets had not begun when the literal
        // failed.
        EXPECT_EQ(hook.count("profile-datatype-facet"), 0u);
    }
    {
        // Both literals are well formed here, so the failure must come from judging: 5 for the
        // illegal length facet, 6 for the float bound on an integer.
        RangeDocument doc([](W& w, std::vector<uint32_t>& marks) {
            const uint32_t illegal = facet(w, xsd("length"), literal(w, "1", xsd("integer")));
            const uint32_t wrong = facet(w, xsd("minInclusive"), literal(w, "1.0", xsd("float")));
            marks = {illegal, wrong};
            return restriction(w, xsd("integer"), {illegal, wrong});
        });
        ProfileBudget budget;
        RecordingHook hook;
        auto outcome = check_range(doc, budget, hook);
        ASSERT_TRUE(outcome.ok());
        // Set order is node order, which is canonical order.
        const uint8_t expected = doc.marks[0] < doc.marks[1] ? 5 : 6;
        // If the length facet had node ID 7 and minInclusive node ID 9, the expected byte would be
        // 5; with the IDs swapped it would be 6.
        EXPECT_EQ(byte_of(*outcome), expected);
        // Both literals were read although the first judged facet already fails.
        EXPECT_EQ(hook.count("profile-datatype-facet-literal"), 2u);
    }
    {
        // Two lower bounds, 1 and 2, on one integer restriction. Neither makes the other a
        // failure.
        RangeDocument doc([](W& w) {
            return restriction(w, xsd("integer"), {facet(w, xsd("minInclusive"), literal(w, "1", xsd("integer"))),
                                                   facet(w, xsd("minInclusive"), literal(w, "2", xsd("integer")))});
        });
        ProfileBudget budget;
        RecordingHook hook;
        auto outcome = check_range(doc, budget, hook);
        ASSERT_TRUE(outcome.ok());
        EXPECT_EQ(byte_of(*outcome), kNone);
        // Both facets are judged: the second is not skipped as a duplicate of the first.
        EXPECT_EQ(hook.count("profile-datatype-facet"), 2u);
    }
}


// Covers ranges that contain other ranges or literals. Failures pass up unchanged: a Boolean range
// takes the failure of its operand, and a complement does not negate one.
TEST(ProfileDatatypeRanges, BooleanComplementAndEnumeratedRanges) {
    struct Case {
        const char* name;
        // std::function gives the differently typed builder lambdas one type, so they fit in one
        // table.
        std::function<uint32_t(W&)> build;
        uint8_t outcome;
    };
    // An unknown datatype is judged by where it stands. As a named range it passes, as the
    // datatype of an enumerated literal it gives 4, and as the base of a restriction it gives 3 in
    // the table above. In the union, the integer operand passes and the 0 comes from "abc" alone.
    const std::vector<Case> cases = {
        {"a named datatype outside the map", [](W& w) { return datatype(w, "urn:Unknown"); }, kNone},
        {"a union with an enumerated literal outside its lexical space",
         [](W& w) {
             const uint32_t one_of = w.add(NodeTag::DataOneOf, {W::set({literal(w, "abc", xsd("integer"))})});
             return w.add(NodeTag::DataUnionOf, {W::set({datatype(w, xsd("integer")), one_of})});
         },
         0},
        {"an intersection of valid ranges",
         [](W& w) {
             const uint32_t one_of = w.add(NodeTag::DataOneOf, {W::set({literal(w, "12", xsd("integer"))})});
             return w.add(NodeTag::DataIntersectionOf, {W::set({datatype(w, xsd("integer")), one_of})});
         },
         kNone},
        {"a double complement",
         [](W& w) {
             const uint32_t inner = w.add(NodeTag::DataComplementOf, {W::node(datatype(w, xsd("string")))});
             return w.add(NodeTag::DataComplementOf, {W::node(inner)});
         },
         kNone},
        {"an enumerated literal of a datatype outside the map",
         [](W& w) { return w.add(NodeTag::DataOneOf, {W::set({literal(w, "x", "urn:Custom")})}); }, 4},
        {"an enumerated XML literal that is not well formed",
         [](W& w) { return w.add(NodeTag::DataOneOf, {W::set({literal(w, "<a>", rdf("XMLLiteral"))})}); }, 1},
        {"a complement of a faulty restriction",
         [](W& w) {
             // The length facet is illegal on xsd:boolean, and its 5 must come out through the
             // enclosing complement as it is.
             return w.add(NodeTag::DataComplementOf,
                          {W::node(restriction(w, xsd("boolean"), {facet(w, xsd("length"), literal(w, "1", xsd("integer")))}))});
         },
         5},
    };
    for (const Case& c : cases) {
        RangeDocument doc([&](W& w) { return c.build(w); });
        ProfileBudget budget;
        RecordingHook hook;
        auto outcome = check_range(doc, budget, hook);
        ASSERT_TRUE(outcome.ok()) << c.name << ": " << outcome.error().message();
        EXPECT_EQ(byte_of(*outcome), c.outcome) << c.name;
    }
}

TEST(ProfileDatatypeRanges, ComplementsAreFollowedOneCheckpointPerLevel) {
    RangeDocument doc([](W& w) {
        const uint32_t inner = w.add(NodeTag::DataComplementOf, {W::node(datatype(w, xsd("string")))});
        return w.add(NodeTag::DataComplementOf, {W::node(inner)});
    });
    ProfileBudget budget;
    RecordingHook hook;
    ASSERT_TRUE(check_range(doc, budget, hook).ok());
    // Two complements and the datatype at the bottom make three levels. The whole phase list is
    // compared, so a checkpoint of some other phase on this path would fail the test too.
    EXPECT_EQ(hook.phases, std::vector<std::string>(3, "profile-datatype-range"));
}

// With two failing operands the first in set order decides, and the walk
// stops there: the operand after it is never visited.
TEST(ProfileDatatypeRanges, TheFirstFailingOperandEndsTheWalk) {
    // The enumeration fails with 0 and the restriction with 5, so the outcome tells which operand
    // was visited first. The marks carry both handles out, as their node order is not known yet.
    RangeDocument doc([](W& w, std::vector<uint32_t>& marks) {
        const uint32_t lexical = w.add(NodeTag::DataOneOf, {W::set({literal(w, "abc", xsd("integer"))})});
        const uint32_t facet_failure =
            restriction(w, xsd("boolean"), {facet(w, xsd("length"), literal(w, "1", xsd("integer")))});
        marks = {lexical, facet_failure};
        return w.add(NodeTag::DataUnionOf, {W::set({lexical, facet_failure})});
    });
    ProfileBudget budget;
    RecordingHook hook;
    auto outcome = check_range(doc, budget, hook);
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(byte_of(*outcome), doc.marks[0] < doc.marks[1] ? 0 : 5);
    // One member checkpoint, whichever operand came first. Two would mean the walk went on after
    // the failure.
    EXPECT_EQ(hook.count("profile-datatype-range-member"), 1u);
}

// Works in two passes: a probe run records every checkpoint in order, then the same check is
// repeated once per checkpoint with the hook set to stop there.
TEST(ProfileDatatypeRanges, AnArmedCheckpointStopsTheRangeWithItsPhase) {
    // The range mixes an enumeration, a complement and a restriction with a pattern, so that a
    // single walk passes through all ten phases listed below.
    RangeDocument doc([](W& w) {
        const uint32_t one_of = w.add(NodeTag::DataOneOf, {W::set({literal(w, "12", xsd("integer"))})});
        const uint32_t restricted =
            restriction(w, xsd("string"), {facet(w, xsd("pattern"), literal(w, "[a-z]*", xsd("string")))});
        return w.add(NodeTag::DataIntersectionOf,
                     {W::set({one_of, w.add(NodeTag::DataComplementOf, {W::node(restricted)})})});
    });
    ProfileBudget budget;
    RecordingHook probe;
    ASSERT_TRUE(check_range(doc, budget, probe).ok());
    // Guards the loop that follows. If the range stopped reaching one of these phases, that loop
    // would still pass while testing less.
    for (const char* phase : {"profile-datatype-range", "profile-datatype-range-member", "profile-datatype-enumeration-literal",
                              "profile-literal-compile", "profile-literal-compiled", "profile-datatype-facet-literal",
                              "profile-datatype-facet", "profile-datatype-pattern", "profile-datatype-pattern-work",
                              "profile-datatype-pattern-complete"})
        EXPECT_GT(probe.count(phase), 0u) << phase;
    // Stops count from 1 and the phase list from 0, hence stop - 1 below. Stopping at 1 halts the
    // check at its first checkpoint.
    for (size_t stop = 1; stop <= probe.phases.size(); ++stop) {
        // The budget must start unused, as it did for the probe, or the run might not follow the
        // recorded sequence.
        ProfileBudget b;
        RecordingHook hook;
        hook.stop_at = stop;
        auto outcome = check_range(doc, b, hook);
        ASSERT_FALSE(outcome.ok()) << stop;
        // The error must name the very phase it was stopped in, not merely report a stop.
        EXPECT_EQ(outcome.error().details().at("phase"), probe.phases[stop - 1]);
    }
}

// Shapes the validator would refuse reach the check only through a broken
// invariant, which it reports rather than trusts.
TEST(ProfileDatatypeRanges, BrokenShapesAreInvariantErrors) {
    struct Case {
        std::function<uint32_t(W&)> build;
        const char* message;
    };
    // In order: a union of one operand, an empty enumeration, a class where a datatype belongs, a
    // restriction without facets, and a bare IRI node in the place of a range.
    const std::vector<Case> cases = {
        {[](W& w) { return w.add(NodeTag::DataUnionOf, {W::set({datatype(w, xsd("string"))})}); },
         "validated datatype Boolean has fewer than two operands"},
        {[](W& w) { return w.add(NodeTag::DataOneOf, {W::set({})}); }, "validated data enumeration is empty"},
        {[](W& w) { return w.entity("class", "urn:C"); }, "validated data range entity is not a datatype"},
        {[](W& w) { return w.add(NodeTag::DatatypeRestriction, {W::node(datatype(w, xsd("string"))), W::set({})}); },
         "validated datatype restriction has no facets"},
        {[](W& w) { return w.iri("urn:x"); }, "profile datatype traversal reached a non-data-range node"},
    };
    // RangeDocument cannot be used here, because its constructor validates the document and would
    // record a failure for each of these shapes.
    for (const Case& c : cases) {
        DocumentWriter w;
        const uint32_t handle = c.build(w);
        w.root(RootKind::axiom, w.data_property_range(w.data_property("urn:p"), handle));
        const EncodedDocument document = w.finish();
        // Skips validation, so that the malformed node reaches the check itself.
        const EncodedView<ByteView> view = encoded::testing::unchecked_view(document);
        ProfileBudget budget;
        RecordingHook hook;
        auto literal_budget = roomy_literal_budget();
        auto outcome = check_profile_data_range(view, w.node_id(handle), budget, literal_budget, hook);
        ASSERT_FALSE(outcome.ok()) << c.message;
        EXPECT_EQ(outcome.error().message(), c.message);
        // One code is shared by all the shapes; the message is what tells them apart.
        EXPECT_EQ(outcome.error().code(), "NATIVE_ENCODED_INVARIANT");
    }
}

// Literal rows: the failure each literal stores, and three checkpoints per
// literal.
TEST(ProfileDatatypeRanges, LiteralRows) {
    struct Case {
        std::string lexical;
        std::string datatype;
        std::optional<std::string> language;
        uint8_t failure;
    };
    // "300" is a proper integer but exceeds the xsd:byte maximum of 127, and it gets the same 0 as
    // the malformed "abc". "1" fails as owl:real because that datatype has no lexical forms of its
    // own. For XML literals, the unclosed "<a>" gives 1 and the doctype row gives 2. A datatype
    // outside the map gives 4.
    const std::vector<Case> cases = {
        {"abc", xsd("integer"), std::nullopt, 0},
        {"300", xsd("byte"), std::nullopt, 0},
        {"12", xsd("integer"), std::nullopt, kNone},
        {"<a/>", rdf("XMLLiteral"), std::nullopt, kNone},
        {"<a>", rdf("XMLLiteral"), std::nullopt, 1},
        {"<! doctype a>", rdf("XMLLiteral"), std::nullopt, 2},
        {"x", "http://www.w3.org/2000/01/rdf-schema#Literal", std::nullopt, 0},
        {"1", "http://www.w3.org/2002/07/owl#real", std::nullopt, 0},
        {"x", "urn:Custom", std::nullopt, 4},
        {"hello", rdf("PlainLiteral"), std::string("en"), kNone},
        {"true", xsd("boolean"), std::nullopt, kNone},
    };
    for (const Case& c : cases) {
        RangeDocument doc([&](W& w) {
            std::optional<std::string_view> language;
            // The view points into the table row, which outlives the builder call.
            if (c.language) language = *c.language;
            return w.add(NodeTag::DataOneOf, {W::set({literal(w, c.lexical, c.datatype, language)})});
        });
        std::vector<ProfileLiteral> rows;
        ProfileBudget budget;
        RecordingHook hook;
        auto literal_budget = roomy_literal_budget();
        // Takes the literal's own node. doc.range would be the enumeration around it, hence the
        // search.
        auto status = collect_profile_literal(doc.view, find_literal(doc), {}, rows, budget, literal_budget, hook);
        // A faulty literal is not an error of the call: its fault is stored in the row, which is
        // added all the same.
        ASSERT_TRUE(status.ok()) << c.lexical << ": " << status.error().message();
        ASSERT_EQ(rows.size(), 1u);
        EXPECT_EQ(rows[0].datatype_iri, c.datatype);
        EXPECT_EQ(byte_of(rows[0].failure), c.failure) << c.lexical << "^^" << c.datatype;
        // The same three checkpoints in the same order for every row, including those whose
        // literal fails or whose datatype is unknown.
        EXPECT_EQ(hook.phases,
                  (std::vector<std::string>{"profile-literal", "profile-literal-compile", "profile-literal-compiled"}));
        // The key is written for faulty literals as well, so their rows can still be identified.
        EXPECT_FALSE(rows[0].literal_key.empty());
    }
}

// A literal's key written with the walk's key cache, after an earlier key
// left its datatype entity there, against the same key written in full:
// the same row, or the same error, and the same counters, under every owned
// byte and work limit up to what the literal costs and under small depth
// limits. A datatype IRI too long for an entry is written in full either way.
TEST(ProfileDatatypeRanges, LiteralKeysFromTheKeyCacheMatchKeysWrittenInFull) {
    // Everything one call leaves behind. The defaulted comparison takes in the rows and both
    // counters, so two refused calls match only if they also charged the same amounts before they
    // stopped.
    struct Outcome {
        bool ok = false;
        std::string message;
        std::vector<ProfileLiteral> rows;
        uint64_t work = 0, owned = 0;
        bool operator==(const Outcome&) const = default;
    };
    // The second IRI is 404 bytes long, "urn:" and 400 letters, and stands for the case that does
    // not fit a cache entry.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"12", xsd("integer")},
        {"x", "urn:" + std::string(400, 'c')},
        {"<a/>", rdf("XMLLiteral")},
    };
    for (const auto& [lexical, iri] : cases) {
        RangeDocument doc([&](W& w) { return w.add(NodeTag::DataOneOf, {W::set({literal(w, lexical, iri)})}); });
        // Runs one collection under the given limits; a null cache means the key is written in
        // full. Budget, hook and rows are new each time, so the cache is the one thing carried
        // from call to call.
        auto collect = [&](CanonicalNodeCache* cache, const ProfileLimits& limits) {
            Outcome out;
            ProfileBudget budget(limits);
            RecordingHook hook;
            auto literal_budget = roomy_literal_budget();
            auto status =
                collect_profile_literal(doc.view, find_literal(doc), {}, out.rows, budget, literal_budget, hook, cache);
            out.ok = status.ok();
            if (!status.ok()) out.message = status.error().message();
            // Read whether or not the call succeeded, since what a refused call has charged is
            // part of the comparison.
            out.work = budget.work_used;
            out.owned = budget.owned_bytes_used;
            return out;
        };
        // One cache serves all the runs for this document. It is reset to the document's node
        // count before its first use.
        CanonicalNodeCache cache;
        ASSERT_TRUE(cache.reset(doc.view.node_count, 1 << 16));
        // The reference run without a cache. Its two counters also set how far the limit loops
        // below go.
        const Outcome full = collect(nullptr, ProfileLimits());
        ASSERT_TRUE(full.ok) << full.message;
        ASSERT_EQ(collect(&cache, ProfileLimits()), full) << iri;  // fills the cache
        ASSERT_EQ(collect(&cache, ProfileLimits()), full) << iri;  // replays it
        // The end is inclusive. A cost of 90 bytes would give 91 runs, from a limit of 0 up to
        // exactly 90, so a refusal is tried at every byte in between. The other limits keep their
        // defaults.
        for (uint64_t owned = 0; owned <= full.owned; ++owned) {
            ProfileLimits limits;
            limits.owned_byte_limit = owned;
            EXPECT_EQ(collect(&cache, limits), collect(nullptr, limits)) << iri << " owned " << owned;
        }
        // The same sweep over the work limit, with owned bytes back at the default.
        for (uint64_t work = 0; work <= full.work; ++work) {
            ProfileLimits limits;
            limits.work_limit = work;
            EXPECT_EQ(collect(&cache, limits), collect(nullptr, limits)) << iri << " work " << work;
        }
        // Depth limits 0 to 3 are tried with work and owned bytes at their defaults, so a
        // difference here is due to depth.
        for (uint64_t depth = 0; depth < 4; ++depth) {
            ProfileLimits limits;
            limits.canonical_depth_limit = depth;
            EXPECT_EQ(collect(&cache, limits), collect(nullptr, limits)) << iri << " depth " << depth;
        }
    }
}

TEST(ProfileDatatypeRanges, LiteralLimitRefusesTheRowAfterItsKeyWasCharged) {
    RangeDocument doc([](W& w) { return w.add(NodeTag::DataOneOf, {W::set({literal(w, "12", xsd("integer"))})}); });
    // One blank row is already present, so with a limit of 1 the list is full before the call.
    std::vector<ProfileLiteral> rows(1);
    ProfileBudget budget;
    budget.limits.literal_limit = 1;
    RecordingHook hook;
    auto literal_budget = roomy_literal_budget();
    auto status = collect_profile_literal(doc.view, find_literal(doc), {}, rows, budget, literal_budget, hook);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), "profile literal datatype count exceeds its limit");
    // A charge above zero shows that the key was paid for before the row count was checked. Moving
    // the count check first would break this.
    EXPECT_GT(budget.owned_bytes_used, 0u);
    // The refused literal left the list as it was.
    EXPECT_EQ(rows.size(), 1u);
}

// Wraps the built range in a DatatypeDefinition of head and reads the axiom back as one row. The
// budget belongs to the caller, who can set limits beforehand and read the counters afterwards,
// even when the read is refused.
ProfileResult<ProfileDatatypeDefinition> definition_of(std::function<uint32_t(W&)> build, std::string head,
                                                       ProfileBudget& budget) {
    DocumentWriter w;
    const uint32_t range = build(w);
    const uint32_t axiom = w.add(NodeTag::DatatypeDefinition, {W::node(datatype(w, head)), W::node(range), W::set({})});
    w.root(RootKind::axiom, axiom);
    const EncodedDocument document = w.finish();
    auto view = encoded::testing::validate(document);
    // The function returns a value, so gtest's ASSERT, which returns without one, cannot be used
    // here.
    EXPECT_TRUE(view.ok());
    std::vector<ProfileDatatypeDefinition> rows;
    RecordingHook hook;
    auto literal_budget = roomy_literal_budget();
    // Arbitrary bytes. DefinitionReferences expects to find them unchanged in the row's
    // statement_key.
    const std::vector<uint8_t> key = {1, 2, 3};
    // Hands an error on to the caller, which is how DefinitionLimits gets to see the refusals.
    TW_TRY_STATUS(read_profile_datatype_definition(*view, w.node_id(axiom), key, rows, budget, literal_budget, hook));
    EXPECT_EQ(rows.size(), 1u);
    // at() throws on an empty list, whereas indexing would read past its end if the expectation
    // above had failed.
    return rows.at(0);
}

TEST(ProfileDatatypeRanges, DefinitionReferences) {
    struct Case {
        const char* name;
        std::function<uint32_t(W&)> build;
        // The expected names, without repeats and in byte order.
        std::vector<std::string> references;
        // Mentions counted against the budget, before repeats are dropped. An integer intersected
        // with its own complement counts 2 but lists one name.
        uint64_t counted;
        uint8_t failure;
    };
    // Names come from datatypes used as ranges and from restriction bases, not from the datatypes
    // of enumerated or facet literals. In byte order "urn:B" precedes "urn:a", because B is 0x42
    // and a is 0x61, and "urn:a" precedes "urn:ab" as its prefix. The last row shows that a range
    // with a faulty pattern still yields a row, with failure 8 in it.
    const std::vector<Case> cases = {
        {"one datatype", [](W& w) { return datatype(w, xsd("integer")); }, {xsd("integer")}, 1, kNone},
        {"a datatype and its complement",
         [](W& w) {
             const uint32_t integer = datatype(w, xsd("integer"));
             return w.add(NodeTag::DataIntersectionOf,
                          {W::set({integer, w.add(NodeTag::DataComplementOf, {W::node(integer)})})});
         },
         {xsd("integer")}, 2, kNone},
        {"an enumeration names nothing",
         [](W& w) { return w.add(NodeTag::DataOneOf, {W::set({literal(w, "1", xsd("integer"))})}); }, {}, 0, kNone},
        {"a union of two enumerations names nothing",
         [](W& w) {
             return w.add(NodeTag::DataUnionOf,
                          {W::set({w.add(NodeTag::DataOneOf, {W::set({literal(w, "1", xsd("integer"))})}),
                                   w.add(NodeTag::DataOneOf, {W::set({literal(w, "x", xsd("string"))})})})});
         },
         {}, 0, kNone},
        {"a restriction names its base only",
         [](W& w) { return restriction(w, xsd("string"), {facet(w, xsd("length"), literal(w, "2", xsd("integer")))}); },
         {xsd("string")}, 1, kNone},
        {"byte order, upper case first, prefix first",
         [](W& w) {
             return w.add(NodeTag::DataUnionOf, {W::set({datatype(w, "urn:ab"), datatype(w, "urn:a"), datatype(w, "urn:B")})});
         },
         {"urn:B", "urn:a", "urn:ab"}, 3, kNone},
        {"the range's failure is kept",
         [](W& w) { return restriction(w, xsd("string"), {facet(w, xsd("pattern"), literal(w, "(", xsd("string")))}); },
         {xsd("string")}, 1, 8},
    };
    for (const Case& c : cases) {
        ProfileBudget budget;
        auto row = definition_of(c.build, "urn:D", budget);
        // A failing range does not make the call fail; its failure is checked in the row further
        // down.
        ASSERT_TRUE(row.ok()) << c.name << ": " << row.error().message();
        EXPECT_EQ(row->datatype_iri, "urn:D");
        EXPECT_EQ(row->references, c.references) << c.name;
        EXPECT_EQ(budget.datatype_references_used, c.counted) << c.name;
        EXPECT_EQ(byte_of(row->failure), c.failure) << c.name;
        EXPECT_EQ(row->statement_key, (ProfileBytes{1, 2, 3}));
    }
}

TEST(ProfileDatatypeRanges, DefinitionLimits) {
    ProfileBudget references;
    // Room for one reference, while the union below names two datatypes.
    references.limits.datatype_reference_limit = 1;
    auto refused = definition_of(
        [](W& w) { return w.add(NodeTag::DataUnionOf, {W::set({datatype(w, "urn:a"), datatype(w, "urn:b")})}); },
        "urn:D", references);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), "profile datatype reference count exceeds its limit");
    ProfileBudget definitions;
    // With a limit of 0 even the first definition is refused, which isolates the row limit from
    // the reference limit.
    definitions.limits.datatype_definition_limit = 0;
    auto none = definition_of([](W& w) { return datatype(w, xsd("string")); }, "urn:D", definitions);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().message(), "profile datatype definition count exceeds its limit");
    // Counted before the row was refused.
    EXPECT_EQ(definitions.datatype_references_used, 1u);
}

TEST(ProfileDatatypeRanges, FailureRowsAreKeyedByCanonicalBytes) {
    // A length facet on a boolean, the shortest way here to an illegal_facet failure.
    RangeDocument doc([](W& w) {
        return restriction(w, xsd("boolean"), {facet(w, xsd("length"), literal(w, "1", xsd("integer")))});
    });
    std::vector<ProfileDatatypeFailure> rows;
    ProfileBudget budget;
    RecordingHook hook;
    auto literal_budget = roomy_literal_budget();
    ASSERT_TRUE(record_profile_datatype_failure(doc.view, doc.range, {}, rows, budget, literal_budget, hook).ok());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].failure_kind, Kind::illegal_facet);
    // A separate budget for the expected key, with limits so high that this small write cannot
    // reach them. It also leaves the counters of the budget under test alone.
    lib::CompileBudget plain{.stage = &lib::kProfileStage, .work_limit = UINT64_MAX / 2,
                             .owned_byte_limit = UINT64_MAX / 2};
    StageCanonicalBudget canonical{.budget = plain, .depth = 512, .scope_maps = 32};
    // Writes the range node directly, so the row's key is compared with the canonical writer's
    // output and not with bytes copied into the test.
    auto expected = write_canonical_node(doc.view, doc.range, {}, 0, nullptr, canonical);
    ASSERT_TRUE(expected.ok());
    EXPECT_EQ(rows[0].key, *expected);
    // A valid range records nothing; a full list refuses the next row.
    RangeDocument valid([](W& w) { return datatype(w, xsd("string")); });
    // The rows and the budget carry over from the first call, so the count must stay at 1.
    ASSERT_TRUE(record_profile_datatype_failure(valid.view, valid.range, {}, rows, budget, literal_budget, hook).ok());
    EXPECT_EQ(rows.size(), 1u);
    // The list holds one row already, so a limit of 1 makes it full and the next failing range
    // must be refused.
    budget.limits.datatype_failure_limit = 1;
    auto full = record_profile_datatype_failure(doc.view, doc.range, {}, rows, budget, literal_budget, hook);
    ASSERT_FALSE(full.ok());
    EXPECT_EQ(full.error().message(), "profile datatype failure count exceeds its limit");
}


// Random nested ranges against a plain recursive evaluation of the same
// tree: the first failure in depth-first order over operands in set order
// (node order), complements followed, enumerations member by member.
struct RangeModel {
    // The shape decides how evaluate_model treats an entry. Members of an enumeration are stored
    // as datatype entries too, merely to carry their outcome.
    enum class Shape { datatype, one_of, restriction, complement, boolean } shape;
    // For an enumeration this is filled in after finish(), from the outcomes of its members.
    uint8_t leaf_outcome = kNone;        // datatype, one_of, restriction
    // One handle for a complement, two or three for a Boolean range, and the members for an
    // enumeration.
    std::vector<uint32_t> operands;      // handles
};

// Call it after finish() and after the enumerations have been resolved: it sorts by node ID and
// takes leaf outcomes as they stand. Unions and intersections are handled alike, because the model
// tracks faults and not values.
uint8_t evaluate_model(uint32_t handle, const std::map<uint32_t, RangeModel>& models, const DocumentWriter& w) {
    const RangeModel& model = models.at(handle);
    switch (model.shape) {
        case RangeModel::Shape::complement:
            return evaluate_model(model.operands[0], models, w);
        case RangeModel::Shape::boolean: {
            // Sorts a copy, since the model keeps its operands in handle order, which need not be
            // node order. With operands failing 5 and 0, the one with the lower node ID decides.
            std::vector<uint32_t> ordered = model.operands;
            std::sort(ordered.begin(), ordered.end(), [&](uint32_t a, uint32_t b) { return w.node_id(a) < w.node_id(b); });
            for (uint32_t operand : ordered) {
                const uint8_t outcome = evaluate_model(operand, models, w);
                if (outcome != kNone) return outcome;
            }
            return kNone;
        }
        // Covers the three leaf shapes, whose outcome is already stored.
        default:
            return model.leaf_outcome;
    }
}

TEST(ProfileDatatypeRanges, AgreesWithARecursiveEvaluationOnRandomRanges) {
    // The seed is fixed, so a failing round can be run again. Choices are taken with % and not
    // with the standard distributions, whose results may differ between libraries.
    std::mt19937_64 random(3815);
    // Counts how often each outcome was expected, so the test can show at its end that the random
    // ranges were varied enough.
    std::map<uint8_t, int> seen;
    for (int round = 0; round < 150; ++round) {
        DocumentWriter w;
        std::map<uint32_t, RangeModel> models;
        // A std::function, because the builder calls itself. Each call returns a handle whose
        // entry is already in models.
        std::function<uint32_t(int)> build = [&](int depth) -> uint32_t {
            // At depth 0 the pick is limited to the three leaf kinds, which ends the recursion.
            // Starting from 4, at most four complements or Boolean ranges are nested above a leaf.
            const uint64_t pick = depth == 0 ? random() % 3 : random() % 5;
            RangeModel model;
            uint32_t handle = 0;
            if (pick == 0) {
                // About one name in four is unknown. Both kinds expect kNone, since a named
                // datatype outside the map is no failure as a range.
                const bool unknown = random() % 4 == 0;
                handle = datatype(w, unknown ? "urn:Unknown" + std::to_string(random() % 3) : xsd("integer"));
                model = {RangeModel::Shape::datatype, kNone, {}};
            } else if (pick == 1) {
                // Members in node order; the first faulty one decides.
                std::vector<std::pair<uint32_t, uint8_t>> members;
                const uint64_t count = 1 + random() % 3;
                for (uint64_t i = 0; i < count; ++i) {
                    // Draw 0 gives a malformed integer (0), draw 1 a literal of an unknown
                    // datatype (4), and draws 2 and 3 a valid integer, so about half of the
                    // members are good.
                    switch (random() % 4) {
                        case 0: members.push_back({literal(w, "x" + std::to_string(i), xsd("integer")), 0}); break;
                        case 1: members.push_back({literal(w, "y", "urn:Custom"), 4}); break;
                        default: members.push_back({literal(w, std::to_string(random() % 50), xsd("integer")), kNone});
                    }
                }
                // std::unique drops only neighbours that are equal, so the list must be sorted
                // first. A repeat is possible, for example when "y" is drawn twice.
                std::sort(members.begin(), members.end());
                members.erase(std::unique(members.begin(), members.end()), members.end());
                std::vector<uint32_t> handles;
                for (auto& m : members) handles.push_back(m.first);
                handle = w.add(NodeTag::DataOneOf, {W::set(handles)});
                model = {RangeModel::Shape::one_of, kNone, {}};
                // Resolved after finish, when node order is known.
                model.operands = handles;
                models[handle] = model;
                // Each member gets an entry of its own, so its outcome can be looked up by handle
                // once node order is known.
                for (auto& m : members) models[m.first] = {RangeModel::Shape::datatype, m.second, {}};
                // Returns early because the entry was stored above, with its members.
                return handle;
            } else if (pick == 2) {
                // A legal restriction uses minInclusive and expects no failure; an illegal one
                // uses length on an integer and expects 5.
                const bool legal = random() % 2 == 0;
                handle = restriction(w, xsd("integer"),
                                     {facet(w, legal ? xsd("minInclusive") : xsd("length"),
                                            literal(w, std::to_string(random() % 9), xsd("integer")))});
                model = {RangeModel::Shape::restriction, static_cast<uint8_t>(legal ? kNone : 5), {}};
            } else if (pick == 3) {
                const uint32_t operand = build(depth - 1);
                handle = w.add(NodeTag::DataComplementOf, {W::node(operand)});
                model = {RangeModel::Shape::complement, kNone, {operand}};
            } else {
                std::vector<uint32_t> operands;
                const uint64_t count = 2 + random() % 2;
                for (uint64_t i = 0; i < count; ++i) operands.push_back(build(depth - 1));
                std::sort(operands.begin(), operands.end());
                operands.erase(std::unique(operands.begin(), operands.end()), operands.end());
                // When removing repeats leaves a single operand, that operand is returned itself,
                // since a Boolean range needs at least two. Its entry is already in models.
                if (operands.size() < 2) return operands[0];
                handle = w.add(random() % 2 ? NodeTag::DataUnionOf : NodeTag::DataIntersectionOf, {W::set(operands)});
                model = {RangeModel::Shape::boolean, kNone, operands};
            }
            // emplace keeps an entry that is already there, so a handle that comes up again does
            // not replace its earlier model.
            models.emplace(handle, model);
            return handle;
        };
        const uint32_t top = build(4);
        w.root(RootKind::axiom, w.data_property_range(w.data_property("urn:p"), top));
        const EncodedDocument document = w.finish();
        // Enumerations: the first member in node order decides.
        for (auto& [handle, model] : models)
            if (model.shape == RangeModel::Shape::one_of) {
                // The members were stored in handle order, so they are put in node order here
                // before the first faulty one is sought.
                std::vector<uint32_t> ordered = model.operands;
                std::sort(ordered.begin(), ordered.end(), [&](uint32_t a, uint32_t b) { return w.node_id(a) < w.node_id(b); });
                model.leaf_outcome = kNone;
                for (uint32_t member : ordered)
                    if (models.at(member).leaf_outcome != kNone) {
                        // For members with outcomes kNone, 4 and 0 in node order, the enumeration
                        // gets 4 and the 0 is not looked at.
                        model.leaf_outcome = models.at(member).leaf_outcome;
                        break;
                    }
            }
        auto view = encoded::testing::validate(document);
        // The generator is meant to produce valid documents, so a refusal here points at the
        // builder and not at the range check.
        ASSERT_TRUE(view.ok()) << view.error().message;
        ProfileBudget budget;
        RecordingHook hook;
        auto literal_budget = roomy_literal_budget();
        auto outcome = check_profile_data_range(*view, w.node_id(top), budget, literal_budget, hook);
        ASSERT_TRUE(outcome.ok()) << outcome.error().message();
        // The walk over the tree is separate from the code under test, sharing just the document
        // and its node order.
        const uint8_t expected = evaluate_model(top, models, w);
        EXPECT_EQ(byte_of(*outcome), expected) << "round " << round;
        // Tallies the expected outcome, not the reported one, so the final count describes the
        // generated ranges.
        ++seen[expected];
    }
    // Every outcome of the model occurred.
    for (uint8_t outcome : {kNone, uint8_t{0}, uint8_t{4}, uint8_t{5}}) EXPECT_GT(seen[outcome], 5) << int(outcome);
}

}  // namespace profile_datatype_ranges_test
}  // namespace tarnwick::encoded::profile::data_ranges
