// Shared fixture of the axiom-handler tests: one document with a root of
// every family (compiled, trivially compiled and deferred forms), the
// slice's symbols built by the symbol stages, generated class definitions
// standing where the class-bearing roots pass would put them, and a
// transcript of every handler over its roots, written with symbol names so
// that a table can state the expected records. Run over either view.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "encoded/named_classes/class_expressions/class_bearing_roots.hpp"
#include "encoded/named_classes/domains/class_expression_symbols.hpp"
#include "encoded/named_classes/domains/data_range_symbols.hpp"
#include "encoded/named_classes/domains/individual_symbols.hpp"
#include "encoded/named_classes/domains/source_literal_symbols.hpp"
#include "encoded/named_classes/generated_entities.hpp"
#include "encoded/named_classes/handlers/axiom_handlers.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/symbols/extraction.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded::named_classes::testing {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;

using encoded::testing::kOwl;
inline constexpr std::string_view kXsdIntegerIri = "http://www.w3.org/2001/XMLSchema#integer";

// One root and the handler that compiles it.
struct HandlerCase {
    // Opens the case's transcript line, before the colon, so it has to tell the case apart from
    // its neighbours and must not contain " @", where without_digest cuts.
    const char* name;
    uint32_t handle;    // the root's writer handle
    // Selects the switch arm in handler_transcript. It is set by hand beside the axiom, so it must
    // agree with the node tag the root was written with.
    RootHandler code;
    std::string expected;
};

// The constructor writes the nodes and records the cases. The writer has to stay available
// afterwards, because HandlerSlice and handler_transcript turn the stored handles into node ids
// through w.node_id.
struct HandlerDocument {
    DocumentWriter w;
    // Order matters: transcript lines, the `limits` entries and the `used` entries all follow the
    // position of a case in this vector.
    std::vector<HandlerCase> cases;
    uint32_t some_p_c = 0, union_root = 0;  // where the generated definitions stand
    uint32_t one_of_ab = 0;
    uint32_t one = 0;  // the literal the data assertions name

