// The main profile walk and the merge: the item view and the byte view give
// the same program on the same documents, a document cut into slices (by
// root selection) merges into the program of the whole document, and the
// per-root rules fire on the smallest documents that show them.
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "encoded/profile/walk/merge.hpp"
#include "encoded/profile/walk/walk.hpp"
#include "encoded/profile/walk/walk_instances.hpp"
#include "encoded_item_view_support.hpp"
#include "py/encoded_profile_walks.hpp"

namespace tarnwick::testing {
namespace profile_walk_views_test {

using encoded::ByteView;
using encoded::EncodedView;
using encoded::NodeTag;
using encoded::RootKind;
using encoded::RootSelectionMode;
using encoded::profile::data_ranges::UnsupportedDatatypePolicy;
using py::ItemView;
using py::Ref;
namespace profile = encoded::profile;
using W = encoded::testing::DocumentWriter;
using Doc = encoded::testing::EncodedDocument;

// A string_view cannot be joined to a literal with +, so the call sites wrap this prefix in
// std::string first: std::string(kXsd) + "integer" names the datatype.
constexpr std::string_view kXsd = "http://www.w3.org/2001/XMLSchema#";
constexpr std::string_view kOwl = "http://www.w3.org/2002/07/owl#";

// Writes two digits per byte, high half first, so {0x1f, 0x02} becomes "1f02". An empty key
// becomes an empty text, which describe keeps apart from an absent optional by printing "-" for
// the latter.
std::string hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}
// Copies the digest into a vector so that keys and digests go through the same conversion.
std::string hex(const profile::ProvenanceDigest& d) { return hex(std::vector<uint8_t>(d.begin(), d.end())); }

// A program as one comparable text: every list, every count.
std::string describe(const profile::ProfileProgram& p, bool with_counters = true) {
    // Rows are written in the order in which the program holds them, with no sorting here. Two
    // programs with the same rows in a different order therefore compare unequal, and that makes
    // the order part of what the tests check.
    std::string out;
    for (const auto& i : p.issues) {
        // An absent constructor or provenance digest prints as "-", so a program that lacks one
        // differs from a program that carries it.
        out += "issue " + std::string(i.rule_id) + " " + std::string(i.severity) + " " +
               std::string(i.constructor.value_or("-")) + " " + i.message + " " +
               (i.provenance_sha256 ? hex(*i.provenance_sha256) : "-") + "\n";
    }
    for (const auto& k : p.axiom_keys) out += "axiom " + hex(k) + "\n";
    for (const auto& k : p.extension_keys) out += "extension " + hex(k) + "\n";
    for (const auto& k : p.anonymous_vertices) out += "vertex " + hex(k) + "\n";
    for (const auto& a : p.anonymous_assertions)
        out += "assertion " + hex(a.assertion_key) + " " + (a.source ? hex(*a.source) : "-") + " " +
               (a.target ? hex(*a.target) : "-") + "\n";
    for (const auto& e : p.entity_uses) out += "use " + e.iri + " " + std::to_string(int(e.kind)) + "\n";
    for (const auto& e : p.entity_declarations) out += "declared " + e.iri + " " + std::to_string(int(e.kind)) + "\n";
    for (const auto& d : p.datatype_definitions)
        out += "definition " + d.datatype_iri + " " + std::to_string(d.references.size()) + "\n";
    for (const auto& f : p.datatype_failures) out += "failure " + hex(f.key) + "\n";
    // A literal without a failure prints -1, so it cannot be mistaken for one whose failure has
    // the enum value 0.
    for (const auto& l : p.literals)
        out += "literal " + hex(l.literal_key) + " " + l.datatype_iri + " " +
               std::to_string(l.failure ? int(*l.failure) : -1) + "\n";
    for (const auto& r : p.role_inclusions) out += "inclusion " + r.sub_role.iri + " " + r.super_role.iri + "\n";
    for (const auto& r : p.complex_role_inclusions) out += "complex " + r.super_role.iri + "\n";
    for (const auto& r : p.non_simple_role_seeds) out += "seed " + r.iri + "\n";
    for (const auto& r : p.simple_role_requirements)
        out += "requirement " + r.role.iri + " " + std::string(r.constructor) + "\n";
    out += "counts " + std::to_string(p.axioms_checked) + " " + std::to_string(p.extensions_checked) + " " +
           (p.conforms ? "conforms" : "violates") + "\n";
    // Kept optional because the spent work and bytes depend on how often a document was walked and
    // merged, not on what was found. SlicesMergeToTheWholeDocument leaves them out, while the
    // comparisons of the two views keep them in.
    if (with_counters)
        out += "spent " + std::to_string(p.work_used) + " " + std::to_string(p.owned_bytes_used) + "\n";
    return out;
}

// Turns success and failure alike into text, so one EXPECT_EQ covers both. A failure starts with
// "error ", which no row of describe does, so a failed walk cannot compare equal to a finished
// one.
template <class T>
std::string outcome(const profile::ProfileResult<T>& r, bool with_counters = true) {
    if (!r.ok()) return std::string("error ") + std::string(r.error().code()) + ": " + r.error().message();
    return describe(*r, with_counters);
}

// Scope bytes for anonymous individuals: 32 copies of one value. Different fills give different
// scopes under the same label, as in random_document, where two fills and two labels make four
// combinations.
std::vector<uint8_t> scope(uint8_t fill) { return std::vector<uint8_t>(32, fill); }

// Documents that touch every branch of the walk: declarations, class and
// property axioms, assertions on named and anonymous individuals, literals
// good and bad, data ranges, a datatype definition, rules and ontology
// annotations.
Doc random_document(std::mt19937& rng) {
    W w;
    // Half the documents declare everything and keep to the clean shapes,
    // so that both verdicts occur.
    const bool declared = rng() % 2 == 0;
    // The helpers below draw afresh from rng at each call and return the number of a node in w,
    // which later nodes take as an operand. Each may add nodes to the document as a side effect.
    const std::vector<std::string> classes = {"urn:A", "urn:B", "urn:C"};
    auto cls = [&] { return w.entity("class", classes[rng() % classes.size()]); };
    auto obj = [&] { return w.object_property(rng() % 2 ? "urn:p" : "urn:q"); };
    // In an undeclared document one draw in four gives topDataProperty, whose allowed positions
    // are restricted. In a declared one the || stops before the draw, so the result is urn:d and
    // rng does not advance.
    auto data = [&] {
        return w.data_property(declared || rng() % 4 ? "urn:d" : std::string(kOwl) + "topDataProperty");
    };
    // Declared documents get named individuals alone. The others get an anonymous one half of the
    // time, which is what lets the rules on anonymous individuals fire.
    auto ind = [&] {
        if (declared || rng() % 2) return w.entity("named_individual", rng() % 2 ? "urn:i" : "urn:j");
        const auto s = scope(static_cast<uint8_t>(rng() % 2));
        return w.anonymous_individual(s, rng() % 2 ? "x" : "y");
    };
    auto integer = [&] { return w.entity("datatype", std::string(kXsd) + "integer"); };
    // The index (rng() % 2) * 2 is 0 or 2, so a declared document gets "1" or "-7", both proper
    // integers. Otherwise "abc", which is no integer, and "01", an integer with a leading zero,
    // may come up too, and one literal in five has the datatype urn:dt.
    auto lit = [&] {
        const char* forms[] = {"1", "abc", "-7", "01"};
        if (declared) return w.literal(forms[(rng() % 2) * 2], integer());
        return w.literal(forms[rng() % 4], rng() % 5 ? integer() : w.entity("datatype", "urn:dt"));
    };
    // Declared documents stop at the first two cases, the integer datatype and its complement. The
    // facet and one-of cases hold literals and are left to the other documents.
    auto range = [&]() -> uint32_t {
        switch (rng() % (declared ? 2 : 4)) {
            case 0: return integer();
            case 1: return w.add(NodeTag::DataComplementOf, {W::node(integer())});
            case 2: {
                // The facet length applies to strings and binary data, not to integers, so about
                // half of these restrictions carry a facet that does not fit the datatype. The
                // bound comes from lit() and may itself be malformed.
                const uint32_t facet = w.add(NodeTag::FacetRestriction,
                                             {W::node(w.iri(std::string(kXsd) + (rng() % 2 ? "minInclusive" : "length"))),
                                              W::node(lit())});
                return w.add(NodeTag::DatatypeRestriction, {W::node(integer()), W::set({facet})});
            }
            default: return w.add(NodeTag::DataOneOf, {W::set({lit()})});
        }
    };
    // Covers the classes, properties and individuals that the clean cases below can use. A name
    // added to cls, obj, data or ind needs its declaration here as well, or the clean half would
    // start to report missing declarations.
    if (declared) {
        for (const auto& c : classes) w.axiom(w.declaration(w.entity("class", c)));
        for (const char* p : {"urn:p", "urn:q"}) w.axiom(w.declaration(w.object_property(p)));
        for (const char* d : {"urn:d", "urn:e"}) w.axiom(w.declaration(w.data_property(d)));
        for (const char* i : {"urn:i", "urn:j"}) w.axiom(w.declaration(w.entity("named_individual", i)));
        w.axiom(w.declaration(w.entity("annotation_property", "urn:label")));
    }
    // One to three drawn axioms in a declared document, one to nine roots otherwise. Since n is at
    // least 1, no document is without roots, and SlicesMergeToTheWholeDocument depends on that
    // when it falls back to root 1.
    for (uint32_t k = 0, n = 1 + rng() % (declared ? 3 : 9); k < n; ++k) {
        // Holds case labels of the switch below, so a draw of 4 leads to case 7 and a draw of 6 to
        // case 10. When cases are renumbered or added, this list and the modulus 7 must follow.
        static constexpr uint32_t kClean[] = {0, 1, 2, 3, 7, 8, 10};
        switch (declared ? kClean[rng() % 7] : rng() % 12) {
            case 0: w.axiom(w.declaration(rng() % 2 ? cls() : obj())); break;
            case 1: w.axiom(w.sub_class_of(cls(), w.add(NodeTag::ObjectSomeValuesFrom, {W::node(obj()), W::node(cls())})));
                break;
            case 2: w.axiom(w.add(NodeTag::ClassAssertion, {W::node(cls()), W::node(ind()), W::set({})})); break;
            case 3:
                w.axiom(w.add(NodeTag::ObjectPropertyAssertion,
                              {W::node(obj()), W::node(ind()), W::node(ind()), W::set({})}));
                break;
            case 4: {
                // Two different individuals: the construct needs two members.
                const uint32_t first = ind();
                // Draws are compared by node number. Eight more tries make a repeat unlikely but
                // not impossible, which is why a fallback follows.
                uint32_t second = ind();
                for (int draw = 0; draw < 8 && second == first; ++draw) second = ind();
                // The helper ind does not produce urn:k, so this name is sure to differ from the
                // first individual.
                if (second == first) second = w.entity("named_individual", "urn:k");
                w.axiom(w.add(NodeTag::SameIndividual, {W::set({first, second}), W::set({})}));
                break;
            }
            // When ind() yields an anonymous individual, the one-of places it inside a class
            // expression, the situation that PerRootRules ties to
            // OWL2DL_ANONYMOUS_CLASS_EXPRESSION.
            case 5:
                w.axiom(w.sub_class_of(cls(), w.add(NodeTag::ObjectOneOf, {W::set({ind()})})));
                break;
            case 6: {
                // One time in three a second property joins the sequence while the range stays one
                // of a single value, so the arity rule gets something to find.
                std::vector<uint32_t> props = {data()};
                if (rng() % 3 == 0) props.push_back(w.data_property("urn:e"));
                w.axiom(w.sub_class_of(cls(), w.add(NodeTag::DataSomeValuesFrom, {W::sequence(props), W::node(range())})));
                break;
            }
            case 7: w.axiom(w.data_property_range(data(), range())); break;
            case 8:
                w.axiom(w.add(NodeTag::DataPropertyAssertion,
                              {W::node(data()), W::node(ind()), W::node(lit()), W::set({})}));
                break;
            case 9:
                w.axiom(w.add(NodeTag::DatatypeDefinition,
                              {W::node(w.entity("datatype", "urn:dt")), W::node(range()), W::set({})}));
                break;
            // A chain of two properties below a single one is what fills the list of complex role
            // inclusions.
            case 10: w.axiom(w.sub_object_property_of(w.property_chain({obj(), obj()}), obj())); break;
            default: {
                // Neither branch adds an axiom: one gives an extension root, the other an ontology
                // annotation root, so the walk meets the other root kinds as well. The rule uses
                // one atom as both body and head to stay small.
                if (rng() % 2) {
                    const uint32_t x = w.add(NodeTag::Variable, {W::node(w.iri("urn:var:x"))});
                    const uint32_t atom = w.add(NodeTag::ClassAtom, {W::node(cls()), W::node(x)});
                    w.root(RootKind::extension, w.add(NodeTag::SWRLRule, {W::set({atom}), W::set({atom}), W::set({})}));
                } else
                    w.root(RootKind::ontology_annotation,
                           w.annotation(w.entity("annotation_property", "urn:label"), lit()));
            }
        }
    }
    return w.finish();
}

// Root numbers start at 1 and follow the order in which the roots were added. The mode decides
// whether the listed roots are the ones walked or the ones skipped, so the same list with include
// and then exclude splits a document in two.
profile::ProfileRootSelection select(RootSelectionMode mode, std::vector<uint32_t> roots) {
    profile::ProfileRootSelection s;
    s.mode = mode;
    s.roots = std::move(roots);
    return s;
}

// Shortcut for the byte view with a hook of its own per call. With the defaults it walks the whole
// document under the default limits. An unsupported datatype is handled under the error policy,
// the same as in the item view walks it is compared with.
profile::ProfileResult<profile::ProfileProgram> walk_bytes(const EncodedView<ByteView>& view,
                                                           const profile::ProfileRootSelection& selection = {},
                                                           const profile::ProfileLimits& limits = {}) {
    profile::CancellableProfileHook hook;
    return profile::walk::walk_profile_roots(view, {}, limits, selection, UnsupportedDatatypePolicy::error, hook);
}

// Encodes each random document once, validates it as Python items and as bytes, and walks it three
// ways: item view, byte view, and byte view with a session context. The texts must match down to
// the spent work and bytes.
TEST(ProfileWalkViews, BothViewsWalkToTheSameProgram) {
    // The fixed seed makes mt19937 give the same number sequence on each run, so a round number in
    // a failure message can be found again.
    std::mt19937 rng(3801);
    int violating = 0;
    for (int round = 0; round < 80; ++round) {
        const Doc doc = random_document(rng);
        // Declared before the item view, and so destroyed after it: the references in it outlast
        // the view built with them.
        std::vector<Ref> keep;
        auto items = encoded::validate_encoded_columns<ItemView>(item_columns(doc, keep), {});
        auto bytes = encoded::validate_encoded_columns<ByteView>(doc.byte_columns(), {});
        ASSERT_TRUE(items.ok() && bytes.ok()) << (bytes.ok() ? "" : bytes.error().message);
        const auto by_items = py::walk_profile_roots_slices_manifest(
            *items, {}, {}, {}, UnsupportedDatatypePolicy::error, nullptr);
        const auto by_bytes = walk_bytes(*bytes);
        // A pending Python exception is not part of the result, so the item walk could return a
        // matching program and still leave one set. It has to be asked for separately.
        EXPECT_FALSE(PyErr_Occurred());
        // Must be an ASSERT, because by_bytes is dereferenced below. The item result needs no such
        // guard, as outcome also accepts a failure.
        ASSERT_TRUE(by_bytes.ok()) << "round " << round << ": " << outcome(by_bytes);
        EXPECT_EQ(outcome(by_items), outcome(by_bytes)) << "round " << round;
        if (!by_bytes->conforms) ++violating;
        // Set TW_SHOW in the environment to print each program to stderr, which helps to see what
        // the generator produces.
        if (getenv("TW_SHOW")) std::cerr << describe(*by_bytes);
        // The session instance over the byte view counts one checkpoint per
        // named point and otherwise walks alike.
        auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
        ASSERT_TRUE(handle.ok());
        // The context takes over the handle by move, so the check for ok has to come first. The
        // counter starts at 0 in each round.
        lib::CompileCheckpointContext context{std::move(handle).value(), 0, std::nullopt};
        const auto session = profile::walk::walk_profile_roots_session_bytes(
            *bytes, {}, {}, {}, UnsupportedDatatypePolicy::error, context);
        // The spent counters are compared here too, so passing a checkpoint must not be charged as
        // work.
        EXPECT_EQ(outcome(session), outcome(by_bytes));
        // A count above 0 shows that the walk really went through the session context.
        EXPECT_GT(context.checkpoint_counter, 0u);
    }
    // The generator must exercise both verdicts to mean anything.
    EXPECT_GT(violating, 10);
    // Both bounds are strict: of 80 documents, 11 to 74 must violate, which leaves at least 6 that
    // conform. A change to random_document that shifts the mix too far fails here.
    EXPECT_LT(violating, 75);
}

// Cut into two slices by root selection, the document merges to the
// program of the document in one piece (the spent counters aside: each
// slice pays for its own preflight).
TEST(ProfileWalkViews, SlicesMergeToTheWholeDocument) {
    std::mt19937 rng(3802);
    for (int round = 0; round < 80; ++round) {
        const Doc doc = random_document(rng);
        auto view = encoded::validate_encoded_columns<ByteView>(doc.byte_columns(), {});
        ASSERT_TRUE(view.ok());
        std::vector<uint32_t> first;
        for (uint32_t r = 1; r <= view->root_count; ++r)
            if (rng() % 2) first.push_back(r);
        // The coin flips may pick nothing. Root 1 then stands in, so that the included slice has a
        // root to walk.
        if (first.empty()) first.push_back(1);
        auto whole = walk_bytes(*view);
        auto a = walk_bytes(*view, select(RootSelectionMode::include, first));
        // If the flips picked every root, excluding them would leave an empty slice, so the full
        // selection is walked a second time instead. The merge then receives two equal programs
        // and must drop the duplicates to match the whole.
        auto b = first.size() == view->root_count ? walk_bytes(*view, select(RootSelectionMode::include, first))
                                                  : walk_bytes(*view, select(RootSelectionMode::exclude, first));
        ASSERT_TRUE(whole.ok() && a.ok() && b.ok()) << outcome(whole) << outcome(a) << outcome(b);
        std::vector<profile::ProfileProgram> sources;
        sources.push_back(std::move(*a));
        sources.push_back(std::move(*b));
        profile::CancellableProfileHook hook;
        auto merged = profile::walk::merge_profile_programs(std::move(sources), {},
                                                            UnsupportedDatatypePolicy::error, hook);
        // The whole document also passes through a merge, as a single source. Both sides have then
        // had the same final steps, and what is compared is the effect of the cut alone.
        std::vector<profile::ProfileProgram> alone;
        // Read now because the move on the next line leaves the program in an unspecified state.
        const uint64_t whole_work = whole->work_used;
        alone.push_back(std::move(*whole));
        auto remerged = profile::walk::merge_profile_programs(std::move(alone), {},
                                                              UnsupportedDatatypePolicy::error, hook);
        ASSERT_TRUE(merged.ok() && remerged.ok()) << outcome(merged) << outcome(remerged);
        EXPECT_EQ(describe(*merged, false), describe(*remerged, false)) << "round " << round;
        // The merge adds its own work to what its source had already spent, so the total must grow
        // even with one source.
        EXPECT_GT(remerged->work_used, whole_work);
    }
}

// A declaration in one slice covers a use in the other; punning across
// slices is found only after the merge.
TEST(ProfileWalkViews, WholeOntologyRulesSeeEverySlice) {
    // The roots are numbered 1 to 5 in the order of these calls: the declarations of A and B, the
    // subclass axiom, then urn:p declared as an object property and as a data property.
    W w;
    w.axiom(w.declaration(w.entity("class", "urn:A")));
    w.axiom(w.declaration(w.entity("class", "urn:B")));
    w.axiom(w.sub_class_of(w.entity("class", "urn:A"), w.entity("class", "urn:B")));
    w.axiom(w.declaration(w.object_property("urn:p")));
    w.axiom(w.declaration(w.data_property("urn:p")));
    const Doc doc = w.finish();
    auto view = encoded::validate_encoded_columns<ByteView>(doc.byte_columns(), {});
    ASSERT_TRUE(view.ok());
    // The first slice takes the declarations of A, B and the object property. The second is left
    // with roots 3 and 5: the axiom that uses A and B, and the data property.
    auto first = walk_bytes(*view, select(RootSelectionMode::include, {1, 2, 4}));
    auto second = walk_bytes(*view, select(RootSelectionMode::exclude, {1, 2, 4}));
    ASSERT_TRUE(first.ok() && second.ok());
    auto rules = [](const profile::ProfileProgram& p) {
        std::string out;
        for (const auto& i : p.issues) out += std::string(i.rule_id) + ";";
        return out;
    };
    EXPECT_EQ(rules(*first), "");
    // One issue for A and one for B, both used in root 3 but declared in the first slice.
    EXPECT_EQ(rules(*second), "OWL2DL_MISSING_DECLARATION;OWL2DL_MISSING_DECLARATION;");
    std::vector<profile::ProfileProgram> sources;
    sources.push_back(std::move(*first));
    sources.push_back(std::move(*second));
    uint64_t counter = 0;
    // With 0 as the last argument the merge runs to its end. MergeLimitsAndRefusals passes 2 to
    // the same function and is stopped.
    auto merged = profile::walk::merge_profile_programs_debug_cancel(std::move(sources), {}, counter, 0);
    ASSERT_TRUE(merged.ok()) << outcome(merged);
    // The two missing declarations of the second slice are gone, so the merge judges these rules
    // anew on the joined entities instead of carrying the old issues over. Only now do both
    // declarations of urn:p stand together.
    EXPECT_EQ(rules(*merged), "OWL2DL_PROPERTY_PUNNING;");
    EXPECT_FALSE(merged->conforms);
    // Three axioms from the first slice and two from the second, with no key in common.
    EXPECT_EQ(merged->axioms_checked, 5u);
}

// One row of the table in PerRootRules. The builder fills a fresh writer, the name appears in
// failure messages, and an empty expected text means that none of the rules in walk_rules may
// fire.
struct RuleCase {
    const char* name;
    std::function<void(W&)> build;
    std::string expected;  // "rule constructor;" per issue of the walk itself
};

// Keeps the issues of the five listed rules, in program order, and drops the rest. The small
// documents use names such as urn:A without declaring them, and the issues from that would
// otherwise clutter each expected text.
std::string walk_rules(const profile::ProfileProgram& p) {
    static const std::set<std::string_view> own = {
        "OWL2DL_EXTENSION_COMPONENT", "OWL2DL_ANONYMOUS_CLASS_EXPRESSION", "OWL2_DATA_RANGE_ARITY",
        "OWL2DL_ANONYMOUS_AXIOM_POSITION", "OWL2DL_TOP_DATA_PROPERTY_POSITION"};
    std::string out;
    for (const auto& i : p.issues)
        if (own.count(i.rule_id)) out += std::string(i.rule_id) + " " + std::string(i.constructor.value_or("-")) + ";";
    return out;
}

// Pairs documents that break a rule with close neighbours that do not, so a rule that fires too
// widely fails as well as one that does not fire.
TEST(ProfileWalkViews, PerRootRules) {
    const std::string top = std::string(kOwl) + "topDataProperty";
    // Uses the same scope and label at each call, so all mentions within one document mean the
    // same individual.
    auto anon = [](W& w) { const auto s = scope(7); return w.anonymous_individual(s, "k"); };
    auto named = [](W& w, const char* iri) { return w.entity("named_individual", iri); };
    auto integer = [](W& w) { return w.entity("datatype", std::string(kXsd) + "integer"); };
    const std::vector<RuleCase> cases = {
        {"rule", [](W& w) {
             const uint32_t x = w.add(NodeTag::Variable, {W::node(w.iri("urn:var:x"))});
             const uint32_t atom = w.add(NodeTag::ClassAtom, {W::node(w.entity("class", "urn:Undeclared")), W::node(x)});
             w.root(RootKind::extension, w.add(NodeTag::SWRLRule, {W::set({atom}), W::set({atom}), W::set({})}));
         }, "OWL2DL_EXTENSION_COMPONENT SWRLRule;"},
        {"same individual with anonymous", [&](W& w) {
             w.axiom(w.add(NodeTag::SameIndividual, {W::set({anon(w), named(w, "urn:i")}), W::set({})}));
         }, "OWL2DL_ANONYMOUS_AXIOM_POSITION SameIndividual;"},
        {"anonymous only in an annotation", [&](W& w) {
             // Both operands are named and the anonymous individual sits in the axiom's
             // annotation. The rule fires all the same, so the check must cover the annotations
             // and not just the operands.
             const uint32_t note = w.annotation(w.entity("annotation_property", "urn:l"), anon(w));
             w.axiom(w.add(NodeTag::DifferentIndividuals, {W::set({named(w, "urn:i"), named(w, "urn:j")}), W::set({note})}));
         }, "OWL2DL_ANONYMOUS_AXIOM_POSITION DifferentIndividuals;"},
        {"class assertion with anonymous", [&](W& w) {
             // A class assertion is a place where OWL 2 DL permits an anonymous individual, so
             // nothing is expected.
             w.axiom(w.add(NodeTag::ClassAssertion, {W::node(w.entity("class", "urn:A")), W::node(anon(w)), W::set({})}));
         }, ""},
        {"two one-ofs collapse", [&](W& w) {
             // Two different one-ofs in one axiom both hold the anonymous individual, yet one
             // issue is expected: within a root, the same rule and constructor are reported once.
             const uint32_t one = w.add(NodeTag::ObjectOneOf, {W::set({anon(w)})});
             const uint32_t two = w.add(NodeTag::ObjectOneOf, {W::set({anon(w), named(w, "urn:i")})});
             w.axiom(w.sub_class_of(one, two));
         }, "OWL2DL_ANONYMOUS_CLASS_EXPRESSION ObjectOneOf;"},
        {"has value", [&](W& w) {
             w.axiom(w.sub_class_of(w.entity("class", "urn:A"),
                                    w.add(NodeTag::ObjectHasValue, {W::node(w.object_property("urn:p")), W::node(anon(w))})));
         }, "OWL2DL_ANONYMOUS_CLASS_EXPRESSION ObjectHasValue;"},
        {"two data properties", [&](W& w) {
             // Two properties call for a range over pairs, while integer describes single values.
             w.axiom(w.sub_class_of(w.entity("class", "urn:A"),
                                    w.add(NodeTag::DataSomeValuesFrom, {W::sequence({w.data_property("urn:d"), w.data_property("urn:e")}),
                                                                         W::node(integer(w))})));
         }, "OWL2_DATA_RANGE_ARITY DataSomeValuesFrom;"},
        {"one data property", [&](W& w) {
             w.axiom(w.sub_class_of(w.entity("class", "urn:A"),
                                    w.add(NodeTag::DataAllValuesFrom, {W::sequence({w.data_property("urn:d")}), W::node(integer(w))})));
         }, ""},
        {"top data property as super", [&](W& w) {
             // As the super property topDataProperty is allowed. The next case puts it on the sub
             // side too, and that alone breaks the rule.
             w.axiom(w.sub_data_property_of(w.data_property("urn:d"), w.data_property(top)));
         }, ""},
        {"top data property on both sides", [&](W& w) {
             w.axiom(w.sub_data_property_of(w.data_property(top), w.data_property(top)));
         }, "OWL2DL_TOP_DATA_PROPERTY_POSITION SubDataPropertyOf;"},
        {"top data property domain", [&](W& w) {
             w.axiom(w.add(NodeTag::DataPropertyDomain, {W::node(w.data_property(top)), W::node(w.entity("class", "urn:A")), W::set({})}));
         }, "OWL2DL_TOP_DATA_PROPERTY_POSITION DataPropertyDomain;"},
        {"declaring the top data property", [&](W& w) {
             // The annotation root is expected to add no issue of its own; the single one comes
             // from the declaration.
             w.root(RootKind::ontology_annotation, w.annotation(w.entity("annotation_property", "urn:l"),
                                                                 w.literal("1", integer(w))));
             w.axiom(w.declaration(w.data_property(top)));
         }, "OWL2DL_TOP_DATA_PROPERTY_POSITION Declaration;"},
    };
    for (const RuleCase& c : cases) {
        W w;
        c.build(w);
        const Doc doc = w.finish();
        auto view = encoded::validate_encoded_columns<ByteView>(doc.byte_columns(), {});
        // The streamed message is evaluated only when the assertion fails, so error() is not
        // called on a good view.
        ASSERT_TRUE(view.ok()) << c.name << ": " << view.error().message;
        auto program = walk_bytes(*view);
        ASSERT_TRUE(program.ok()) << c.name << ": " << outcome(program);
        EXPECT_EQ(walk_rules(*program), c.expected) << c.name;
    }
}

// Stops the walk at its first checkpoint, then at its second, and so on, noting the phase each
// time, until it finishes undisturbed. The notes then give the phases in the order in which the
// walk passes them.
TEST(ProfileWalkViews, AnEmptyDocumentPassesOnlyTheWalksOwnPoints) {
    W w;
    const Doc doc = w.finish();
    auto view = encoded::validate_encoded_columns<ByteView>(doc.byte_columns(), {});
    ASSERT_TRUE(view.ok());
    // The phases, read off a sweep of the debug hook over every checkpoint.
    std::vector<std::string> phases;
    // Starts out as a failure, so if no run of the loop succeeds, the ASSERT after it fails
    // instead of reading a program that was not made.
    profile::ProfileResult<profile::ProfileProgram> program = common::fail(
        profile::ProfileError(lib::encoded_invariant_error("not run")));
    // If a walk had 5 checkpoints, runs 1 to 5 would be interrupted and run 6 would succeed and
    // leave the loop. The bound of 100 keeps the sweep finite should the walk not succeed.
    for (uint64_t armed = 1; armed < 100; ++armed) {
        // A new counter for each run, so that checkpoints are numbered from the start of that
        // walk.
        uint64_t counter = 0;
        profile::DebugCancelProfileHook hook{&counter, armed};
        program = profile::walk::walk_profile_roots(*view, {}, {}, {}, UnsupportedDatatypePolicy::error, hook);
        if (program.ok()) break;
        ASSERT_EQ(program.error().code(), "REASONER_INTERRUPTED");
        EXPECT_EQ(program.error().details().at("checkpoint"), std::to_string(armed));
        phases.push_back(program.error().details().at("phase"));
    }
    ASSERT_TRUE(program.ok());
    EXPECT_TRUE(program->conforms);
    EXPECT_EQ(program->axioms_checked, 0u);
    // Three entries guarantee that the first, the second and the last are different elements and
    // that phases[1] exists.
    ASSERT_GE(phases.size(), 3u);
    EXPECT_EQ(phases.front(), "profile-preflight");
    EXPECT_EQ(phases[1], "profile-canonicalize");
    EXPECT_EQ(phases.back(), "profile-complete");
}

// Skipped roots pass "profile-root" and cost one unit each, nothing more;
// every limit the walk tests itself fires with its message.
TEST(ProfileWalkViews, LimitsAndSelection) {
    W w;
    for (const char* iri : {"urn:A", "urn:B", "urn:C"}) w.axiom(w.declaration(w.entity("class", iri)));
    const Doc doc = w.finish();
    auto view = encoded::validate_encoded_columns<ByteView>(doc.byte_columns(), {});
    ASSERT_TRUE(view.ok());
    // Roots count from 1, so root 2 is the declaration of urn:B.
    auto one = walk_bytes(*view, select(RootSelectionMode::include, {2}));
    ASSERT_TRUE(one.ok());
    EXPECT_EQ(one->axioms_checked, 1u);
    EXPECT_EQ(one->entity_declarations.size(), 1u);
    EXPECT_EQ(one->entity_declarations[0].iri, "urn:B");

    profile::ProfileLimits axioms;
    // The limit is inclusive: three declarations fail under 2 and pass under 3 below. Each limits
    // object changes one field and leaves the others at their defaults, so the message shows which
    // limit fired.
    axioms.axiom_limit = 2;
    EXPECT_EQ(outcome(walk_bytes(*view, {}, axioms)),
              "error NATIVE_ENCODED_RESOURCE_LIMIT: profile axiom count exceeds its limit");
    axioms.axiom_limit = 3;
    EXPECT_TRUE(walk_bytes(*view, {}, axioms).ok());
    profile::ProfileLimits declarations;
    declarations.entity_declaration_limit = 2;
    EXPECT_EQ(outcome(walk_bytes(*view, {}, declarations)),
              "error NATIVE_ENCODED_RESOURCE_LIMIT: profile entity declaration count exceeds its limit");
    profile::ProfileLimits work;
    work.work_limit = 10;
    EXPECT_EQ(outcome(walk_bytes(*view, {}, work)),
              "error NATIVE_ENCODED_RESOURCE_LIMIT: profile compilation exceeds its work limit");
    profile::ProfileLimits owned;
    owned.owned_byte_limit = 16;
    EXPECT_EQ(outcome(walk_bytes(*view, {}, owned)),
              "error NATIVE_ENCODED_RESOURCE_LIMIT: profile compilation exceeds its owned-byte limit");
}

TEST(ProfileWalkViews, MergeLimitsAndRefusals) {
    profile::CancellableProfileHook hook;
    // No sources at all is an error, not an empty program.
    auto none = profile::walk::merge_profile_programs(std::vector<profile::ProfileProgram>{}, {},
                                                      UnsupportedDatatypePolicy::error, hook);
    EXPECT_EQ(outcome(none), "error NATIVE_ENCODED_INVARIANT: profile merge requires at least one source phase");
    profile::ProfileLimits slices;
    slices.slice_limit = 2;
    // Default-made programs serve as valid empty sources. Three exceed the limit of 2, and the
    // call below shows that exactly 2 are accepted.
    auto three = profile::walk::merge_profile_programs(std::vector<profile::ProfileProgram>(3), slices,
                                                       UnsupportedDatatypePolicy::error, hook);
    EXPECT_EQ(outcome(three), "error NATIVE_ENCODED_RESOURCE_LIMIT: profile merge exceeds its slice limit");
    EXPECT_TRUE(profile::walk::merge_profile_programs(std::vector<profile::ProfileProgram>(2), slices,
                                                      UnsupportedDatatypePolicy::error, hook)
                    .ok());
    // Counts are tested before deduplication: two equal axiom keys exceed a
    // limit of one.
    std::vector<profile::ProfileProgram> twice(2);
    // Both programs hold the same single key, with the axiom count set to match it.
    for (auto& p : twice) {
        p.axiom_keys = {{1, 2}};
        p.axioms_checked = 1;
    }
    profile::ProfileLimits axioms;
    axioms.axiom_limit = 1;
    // Passed without a move, so the same two sources can be merged again under the higher limit.
    auto merged = profile::walk::merge_profile_programs(twice, axioms, UnsupportedDatatypePolicy::error, hook);
    EXPECT_EQ(outcome(merged), "error NATIVE_ENCODED_RESOURCE_LIMIT: merged profile axiom count exceeds its limit");
    // Two keys now fit the limit, and deduplication afterwards leaves one, which is the count the
    // merged program reports.
    axioms.axiom_limit = 2;
    merged = profile::walk::merge_profile_programs(twice, axioms, UnsupportedDatatypePolicy::error, hook);
    ASSERT_TRUE(merged.ok());
    EXPECT_EQ(merged->axioms_checked, 1u);
    // A source whose flag disagrees with its issues is refused.
    std::vector<profile::ProfileProgram> lying(1);
    // The flag claims a violation while the issue list is empty.
    lying[0].conforms = false;
    EXPECT_FALSE(profile::walk::merge_profile_programs(lying, {}, UnsupportedDatatypePolicy::error, hook).ok());
    // An interruption after the first source ends the merge.
    uint64_t counter = 0;
    // The counter starts at 0 and the last argument asks for the interruption at checkpoint 2.
    auto stopped =
        profile::walk::merge_profile_programs_debug_cancel(std::vector<profile::ProfileProgram>(2), {}, counter, 2);
    ASSERT_FALSE(stopped.ok());
    EXPECT_EQ(stopped.error().code(), "REASONER_INTERRUPTED");
}

// Of two complex inclusions equal in super role, chain and form, the one
// with the greater statement key stays.
TEST(ProfileWalkViews, ComplexInclusionsKeepTheGreatestStatementKey) {
    // Rows that agree in super role and chain and differ in the statement key alone.
    auto row = [](uint8_t key) {
        profile::ProfileComplexRoleInclusion r;
        r.super_role = {"urn:s", false};
        r.chain = {{"urn:p", false}, {"urn:q", false}};
        r.statement_key = {key};
        return r;
    };
    // The greatest key stands in the middle, so keeping simply the first or the last of the equal
    // rows would not pass.
    std::vector<profile::ProfileComplexRoleInclusion> rows = {row(3), row(9), row(5)};
    profile::ProfileBudget budget;
    // Works on the vector in place and charges a budget, here one with default settings.
    ASSERT_TRUE(profile::walk::canonicalize_complex_role_inclusions(rows, budget).ok());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].statement_key, profile::ProfileBytes{9});
}

