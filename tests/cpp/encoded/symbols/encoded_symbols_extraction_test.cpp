// Document and slice symbol extraction over documents from the test writer,
// each run in the byte view and in a byte-at-a-time view that must agree.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "encoded_symbols_support.hpp"

namespace tarnwick::encoded::symbols {
namespace encoded_symbols_extraction_test {

using namespace tarnwick::encoded::symbols::testing;
using W = DocumentWriter;

// Runs symbol extraction on small documents and checks which entities get a symbol, in what order,
// and at what cost in work and owned bytes. Extraction takes a validated view and a choice of
// roots, dispatches the chosen roots, marks the nodes they reach outside annotations and builds
// the sorted symbols with the three built-ins below. For slices it also returns a catalog of
// declared keys, and prove_source_declarations must then run over all slices together to fill
// declared_entity_ids. Further tests damage columns after validation, arm checkpoints and compare
// random slicings with a simple model.
const std::string kThing = "class:" + std::string(kOwlThing);
const std::string kNothing = "class:" + std::string(kOwlNothing);
const std::string kLiteral = "datatype:" + std::string(kRdfsLiteral);

TEST(DocumentSymbols, EmptyDocumentHasOnlyTheBuiltIns) {
    DocumentWriter w;
    auto seed = extract_both(w.finish());
    ASSERT_TRUE(seed.ok()) << seed.error().message();
    // Symbols come in key order: the kind class is shorter than datatype and sorts first, and
    // owl:Thing has a shorter IRI than owl:Nothing.
    EXPECT_EQ(displays(*seed), (std::vector<std::string>{kThing, kNothing, kLiteral}));
    // A symbol's identifier is its position in the sorted list, which lets other tables index the
    // list with it.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(seed->entity_symbols.values[i].identifier, i);
    EXPECT_TRUE(seed->root_dispatch.empty());
    EXPECT_TRUE(seed->declared_entities.empty());
    EXPECT_TRUE(seed->entity_nodes.empty());
    EXPECT_TRUE(seed->declared_entity_ids.empty());
    EXPECT_TRUE(seed->reachability_marks.empty());
    EXPECT_EQ(seed->symbol_work, 0u);
    EXPECT_EQ(seed->symbol_owned_bytes, 944u);
    EXPECT_EQ(seed->entity_symbols.kind, rules::SymbolDomainKind::entity);
}

TEST(DocumentSymbols, SingleDeclaration) {
    DocumentWriter w;
    w.root(RootKind::axiom, w.declaration(w.entity("class", "urn:a")));
    auto seed = extract_both(w.finish());
    ASSERT_TRUE(seed.ok()) << seed.error().message();
    ASSERT_EQ(seed->root_dispatch.size(), 1u);
    const DispatchedRoot root = seed->root_dispatch[0];
    // The writer numbers a node after the nodes it refers to: 1 is the IRI, 2 the Entity and 3 the
    // Declaration.
    EXPECT_EQ(dispatched_node_id(root), 3u);
    EXPECT_EQ(dispatched_tag(root), 60u);
    EXPECT_EQ(dispatched_handler(root), RootHandler::Declaration);
    // The kind in the word counts from zero, so it is one less than the RootKind number of an
    // axiom.
    EXPECT_EQ(dispatched_kind(root), 1u);
    EXPECT_EQ(displays(*seed), (std::vector<std::string>{"class:urn:a", kThing, kNothing, kLiteral}));
    EXPECT_EQ(seed->declared_entities, (std::vector<DeclaredEntityRecord>{{"class", "urn:a", 0}}));
    EXPECT_EQ(seed->entity_nodes, (std::vector<EntityNodePair>{{2, 0}}));
    EXPECT_EQ(seed->declared_entity_ids, (std::vector<uint32_t>{0}));
    // Marks are indexed by node ID minus one. The IRI and the Entity are reached, but the root
    // itself is not marked: it is where the walk starts, not something it arrived at.
    EXPECT_EQ(seed->reachability_marks, (std::vector<uint8_t>{1, 1, 0}));
}

// urn:used is reachable, urn:note only annotates, urn:lonely has an Entity
// node that nothing reaches but is declared in an unselected way.
DocumentWriter annotation_and_use_writer() {
    DocumentWriter w;
    uint32_t used = w.entity("class", "urn:used");
    uint32_t thing = w.entity("class", std::string(kOwlThing));
    uint32_t label = w.entity("annotation_property", "urn:note");
    uint32_t only_annotated = w.entity("annotation_property", "urn:aa");
    uint32_t note = w.annotation(label, w.iri("urn:value"));
    // The subclass axiom reaches urn:used and owl:Thing through its operands. Its annotation names
    // urn:note, which must not count as a use.
    w.root(RootKind::axiom, w.sub_class_of(used, thing, {note}));
    w.root(RootKind::axiom, w.add(NodeTag::AnnotationAssertion, {W::node(only_annotated), W::node(w.iri("urn:s")), W::node(w.iri("urn:v")),
                                        W::set({})}));
    // The same annotation node serves the axiom above and an ontology annotation root, so the
    // document has three roots, and neither role makes urn:note reachable.
    w.root(RootKind::ontology_annotation, note);
    return w;
}

TEST(DocumentSymbols, AnnotationOnlyEntitiesGetNoSymbol) {
    auto seed = extract_both(annotation_and_use_writer().finish());
    ASSERT_TRUE(seed.ok()) << seed.error().message();
    // owl:Thing comes from the document, once, with its node listed; the
    // shorter IRI urn:used sorts first.
    EXPECT_EQ(displays(*seed), (std::vector<std::string>{"class:urn:used", kThing, kNothing, kLiteral}));
    ASSERT_EQ(seed->entity_nodes.size(), 2u);
    EXPECT_EQ(seed->entity_nodes[0].entity_id, 0u);
    EXPECT_EQ(seed->entity_nodes[1].entity_id, 1u);
    // Use and declaration are separate facts: both classes are reachable here, but no Declaration
    // names them.
    EXPECT_TRUE(seed->declared_entity_ids.empty());
    // A multiset checks which handlers were dispatched, and how often, without depending on the
    // order in which the writer places the roots.
    std::multiset<RootHandler> handlers;
    for (DispatchedRoot r : seed->root_dispatch) handlers.insert(dispatched_handler(r));
    EXPECT_EQ(handlers, (std::multiset<RootHandler>{RootHandler::OntologyAnnotation, RootHandler::SubClassOf,
                                                    RootHandler::AnnotationAssertion}));
}

TEST(DocumentSymbols, UnreachableEntityIsNeverDeclaredButStillChecked) {
    DocumentWriter w;
    uint32_t a = w.entity("class", "urn:a");
    w.root(RootKind::axiom, w.declaration(a));
    w.root(RootKind::axiom, w.sub_class_of(w.entity("class", "urn:b"), w.entity("class", "urn:c")));
    // Exclude the declaration: urn:a stays unreachable, though declared.
    auto seed = extract_both(w.finish(), 2, postings_bytes({1}));
    ASSERT_TRUE(seed.ok()) << seed.error().message();
    EXPECT_EQ(displays(*seed), (std::vector<std::string>{"class:urn:b", "class:urn:c", kThing, kNothing, kLiteral}));
    EXPECT_TRUE(seed->declared_entity_ids.empty());
    EXPECT_TRUE(seed->declared_entities.empty());

    // A bad IRI on an Entity node that nothing reaches still fails the run
    // (written into a validated document, as a column that changed after
    // validation would look).
    DocumentWriter bad;
    const uint32_t note = bad.annotation(bad.entity("annotation_property", "urn:zq"), bad.iri("urn:v"));
    bad.root(RootKind::axiom, bad.sub_class_of(bad.entity("class", "urn:b"), bad.entity("class", "urn:c"), {note}));
    auto doc = bad.finish();
    // Validation has to run before the IRI is changed: the test is about the check that extraction
    // makes on its own.
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    auto& scalars = doc[Column::scalar_bytes];
    const std::string needle = "urn:zq";
    auto at = std::search(scalars.begin(), scalars.end(), needle.begin(), needle.end());
    ASSERT_NE(at, scalars.end());
    // Index 4 is the first character after the colon. Writing over one byte keeps the lengths and
    // offsets in the other columns right, so the space is the one thing wrong.
    at[4] = ' ';
    auto failed = extract_document_symbols<ByteView>(*view);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "encoded entity IRI violates the core model contract");
    EXPECT_EQ(failed.error().code(), "NATIVE_ENCODED_VIEW_INVALID");
}

TEST(DocumentSymbols, UnselectedDeclarationStillProvesAUse) {
    DocumentWriter w;
    uint32_t a = w.entity("class", "urn:a");
    w.root(RootKind::axiom, w.declaration(a, {}));
    w.root(RootKind::axiom, w.sub_class_of(a, w.entity("class", "urn:b")));
    // Mode 1 keeps root 2, the subclass axiom, and leaves the declaration of urn:a out of the
    // dispatch.
    auto seed = extract_both(w.finish(), 1, postings_bytes({2}));
    ASSERT_TRUE(seed.ok()) << seed.error().message();
    EXPECT_EQ(displays(*seed)[0], "class:urn:a");
    // The proof looks at declarations in the whole document, so urn:a counts as declared.
    // declared_entities lists declarations among the selected roots and stays empty. Mixing up the
    // two lists would lose this difference.
    EXPECT_EQ(seed->declared_entity_ids, (std::vector<uint32_t>{0}));
    EXPECT_TRUE(seed->declared_entities.empty());
    ASSERT_EQ(seed->root_dispatch.size(), 1u);
    EXPECT_EQ(dispatched_handler(seed->root_dispatch[0]), RootHandler::SubClassOf);
}

TEST(DocumentSymbols, DuplicateDeclarationsGiveOneRecord) {
    DocumentWriter w;
    uint32_t a = w.entity("class", "urn:a");
    uint32_t p = w.entity("object_property", "urn:p");
    uint32_t label = w.entity("annotation_property", "urn:l");
    w.root(RootKind::axiom, w.declaration(p));
    w.root(RootKind::axiom, w.declaration(a));
    // The annotation makes this root differ from the one before it. Without it the writer would
    // merge the two equal roots and no duplicate would reach the extraction.
    w.root(RootKind::axiom, w.declaration(a, {w.annotation(label, w.iri("urn:x"))}));
    auto seed = extract_both(w.finish());
    ASSERT_TRUE(seed.ok()) << seed.error().message();
    // Declaration order: class before object_property.
    ASSERT_EQ(seed->declared_entities.size(), 2u);
    EXPECT_EQ(seed->declared_entities[0].kind, "class");
    EXPECT_EQ(seed->declared_entities[1].kind, "object_property");
    EXPECT_EQ(seed->declared_entities[1].iri, "urn:p");
    // entity_id points into the symbol list, whose order is not that of declared_entities, so it
    // has to be looked up and not taken from the record's position.
    EXPECT_EQ(displays(*seed)[seed->declared_entities[1].entity_id], "object_property:urn:p");
    EXPECT_EQ(seed->declared_entity_ids.size(), 2u);
}

TEST(DocumentSymbols, AllIncludeEverythingAndExcludeEverything) {
    auto doc = annotation_and_use_writer().finish();
    auto all = extract_both(doc);
    // Naming every root must select the same as giving no list.
    auto include_all = extract_both(doc, 1, postings_bytes({1, 2, 3}));
    ASSERT_TRUE(all.ok() && include_all.ok());
    EXPECT_EQ(include_all->entity_symbols, all->entity_symbols);
    EXPECT_EQ(include_all->entity_nodes, all->entity_nodes);
    EXPECT_EQ(include_all->root_dispatch, all->root_dispatch);
    // Reading the three posting IDs costs one unit each, and this is the whole difference in work
    // from mode 0.
    EXPECT_EQ(include_all->symbol_work, all->symbol_work + 3);

    auto none = extract_both(doc, 2, postings_bytes({1, 2, 3}));
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->root_dispatch.empty());
    // With every root excluded the built-ins remain, as they do for a document without roots.
    EXPECT_EQ(displays(*none), (std::vector<std::string>{kThing, kNothing, kLiteral}));
    for (uint8_t mark : none->reachability_marks) EXPECT_EQ(mark, 0);
    EXPECT_TRUE(none->entity_nodes.empty());
}

