// Shared fixture of the named-class reader tests: one document with named
// and anonymous individuals, object and data properties, datatypes and
// nominals in assertions, the slice context built from its symbols, and a
// transcript of every reader and resolver over every node, so that the two
// views can be compared answer for answer, errors and charges included.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "encoded/named_classes/class_expressions/nominal_members.hpp"
#include "encoded/named_classes/data_ranges/data_resolvers.hpp"
#include "encoded/named_classes/node_readers.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/symbols/extraction.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded::named_classes::testing {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;
using encoded::testing::scope_of;
using encoded::testing::unchecked_view;

// The same IRI is written into the document by reader_writer and matched against the seed's
// display names in reader_symbols, so both uses must stay on this constant or the integer range is
// not found.
inline constexpr std::string_view kXsdInteger = "http://www.w3.org/2001/XMLSchema#integer";

// The handles of the fixture's nodes.
struct ReaderNodes {
    // x is the anonymous individual, while a and b are named; the handles mean nothing until
    // reader_writer has filled them.
    uint32_t p, q, a, b, c, d, top_d, bottom_d, integer, literal_type, x;
    uint32_t inverse_p, inverse_q, one_ab, one_ax, value;
    // These three hold what the writer's axiom() returned, not the handle that add() gave for the
    // assertion node.
    uint32_t class_assertion_ab, negative_assertion, inverse_assertion;
};

// Fills n while writing and hands back the writer itself, so a caller can still add to the
// document. The scope byte reaches only the anonymous individual x; two calls with different bytes
// write the same nodes in the same order apart from that scope.
inline DocumentWriter reader_writer(ReaderNodes& n, uint8_t anonymous_scope = 7) {
    DocumentWriter w;
    using W = DocumentWriter;
    n.p = w.object_property("http://x/P");
    n.q = w.object_property("http://x/Q");
    n.a = w.entity("named_individual", "http://x/a");
    n.b = w.entity("named_individual", "http://x/b");
    n.c = w.entity("class", "http://x/C");
    n.d = w.data_property("http://x/d");
    n.top_d = w.data_property(roles::kOwlTopDataProperty);
    n.bottom_d = w.data_property(roles::kOwlBottomDataProperty);
    n.integer = w.entity("datatype", kXsdInteger);
    n.literal_type = w.entity("datatype", "http://www.w3.org/2000/01/rdf-schema#Literal");
    const auto scope = scope_of(anonymous_scope);
    n.x = w.anonymous_individual(scope, "x");
    n.inverse_p = w.object_inverse_of(n.p);
    n.inverse_q = w.object_inverse_of(n.q);
    // One nominal has only named members and the other mixes a named with an anonymous one, so the
    // nominal reader meets both kinds.
    n.one_ab = w.add(NodeTag::ObjectOneOf, {W::set({n.a, n.b})});
    n.one_ax = w.add(NodeTag::ObjectOneOf, {W::set({n.a, n.x})});
    n.value = w.literal("1", n.integer);
    n.class_assertion_ab = w.axiom(w.add(NodeTag::ClassAssertion, {W::node(n.one_ab), W::node(n.a), W::set({})}));
    w.axiom(w.add(NodeTag::ClassAssertion, {W::node(n.one_ax), W::node(n.b), W::set({})}));
    w.axiom(w.add(NodeTag::ObjectPropertyAssertion, {W::node(n.p), W::node(n.a), W::node(n.b), W::set({})}));
    // Here the property operand is an inverse and the target is anonymous; the negative assertion
    // below has a plain property and puts the anonymous individual in the source position instead.
    n.inverse_assertion = w.axiom(
        w.add(NodeTag::ObjectPropertyAssertion, {W::node(n.inverse_p), W::node(n.a), W::node(n.x), W::set({})}));
    n.negative_assertion = w.axiom(
        w.add(NodeTag::NegativeObjectPropertyAssertion, {W::node(n.q), W::node(n.x), W::node(n.b), W::set({})}));
    w.axiom(w.add(NodeTag::DataPropertyAssertion, {W::node(n.d), W::node(n.a), W::node(n.value), W::set({})}));
    // The data restrictions take a sequence of properties, since OWL 2 allows several there,
    // whereas the object restriction further down takes a single property node. The bottom and top
    // data properties each get their own restriction, which gives the bottom check one property to
    // accept and others to reject.
    const uint32_t bottom_some = w.add(NodeTag::DataSomeValuesFrom, {W::sequence({n.bottom_d}), W::node(n.integer)});
    const uint32_t top_some = w.add(NodeTag::DataSomeValuesFrom, {W::sequence({n.top_d}), W::node(n.literal_type)});
    // The inverse of Q occurs inside a restriction, while the inverse of P is the property of an
    // assertion, so an inverse is met in both places.
    const uint32_t inverse_some = w.add(NodeTag::ObjectSomeValuesFrom, {W::node(n.inverse_q), W::node(n.c)});
    w.axiom(w.add(NodeTag::ClassAssertion, {W::node(bottom_some), W::node(n.a), W::set({})}));
    w.axiom(w.add(NodeTag::ClassAssertion, {W::node(top_some), W::node(n.b), W::set({})}));
    w.axiom(w.add(NodeTag::ClassAssertion, {W::node(inverse_some), W::node(n.b), W::set({})}));
    w.axiom(w.add(NodeTag::ClassAssertion, {W::node(n.c), W::node(n.a), W::set({})}));
    w.axiom(w.declaration(n.c));
    return w;
}