    // `malformed`: include the roots whose shapes every stage refuses (the
    // class-bearing roots pass refuses them before the handlers run).
    explicit HandlerDocument(uint8_t scope_fill, bool malformed = true) {
        using W = DocumentWriter;
        const uint32_t a_class = w.entity("class", "http://x/A"), b_class = w.entity("class", "http://x/B");
        const uint32_t c_class = w.entity("class", "http://x/C"), d_class = w.entity("class", "http://x/D");
        const uint32_t thing = w.entity("class", std::string(kOwl) + "Thing");
        const uint32_t nothing = w.entity("class", std::string(kOwl) + "Nothing");
        const uint32_t p = w.object_property("http://x/P"), q = w.object_property("http://x/Q");
        const uint32_t d = w.data_property("http://x/d");
        const uint32_t integer = w.entity("datatype", kXsdIntegerIri);
        const uint32_t custom = w.entity("datatype", "http://x/DT");
        // An IRI longer than xsd:integer's: its key, and so its symbol, sorts
        // after xsd:integer's.
        const uint32_t long_custom = w.entity("datatype", "http://x/a-datatype-whose-iri-is-longer-than-integers");
        const uint32_t a = w.entity("named_individual", "http://x/a");
        const uint32_t b = w.entity("named_individual", "http://x/b");
        const uint32_t c = w.entity("named_individual", "http://x/c");
        // All 32 scope bytes take the same fill, so documents built with different fills differ in
        // the scope of x. The expected texts stay the same, since short_name shows an anonymous
        // individual as "_x" whatever its scope.
        std::array<uint8_t, 32> scope{};
        scope.fill(scope_fill);
        const uint32_t x = w.anonymous_individual(scope, "x");
        one = w.literal("1", integer);
        const uint32_t inverse_p = w.object_inverse_of(p);
        // HandlerSlice places a negative definition for this existential, but none for the Q one
        // below. That difference decides which roots over a complex class compile and which are
        // expected as "deferred" when the definitions are placed by hand.
        some_p_c = w.add(NodeTag::ObjectSomeValuesFrom, {W::node(p), W::node(c_class)});
        const uint32_t some_q_c = w.add(NodeTag::ObjectSomeValuesFrom, {W::node(q), W::node(c_class)});
        const uint32_t not_b = w.add(NodeTag::ObjectComplementOf, {W::node(b_class)});
        const uint32_t not_integer = w.add(NodeTag::DataComplementOf, {W::node(integer)});
        const uint32_t not_custom = w.add(NodeTag::DataComplementOf, {W::node(custom)});
        // Adds the axiom to the document and records the case under the same handle, so a case
        // cannot refer to a node that is not a root. The expected text leaves out the digest.
        auto root = [&](const char* name, RootHandler code, uint32_t axiom, std::string expected) {
            w.axiom(axiom);
            cases.push_back({name, axiom, code, std::move(expected)});
        };
        // Declarations go straight to the writer and get no case. D, owl:Thing, owl:Nothing and
        // xsd:integer are left undeclared, so the cases also cover entities that are only referred
        // to.
        for (uint32_t e : {a_class, b_class, c_class, p, q, d, custom, long_custom, a, b, c}) w.axiom(w.declaration(e));
        const auto set = [](std::vector<uint32_t> v) { return W::set(std::move(v)); };
        // Serves as the empty annotation set that closes most of these axioms, and in the key
        // cases also as an empty list of object or data properties. Position in the operand list
        // tells the two uses apart.
        const auto none = W::set({});
        using R = RootHandler;
        root("subclass", R::SubClassOf, w.sub_class_of(a_class, b_class), "A < B");
        const uint32_t label = w.entity("annotation_property", "http://x/label");
        const uint32_t note = w.annotation(label, w.literal("note", w.entity("datatype", "http://www.w3.org/2001/XMLSchema#string")));
        // Expects the same text as the root without the annotation: an annotation must not alter
        // the compiled edge. A difference in provenance could appear only in the digest, which the
        // expected text omits.
        root("subclass, annotated", R::SubClassOf, w.sub_class_of(a_class, b_class, {note}), "A < B");
        // A < A holds trivially, yet the handler is expected to return a record and not to defer.
        // The edge takes the fixed form Nothing < Thing, as it does for A < owl:Thing in the next
        // case.
        root("subclass of itself", R::SubClassOf, w.sub_class_of(a_class, a_class), "Nothing < Thing");
        root("subclass of owl:Thing", R::SubClassOf, w.sub_class_of(a_class, thing), "Nothing < Thing");
        // The existential stands on the subclass side, where its negative definition applies, so
        // the generated class takes its place. The next case has the same shape over Q, finds no
        // definition and is deferred.
        root("complex subclass with a definition", R::SubClassOf, w.sub_class_of(some_p_c, b_class), "gen < B");
        root("complex subclass without one", R::SubClassOf, w.sub_class_of(some_q_c, b_class), "deferred");
        // The members form a ring: each is below the next and the last is below the first. Three
        // classes need three edges this way, where stating both directions of each pair would need
        // six.
        root("equivalence", R::EquivalentClasses, w.add(NodeTag::EquivalentClasses, {set({a_class, b_class, c_class}), none}),
             "A < B, B < C, C < A");
        // The complement of a named class needs no generated definition: it enters the group as
        // the negated literal ~B. The annotated variant after it must give the same group.
        root("disjoint with a complement", R::DisjointClasses,
             w.add(NodeTag::DisjointClasses, {set({a_class, not_b}), none}), "group [A, ~B]");
        root("disjoint with a complement, annotated", R::DisjointClasses,
             w.add(NodeTag::DisjointClasses, {set({a_class, not_b}), set({note})}), "group [A, ~B]");
        // owl:Nothing is disjoint from any class, so the axiom adds no constraint. The outcome has
        // neither edges nor a group, which the transcript writes as "nothing"; that is a compiled
        // result, unlike "deferred".
        root("disjoint with owl:Nothing", R::DisjointClasses,
             w.add(NodeTag::DisjointClasses, {set({a_class, nothing}), none}), "nothing");
        root("disjoint with a complex member", R::DisjointClasses,
             w.add(NodeTag::DisjointClasses, {set({a_class, some_q_c}), none}), "deferred");
        // The handle is kept because the positive union definition is attached to this root. Here
        // "gen" means B or C: D < gen gives one direction, B < D and C < D the other, and the
        // group keeps B and C apart.
        union_root = w.add(NodeTag::DisjointUnion, {W::node(d_class), set({b_class, c_class}), none});
        root("disjoint union", R::DisjointUnion, union_root, "D < gen, B < D, C < D; group [B, C]");
        root("disjoint union of a complex member", R::DisjointUnion,
             w.add(NodeTag::DisjointUnion, {W::node(d_class), set({b_class, some_q_c}), none}), "deferred");
        // The role stays the inverse P^- in the record; the constraint is not rewritten as a range
        // of P. Object property assertions behave differently and swap their arguments instead.
        root("domain of an inverse", R::ObjectPropertyDomain, w.object_property_domain(inverse_p, a_class),
             "domain P^- A");
        root("range of a complex class", R::ObjectPropertyRange, w.object_property_range(p, some_q_c), "deferred");
        root("range", R::ObjectPropertyRange, w.object_property_range(q, not_b), "range Q ~B");
        root("data domain", R::DataPropertyDomain, w.data_property_domain(d, a_class), "d domain A");
        root("data range of a complement", R::DataPropertyRange, w.data_property_range(d, not_integer),
             "d range ~integer");
        root("functional inverse", R::FunctionalObjectProperty,
             w.object_property_characteristic(NodeTag::FunctionalObjectProperty, inverse_p), "functional P^-");
        root("inverse functional", R::InverseFunctionalObjectProperty,
             w.object_property_characteristic(NodeTag::InverseFunctionalObjectProperty, p), "inverse_functional P");
        root("reflexive", R::ReflexiveObjectProperty,
             w.object_property_characteristic(NodeTag::ReflexiveObjectProperty, q), "reflexive Q");
        root("functional data property", R::FunctionalDataProperty, w.functional_data_property(d), "functional d");
        root("datatype definition", R::DatatypeDefinition,
             w.add(NodeTag::DatatypeDefinition, {W::node(custom), W::node(integer), none}), "DT = integer");
        // The record puts the smaller symbol first, not the defined datatype. With IRIs of 11, 40
        // and 53 characters, DT comes before integer in the previous case, while here integer
        // comes before the long name and the sides swap.
        root("datatype definition of a larger symbol", R::DatatypeDefinition,
             w.add(NodeTag::DatatypeDefinition, {W::node(long_custom), W::node(integer), none}),
             "integer = a-datatype-whose-iri-is-longer-than-integers");
        // The definition contradicts itself, but the handler still records it as written. Finding
        // the contradiction is not part of compiling the root.
        root("datatype defined by its own complement", R::DatatypeDefinition,
             w.add(NodeTag::DatatypeDefinition, {W::node(custom), W::node(not_custom), none}), "DT = ~DT");
        // P and its inverse count as two separate entries of the key, so the object list has two
        // members although only one property is named.
        root("key", R::HasKey, w.add(NodeTag::HasKey, {W::node(a_class), set({p, inverse_p}), set({d}), none}),
             "key A (P, P^-) (d)");
        // A key uses its class at negative polarity, which is the polarity of the definition
        // placed for this existential, so it compiles to "gen". The following domain case needs
        // the same class at positive polarity and is therefore deferred.
        root("key of a class defined at negative polarity", R::HasKey,
             w.add(NodeTag::HasKey, {W::node(some_p_c), set({p}), none, none}), "key gen (P) ()");
        root("domain of a class defined only at negative polarity", R::ObjectPropertyDomain,
             w.object_property_domain(p, some_p_c), "deferred");
        // These three cases sit in the middle of the list, so leaving them out moves later cases
        // up by three. A `limits` vector measured on one form of the document does not fit the
        // other.
        if (malformed) {
        root("key without a property", R::HasKey, w.add(NodeTag::HasKey, {W::node(a_class), none, none, none}),
             "error has-key root no longer contains a property");
        root("equivalence of one class", R::EquivalentClasses,
             w.add(NodeTag::EquivalentClasses, {set({d_class}), none}),
             "error equivalent-classes root has fewer than two members");
        root("disjoint union of one class", R::DisjointUnion,
             w.add(NodeTag::DisjointUnion, {W::node(a_class), set({c_class}), none}),
             "error disjoint-union root has fewer than two members");
        }
        root("key of a complex class", R::HasKey,
             w.add(NodeTag::HasKey, {W::node(some_q_c), set({p}), none, none}), "deferred");
        root("class assertion", R::ClassAssertion, w.add(NodeTag::ClassAssertion, {W::node(a_class), W::node(a), none}),
             "A(a)");
        // The negation belongs to the class literal, so an anonymous individual is accepted here.
        // Negative property assertions on the same individual are deferred further down.
        root("negated class assertion on an anonymous individual", R::ClassAssertion,
             w.add(NodeTag::ClassAssertion, {W::node(not_b), W::node(x), none}), "~B(_x)");
        // The nominal gets a class symbol of its own, so asserting it needs no generated
        // definition. The existential over Q in the next case has neither and is deferred.
        one_of_ab = w.add(NodeTag::ObjectOneOf, {set({a, b})});
        root("class assertion of a nominal", R::ClassAssertion,
             w.add(NodeTag::ClassAssertion, {W::node(one_of_ab), W::node(c), none}), "{a b}(c)");
        root("class assertion of a complex class", R::ClassAssertion,
             w.add(NodeTag::ClassAssertion, {W::node(some_q_c), W::node(a), none}), "deferred");
        // An inverse is removed by swapping the arguments: P^-(a, b) becomes P(b, a). The record
        // then names P itself, unlike the domain and characteristic records, which keep P^-.
        root("assertion of an inverse", R::ObjectPropertyAssertion,
             w.add(NodeTag::ObjectPropertyAssertion, {W::node(inverse_p), W::node(a), W::node(b), none}), "P(b, a)");
        root("assertion on an anonymous individual", R::ObjectPropertyAssertion,
             w.add(NodeTag::ObjectPropertyAssertion, {W::node(p), W::node(x), W::node(b), none}), "P(_x, b)");
        // The swap applies to negative assertions too, so P^-(a, c) becomes P(c, a). The text
        // carries no sign of the negation; only the case name and the handler's tag tell it from a
        // positive fact.
        root("negative assertion of an inverse", R::NegativeObjectPropertyAssertion,
             w.add(NodeTag::NegativeObjectPropertyAssertion, {W::node(inverse_p), W::node(a), W::node(c), none}),
             "P(c, a)");
        // A positive assertion on x compiles, as the case before last but one shows, while the
        // negative form is deferred. The data assertions below follow the same split.
        root("negative assertion on an anonymous individual", R::NegativeObjectPropertyAssertion,
             w.add(NodeTag::NegativeObjectPropertyAssertion, {W::node(p), W::node(x), W::node(b), none}), "deferred");
        root("data assertion", R::DataPropertyAssertion,
             w.add(NodeTag::DataPropertyAssertion, {W::node(d), W::node(a), W::node(one), none}), "d(a, \"1\")");
        root("data assertion on an anonymous individual", R::DataPropertyAssertion,
             w.add(NodeTag::DataPropertyAssertion, {W::node(d), W::node(x), W::node(one), none}), "d(_x, \"1\")");
        root("negative data assertion on an anonymous individual", R::NegativeDataPropertyAssertion,
             w.add(NodeTag::NegativeDataPropertyAssertion, {W::node(d), W::node(x), W::node(one), none}), "deferred");
        // Equality needs only a star around the smallest symbol: three individuals give two pairs,
        // a = b and a = c. The set is listed as c, a, b to show that the order of writing does not
        // choose the centre.
        root("same individuals", R::SameIndividual, w.add(NodeTag::SameIndividual, {set({c, a, b}), none}),
             "a = b, a = c");
        root("same individual as an anonymous one", R::SameIndividual,
             w.add(NodeTag::SameIndividual, {set({a, x}), none}), "deferred");
        // Inequality is not transitive, so a star would lose facts. All pairs are needed: n(n-1)/2
        // of them, which is three for a, b and c.
        root("different individuals", R::DifferentIndividuals,
             w.add(NodeTag::DifferentIndividuals, {set({a, b, c}), none}), "a != b, a != c, b != c");
        root("different from an anonymous one", R::DifferentIndividuals,
             w.add(NodeTag::DifferentIndividuals, {set({b, x}), none}), "deferred");
    }
};