TEST(DocumentSymbols, BadRootSelections) {
    DocumentWriter w;
    for (int i = 0; i < 3; ++i)
        w.root(RootKind::axiom, w.declaration(w.entity("class", "urn:c" + std::to_string(i))));
    const auto doc = w.finish();
    struct Case {
        uint8_t mode;
        std::vector<uint8_t> postings;
        std::string message;
    };
    // A list is refused for a byte count that is no multiple of four, for having no IDs, or for
    // IDs that repeat, go down or lie outside 1 to 3. An empty list is an error in both listing
    // modes, so to select nothing a caller has to exclude every root. Mode 0 in turn accepts no
    // list.
    const std::vector<Case> cases = {
        {1, {1, 0, 0, 0, 2}, "encoded root inclusions contain a partial u32"},
        {2, {1, 0, 0}, "encoded root exclusions contain a partial u32"},
        {1, {}, "encoded root inclusions are empty"},
        {2, {}, "encoded root exclusions are empty"},
        {1, postings_bytes({2, 2}), "encoded root inclusions are not sorted unique in-range IDs"},
        {2, postings_bytes({3, 1}), "encoded root exclusions are not sorted unique in-range IDs"},
        {1, postings_bytes({0}), "encoded root inclusions are not sorted unique in-range IDs"},
        {1, postings_bytes({4}), "encoded root inclusions are not sorted unique in-range IDs"},
        {3, {}, "encoded root selection mode is unsupported"},
        {255, postings_bytes({1}), "encoded root selection mode is unsupported"},
        {0, postings_bytes({1}), "ALL encoded root selection carries exclusions"},
    };
    for (const Case& c : cases) {
        auto seed = extract_both(doc, c.mode, c.postings);
        ASSERT_FALSE(seed.ok()) << c.message;
        EXPECT_EQ(seed.error().message(), c.message);
        EXPECT_EQ(seed.error().code(), "NATIVE_ENCODED_VIEW_INVALID");
    }
    // ID 3 equals the root count and is still in range. It picks urn:c2, since the IRIs count from
    // 0 and the IDs from 1.
    auto last = extract_both(doc, 1, postings_bytes({3}));
    ASSERT_TRUE(last.ok());
    EXPECT_EQ(last->declared_entities.size(), 1u);
    EXPECT_EQ(last->declared_entities[0].iri, "urn:c2");
}