// The symbols the readers need, as the driver would hand them on.
struct ReaderSymbols {
    symbols::EntitySeed seed;
    roles::ObjectRoleSignature objects;
    roles::DataPropertySignature data;
    rules::SymbolDomain individuals{rules::SymbolDomainKind::individual, {}};
    std::vector<IndividualSignatureEntry> individual_signature;
    std::vector<rules::SymbolValue> data_ranges;  // xsd:integer only
    // The context points at this object's own seed, so the ReaderSymbols must outlive it and must
    // not be moved or reassigned while the context is in use.
    SliceSymbolContext context() const { return SliceSymbolContext{&seed, {}, {}}; }
};

inline std::string key_text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// `anonymous_keys` are the canonical bytes under which the anonymous
// individuals are numbered.
template <class View>
ReaderSymbols reader_symbols(const EncodedView<View>& view, const std::vector<std::string>& anonymous_keys) {
    ReaderSymbols s;
    auto seed = symbols::extract_document_symbols<View>(view);
    // A fatal gtest assertion cannot be used in a function that returns a value, so a failure is
    // recorded here and the next line returns the partly filled symbols before the error is
    // dereferenced.
    EXPECT_TRUE(seed.ok());
    if (!seed.ok()) return s;
    s.seed = std::move(*seed);
    auto objects = roles::compile_object_role_symbols(s.seed);
    auto data = roles::compile_data_property_symbols(s.seed);
    EXPECT_TRUE(objects.ok() && data.ok());
    if (!objects.ok() || !data.ok()) return s;
    s.objects = std::move(*objects);
    s.data = std::move(*data);
    std::vector<std::string> keys = anonymous_keys;
    for (const rules::SymbolValue& e : s.seed.entity_symbols.values)
        if (e.display.starts_with(kNamedIndividualPrefix)) keys.push_back(e.key);
    // Sorting named and anonymous keys together makes the position in byte order the individual's
    // number. With the named keys "a" and "c" and the anonymous key "b", the numbers are a = 0, b
    // = 1 and c = 2.
    std::sort(keys.begin(), keys.end());
    for (size_t i = 0; i < keys.size(); ++i)
        s.individuals.values.push_back({keys[i], "individual", static_cast<uint32_t>(i), false, false});
    // Ties each named individual's number to its entity identifier in the seed. Anonymous
    // individuals have no entity and get no entry. The search succeeds for each one, because the
    // same prefix test put its key into the list above.
    for (const rules::SymbolValue& e : s.seed.entity_symbols.values) {
        if (!e.display.starts_with(kNamedIndividualPrefix)) continue;
        const auto at = std::find(keys.begin(), keys.end(), e.key);
        s.individual_signature.push_back({static_cast<uint32_t>(at - keys.begin()), e.identifier, false});
    }
    // The display name carries a kind prefix before the IRI, so the match is against the prefixed
    // form. Identifier 0 is enough for a list meant to hold this single range.
    for (const rules::SymbolValue& e : s.seed.entity_symbols.values)
        if (e.display == std::string("datatype:") + std::string(kXsdInteger))
            s.data_ranges.push_back({e.key, e.display, 0, false, false});
    return s;
}

// The canonical bytes of a node with its scopes renamed through `maps`.
template <class View>
std::string canonical_key(const EncodedView<View>& view, uint32_t node_id, AnonymousScopeMaps maps = {}) {
    // A budget of its own keeps the work of computing keys out of the charges that a transcript
    // reports.
    NamedClassBudget budget{NamedClassLimits{}};
    auto bytes = write_canonical_node_named_class(view, node_id, maps, 0, budget);
    EXPECT_TRUE(bytes.ok());
    return bytes.ok() ? key_text(*bytes) : std::string();
}