// A view of the handler document. With its malformed roots (an
// equivalence of one class, a disjoint union of one class) the validator
// refuses it, so the handlers' own shape checks are reached only through a
// view the validator never saw; without them it must validate.
inline EncodedResult<EncodedView<ByteView>> handler_document_view(const EncodedDocument& document, bool malformed) {
    // The flag must match the one the document was built with. If it is false for a document that
    // has the malformed roots, validation refuses the document and no handler runs.
    if (malformed) return encoded::testing::unchecked_view(document);
    return encoded::testing::validate(document);
}

// The slice's symbols, built by the symbol stages, and the handler context.
template <class View>
struct HandlerSlice {
    symbols::EntitySeed seed;
    // Holds the identifiers in the order of the seed's entity symbols. The individual and
    // data-range stages receive the whole list and not a selection.
    std::vector<uint32_t> all_entities;
    std::vector<uint8_t> node_flags;
    roles::ObjectRoleSignature objects;
    roles::DataPropertySignature data;
    std::vector<GeneratedClassDefinition> definitions;
    std::vector<GeneratedDataDefinition> data_definitions;
    domains::ClassExpressionSymbols classes;
    domains::IndividualSymbols individuals;
    domains::SourceLiteralSymbols literals;
    rules::SymbolDomain data_ranges{rules::SymbolDomainKind::data_range, {}};
    uint32_t thing = 0, nothing = 0;
    // Empty means that every stage succeeded. On the first failure the constructor returns early
    // and leaves later members at their defaults, so callers must check this before using any
    // symbol, as handler_transcript does.
    std::string failure;