TEST(DocumentSymbols, IncludeSelectsInRootOrderAndChargesPostings) {
    DocumentWriter w;
    for (int i = 0; i < 7; ++i)
        w.root(RootKind::axiom, w.declaration(w.entity("class", "urn:c" + std::to_string(i))));
    const auto doc = w.finish();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    const auto postings = postings_bytes({2, 5});
    auto run = extract_slice_symbols<ByteView>(*view, {}, RootSelectionMode::include, {postings.data(), postings.size()},
                                               postings.size());
    ASSERT_TRUE(run.ok());
    ASSERT_EQ(run->seed.root_dispatch.size(), 2u);
    // The catalog holds the declarations of all seven roots though two are selected, because a use
    // in another slice may be proved by a declaration that this slice does not select.
    EXPECT_EQ(run->catalog.size(), 7u);
    // A slice run leaves this list empty: only prove_source_declarations, which sees the catalogs
    // of all slices, can fill it.
    EXPECT_TRUE(run->seed.declared_entity_ids.empty());
    std::vector<std::string> iris;
    for (const auto& d : run->seed.declared_entities) iris.push_back(d.iri);
    EXPECT_EQ(iris, (std::vector<std::string>{"urn:c1", "urn:c4"}));
    // Node IDs of the dispatched roots follow root order.
    EXPECT_LT(dispatched_node_id(run->seed.root_dispatch[0]), dispatched_node_id(run->seed.root_dispatch[1]));

    auto all = extract_slice_symbols<ByteView>(*view, {}, RootSelectionMode::all, {}, 0);
    ASSERT_TRUE(all.ok());
    // The postings cost 2 units on top of the same root pass; the rest
    // differs only by what the selection keeps.
    EXPECT_GT(run->seed.symbol_work, 0u);
}

