// Shared fixture of the profile reader tests: one document with the node
// shapes the profile readers meet (entities of every kind, inverses of
// named and built-in properties, declarations, data subproperty axioms,
// assertions between named and anonymous individuals, nominals, sets and
// sequences, literals; some shapes the validator would refuse, which the
// readers must report themselves), and a transcript of every reader over every node,
// field row and item row, so the two views can be compared answer for
// answer, errors and charges included.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "encoded/profile/nodes/node_readers.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded::profile::testing {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;
using encoded::testing::scope_of;

using encoded::testing::kOwl;

// Node IDs of the fixture document, so that a test can name the shape it asks about. The fields
// have no initial values; profile_reader_writer sets each of them, and they fit only a document
// made from the writer of that same call.
struct ProfileReaderNodes {
    uint32_t p, top_p, bottom_p, d, top_d, c, a, b, x, y, integer;
    uint32_t inverse_p, inverse_top, inverse_d, declaration, sub_top, top_top, top_sub, sub_other;
    uint32_t named_assertion, mixed_assertion, anonymous_assertion, one_named, one_mixed, value_anonymous,
        value_named, chain, literal, class_top_d;
};

// Fills `n` as it adds the nodes and returns the writer, so one call gives both the content and
// the IDs. Operands come before the nodes that use them, because each ID must exist before it can
// be passed on.
inline DocumentWriter profile_reader_writer(ProfileReaderNodes& n) {
    using W = DocumentWriter;
    DocumentWriter w;
    n.p = w.object_property("http://x/p");
    n.top_p = w.object_property(std::string(kOwl) + "topObjectProperty");
    n.bottom_p = w.object_property(std::string(kOwl) + "bottomObjectProperty");
    n.d = w.data_property("http://x/d");
    n.top_d = w.data_property(std::string(kOwl) + "topDataProperty");
    // Same IRI as top_d but declared as a class: a reader that compares only the IRI would take it
    // for the top data property. sub_other below puts it in the superproperty place.
    n.class_top_d = w.entity("class", std::string(kOwl) + "topDataProperty");
    n.c = w.entity("class", "http://x/C");
    n.a = w.entity("named_individual", "http://x/a");
    n.b = w.entity("named_individual", "http://x/b");
    n.integer = w.entity("datatype", "http://www.w3.org/2001/XMLSchema#integer");
    // Two different scopes, so x and y differ in scope as well as in label and the scope maps have
    // more than one entry to tell apart.
    const auto sx = scope_of(7), sy = scope_of(8);
    n.x = w.anonymous_individual(sx, "x");
    n.y = w.anonymous_individual(sy, "y");
    n.inverse_p = w.object_inverse_of(n.p);
    n.inverse_top = w.object_inverse_of(n.top_p);
    // An inverse over a data property, a malformed role that the role readers have to answer for.
    n.inverse_d = w.object_inverse_of(n.d);
    n.declaration = w.axiom(w.declaration(n.c));
    // The four axioms cover the top property as superproperty, on both sides, as subproperty, and
    // not at all, the last with the class that shares its IRI.
    n.sub_top = w.axiom(w.sub_data_property_of(n.d, n.top_d));
    n.top_top = w.axiom(w.sub_data_property_of(n.top_d, n.top_d));
    n.top_sub = w.axiom(w.sub_data_property_of(n.top_d, n.d));
    n.sub_other = w.axiom(w.sub_data_property_of(n.d, n.class_top_d));
    n.named_assertion =
        w.axiom(w.add(NodeTag::ObjectPropertyAssertion, {W::node(n.p), W::node(n.a), W::node(n.b), W::set({})}));
    // Named source, anonymous target, and an inverse property, so a mix-up of the two ends shows
    // in the answer.
    n.mixed_assertion = w.axiom(
        w.add(NodeTag::ObjectPropertyAssertion, {W::node(n.inverse_p), W::node(n.a), W::node(n.x), W::set({})}));
    n.anonymous_assertion =
        w.axiom(w.add(NodeTag::ObjectPropertyAssertion, {W::node(n.p), W::node(n.x), W::node(n.y), W::set({})}));
    // Each nominal shape comes in two forms, one with named individuals only and one that holds an
    // anonymous individual; in one_mixed the anonymous one is second, so a search that stops at
    // the first member misses it.
    n.one_named = w.add(NodeTag::ObjectOneOf, {W::set({n.a, n.b})});
    n.one_mixed = w.add(NodeTag::ObjectOneOf, {W::set({n.a, n.x})});
    n.value_anonymous = w.add(NodeTag::ObjectHasValue, {W::node(n.p), W::node(n.y)});
    n.value_named = w.add(NodeTag::ObjectHasValue, {W::node(n.inverse_p), W::node(n.a)});
    // A sequence rather than a set, with a plain, an inverse and a built-in member, so the item
    // readers meet each kind of role in a fixed order.
    n.chain = w.property_chain({n.p, n.inverse_p, n.top_p});
    n.literal = w.literal("5", n.integer);
    // No other node refers to these four class expressions, so each is tied to an axiom here.
    for (uint32_t e : {n.one_named, n.one_mixed, n.value_anonymous, n.value_named})
        w.axiom(w.add(NodeTag::ClassAssertion, {W::node(e), W::node(n.a), W::set({})}));
    w.axiom(w.sub_object_property_of(n.chain, n.bottom_p));
    w.axiom(w.add(NodeTag::DataPropertyAssertion, {W::node(n.d), W::node(n.a), W::node(n.literal), W::set({})}));
    // Wrong twice: the property is the inverse of a data property, and the target is a class
    // instead of an individual.
    w.axiom(w.add(NodeTag::ObjectPropertyAssertion, {W::node(n.inverse_d), W::node(n.a), W::node(n.c), W::set({})}));
    return w;
}

