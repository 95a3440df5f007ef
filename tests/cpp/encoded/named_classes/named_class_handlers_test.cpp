// The axiom-root handlers over a document with a root of every family: one
// table of roots and the records (or deferral) each must give; the same
// slice under anonymous-scope maps and with the scopes already substituted;
// the limits of the quadratic DifferentIndividuals; and the shape checks.
#include <gtest/gtest.h>

#include <map>

#include "named_class_handlers_support.hpp"

namespace tarnwick::encoded::named_classes::testing {
namespace named_class_handlers_test {

using encoded::testing::validate;
using handlers::CompiledDisjointClasses;
using handlers::CompiledNamedClassEdge;
using handlers::compile_class_assertion_root;
using handlers::compile_data_property_assertion_root;
using handlers::compile_data_property_domain_root;
using handlers::compile_data_property_range_root;
using handlers::compile_datatype_definition_root;
using handlers::compile_different_individuals_root;
using handlers::compile_disjoint_classes_root;
using handlers::compile_disjoint_union_root;
using handlers::compile_equivalent_classes_root;
using handlers::compile_functional_data_property_root;
using handlers::compile_has_key_root;
using handlers::compile_object_property_assertion_root;
using handlers::compile_object_property_characteristic_root;
using handlers::compile_object_property_constraint_root;
using handlers::compile_same_individual_root;
using handlers::compile_subclass_root;
using handlers::individual_pair_count;
using handlers::normalize_disjoint_classes;
using handlers::normalize_named_class_edges;
using handlers::push_named_class_edge;

TEST(NamedClassHandlers, EveryRootGivesItsRecordsOrIsDeferred) {
    const HandlerDocument doc(7);
    const EncodedDocument document = doc.w.finish();
    auto view = handler_document_view(document, true);
    ASSERT_TRUE(view.ok()) << view.error().message;
    const std::vector<std::string> lines = handler_transcript(*view, doc, {});
    ASSERT_EQ(lines.size(), doc.cases.size()) << lines.front();
    for (size_t i = 0; i < lines.size(); ++i)
        EXPECT_EQ(without_digest(lines[i]), std::string(doc.cases[i].name) + ": " + doc.cases[i].expected);
}

// With the definitions the class-bearing roots pass collects, every
// complex operand of a root has its definition at the polarity the root
// needs, and the roots deferred for want of one compile; the rest of the
// table is unchanged.
TEST(NamedClassHandlers, TheRootsPassGivesEveryComplexOperandItsDefinition) {
    const HandlerDocument doc(7, false);
    const EncodedDocument document = doc.w.finish();
    auto view = validate(document);
    ASSERT_TRUE(view.ok()) << view.error().message;
    const std::map<std::string, std::string> compiled_now = {
        {"complex subclass without one", "gen < B"},
        {"disjoint with a complex member", "group [A, gen]"},
        {"disjoint union of a complex member", "D < gen, B < D, gen < D; group [B, gen]"},
        {"range of a complex class", "range P gen"},
        {"domain of a class defined only at negative polarity", "domain P gen"},
        {"key of a complex class", "key gen (P) ()"},
        {"class assertion of a complex class", "gen(a)"},
    };
    const std::vector<std::string> lines = handler_transcript(*view, doc, {}, true);
    ASSERT_EQ(lines.size(), doc.cases.size()) << lines.front();
    for (size_t i = 0; i < lines.size(); ++i) {
        const auto now = compiled_now.find(doc.cases[i].name);
        const std::string expected = now == compiled_now.end() ? doc.cases[i].expected : now->second;
        EXPECT_EQ(without_digest(lines[i]), std::string(doc.cases[i].name) + ": " + expected);
    }
}

// Every charge is made before the work or memory it pays for: a handler
// given one work unit (or one owned byte) less than it used fails with the
// limit's own error, and given exactly what it used answers as before
// (deferrals included: a deferred root is charged for what it read).
TEST(NamedClassHandlers, EveryHandlerFailsAtItsLimitsAndPassesAtWhatItUsed) {
    const HandlerDocument doc(7);
    const EncodedDocument document = doc.w.finish();
    auto view = handler_document_view(document, true);
    ASSERT_TRUE(view.ok());
    std::vector<std::pair<uint64_t, uint64_t>> used;
    const auto unbounded = handler_transcript(*view, doc, {}, false, {}, &used);
    ASSERT_EQ(used.size(), doc.cases.size());
    std::vector<NamedClassLimits> exact(used.size()), less_work(used.size()), less_owned(used.size());
    for (size_t i = 0; i < used.size(); ++i) {
        exact[i].work_units = used[i].first;
        exact[i].owned_bytes = used[i].second;
        less_work[i] = exact[i];
        less_work[i].work_units = used[i].first - 1;
        less_owned[i] = exact[i];
        less_owned[i].owned_bytes = used[i].second == 0 ? 0 : used[i].second - 1;
    }
    EXPECT_EQ(handler_transcript(*view, doc, {}, false, exact), unbounded);
    const auto starved = handler_transcript(*view, doc, {}, false, less_work);
    const auto cramped = handler_transcript(*view, doc, {}, false, less_owned);
    for (size_t i = 0; i < used.size(); ++i) {
        const std::string name = std::string(doc.cases[i].name) + ": ";
        if (unbounded[i].find(": error ") != std::string::npos) continue;
        ASSERT_GT(used[i].first, 0u) << name;
        EXPECT_EQ(starved[i], name + "error named-class compilation exceeds its work limit");
        if (used[i].second > 0) {
            EXPECT_EQ(cramped[i], name + "error named-class compilation exceeds its owned-byte limit");
        }
    }
}

// The anonymous individual keyed through a scope map is the one keyed
// under the substituted scope: same symbols, same records, same digests.
TEST(NamedClassHandlers, ScopeMapsAndSubstitutedScopesGiveTheSameSlice) {
    const HandlerDocument mapped_doc(7), substituted_doc(9);
    const EncodedDocument mapped = mapped_doc.w.finish(), substituted = substituted_doc.w.finish();
    auto mapped_view = handler_document_view(mapped, true);
    auto substituted_view = handler_document_view(substituted, true);
    ASSERT_TRUE(mapped_view.ok() && substituted_view.ok());
    AnonymousScopeMap map;
    AnonymousScopeRow row{};
    row.source.fill(7);
    row.target.fill(9);
    map.push_back(row);
    const std::vector<AnonymousScopeMap> maps = {map};
    const auto through_map = handler_transcript(*mapped_view, mapped_doc, maps);
    const auto direct = handler_transcript(*substituted_view, substituted_doc, {});
    EXPECT_EQ(through_map, direct);
    const HandlerSlice<ByteView> mapped_slice(*mapped_view, mapped_doc, maps);
    const HandlerSlice<ByteView> substituted_slice(*substituted_view, substituted_doc, {});
    ASSERT_TRUE(mapped_slice.failure.empty() && substituted_slice.failure.empty());
    EXPECT_EQ(mapped_slice.individuals, substituted_slice.individuals);
    bool anonymous = false;
    for (const auto& symbol : substituted_slice.individuals.domain.values)
        anonymous = anonymous || symbol.display.starts_with("anonymous:0909");
    EXPECT_TRUE(anonymous);
    // Without the map the slice keys the individual under its own scope,
    // and every record of a root that names it hashes another root.
    const auto unmapped = handler_transcript(*mapped_view, mapped_doc, {});
    EXPECT_NE(unmapped, direct);
}

// The same axiom with and without an annotation: two roots, two digests,
// one record after collection, the digests ascending; the two disjointness
// groups carry one guard identity, so they merge too.
TEST(NamedClassHandlers, AnnotationsOnlyAddProvenanceToOneRecord) {
    const HandlerDocument doc(7);
    const EncodedDocument document = doc.w.finish();
    auto view = handler_document_view(document, true);
    ASSERT_TRUE(view.ok());
    HandlerSlice<ByteView> s(*view, doc, {});
    ASSERT_TRUE(s.failure.empty()) << s.failure;
    const SliceSymbolContext ctx = s.context();
    NamedClassBudget budget{NamedClassLimits{}};
    const auto h = s.handler_context(*view, ctx, {}, budget);
    auto root_of = [&](std::string_view name) {
        for (const HandlerCase& k : doc.cases)
            if (k.name == name) return doc.w.node_id(k.handle);
        ADD_FAILURE() << name;
        return uint32_t{0};
    };
    std::vector<CompiledNamedClassEdge> edges;
    for (const char* name : {"subclass, annotated", "subclass"}) {
        auto edge = compile_subclass_root(h, root_of(name));
        ASSERT_TRUE(edge.ok() && edge->has_value()) << name;
        ASSERT_TRUE(push_named_class_edge(edges, **edge, s.thing, s.nothing, budget).ok());
    }
    ASSERT_NE(edges[0].provenance, edges[1].provenance);
    auto records = normalize_named_class_edges(edges, budget);
    ASSERT_TRUE(records.ok());
    ASSERT_EQ(records->size(), 1u);
    EXPECT_EQ((*records)[0].provenance.size(), 2u);
    EXPECT_LT((*records)[0].provenance[0], (*records)[0].provenance[1]);

    std::vector<CompiledDisjointClasses> groups;
    for (const char* name : {"disjoint with a complement, annotated", "disjoint with a complement"}) {
        auto outcome = compile_disjoint_classes_root(h, root_of(name));
        ASSERT_TRUE(outcome.ok() && outcome->has_value() && (*outcome)->group.has_value()) << name;
        groups.push_back(*(*outcome)->group);
    }
    EXPECT_EQ(groups[0].content.guard_identity, groups[1].content.guard_identity);
    auto disjoint = normalize_disjoint_classes(groups, budget);
    ASSERT_TRUE(disjoint.ok()) << disjoint.error().message;
    ASSERT_EQ(disjoint->size(), 1u);
    EXPECT_EQ((*disjoint)[0].provenance.size(), 2u);
}

TEST(NamedClassHandlers, DifferentIndividualsChecksItsPairCountBeforeAllocating) {
    struct Pairs {
        uint64_t members;
        std::optional<uint64_t> pairs;
    };
    const Pairs table[] = {{0, 0},           {1, 0},           {2, 1},
                           {3, 3},           {14142, 99991011}, {14143, 100005153},
                           {uint64_t{1} << 32, (uint64_t{1} << 31) * ((uint64_t{1} << 32) - 1)},
                           {uint64_t{1} << 33, std::nullopt}};
    for (const Pairs& p : table) EXPECT_EQ(individual_pair_count(p.members), p.pairs) << p.members;

    const HandlerDocument doc(7);
    const EncodedDocument document = doc.w.finish();
    auto view = handler_document_view(document, true);
    ASSERT_TRUE(view.ok());
    HandlerSlice<ByteView> s(*view, doc, {});
    ASSERT_TRUE(s.failure.empty()) << s.failure;
    const SliceSymbolContext ctx = s.context();
    const HandlerCase* different = nullptr;
    for (const HandlerCase& k : doc.cases)
        if (std::string_view(k.name) == "different individuals") different = &k;
    ASSERT_NE(different, nullptr);
    uint64_t owned_with_facts = 0;
    for (uint64_t limit : {uint64_t{3}, uint64_t{2}}) {
        NamedClassLimits limits;
        limits.fact_count = limit;
        NamedClassBudget budget{limits};
        const auto h = s.handler_context(*view, ctx, {}, budget);
        auto facts = compile_different_individuals_root(h, doc.w.node_id(different->handle));
        if (limit == 3) {
            ASSERT_TRUE(facts.ok() && facts->has_value());
            EXPECT_EQ((*facts)->size(), 3u);
            owned_with_facts = budget.owned;
            continue;
        }
        ASSERT_FALSE(facts.ok());
        EXPECT_EQ(facts.error().message, "named-class different-individual fact count exceeds its limit");
        EXPECT_EQ(std::string(facts.error().code), "NATIVE_ENCODED_RESOURCE_LIMIT");
        // Refused before the facts' 72 bytes each were charged.
        EXPECT_EQ(budget.owned, owned_with_facts - 3 * 72);
    }
}

// A root read under a handler of another shape fails with that handler's
// shape message, and a handler code outside a handler's family is refused.
TEST(NamedClassHandlers, ShapesAreCheckedAgainstTheHandlerCode) {
    const HandlerDocument doc(7);
    const EncodedDocument document = doc.w.finish();
    auto view = handler_document_view(document, true);
    ASSERT_TRUE(view.ok());
    HandlerSlice<ByteView> s(*view, doc, {});
    ASSERT_TRUE(s.failure.empty()) << s.failure;
    const SliceSymbolContext ctx = s.context();
    auto root_of = [&](std::string_view name) {
        for (const HandlerCase& k : doc.cases)
            if (k.name == name) return doc.w.node_id(k.handle);
        ADD_FAILURE() << name;
        return uint32_t{0};
    };
    NamedClassBudget budget{NamedClassLimits{}};
    const auto h = s.handler_context(*view, ctx, {}, budget);
    using R = RootHandler;
    auto message = [](const auto& result) { return result.ok() ? std::string("ok") : result.error().message; };
    EXPECT_EQ(message(compile_object_property_constraint_root(h, R::ObjectPropertyDomain, root_of("range"))),
              "object-property domain root no longer has schema-2 shape");
    EXPECT_EQ(message(compile_object_property_constraint_root(h, R::SubClassOf, root_of("range"))),
              "named object constraint received a different root handler");
    EXPECT_EQ(message(compile_object_property_characteristic_root(h, R::InverseFunctionalObjectProperty,
                                                                  root_of("functional inverse"))),
              "inverse-functional-object-property root no longer has schema-2 shape");
    EXPECT_EQ(message(compile_object_property_characteristic_root(h, R::HasKey, root_of("functional inverse"))),
              "named object characteristic received a different root handler");
    EXPECT_EQ(message(compile_subclass_root(h, root_of("equivalence"))), "subclass root no longer has schema-2 shape");
    EXPECT_EQ(message(compile_object_property_assertion_root(h, root_of("assertion of an inverse"),
                                                             NodeTag::NegativeObjectPropertyAssertion)),
              "object-property assertion root no longer has schema-2 shape");
    EXPECT_EQ(message(compile_same_individual_root(h, root_of("different individuals"))),
              "same-individual root no longer has schema-2 shape");
    EXPECT_EQ(message(compile_datatype_definition_root(h, root_of("key"))),
              "datatype-definition root no longer has schema-2 shape");
}

// Every handler over every node of the document, whatever its tag, and past
// the last one: each answers with a record, a deferral or an error, and an
// error is one of the encoded families.
TEST(NamedClassHandlers, EveryHandlerOverEveryNodeAnswersWithoutHarm) {
    const HandlerDocument doc(7);
    const EncodedDocument document = doc.w.finish();
    auto view = handler_document_view(document, true);
    ASSERT_TRUE(view.ok());
    HandlerSlice<ByteView> s(*view, doc, {});
    ASSERT_TRUE(s.failure.empty()) << s.failure;
    const SliceSymbolContext ctx = s.context();
    uint64_t answered = 0, refused = 0;
    auto tally = [&](const auto& result) {
        if (result.ok()) {
            ++answered;
            return;
        }
        ++refused;
        const std::string code(result.error().code);
        EXPECT_TRUE(code == "NATIVE_ENCODED_INVARIANT" || code == "NATIVE_ENCODED_RESOURCE_LIMIT" ||
                    code == "NATIVE_ENCODED_VIEW_INVALID")
            << code;
    };
    using R = RootHandler;
    for (uint32_t node = 0; node <= view->node_count + 1; ++node) {
        NamedClassBudget budget{NamedClassLimits{}};
        const auto h = s.handler_context(*view, ctx, {}, budget);
        tally(compile_subclass_root(h, node));
        tally(compile_equivalent_classes_root(h, node));
        tally(compile_disjoint_classes_root(h, node));
        tally(compile_disjoint_union_root(h, node));
        for (R code : {R::ObjectPropertyDomain, R::ObjectPropertyRange})
            tally(compile_object_property_constraint_root(h, code, node));
        tally(compile_data_property_domain_root(h, node));
        tally(compile_data_property_range_root(h, node));
        for (R code : {R::FunctionalObjectProperty, R::InverseFunctionalObjectProperty, R::ReflexiveObjectProperty})
            tally(compile_object_property_characteristic_root(h, code, node));
        tally(compile_functional_data_property_root(h, node));
        tally(compile_datatype_definition_root(h, node));
        tally(compile_has_key_root(h, node));
        tally(compile_class_assertion_root(h, node));
        for (NodeTag tag : {NodeTag::ObjectPropertyAssertion, NodeTag::NegativeObjectPropertyAssertion})
            tally(compile_object_property_assertion_root(h, node, tag));
        for (NodeTag tag : {NodeTag::DataPropertyAssertion, NodeTag::NegativeDataPropertyAssertion})
            tally(compile_data_property_assertion_root(h, node, tag));
        tally(compile_same_individual_root(h, node));
        tally(compile_different_individuals_root(h, node));
    }
    // Each root answers its own handler; all the rest are refused.
    EXPECT_GE(answered, doc.cases.size() - 3);
    EXPECT_GT(refused, answered);
}

}  // namespace named_class_handlers_test
}  // namespace tarnwick::encoded::named_classes::testing