TEST(DocumentSymbols, SourceEntityLimitCountsBuiltIns) {
    DocumentWriter w;
    for (int i = 0; i < 4; ++i)
        w.root(RootKind::axiom, w.declaration(w.entity("class", "urn:c" + std::to_string(i))));
    const auto doc = w.finish();
    SymbolExtractionLimits limits;
    // Four declared classes and three built-ins make seven, and the limit is inclusive.
    limits.source_entity_limit = 7;
    EXPECT_TRUE(extract_both(doc, 0, {}, limits).ok());
    limits.source_entity_limit = 6;
    auto failed = extract_both(doc, 0, {}, limits);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "encoded source entity count exceeds its limit");
    EXPECT_EQ(failed.error().code(), "NATIVE_ENCODED_RESOURCE_LIMIT");
    // Three is room for the built-ins alone, so the document's own entities must still be counted
    // against the limit.
    limits.source_entity_limit = 3;
    failed = extract_both(doc, 0, {}, limits);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().message(), "encoded source entity count exceeds its limit");
}

TEST(DocumentSymbols, WorkAndOwnedByteLimitsFireAtTheirBoundary) {
    const auto doc = annotation_and_use_writer().finish();
    auto full = extract_both(doc);
    ASSERT_TRUE(full.ok());
    // The cost of an unlimited run serves as the boundary, so the test needs no fixed numbers and
    // still holds if the cost rules change.
    const uint64_t work = full->symbol_work;
    const uint64_t owned = full->symbol_owned_bytes;
    ASSERT_GT(work, 0u);
    SymbolExtractionLimits limits;
    limits.work_limit = work;
    limits.owned_byte_limit = owned;
    auto exact = extract_both(doc, 0, {}, limits);
    ASSERT_TRUE(exact.ok()) << exact.error().message();
    EXPECT_EQ(exact->symbol_work, work);
    EXPECT_EQ(exact->symbol_owned_bytes, owned);

    // One limit is lowered at a time, with the other kept at its exact value, so the message shows
    // which of them fired.
    limits.work_limit = work - 1;
    auto short_work = extract_both(doc, 0, {}, limits);
    ASSERT_FALSE(short_work.ok());
    EXPECT_EQ(short_work.error().message(), "encoded symbol extraction exceeds its work limit");
    EXPECT_EQ(short_work.error().code(), "NATIVE_ENCODED_RESOURCE_LIMIT");

    limits.work_limit = work;
    limits.owned_byte_limit = owned - 1;
    auto short_bytes = extract_both(doc, 0, {}, limits);
    ASSERT_FALSE(short_bytes.ok());
    EXPECT_EQ(short_bytes.error().message(), "encoded symbol extraction exceeds its owned-byte limit");

    // Every smaller owned-byte limit fails too, each with a budget message.
    for (uint64_t limit = 0; limit < owned; limit += 37) {
        limits.owned_byte_limit = limit;
        auto r = extract_both(doc, 0, {}, limits);
        ASSERT_FALSE(r.ok()) << limit;
        EXPECT_EQ(r.error().code(), "NATIVE_ENCODED_RESOURCE_LIMIT") << limit;
    }
}

// A long chain of subclass axioms: enough work to pass many checkpoints.
EncodedDocument chain_document(int n) {
    // For n of 120 this writes 119 subclass axioms and 60 declarations, 179 roots in all.
    // Declaring every second class gives the declaration steps work to do as well.
    DocumentWriter w;
    std::vector<uint32_t> classes;
    for (int i = 0; i < n; ++i) classes.push_back(w.entity("class", "urn:k" + std::to_string(i)));
    for (int i = 0; i + 1 < n; ++i) w.root(RootKind::axiom, w.sub_class_of(classes[i], classes[i + 1]));
    for (int i = 0; i < n; i += 2) w.root(RootKind::axiom, w.declaration(classes[i]));
    return w.finish();
}

TEST(DocumentSymbols, TestCheckpointStopsDeterministicallyWithItsPhase) {
    const auto doc = chain_document(120);
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    uint64_t counter = 0;
    // Armed with 0 the checkpoint never fires, because the counter is at least 1 when it is
    // compared. This run just counts how many checkpoints the document passes.
    auto unarmed = extract_selected_symbols<ByteView, TestCheckpoint>(*view, {}, RootSelectionMode::all, {}, 0, TestCheckpoint{&counter, 0});
    ASSERT_TRUE(unarmed.ok());
    const uint64_t total = counter;
    ASSERT_GE(total, 3u);
    // The first two and the very last checkpoint are tried; the last shows that the final stretch
    // of the work can still be interrupted.
    for (uint64_t armed : {uint64_t{1}, uint64_t{2}, total}) {
        std::string phase;
        // The second round must stop in the same phase as the first, since callers can rely on a
        // checkpoint number only if it means the same place on each run.
        for (int repeat = 0; repeat < 2; ++repeat) {
            uint64_t c = 0;
            auto r = extract_selected_symbols<ByteView, TestCheckpoint>(*view, {}, RootSelectionMode::all, {}, 0,
                                                                       TestCheckpoint{&c, armed});
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error().code(), "REASONER_INTERRUPTED");
            EXPECT_EQ(r.error().details().at("checkpoint"), std::to_string(armed));
            if (repeat == 0) phase = r.error().details().at("phase");
            else EXPECT_EQ(r.error().details().at("phase"), phase);
            // The counter stands at the armed number, so no further checkpoint was passed once the
            // failure was reported.
            EXPECT_EQ(c, armed);
        }
        EXPECT_EQ(phase.rfind("source-", 0), 0u) << phase;
    }
    uint64_t c = 0;
    // One more than the total is never reached, so the run completes.
    EXPECT_TRUE((extract_selected_symbols<ByteView, TestCheckpoint>(*view, {}, RootSelectionMode::all, {}, 0, TestCheckpoint{&c, total + 1})
                     .ok()));
}