template <class T>
std::string describe(const EncodedResult<T>& result);

inline std::string describe_value(uint32_t v) { return std::to_string(v); }
// Without this overload a bool would convert to uint32_t and print as 0 or 1, like a number.
inline std::string describe_value(bool v) { return v ? "true" : "false"; }
// The quotes keep an empty string visible, as ''.
inline std::string describe_value(const std::string& v) { return "'" + v + "'"; }
// Bytes print as decimal numbers, each with a comma after it: the bytes 1 and 255 give <1,255,>,
// and no bytes give <>.
inline std::string describe_value(const ProfileBytes& v) {
    std::string out = "<";
    for (uint8_t b : v) out += std::to_string(b) + ",";
    return out + ">";
}
inline std::string describe_value(const nodes::ProfileEntity& v) {
    return std::string(profile_entity_kind_word(v.kind)) + " " + v.iri;
}
inline std::string describe_value(const ProfileRoleExpression& v) { return (v.inverse ? "inv " : "") + v.iri; }
// An empty endpoint is a successful answer that stands for a named individual; only an anonymous
// one carries a value to print.
inline std::string describe_value(const nodes::ProfileAssertionEndpoint& v) { return v ? describe_value(*v) : "named"; }
inline std::string describe_value(const nodes::ProfileObjectAssertionEndpoints& v) {
    return describe_value(v.source) + " -> " + describe_value(v.target);
}
inline std::string describe_value(const std::optional<std::string_view>& v) { return v ? std::string(*v) : "none"; }
// First item row, then count: three items from row 4 on print as 4+3.
inline std::string describe_value(const nodes::ProfileSetField& v) {
    return std::to_string(v.first_item_row) + "+" + std::to_string(v.item_count);
}

// Picks the describe_value overload by the result's type. Overloads for built-in and standard
// types are found only if declared above this template, so add new ones before it.
template <class T>
std::string describe(const EncodedResult<T>& result) {
    if (!result.ok()) return "error " + std::string(result.error().code) + ": " + result.error().message;
    return describe_value(result.value());
}
inline std::string describe(const EncodedStatus& status) {
    if (!status.ok()) return "error " + std::string(status.error().code) + ": " + status.error().message;
    return "ok";
}