// Entities shared by many axioms, one IRI under several kinds and IRIs that
// differ only late: the byte view reads each entity node once and writes
// its use and declaration rows at the end, the item view reads and copies
// at every meeting; programs and counters must agree, also with the
// declarations and the uses in different slices.
Doc entity_heavy_document(std::mt19937& rng) {
    W w;
    // The order matters to the entity helper below, which uses draws 0 to 3 as an index into this
    // list and keeps 4 and 5 for the two property kinds.
    const std::vector<std::string> kinds = {"class", "datatype", "named_individual", "annotation_property"};
    auto name = [&] {
        // Long shared prefixes, some IRIs prefixes of others, a reserved one.
        static const char* stems[] = {"urn:x:aaaa", "urn:x:aaaa/b", "urn:x:aaab", "urn:y", "urn:x:aaaa/b/c",
                                      "http://www.w3.org/2002/07/owl#Thing"};
        // Two times in three a digit from 0 to 3 is appended, so six stems with five endings give
        // 30 names. With so few, repeats within a document are common.
        return std::string(stems[rng() % 6]) + (rng() % 3 ? std::to_string(rng() % 4) : "");
    };
    // All kinds share the same pool of names, which is how one IRI comes to stand for, say, a
    // class and an individual in the same document.
    auto entity = [&] {
        const uint32_t pick = rng() % 6;
        if (pick == 4) return w.object_property(name());
        if (pick == 5) return w.data_property(rng() % 5 ? name() : std::string(kOwl) + "topDataProperty");
        return w.entity(kinds[pick], name());
    };
    // Between 4 and 27 axioms. Declarations and uses are drawn independently, so some names are
    // used without a declaration and some are declared more than once.
    for (uint32_t k = 0, n = 4 + rng() % 24; k < n; ++k) {
        switch (rng() % 4) {
            case 0: w.axiom(w.declaration(entity())); break;
            case 1: w.axiom(w.sub_class_of(w.entity("class", name()), w.entity("class", name()))); break;
            case 2:
                w.axiom(w.add(NodeTag::ClassAssertion,
                              {W::node(w.entity("class", name())), W::node(w.entity("named_individual", name())),
                               W::set({})}));
                break;
            default:
                w.axiom(w.add(NodeTag::DataPropertyAssertion,
                              {W::node(w.data_property(rng() % 4 ? name() : std::string(kOwl) + "topDataProperty")),
                               W::node(w.entity("named_individual", name())),
                               W::node(w.literal("1", w.entity("datatype", std::string(kXsd) + "integer"))),
                               W::set({})}));
        }
    }
    return w.finish();
}