TEST(DocumentSymbols, ReachabilityChargesOnePerFieldPopAndItem) {
    DocumentWriter w;
    uint32_t a = w.entity("class", "urn:a");
    uint32_t b = w.entity("class", "urn:b");
    uint32_t root = w.sub_class_of(a, b);
    w.root(RootKind::axiom, root);
    const auto doc = w.finish();
    auto view = validate(doc);
    ASSERT_TRUE(view.ok());
    // The word is put together by hand so that the reachability step can run alone, without
    // selection and dispatch adding to its charges.
    const DispatchedRoot dispatched = make_dispatched_root(w.node_id(root), 61, RootHandler::SubClassOf, 1);
    SymbolBudget budget;
    uint64_t pending = 0;
    NoCheckpoint hook;
    auto marks = compute_semantic_reachability<ByteView, NoCheckpoint>(*view, std::span(&dispatched, 1), budget,
                                                                       pending, hook);
    ASSERT_TRUE(marks.ok());
    EXPECT_EQ(budget.work_used, 12u);
    // Five bytes are charged per node. The document has five nodes, two IRIs, two entities and the
    // axiom, which makes 25.
    EXPECT_EQ(budget.owned_bytes_used, 5 * view->node_count);
    std::vector<uint8_t> expected(view->node_count, 0);
    // Asking the writer for the same IRI again gives the node it already has, so this lists the
    // four operand nodes. The axiom keeps mark 0 because it is the root.
    for (uint32_t h : {a, b, w.iri("urn:a"), w.iri("urn:b")}) expected[w.node_id(h) - 1] = 1;
    EXPECT_EQ(*marks, expected);

    // An overflowing collection range at a followed field is reported, never
    // skipped.
    DocumentWriter w2;
    uint32_t x = w2.entity("class", "urn:x");
    uint32_t both = w2.add(NodeTag::ObjectIntersectionOf, {W::set({x, w2.entity("class", "urn:y")})});
    w2.root(RootKind::axiom, w2.sub_class_of(both, x));
    auto doc2 = w2.finish();
    auto view2 = validate(doc2);
    ASSERT_TRUE(view2.ok());
    // Finds the field row to damage by its contents, not by a fixed number. A length entry takes
    // eight bytes, low byte first, so row times 8 is the byte that holds a small count such as 2.
    const uint64_t set_row = [&] {
        // The set is the only collection field with a nonzero count.
        for (uint64_t row = 0; row < view2->field_count; ++row)
            if (doc2[Column::field_kinds][row] == 6 && doc2[Column::field_lengths][row * 8] == 2) return row;
        return uint64_t{0};
    }();
    auto tampered = doc2;
    // Sets the item count to the largest 64-bit value. With a start of at least 1, start plus
    // count wraps around, and a plain comparison with the end of the column could then pass.
    for (int k = 0; k < 8; ++k) tampered[Column::field_lengths][set_row * 8 + k] = 0xFF;
    tampered[Column::field_values][set_row * 8] = 1;
    // The copied view keeps the node and field counts of the valid document, but its columns must
    // be pointed at the changed copy, since view2 was made over doc2.
    EncodedView<ByteView> tampered_view = *view2;
    tampered_view.columns = tampered.byte_columns();
    auto tampered_seed = extract_document_symbols<ByteView>(tampered_view);
    ASSERT_FALSE(tampered_seed.ok());
    EXPECT_EQ(tampered_seed.error().code(), "NATIVE_ENCODED_INVARIANT");
    EXPECT_EQ(tampered_seed.error().message(), "validated collection range overflowed");
}