    // The context points at this slice's own seed, so the slice must outlive it and must not be
    // moved while the context is in use.
    SliceSymbolContext context() const { return SliceSymbolContext{&seed, all_entities, node_flags}; }

    // Returns true on success; otherwise it stores the stage name and the error text, and the
    // caller is expected to return at once. A second failing call would overwrite the first
    // message.
    template <class R>
    bool keep(R&& result, const char* what) {
        if (result.ok()) return true;
        // The stages do not share one error type: some offer message() as a function, others as a
        // plain field. The choice is made at compile time, so only the form that exists is
        // compiled.
        if constexpr (requires { result.error().message(); }) failure = std::string(what) + ": " + result.error().message();
        else failure = std::string(what) + ": " + result.error().message;
        return false;
    }

    // `roots_pass`: the definitions come from the class-bearing roots pass;
    // otherwise two stand where the tests need them.
    HandlerSlice(const EncodedView<View>& view, const HandlerDocument& doc, AnonymousScopeMaps maps,
                 bool roots_pass = false) {
        // The stages run in order of dependency: the seed feeds the role tables, definitions must
        // be final before class and data-range symbols are assigned, and the built-in classes are
        // looked up last in the finished class table.
        auto extracted = symbols::extract_document_symbols<View>(view);
        if (!keep(extracted, "symbols")) return;
        seed = std::move(*extracted);
        for (const auto& e : seed.entity_symbols.values) all_entities.push_back(e.identifier);
        // One flag per node of the view, all set to 1, so the stages see no difference between
        // nodes. The size must follow the view and not the entity list.
        node_flags.assign(view.node_count, 1);
        auto o = roles::compile_object_role_symbols(seed);
        auto d = roles::compile_data_property_symbols(seed);
        if (!keep(o, "object roles") || !keep(d, "data properties")) return;
        objects = std::move(*o);
        data = std::move(*d);
        // One budget with default limits covers all the stages below. handler_transcript makes a
        // new budget for each case, so what it reports in `used` does not include building the
        // slice.
        NamedClassBudget budget{NamedClassLimits{}};
        const SliceSymbolContext ctx = context();
        // A negative definition for the existential under SubClassOf, and the
        // positive union the disjoint union stands on, as the class-bearing
        // roots pass would collect them.
        NamespaceBytes ns{};
        // A fixed fill keeps the generated keys and displays the same from run to run. The
        // class-bearing roots pass receives the same namespace.
        ns.fill(0x5A);
        auto some_key = write_canonical_node_named_class(view, doc.w.node_id(doc.some_p_c), maps, 0, budget);
        if (!keep(some_key, "key")) return;
        GeneratedClassDefinition some;
        // This definition is tied to the node of the expression itself. The union below is tied to
        // its axiom instead.
        some.source_nodes = {doc.w.node_id(doc.some_p_c)};
        some.key.assign(some_key->begin(), some_key->end());
        some.polarity = DefinitionPolarity::negative;
        auto some_entity = generated_class_definition(ns, some.key, true, budget);
        if (!keep(some_entity, "generated class")) return;
        // The display must be copied along with the key: short_name recognises a generated class
        // by the start of its display and prints it as "gen".
        some.generated_key = some_entity->key;
        some.generated_display = some_entity->display;
        definitions.push_back(some);
        GeneratedClassDefinition union_of;
        // A DisjointUnion holds its members directly as a set and has no node for their union, so
        // the definition can only be attached to the axiom's root.
        union_of.root_nodes = {doc.w.node_id(doc.union_root)};
        union_of.key = {31, 6, 2, 1, 9, 1, 8};  // a stand-in Boolean key
        union_of.polarity = DefinitionPolarity::positive;
        auto union_entity = generated_class_definition(ns, union_of.key, false, budget);
        if (!keep(union_entity, "generated union")) return;
        union_of.generated_key = union_entity->key;
        union_of.generated_display = union_entity->display;
        definitions.push_back(union_of);
        // The pass replaces both hand-placed definitions; they are not merged. It is also the only
        // source of data definitions, which otherwise stay empty. Since it refuses malformed
        // roots, it needs a document built without them.
        if (roots_pass) {
            auto pass = class_expressions::compile_class_bearing_roots(view, ctx, objects, data, maps,
                                                                       DefinitionNamespace(ns), budget);
            if (!keep(pass, "class-bearing roots")) return;
            definitions = std::move(pass->classes);
            data_definitions = std::move(pass->data);
        }

        std::vector<uint32_t> declared;
        for (const auto& e : seed.declared_entities)
            if (e.kind == "class") declared.push_back(e.entity_id);
        // Sorting by id makes the list independent of the order in which the declarations were
        // met.
        std::sort(declared.begin(), declared.end());
        // Definitions must be final by now, since they are an input to the class symbols.
        // Replacing them afterwards would leave the class table out of step with what the handlers
        // are given.
        auto c = domains::assign_class_expression_symbols(view, ctx, declared, maps, definitions, budget);
        if (!keep(c, "class-expression symbols")) return;
        classes = std::move(*c);
        auto i = domains::assign_individual_symbols(view, ctx, all_entities, maps, budget);
        if (!keep(i, "individual symbols")) return;
        individuals = std::move(*i);
        // What normalized reachability would collect: the literal of the
        // data assertions, not the annotation's.
        const std::vector<uint32_t> literal_nodes = {doc.w.node_id(doc.one)};
        auto l = domains::assign_source_literal_symbols(view, ctx, literal_nodes, budget);
        if (!keep(l, "source literals")) return;
        literals = std::move(*l);
        auto r = domains::assign_data_range_symbols(view, ctx, all_entities, maps, definitions, data_definitions, {},
                                                    budget);
        if (!keep(r, "data-range symbols")) return;
        data_ranges = std::move(*r);
        // Both are positions in the class table that was just assigned, not entity ids. Handlers
        // need them for records such as Nothing < Thing. A failed lookup must stop here, because
        // the default 0 is itself a possible symbol.
        auto t = find_required_builtin_class(classes.domain.values, kThingDisplay);
        auto n = find_required_builtin_class(classes.domain.values, kNothingDisplay);
        if (!keep(t, "owl:Thing") || !keep(n, "owl:Nothing")) return;
        thing = *t;
        nothing = *n;
    }