// Every reader over every node, field row and item row, one line each with
// the counters after it.
template <class View>
std::string profile_reader_transcript(const EncodedView<View>& view, AnonymousScopeMaps maps) {
    std::string out;
    ProfileBudget budget;
    // The answer is an argument, so the reader has already run when the counters are printed and
    // they include its charge. The budget is shared by the whole transcript and the counters add
    // up; a charge that differs once shifts later lines too, so look at the first line that
    // differs.
    auto line = [&](const std::string& what, const std::string& answer) {
        out += what + " = " + answer + " [" + std::to_string(budget.work_used) + "/" +
               std::to_string(budget.owned_bytes_used) + "]\n";
    };
    // These marks and `uses` live across all nodes, so what is recorded for one node can affect
    // the answer for a later one.
    std::vector<uint8_t> entity_marks(view.node_count, 0);
    std::vector<ProfileEntityRow> uses;
    std::vector<uint32_t> marks(view.node_count, 0), stack;
    // Node IDs start at 1, hence the inclusive end; the rows further down start at 0.
    for (uint32_t id = 1; id <= view.node_count; ++id) {
        const std::string at = "node " + std::to_string(id) + " ";
        line(at + "iri", describe(nodes::read_profile_iri(view, id, budget)));
        line(at + "entity", describe(nodes::read_profile_entity_node(view, id, budget)));
        line(at + "role", describe(nodes::read_profile_object_role(view, id, budget)));
        line(at + "declared", describe(nodes::read_profile_declared_entity(view, id, budget)));
        line(at + "top data", describe(nodes::read_profile_entity(view, id, budget)));
        line(at + "endpoint", describe(nodes::read_assertion_individual(view, id, maps, budget)));
        line(at + "nominal", describe(nodes::find_profile_anonymous_nominal(view, id, budget)));
        line(at + "sub top", describe(nodes::read_profile_data_subproperty_axiom(view, id, budget)));
        line(at + "assertion", describe(nodes::read_profile_object_assertion(view, id, maps, budget)));
        line(at + "use", describe(nodes::record_profile_entity_use(view, id, entity_marks, uses, budget)));
        // Same call with the marks and rows the first one left behind, to show the answer and the
        // charge for a repeat. The list of uses printed after the loop shows whether it added a
        // second row.
        line(at + "use again", describe(nodes::record_profile_entity_use(view, id, entity_marks, uses, budget)));
    }
    for (const auto& use : uses) out += "use " + use.iri + " " + std::string(profile_entity_kind_word(use.kind)) + "\n";
    // Runs one step past the count on purpose of coverage: with 10 rows it tries 0 to 10, so the
    // answer for a row outside the table is compared as well.
    for (uint64_t row = 0; row <= view.field_count; ++row) {
        const std::string at = "field " + std::to_string(row) + " ";
        line(at + "node", describe(nodes::read_profile_node_field(view, row, "probe")));
        line(at + "text", describe(nodes::read_profile_text_field(view, row, "probe", budget)));
        line(at + "set", describe(nodes::read_profile_node_set_field(view, row, "probe")));
        line(at + "canonical set", describe(nodes::read_profile_canonical_set_field(view, row, "probe")));
        line(at + "role", describe(nodes::read_profile_role_field(view, row, 0, "probe", budget)));
        auto component = read_field_component(view, row);
        // Only a field that reads without error and holds a component has children to push; the
        // double dereference below opens the result first, then the optional.
        if (component.ok() && component.value()) {
            line(at + "children",
                 describe(nodes::push_profile_component_children(view, **component, marks, 1, stack, budget)));
        }
    }
    // All field rows pushed onto this one stack with the same marks and the same stamp 1, so its
    // content and order depend on the rows being visited in ascending order.
    out += "stack";
    for (uint32_t id : stack) out += " " + std::to_string(id);
    out += "\n";
    // Goes one past the item count too, as the field loop does.
    for (uint64_t row = 0; row <= view.item_count; ++row) {
        const std::string at = "item " + std::to_string(row) + " ";
        line(at + "node", describe(nodes::read_profile_node_item(view, row, "probe")));
        line(at + "role", describe(nodes::read_profile_role_item(view, row, "probe", budget)));
    }
    return out;
}

}  // namespace tarnwick::encoded::profile::testing