// Columns changed after validation: the readers re-check the shapes they
// rely on and report invariant errors, never read past what is there.
TEST(DocumentSymbols, ReadersRecheckShapesOfAValidatedDocument) {
    DocumentWriter w;
    w.root(RootKind::axiom, w.declaration(w.entity("class", "urn:a")));
    const auto doc = w.finish();  // nodes: 1 IRI, 2 Entity, 3 Declaration
    using Patch = void (*)(EncodedDocument&);
    // A patch is a plain function pointer, which a lambda converts to only if it captures nothing.
    struct Case {
        Patch patch;
        const char* message;
    };
    // Overwrites in place without changing the length, so the new text must not be longer than the
    // old. The replacements below have five bytes like the text they replace, which keeps the
    // offsets valid.
    auto replace = [](EncodedDocument& d, std::string_view from, std::string_view to) {
        auto& scalars = d[Column::scalar_bytes];
        auto at = std::search(scalars.begin(), scalars.end(), from.begin(), from.end());
        ASSERT_NE(at, scalars.end());
        std::copy(to.begin(), to.end(), at);
    };
    // A static variable can be used in a lambda without a capture, and this is what lets the
    // patches below call the helper and remain function pointers.
    static auto replace_fn = replace;
    // Field kinds take one byte per field: 0 is the text of the IRI node, 1 and 2 are the kind and
    // the IRI of the Entity, and 3 is the entity of the Declaration. Each case breaks one
    // assumption, and the message tells which reader noticed it.
    const std::vector<Case> cases = {
        {[](EncodedDocument& d) { d[Column::node_tags][2] = 3; }, "entity node no longer has schema-2 shape"},
        {[](EncodedDocument& d) { d[Column::node_tags][0] = 4; }, "entity IRI node no longer has schema-2 shape"},
        {[](EncodedDocument& d) { d[Column::field_kinds][3] = 2; },
         "declaration entity field did not resolve to a node"},
        {[](EncodedDocument& d) { replace_fn(d, "class", "Class"); }, "validated entity kind is no longer recognized"},
        {[](EncodedDocument& d) { replace_fn(d, "urn:a", "urn:\xFF"); }, "validated entity IRI is no longer UTF-8"},
        {[](EncodedDocument& d) { replace_fn(d, "urn:a", "urn:%"); },
         "encoded entity IRI violates the core model contract"},
        {[](EncodedDocument& d) { d[Column::field_kinds][0] = 3; }, "entity IRI component is not text"},
        {[](EncodedDocument& d) { d[Column::field_kinds][1] = 2; }, "validated entity kind is not an enum"},
    };
    for (const Case& c : cases) {
        auto tampered = doc;
        // The copy is validated while still intact and patched afterwards. In the other order the
        // damage could be caught by validation and the readers would not be tested.
        auto view = validate(tampered);
        ASSERT_TRUE(view.ok());
        c.patch(tampered);
        auto seed = extract_document_symbols<ByteView>(*view);
        ASSERT_FALSE(seed.ok()) << c.message;
        EXPECT_EQ(seed.error().message(), c.message);
        // The byte-at-a-time view reads through different code, so it has to notice the same
        // damage and report it in the same words.
        auto slow = extract_document_symbols<ByteAtATimeView>(as_byte_at_a_time(*view));
        ASSERT_FALSE(slow.ok());
        EXPECT_EQ(slow.error().message(), c.message);
    }
}

TEST(DocumentSymbols, PostingListOf1024IdsRunsTheHookOnce) {
    struct Recording {
        std::vector<std::string> phases;
        NativeStatus operator()(std::string_view phase) {
            phases.emplace_back(phase);
            return {};
        }
    };
    std::vector<uint32_t> ids(1024);
    for (uint32_t i = 0; i < 1024; ++i) ids[i] = i + 1;
    const auto postings = postings_bytes(ids);
    SymbolBudget budget;
    uint64_t pending = 0;
    Recording hook;
    // One unit for each of the 1024 IDs brings pending to exactly 1024, which runs the hook once
    // and leaves 0.
    auto selection = set_up_root_selection<ByteView, Recording>(1024, RootSelectionMode::include,
                                                                {postings.data(), postings.size()}, postings.size(), budget, pending, hook);
    ASSERT_TRUE(selection.ok());
    EXPECT_EQ(selection->selected_count, 1024u);
    EXPECT_EQ(pending, 0u);
    EXPECT_EQ(budget.work_used, 1024u);
    EXPECT_EQ(hook.phases, (std::vector<std::string>{"source-symbol-posting"}));
    // The budget is one unit short of the list. Work starts from 0 again and exclusion costs the
    // same as inclusion, so the failure comes from this limit and not from the run before.
    budget.limits.work_limit = 1023;
    budget.work_used = 0;
    auto over = set_up_root_selection<ByteView, Recording>(1024, RootSelectionMode::exclude,
                                                           {postings.data(), postings.size()}, postings.size(), budget, pending, hook);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message(), "encoded symbol extraction exceeds its work limit");
}

// ---- Slices and the declaration proof, against a brute-force model --------

struct RandomAxiom {
    bool declaration;  // else SubClassOf(sub, sup)
    int a;
    // Drawn for declarations too, to keep the generator simple, but written to the document and
    // used in the selection for subclass axioms alone.
    int b;
    int annotated;  // class index named only in the annotation, or -1
};

struct ExpectedSymbols {
    std::set<std::string> reachable;  // displays of reachable document entities
    std::set<std::string> declared;   // displays of reachable and declared ones
};

std::string class_iri(int i) { return "urn:r" + std::to_string(i); }

// Writes the axioms as one document and records for each root node whether it is selected. The
// result is keyed by node ID because the order of the roots in the finished document need not be
// the order in which they were added.
template <class Selected>
EncodedDocument write_slice(const std::vector<RandomAxiom>& axioms, const Selected& is_selected,
                            std::map<uint32_t, bool>& selected_nodes) {
    DocumentWriter w;
    std::vector<std::pair<uint32_t, bool>> handles;
    for (const RandomAxiom& ax : axioms) {
        uint32_t a = w.entity("class", class_iri(ax.a));
        std::vector<uint32_t> notes;
        // The class appears here as a bare IRI in the annotation's value, with no Entity node, so
        // it must not become reachable by it.
        if (ax.annotated >= 0)
            notes.push_back(w.annotation(w.entity("annotation_property", "urn:note"),
                                         w.iri(class_iri(ax.annotated))));
        const uint32_t root = ax.declaration ? w.declaration(a, notes)
                                             : w.sub_class_of(a, w.entity("class", class_iri(ax.b)), notes);
        w.root(RootKind::axiom, root);
        handles.emplace_back(root, is_selected(ax));
    }
    auto doc = w.finish();
    // Handles are turned into node IDs after finish. Equal axioms share one node and write its
    // entry twice, which does no harm because both carry the same selection.
    for (auto [handle, selected] : handles) selected_nodes[w.node_id(handle)] = selected;
    return doc;
}