    handlers::AxiomHandlerContext<View> handler_context(const EncodedView<View>& view, const SliceSymbolContext& ctx,
                                                        AnonymousScopeMaps maps, NamedClassBudget& budget) const {
        // The initializers are matched by position, so their order must follow the members of the
        // context. `thing` and `nothing` are both uint32_t, and swapping them would still compile.
        // The budget belongs to the caller, who reads the charges from it after the call.
        return handlers::AxiomHandlerContext<View>{view,
                                                   ctx,
                                                   classes.domain.values,
                                                   classes.class_signature,
                                                   objects,
                                                   data,
                                                   definitions,
                                                   individuals.domain,
                                                   individuals.individual_signature,
                                                   literals,
                                                   data_ranges.values,
                                                   data_definitions,
                                                   thing,
                                                   nothing,
                                                   maps,
                                                   budget};
    }
};

// The name a record shows for a symbol: the last segment of its IRI, "gen"
// for a generated class, "_x" for an anonymous individual, "^-" after an
// inverse role, "~" before a negated literal.
inline std::string short_name(std::string_view display) {
    // These prefixes are tested before the search for a last segment because such displays are not
    // shown by IRI. All generated classes share one name, so the text cannot tell two definitions
    // apart.
    if (display.starts_with("class:urn:tarnwick:generated")) return "gen";
    if (display.starts_with("anonymous:")) return "_x";
    // The text is fixed and not read from the display. That fits only while the data assertion's
    // literal is the sole one given a symbol; the nominal below is fixed to {a b} in the same way.
    if (display.starts_with("literal:")) return "\"1\"";
    if (display.starts_with("ObjectOneOf:")) return "{a b}";
    const size_t cut = display.find_last_of("/#");
    std::string name(display.substr(cut == std::string_view::npos ? 0 : cut + 1));
    if (display.starts_with("inverse_object_property:")) name += "^-";
    return name;
}