// Repeats the comparison of the two views on documents rich in repeated entities, for the whole
// document and for both halves of a cut. The outcomes include the spent counters, so reading an
// entity once must be charged like reading it at each meeting.
TEST(ProfileWalkViews, EntityRowsAgreeAcrossViewsAndSlices) {
    std::mt19937 rng(3803);
    for (int round = 0; round < 60; ++round) {
        const Doc doc = entity_heavy_document(rng);
        std::vector<Ref> keep;
        auto items = encoded::validate_encoded_columns<ItemView>(item_columns(doc, keep), {});
        auto bytes = encoded::validate_encoded_columns<ByteView>(doc.byte_columns(), {});
        ASSERT_TRUE(items.ok() && bytes.ok()) << (bytes.ok() ? "" : bytes.error().message);
        // Unlike in SlicesMergeToTheWholeDocument, this list may stay empty or take in every root;
        // the views must agree on those selections too.
        std::vector<uint32_t> half;
        for (uint32_t r = 1; r <= bytes->root_count; ++r)
            if (rng() % 2) half.push_back(r);
        for (const auto& selection : {profile::ProfileRootSelection{}, select(RootSelectionMode::include, half),
                                      select(RootSelectionMode::exclude, half)}) {
            const auto by_items = py::walk_profile_roots_slices_manifest(
                *items, {}, {}, selection, UnsupportedDatatypePolicy::error, nullptr);
            const auto by_bytes = walk_bytes(*bytes, selection);
            EXPECT_FALSE(PyErr_Occurred());
            ASSERT_TRUE(by_bytes.ok()) << "round " << round << ": " << outcome(by_bytes);
            EXPECT_EQ(outcome(by_items), outcome(by_bytes)) << "round " << round;
        }
    }
}