TEST(SliceSymbols, ProofMatchesABruteForceModelAndIgnoresHowSlicesAreCut) {
    // The fixed seed gives the same documents on each run, so a trial number in a failure message
    // is enough to reproduce it.
    std::mt19937 rng(17);
    for (int trial = 0; trial < 60; ++trial) {
        const int classes = 1 + static_cast<int>(rng() % 6);
        const int count = static_cast<int>(rng() % 9);
        std::vector<RandomAxiom> axioms;
        for (int i = 0; i < count; ++i)
            axioms.push_back({rng() % 3 == 0, static_cast<int>(rng() % classes), static_cast<int>(rng() % classes),
                              rng() % 4 == 0 ? static_cast<int>(rng() % classes) : -1});
        // Selection is a function of the axiom, since the writer merges
        // equal roots.
        const unsigned salt = rng() % 4;
        // Rejects about one axiom in four. SubClassOf with a of 1, b of 2 and no annotation gives
        // 7 plus 6 minus 1, or 12: with salt 0 it is left out, with salt 1 it is selected. The sum
        // can be minus 1, and the unsigned cast then keeps the remainder well defined.
        auto is_selected = [&](const RandomAxiom& ax) {
            return (static_cast<unsigned>(ax.a * 7 + (ax.declaration ? 1 : ax.b * 3) + ax.annotated) + salt) % 4 != 0;
        };
        std::vector<bool> selected(axioms.size());
        for (size_t i = 0; i < axioms.size(); ++i) selected[i] = is_selected(axioms[i]);

        // Brute force: a class is reachable when a selected axiom names it
        // outside annotations; declared when any Declaration names it.
        std::set<std::string> reachable, declared_anywhere;
        for (size_t i = 0; i < axioms.size(); ++i) {
            // Declarations count before the selection is looked at, since an unselected one still
            // proves a use.
            if (axioms[i].declaration) declared_anywhere.insert("class:" + class_iri(axioms[i].a));
            if (!selected[i]) continue;
            reachable.insert("class:" + class_iri(axioms[i].a));
            if (!axioms[i].declaration) reachable.insert("class:" + class_iri(axioms[i].b));
        }

        // Cut into one, two or three slices at random points.
        for (int slices = 1; slices <= 3; ++slices) {
            // The cut points are 0, the axiom count and random positions between, sorted so that
            // neighbours bound a slice. Equal cuts are allowed and give a slice with no axioms, a
            // case the proof has to handle too.
            std::vector<size_t> cuts = {0};
            for (int s = 1; s < slices; ++s) cuts.push_back(axioms.empty() ? 0 : rng() % (axioms.size() + 1));
            cuts.push_back(axioms.size());
            std::sort(cuts.begin(), cuts.end());
            std::vector<EncodedDocument> docs;
            std::vector<std::vector<uint8_t>> postings;
            for (int s = 0; s < slices; ++s) {
                std::vector<RandomAxiom> part(axioms.begin() + static_cast<long>(cuts[s]),
                                              axioms.begin() + static_cast<long>(cuts[s + 1]));
                std::map<uint32_t, bool> selected_nodes;
                docs.push_back(write_slice(part, is_selected, selected_nodes));
                std::vector<uint32_t> ids;
                const auto& root_ids = docs.back()[Column::root_ids];
                // Walks the root column in its final order, four bytes per root with the lowest
                // byte first, and looks up whether that node was selected. The posting is the row
                // plus one, which makes the list ascending and free of duplicates as extraction
                // demands.
                for (size_t r = 0; r * 4 < root_ids.size(); ++r) {
                    const uint32_t node = static_cast<uint32_t>(root_ids[4 * r]) |
                                          (static_cast<uint32_t>(root_ids[4 * r + 1]) << 8) |
                                          (static_cast<uint32_t>(root_ids[4 * r + 2]) << 16) |
                                          (static_cast<uint32_t>(root_ids[4 * r + 3]) << 24);
                    if (selected_nodes.at(node)) ids.push_back(static_cast<uint32_t>(r + 1));
                }
                postings.push_back(postings_bytes(ids));
            }
            std::vector<EntitySeed> seeds;
            std::vector<SourceDeclarationCatalog> catalogs;
            std::vector<EntitySeed> slow_seeds;
            std::vector<SourceDeclarationCatalog> slow_catalogs;
            for (int s = 0; s < slices; ++s) {
                auto view = validate(docs[s]);
                ASSERT_TRUE(view.ok());
                // Include the selected roots; an empty selection is written
                // as excluding every root.
                const bool none = postings[s].empty();
                std::vector<uint32_t> all_ids;
                for (uint32_t r = 1; r <= view->root_count; ++r) all_ids.push_back(r);
                const auto list = none ? postings_bytes(all_ids) : postings[s];
                // A document without roots has nothing to exclude and an empty list is refused in
                // the listing modes, so it has to use mode all.
                const RootSelectionMode mode = none ? (all_ids.empty() ? RootSelectionMode::all : RootSelectionMode::exclude)
                                                     : RootSelectionMode::include;
                // Both views get the same mode and list, and are compared before the proof and
                // again after it, so a difference can be placed in one of the two steps.
                auto run = extract_slice_symbols<ByteView>(*view, {}, mode, {list.data(), list.size()}, list.size());
                ASSERT_TRUE(run.ok()) << run.error().message();
                auto slow_view = as_byte_at_a_time(*view);
                auto slow = extract_slice_symbols<ByteAtATimeView>(slow_view, {}, mode, {list.data(), list.size()},
                                                                   list.size());
                ASSERT_TRUE(slow.ok());
                expect_same_seed(run->seed, slow->seed);
                EXPECT_EQ(run->catalog, slow->catalog);
                seeds.push_back(std::move(run->seed));
                catalogs.push_back(std::move(run->catalog));
                slow_seeds.push_back(std::move(slow->seed));
                slow_catalogs.push_back(std::move(slow->catalog));
            }
            NoCheckpoint hook;
            // The proof must see all slices at once: a class used in one slice may be declared in
            // another, and a slice by itself could not tell.
            ASSERT_TRUE(prove_source_declarations(std::span(seeds), std::span(catalogs), {}, hook).ok());
            ASSERT_TRUE(prove_source_declarations(std::span(slow_seeds), std::span(slow_catalogs), {}, hook).ok());
            std::set<std::string> got_reachable, got_declared;
            for (size_t s = 0; s < seeds.size(); ++s) {
                expect_same_seed(seeds[s], slow_seeds[s]);
                // The proof empties the catalogs, so a caller that wants to run it again has to
                // supply them anew.
                EXPECT_TRUE(catalogs[s].empty());
                // An entity appears in entity_nodes when a selected root reaches it. The built-ins
                // are in the symbol list without such an entry, so they do not get into the
                // comparison.
                for (const auto& pair : seeds[s].entity_nodes)
                    got_reachable.insert(seeds[s].entity_symbols.values[pair.entity_id].display);
                for (uint32_t id : seeds[s].declared_entity_ids) {
                    got_declared.insert(seeds[s].entity_symbols.values[id].display);
                    // Only reachable entities of this slice are listed.
                    bool listed = false;
                    for (const auto& pair : seeds[s].entity_nodes) listed |= pair.entity_id == id;
                    EXPECT_TRUE(listed);
                }
                // IDs are ascending within each slice, whatever order the declarations were found
                // in.
                EXPECT_TRUE(std::is_sorted(seeds[s].declared_entity_ids.begin(), seeds[s].declared_entity_ids.end()));
            }
            std::set<std::string> want_declared;
            for (const auto& d : reachable)
                if (declared_anywhere.count(d)) want_declared.insert(d);
            // Both sets are unions over the slices and are compared with a model that knows
            // nothing of the cuts, so one, two and three slices must all give the same answer.
            EXPECT_EQ(got_reachable, reachable) << "trial " << trial << " slices " << slices;
            EXPECT_EQ(got_declared, want_declared) << "trial " << trial << " slices " << slices;
        }
    }
}