// Turns symbols into names through the slice's tables. A number has meaning only in its own table,
// so a class symbol must not be passed to `ind` or `range`. Lookups use at(), so a symbol out of
// range throws instead of reading past the table. The slice is held by reference and must outlive
// this object.
template <class View>
struct Describer {
    const HandlerSlice<View>& s;
    std::string cls(ClassOperand o) const {
        return (o.negated ? "~" : "") + short_name(s.classes.domain.values.at(o.symbol).display);
    }
    std::string role(uint32_t r) const { return short_name(s.objects.symbols.values.at(r).display); }
    std::string data(uint32_t r) const { return short_name(s.data.symbols.values.at(r).display); }
    std::string ind(uint32_t i) const { return short_name(s.individuals.domain.values.at(i).display); }
    std::string range(DataRangeOperand o) const {
        return (o.negated ? "~" : "") + short_name(s.data_ranges.values.at(o.symbol).display);
    }
    // An empty list gives an empty string, which the disjointness description relies on to decide
    // whether it needs a separator or the word "nothing".
    std::string edges(const std::vector<handlers::CompiledNamedClassEdge>& list) const {
        std::string out;
        for (const auto& e : list) out += (out.empty() ? "" : ", ") + cls(e.content.sub) + " < " + cls(e.content.super);
        return out;
    }
};

// Eight hex digits stand for the first four bytes. That keeps lines short while a changed digest
// will almost surely still show.
inline std::string digest_prefix(const Digest& d) {
    std::string hex;
    append_hex_sha256(hex, d);
    return hex.substr(0, 8);
}