// Every meeting of an entity is charged as a full read, and the rows held
// as numbers are charged as the rows they become: under any work, owned-byte,
// use or declaration limit the two views fail at the same point with the
// same error, or both pass with the same program.
TEST(ProfileWalkViews, BothViewsAgreeUnderEveryLimit) {
    // Rounds alternate between the two generators, five documents from each.
    std::mt19937 rng(3804);
    for (int round = 0; round < 10; ++round) {
        const Doc doc = round % 2 ? entity_heavy_document(rng) : random_document(rng);
        std::vector<Ref> keep;
        auto items = encoded::validate_encoded_columns<ItemView>(item_columns(doc, keep), {});
        auto bytes = encoded::validate_encoded_columns<ByteView>(doc.byte_columns(), {});
        ASSERT_TRUE(items.ok() && bytes.ok());
        // A run under the default limits gives the totals that set the range of each sweep, so it
        // has to succeed.
        const auto full = walk_bytes(*bytes);
        ASSERT_TRUE(full.ok()) << outcome(full);
        // Success is not required here. Under a tight limit both views are expected to fail, and
        // the comparison then covers the error code and message.
        auto agree = [&](const profile::ProfileLimits& limits, const std::string& what) {
            const auto by_items = py::walk_profile_roots_slices_manifest(
                *items, {}, limits, {}, UnsupportedDatatypePolicy::error, nullptr);
            const auto by_bytes = walk_bytes(*bytes, {}, limits);
            EXPECT_FALSE(PyErr_Occurred());
            EXPECT_EQ(outcome(by_items), outcome(by_bytes)) << "round " << round << ", " << what;
        };
        // Every limit on small totals; on larger ones a spread, then every
        // limit near the end, where the rows are written.
        auto sweep = [&](uint64_t total, auto set, const char* what) {
            // A total of 600 or less is tested at each value. A total of 1500 gives a stride of 1
            // + 10 = 11.
            const uint64_t stride = total <= 600 ? 1 : 1 + total / 150;
            // With a total of 1500 the steps are 0, 11, and so on to 1430 and 1441. From there 60
            // or fewer values remain, so the step drops to 1 up to 1501. The subtraction is
            // unsigned and cannot wrap, since the loop condition keeps at no greater than total +
            // 1.
            for (uint64_t at = 0; at <= total + 1; at += (total + 1 - at > 64 ? stride : 1)) {
                // Fresh limits at each step, so that the swept field is the one that differs from
                // the defaults.
                profile::ProfileLimits limits;
                set(limits, at);
                agree(limits, std::string(what) + " " + std::to_string(at));
            }
        };
        sweep(full->work_used, [](profile::ProfileLimits& l, uint64_t v) { l.work_limit = v; }, "work");
        sweep(full->owned_bytes_used, [](profile::ProfileLimits& l, uint64_t v) { l.owned_byte_limit = v; }, "owned");
        // The extra 1 stretches the sweep further past the number of rows in the finished program,
        // into limits above that count.
        sweep(full->entity_uses.size() + 1, [](profile::ProfileLimits& l, uint64_t v) { l.entity_use_limit = v; },
              "uses");
        sweep(full->entity_declarations.size() + 1,
              [](profile::ProfileLimits& l, uint64_t v) { l.entity_declaration_limit = v; }, "declarations");
    }
}

}  // namespace profile_walk_views_test
}  // namespace tarnwick::testing