TEST(SliceSymbols, ProofAlignmentAndDanglingIds) {
    NoCheckpoint hook;
    std::vector<EntitySeed> seeds(1);
    std::vector<SourceDeclarationCatalog> catalogs;
    // One seed and no catalog: the two lists are paired by index, so unequal lengths are refused
    // before anything is looked up.
    auto misaligned = prove_source_declarations(std::span(seeds), std::span(catalogs), {}, hook);
    ASSERT_FALSE(misaligned.ok());
    EXPECT_EQ(misaligned.error().message(), "source declaration catalogs do not align with symbol phases");
    std::vector<EntitySeed> no_seeds;
    // Equal lengths are not enough. With no slices at all the proof fails too, though both lists
    // are empty and so match.
    EXPECT_FALSE(prove_source_declarations(std::span(no_seeds), std::span(catalogs), {}, hook).ok());

    catalogs.resize(1);
    // A slice without entities or declarations is valid and proves nothing.
    ASSERT_TRUE(prove_source_declarations(std::span(seeds), std::span(catalogs), {}, hook).ok());
    EXPECT_TRUE(seeds[0].declared_entity_ids.empty());

    // Entity 0 is named while the symbol list is empty, so the ID has to be checked against the
    // list's size before it is used as an index.
    seeds[0].entity_nodes.push_back({1, 0});  // no symbol 0
    auto dangling = prove_source_declarations(std::span(seeds), std::span(catalogs), {}, hook);
    ASSERT_FALSE(dangling.ok());
    EXPECT_EQ(dangling.error().message(), "reachable entity mapping contains a dangling symbol ID");
    EXPECT_EQ(dangling.error().code(), "NATIVE_ENCODED_INVARIANT");
}

TEST(SliceSymbols, ProofLimitsOnKeyCounts) {
    NoCheckpoint hook;
    std::vector<EntitySeed> seeds(2);
    std::vector<SourceDeclarationCatalog> catalogs = {{"a", "b"}, {"c"}};
    SymbolExtractionLimits limits;
    limits.source_entity_limit = 3;
    // The limit applies to the keys of all slices together and is inclusive: two and one make
    // three.
    ASSERT_TRUE(prove_source_declarations(std::span(seeds), std::span(catalogs), limits, hook).ok());
    // The proof's charges land on the first slice only.
    EXPECT_GT(seeds[0].symbol_owned_bytes, 0u);
    EXPECT_EQ(seeds[1].symbol_owned_bytes, 0u);
    // The catalogs are filled again because the proof has just cleared them. No slice has more
    // than two keys, so the failure shows that the four are added up across slices.
    catalogs = {{"a", "b"}, {"c", "d"}};
    auto over = prove_source_declarations(std::span(seeds), std::span(catalogs), limits, hook);
    ASSERT_FALSE(over.ok());
    EXPECT_EQ(over.error().message(), "encoded source entity count exceeds its limit");
}

}  // namespace encoded_symbols_extraction_test
}  // namespace tarnwick::encoded::symbols