// One line per case: its description, then the digest(s) the records carry.
// `limits` bounds each handler's call; `used`, when given, receives what
// each call charged (work, owned bytes).
template <class View>
std::vector<std::string> handler_transcript(const EncodedView<View>& view, const HandlerDocument& doc,
                                            AnonymousScopeMaps maps, bool roots_pass = false,
                                            const std::vector<NamedClassLimits>& limits = {},
                                            std::vector<std::pair<uint64_t, uint64_t>>* used = nullptr) {
    HandlerSlice<View> s(view, doc, maps, roots_pass);
    // A slice that could not be built gives a transcript of this one line, so a comparison with
    // the expected lines fails and names the stage.
    if (!s.failure.empty()) return {"slice: " + s.failure};
    const SliceSymbolContext ctx = s.context();
    const Describer<View> say{s};
    std::vector<std::string> out;
    for (const HandlerCase& k : doc.cases) {
        // Each case pushes exactly one line, so out.size() is the index of the current case. A
        // non-empty `limits` must cover all the cases, or at() throws. The budget is new for each
        // case, so one handler's charges do not reduce what the next may use.
        NamedClassBudget budget{limits.empty() ? NamedClassLimits{} : limits.at(out.size())};
        const handlers::AxiomHandlerContext<View> h = s.handler_context(view, ctx, maps, budget);
        const uint32_t root = doc.w.node_id(k.handle);
        std::string line;
        // Sets the case's line from a handler's result in three steps: an error gives its message,
        // an empty optional gives "deferred", and anything else goes to `describe`.
        auto take = [&](auto result, auto describe) {
            if (!result.ok()) {
                line = "error " + result.error().message;
                return;
            }
            // Some handlers return an optional inside the result and others return the record
            // directly. Only the optional has has_value(), so the test at compile time picks one
            // or two levels of unwrapping.
            if constexpr (requires { result->has_value(); }) {
                if (!result->has_value()) {
                    line = "deferred";
                    return;
                }
                line = describe(**result);
            } else {
                line = describe(*result);
            }
        };
        using R = RootHandler;
        switch (k.code) {
            case R::SubClassOf:
                // The single edge is wrapped in a list to reuse the edge text. Subclass, class
                // assertion and property assertion lines end in " @" and a digest prefix; the
                // other kinds print no digest.
                take(handlers::compile_subclass_root(h, root), [&](const handlers::CompiledNamedClassEdge& e) {
                    return say.edges({e}) + " @" + digest_prefix(e.provenance);
                });
                break;
            case R::EquivalentClasses:
                take(handlers::compile_equivalent_classes_root(h, root),
                     [&](const std::vector<handlers::CompiledNamedClassEdge>& e) { return say.edges(e); });
                break;
            case R::DisjointClasses:
            case R::DisjointUnion: {
                // Shared by both disjointness roots. Edges come first and the group follows, with
                // "; " only if there were edges: "group [A, ~B]" for a plain disjointness, "D <
                // gen, B < D, C < D; group [B, C]" for the union.
                auto describe = [&](const handlers::DisjointClassOutcome& o) {
                    std::string text = say.edges(o.edges);
                    if (o.group) {
                        text += std::string(text.empty() ? "" : "; ") + "group [";
                        for (size_t i = 0; i < o.group->content.members.size(); ++i)
                            text += (i ? ", " : "") + say.cls(o.group->content.members[i]);
                        text += "]";
                    }
                    return text.empty() ? std::string("nothing") : text;
                };
                if (k.code == R::DisjointClasses) take(handlers::compile_disjoint_classes_root(h, root), describe);
                else take(handlers::compile_disjoint_union_root(h, root), describe);
                break;
            }
            case R::ObjectPropertyDomain:
            case R::ObjectPropertyRange:
                take(handlers::compile_object_property_constraint_root(h, k.code, root),
                     [&](const handlers::CompiledObjectPropertyConstraint& c) {
                         const bool domain = c.content.kind == handlers::ObjectConstraintKind::domain;
                         return std::string(domain ? "domain " : "range ") + say.role(c.content.role) + " " +
                                say.cls(c.content.subject);
                     });
                break;
            case R::DataPropertyDomain:
                take(handlers::compile_data_property_domain_root(h, root),
                     [&](const handlers::CompiledDataPropertyDomain& c) {
                         return say.data(c.content.property) + " domain " + say.cls(c.content.class_literal);
                     });
                break;
            case R::DataPropertyRange:
                take(handlers::compile_data_property_range_root(h, root),
                     [&](const handlers::CompiledDataPropertyRange& c) {
                         return say.data(c.content.property) + " range " + say.range(c.content.range);
                     });
                break;
            case R::FunctionalObjectProperty:
            case R::InverseFunctionalObjectProperty:
            case R::ReflexiveObjectProperty:
                take(handlers::compile_object_property_characteristic_root(h, k.code, root),
                     [&](const handlers::CompiledObjectPropertyCharacteristic& c) {
                         // Indexed by the numeric value of the record's kind, so the order of
                         // these names must match the order of the enumerators. The lookup has no
                         // range check.
                         static constexpr const char* kinds[] = {"functional", "inverse_functional", "reflexive"};
                         return std::string(kinds[static_cast<int>(c.content.kind)]) + " " + say.role(c.content.role);
                     });
                break;
            case R::FunctionalDataProperty:
                take(handlers::compile_functional_data_property_root(h, root),
                     [&](const handlers::CompiledFunctionalDataProperty& c) {
                         return "functional " + say.data(c.content.property);
                     });
                break;
            case R::DatatypeDefinition:
                take(handlers::compile_datatype_definition_root(h, root),
                     [&](const handlers::CompiledDatatypeDefinition& c) {
                         return say.range(c.content.first) + " = " + say.range(c.content.second);
                     });
                break;
            case R::HasKey:
                // Both property lists are printed even when empty, so a key without data
                // properties ends in "()", as in "key gen (P) ()".
                take(handlers::compile_has_key_root(h, root), [&](const handlers::CompiledHasKey& c) {
                    std::string text = "key " + say.cls(c.content.class_literal) + " (";
                    for (size_t i = 0; i < c.content.object_properties.size(); ++i)
                        text += (i ? ", " : "") + say.role(c.content.object_properties[i]);
                    text += ") (";
                    for (size_t i = 0; i < c.content.data_properties.size(); ++i)
                        text += (i ? ", " : "") + say.data(c.content.data_properties[i]);
                    return text + ")";
                });
                break;
            case R::ClassAssertion:
                take(handlers::compile_class_assertion_root(h, root), [&](const handlers::CompiledClassAssertion& c) {
                    return say.cls({c.content.class_symbol, c.content.negated}) + "(" + say.ind(c.content.individual) +
                           ")" + " @" + digest_prefix(c.provenance);
                });
                break;
            case R::ObjectPropertyAssertion:
            case R::NegativeObjectPropertyAssertion:
                // One handler serves both polarities, and the tag tells it which node shape and
                // rules to expect. The printed fact looks the same either way.
                take(handlers::compile_object_property_assertion_root(h, root,
                                                                      k.code == R::ObjectPropertyAssertion
                                                                ? NodeTag::ObjectPropertyAssertion
                                                                : NodeTag::NegativeObjectPropertyAssertion),
                     [&](const handlers::CompiledObjectPropertyAssertion& c) {
                         return say.role(c.content.property) + "(" + say.ind(c.content.subject) + ", " +
                                say.ind(c.content.object) + ")" + " @" + digest_prefix(c.provenance);
                     });
                break;
            case R::DataPropertyAssertion:
            case R::NegativeDataPropertyAssertion:
                take(handlers::compile_data_property_assertion_root(
                         h, root,
                         k.code == R::DataPropertyAssertion ? NodeTag::DataPropertyAssertion
                                                            : NodeTag::NegativeDataPropertyAssertion),
                     [&](const handlers::CompiledDataPropertyAssertion& c) {
                         // The literal's symbol belongs to the source literal table, not to the
                         // data-range table, although both describe data.
                         return say.data(c.content.property) + "(" + say.ind(c.content.individual) + ", " +
                                short_name(s.literals.source_literals.values.at(c.content.source_literal).display) +
                                ")" + " @" + digest_prefix(c.provenance);
                     });
                break;
            case R::SameIndividual:
            case R::DifferentIndividuals: {
                const bool same = k.code == R::SameIndividual;
                // One description serves both kinds of pair; only the sign differs. Pairs are
                // printed in the order the handler returns them, so a change of order shows as a
                // difference.
                auto describe = [&](const std::vector<handlers::CompiledItem<handlers::IndividualPair>>& facts) {
                    std::string text;
                    for (const auto& f : facts)
                        text += (text.empty() ? "" : ", ") + say.ind(f.content.first) + (same ? " = " : " != ") +
                                say.ind(f.content.second);
                    return text;
                };
                if (same) take(handlers::compile_same_individual_root(h, root), describe);
                else take(handlers::compile_different_individuals_root(h, root), describe);
                break;
            }
            // Reached by a root kind without an arm above. The case still gets its line, which
            // keeps the transcript aligned with the cases.
            default:
                line = "no handler";
        }
        out.push_back(std::string(k.name) + ": " + line);
        // Recorded after the call even when the handler failed or deferred, so entry i goes with
        // case i. Figures measured in one run can thus be turned into the `limits` of another.
        if (used) used->push_back({budget.work, budget.owned});
    }
    return out;
}

// The expected lines, digests left out, for comparison with a transcript
// whose digest suffixes are stripped.
inline std::string without_digest(std::string line) {
    // Cuts at the first " @", so "subclass: A < B @" followed by eight digits becomes "subclass: A
    // < B". Lines without a digest come back unchanged.
    const size_t at = line.find(" @");
    return at == std::string::npos ? line : line.substr(0, at);
}

}  // namespace tarnwick::encoded::named_classes::testing