// The individual symbol numbered under `key`.
inline uint32_t individual_symbol_of_key(const ReaderSymbols& s, const std::string& key) {
    for (const auto& v : s.individuals.values)
        if (v.key == key) return v.identifier;
    // The failure is recorded but does not stop the test; the returned maximum cannot be mistaken
    // for a real number, since reader_symbols counts up from 0.
    ADD_FAILURE() << "no individual symbol under the key";
    return UINT32_MAX;
}

// Both the error code and the message go into the text, so two views that fail differently in
// wording alone still compare unequal.
template <class R>
std::string outcome(const R& result) {
    if (result.ok()) return "ok";
    return std::string("error ") + std::string(result.error().code) + ": " + result.error().message;
}

// The describe_value overloads have to stand above describe(). Those for built-in and standard
// types are not found by argument-dependent lookup in this namespace, so one declared later would
// be missed when the template is instantiated.
template <class T>
std::string describe_value(const std::optional<T>& v) {
    return v ? std::to_string(*v) : std::string("none");
}
inline std::string describe_value(uint32_t v) { return std::to_string(v); }
// Without this overload a bool would convert to an integer and print as 1 or 0, like an
// identifier.
inline std::string describe_value(bool v) { return v ? "true" : "false"; }
inline std::string describe_value(const ObjectRoleReference& r) {
    return std::to_string(r.role_id) + (r.inverse ? " inverse" : "");
}
inline std::string describe_value(const Digest& d) {
    std::string text;
    append_hex_sha256(text, d);
    return text;
}

// The error is tested first because the value may be read only from a successful result.
template <class R>
std::string describe(const R& result) {
    if (!result.ok()) return outcome(result);
    return describe_value(*result);
}

// Every reader and resolver over every node of the view: one line per node
// and operation with the answer or the error, and the work charged.
template <class View>
std::string reader_transcript(const EncodedView<View>& view, const ReaderSymbols& s, AnonymousScopeMaps maps) {
    // One budget serves the whole transcript, so the bracketed number is a running total: a charge
    // that differs at one node shifts the lines after it as well.
    NamedClassBudget budget{NamedClassLimits{}};
    const SliceSymbolContext context = s.context();
    std::string out;
    // The answer is computed as an argument before the body runs, so the total read here already
    // includes the work of the operation being reported. Operations that take no budget repeat the
    // previous total.
    auto line = [&](uint32_t id, const char* what, const std::string& answer) {
        out += std::to_string(id) + " " + what + ": " + answer + " [" + std::to_string(budget.work) + "]\n";
    };
    // The range goes past the nodes on purpose: with 20 nodes the ids run from 0 to 21, so at
    // least two of them name no node and record how the readers refuse.
    for (uint32_t id = 0; id <= view.node_count + 1; ++id) {
        line(id, "individual", describe(lookup_named_individual_entity(view, context, s.individual_signature, id)));
        line(id, "nominal", describe(class_expressions::read_object_nominal_members(view, context, id, budget)));
        line(id, "constraint role", describe(resolve_object_property_role(view, context, s.objects, id, budget)));
        line(id, "assertion role", describe(resolve_assertion_object_role(view, context, s.objects, id, budget)));
        line(id, "data property",
             describe(data_ranges::resolve_data_property_role(view, context, s.data.symbols, id, budget)));
        line(id, "datatype",
             describe(data_ranges::resolve_datatype_range_symbol(view, context, s.data_ranges, id, budget)));
        line(id, "bottom data", describe(data_ranges::is_bottom_data_restriction_property(view, context, id)));
        auto node = read_node(view, id);
        // An id that cannot be read as a node ends after its seven lines above; the digest and
        // field probes need the row.
        if (!node.ok()) continue;
        line(id, "digest", describe(canonical_node_digest_named_class(view, id, maps, budget)));
        // A damaged offset column can claim any field count; the readers
        // check each row, so a few beyond the real ones are enough.
        const uint64_t arity = node->end_field_row >= node->first_field_row ? node->arity() : 0;
        // The bound is inclusive, so one field past the end is probed too: a node with two fields
        // is asked for fields 0, 1 and 2. The cap limits this to six probes.
        for (uint64_t field = 0; field <= std::min<uint64_t>(arity, 5); ++field) {
            line(id, "field", describe(read_named_class_node_field(view, node->first_field_row, field, "probe")));
            // Each field is resolved with anonymous individuals disallowed and then allowed; the
            // sign in the label tells which.
            for (bool anonymous : {false, true})
                line(id, anonymous ? "individual+" : "individual-",
                     describe(resolve_assertion_individual(view, context, s.individuals, s.individual_signature,
                                                           node->first_field_row, field, anonymous, maps, budget)));
        }
    }
    return out;
}

}  // namespace tarnwick::encoded::named_classes::testing
