// One slice that exercises every symbol domain of the named-class compiler:
// named and anonymous individuals in assertions, literals of implemented and
// unknown datatypes, class expressions that roots select or do not select,
// data ranges of DataPropertyRange and DatatypeDefinition roots, and
// generated class and data definitions written out by hand (their builder
// is another stage's). `run_symbol_stages` runs every stage in the driver's
// order and writes what each produced, errors and charges included, as one
// text, so that the byte and item views can be compared whole.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "common/sha256.hpp"
#include "encoded/named_classes/data_ranges/datatype_booleans.hpp"
#include "encoded/named_classes/declared_signatures.hpp"
#include "encoded/named_classes/domains/class_expression_symbols.hpp"
#include "encoded/named_classes/domains/data_range_symbols.hpp"
#include "encoded/named_classes/domains/individual_symbols.hpp"
#include "encoded/named_classes/domains/selected_nominals.hpp"
#include "encoded/named_classes/domains/source_literal_symbols.hpp"
#include "encoded/named_classes/expression_keys.hpp"
#include "encoded/named_classes/generated_entities.hpp"
#include "encoded/named_classes/literals/literal_representation.hpp"
#include "encoded/symbols/extraction.hpp"
#include "encoded_docs_fixture.hpp"

namespace tarnwick::encoded::named_classes::testing {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;

using encoded::testing::kOwl;
// Ends in the hash sign, so a local name is appended directly: the prefix plus "integer" gives the
// full datatype IRI.
inline constexpr std::string_view kXsdNs = "http://www.w3.org/2001/XMLSchema#";
// An IRI outside the XSD namespace, so the literal "v" carries a datatype that the XSD rules say
// nothing about.
inline constexpr std::string_view kCustomDatatype = "urn:example:custom";

// Fills the scope with consecutive bytes, so start 64 gives 64, 65, up to 95. The starts used in
// this slice, 0, 64 and 100, give three scopes that share no byte, which makes a mixed-up scope
// easy to spot in a hex dump. The cast wraps modulo 256 for starts above 224.
inline std::array<uint8_t, 32> counting_scope(uint8_t start) {
    std::array<uint8_t, 32> scope{};
    for (size_t i = 0; i < scope.size(); ++i) scope[i] = static_cast<uint8_t>(start + i);
    return scope;
}

inline std::string hex_of(std::span<const uint8_t> bytes) { return common::hex_lower(bytes); }
// Views the characters as unsigned bytes without copying them, so byte values above 0x7f keep
// their value instead of turning negative where char is signed.
inline std::string hex_of(std::string_view bytes) {
    return hex_of(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// The handles of the fixture's nodes.
struct DomainNodes {
    // These are handles of the DocumentWriter, not node ids of the finished view. Code that talks
    // to the view must first translate them with `node_id`, as `domain_inputs` does throughout.
    uint32_t thing, nothing, a_class, b_class, c_class, a, b, r, p, integer, string, literal_type, custom, d, e;
    uint32_t x, y, one_a, one_ab, not_b, not_c, not_integer, one_of_literal, integer_and_string, twice_integer;
    uint32_t one, zero_one, custom_value, quoted, tagged, empty;
    uint32_t data_range_root, datatype_boolean_root, union_root;
};

// `substitute` writes the second anonymous individual with the scope its
// map would give it, for the test that maps and substitution agree.
inline DocumentWriter domain_writer(DomainNodes& n, bool substitute) {
    // Handles are filled in as nodes are written, so an operand has to be created before the
    // expression or axiom that refers to it. That is why entities come first, then expressions and
    // literals, then axioms.
    DocumentWriter w;
    using W = DocumentWriter;
    using T = NodeTag;
    const std::string owl(kOwl), xsd(kXsdNs);
    n.thing = w.entity("class", owl + "Thing");
    n.nothing = w.entity("class", owl + "Nothing");
    n.a_class = w.entity("class", "http://x/A");
    n.b_class = w.entity("class", "http://x/B");
    n.c_class = w.entity("class", "http://x/C");
    n.a = w.entity("named_individual", "http://x/a");
    n.b = w.entity("named_individual", "http://x/b");
    n.r = w.entity("object_property", "http://x/r");
    n.p = w.entity("data_property", "http://x/p");
    n.integer = w.entity("datatype", xsd + "integer");
    n.string = w.entity("datatype", xsd + "string");
    n.literal_type = w.entity("datatype", "http://www.w3.org/2000/01/rdf-schema#Literal");
    n.custom = w.entity("datatype", kCustomDatatype);
    n.d = w.entity("datatype", "http://x/D");
    n.e = w.entity("datatype", "http://x/E");
    const auto scope_x = counting_scope(0);
    // The label is a newline followed by 0xff, a byte that cannot occur in UTF-8, so labels have
    // to be handled as raw bytes and not as printable text.
    n.x = w.anonymous_individual(scope_x, std::string_view("\x0a\xff", 2));
    // The values 64 and 100 must stay equal to the two sides of the row in `domain_scope_maps`.
    // Writing 64 and applying that map, or writing 100 directly, both lead to the scope 100 to
    // 131.
    const auto scope_y = counting_scope(substitute ? 100 : 64);
    n.y = w.anonymous_individual(scope_y, "y");

    n.one_a = w.add(T::ObjectOneOf, {W::set({n.a})});
    n.one_ab = w.add(T::ObjectOneOf, {W::set({n.a, n.b})});
    n.not_b = w.add(T::ObjectComplementOf, {W::node(n.b_class)});
    n.not_c = w.add(T::ObjectComplementOf, {W::node(n.c_class)});
    // "1" and "01" are two spellings of the same xsd:integer value, so the slice holds two source
    // literals that differ in lexical form but not in value.
    n.one = w.literal("1", n.integer);
    n.zero_one = w.literal("01", n.integer);
    n.custom_value = w.literal("v", n.custom);
    // The apostrophe and, two lines below, the empty string are edge cases of the lexical form;
    // the tagged literal between them adds a language to the same text datatype.
    n.quoted = w.literal("it's", n.string);
    n.tagged = w.literal("hi", n.string, std::string_view("en"));
    n.empty = w.literal("", n.string);
    n.not_integer = w.add(T::DataComplementOf, {W::node(n.integer)});
    n.one_of_literal = w.add(T::DataOneOf, {W::set({n.one})});
    n.integer_and_string = w.add(T::DataIntersectionOf, {W::set({n.integer, n.string})});
    // The inner complement is built inline and gets no field in `DomainNodes`. It differs from
    // `not_integer` only by being written a second time, and the outer complement makes the whole
    // a double negation of xsd:integer.
    n.twice_integer = w.add(T::DataComplementOf, {W::node(w.add(T::DataComplementOf, {W::node(n.integer)}))});

    // Just A, B and the individual a are declared. C, b, the properties and the datatypes are used
    // without a declaration, so the slice mixes declared and undeclared names.
    for (uint32_t entity : {n.a_class, n.b_class, n.a}) w.axiom(w.declaration(entity));
    w.axiom(w.sub_class_of(n.a_class, n.thing));
    w.axiom(w.sub_class_of(n.one_a, n.b_class));
    w.axiom(w.sub_class_of(n.a_class, n.not_b));
    w.axiom(w.add(T::DisjointClasses, {W::set({n.a_class, n.not_c}), W::set({})}));
    w.axiom(w.add(T::DisjointClasses, {W::set({n.a_class, n.nothing}), W::set({})}));
    // The handle is kept because the synthetic union definition in `domain_inputs` names this
    // axiom as its root. The axiom makes C the disjoint union of A and the nominal {a, b}.
    n.union_root = w.axiom(w.add(T::DisjointUnion, {W::node(n.c_class), W::set({n.a_class, n.one_ab}), W::set({})}));
    w.axiom(w.add(T::ClassAssertion, {W::node(n.a_class), W::node(n.x), W::set({})}));
    // The anonymous individual y stands only in the object position, here and in the next
    // assertion, while x appears as the member of a class, as a subject and as an object.
    w.axiom(w.add(T::ObjectPropertyAssertion, {W::node(n.r), W::node(n.a), W::node(n.y), W::set({})}));
    w.axiom(w.add(T::ObjectPropertyAssertion, {W::node(n.r), W::node(n.x), W::node(n.y), W::set({})}));
    w.axiom(w.add(T::NegativeObjectPropertyAssertion, {W::node(n.r), W::node(n.b), W::node(n.x), W::set({})}));
    // One assertion for each literal, so that every spelling above is reachable from an axiom.
    // `domain_inputs` repeats this list for its reachable literals, and the two must be kept in
    // step.
    for (uint32_t value : {n.one, n.zero_one, n.custom_value, n.quoted, n.tagged, n.empty})
        w.axiom(w.add(T::DataPropertyAssertion, {W::node(n.p), W::node(n.a), W::node(value), W::set({})}));
    n.data_range_root = w.axiom(w.data_property_range(n.p, n.not_integer));
    w.axiom(w.data_property_range(n.p, n.one_of_literal));
    // rdfs:Literal covers all data values, so this range restricts nothing, in contrast to the two
    // ranges before it.
    w.axiom(w.data_property_range(n.p, n.literal_type));
    w.axiom(w.add(T::DatatypeDefinition, {W::node(n.d), W::node(n.twice_integer), W::set({})}));
    // This axiom defines E as the intersection of xsd:integer and xsd:string, whose value spaces
    // are disjoint. Its handle becomes the root of the planned datatype Boolean.
    n.datatype_boolean_root =
        w.axiom(w.add(T::DatatypeDefinition, {W::node(n.e), W::node(n.integer_and_string), W::set({})}));
    return w;
}

// The first map renames the second anonymous individual's scope to the
// scope `domain_writer(.., true)` writes directly.
inline std::vector<AnonymousScopeMap> domain_scope_maps() {
    AnonymousScopeMap map;
    // The row reads from left to right: the scope that `domain_writer` gives y without
    // substitution, then the scope it is renamed to. The scope of x, which starts at 0, has no
    // row.
    map.push_back(AnonymousScopeRow{counting_scope(64), counting_scope(100)});
    return {map};
}

// The symbols symbol extraction gives the slice, and the records the
// stages before the symbol stages would hand on.
struct DomainInputs {
    symbols::EntitySeed seed;
    // Holds what `reachable_entities` holds, minus the datatypes D and E that the
    // DatatypeDefinition axioms define.
    std::vector<uint32_t> semantic_entities;
    std::vector<uint32_t> declared_classes;
    std::vector<uint32_t> reachable_entities;
    std::vector<uint32_t> reachable_literals;
    std::vector<GeneratedClassDefinition> class_definitions;
    std::vector<GeneratedDataDefinition> data_definitions;
    std::vector<data_ranges::PlannedDatatypeBoolean> planned;

    // The context keeps a pointer to this object's `seed`, so the DomainInputs must stay alive and
    // in place for as long as the context is used.
    SliceSymbolContext context() const {
        SliceSymbolContext c;
        c.seed = &seed;
        c.semantic_entity_ids = semantic_entities;
        c.semantic_node_flags = seed.reachability_marks;
        return c;
    }
    uint32_t entity_of(std::string_view display) const {
        for (const auto& e : seed.entity_symbols.values)
            if (e.display == display) return e.identifier;
        ADD_FAILURE() << "no entity " << display;
        return 0;
    }
};

inline Digest digest_of(std::string_view text) { return common::sha256_digest(text); }

// Failures are recorded with EXPECT and not ASSERT, because ASSERT needs a function that returns
// void. The maps given here should be the ones later passed to `run_symbol_stages`, since the keys
// written into the definitions depend on them.
template <class View>
DomainInputs domain_inputs(const EncodedView<View>& view, const DocumentWriter& w, const DomainNodes& n,
                           AnonymousScopeMaps maps) {
    DomainInputs in;
    auto seed = symbols::extract_document_symbols<View>(view);
    EXPECT_TRUE(seed.ok());
    // Everything below reads the extracted seed, so a failed extraction hands back empty inputs
    // after recording the failure.
    if (!seed.ok()) return in;
    in.seed = std::move(*seed);
    // This budget is separate from the one in `run_symbol_stages`, so the cost of preparing the
    // inputs never shows up in the compared text.
    NamedClassBudget budget{NamedClassLimits{}};
    for (const auto& e : in.seed.entity_symbols.values) {
        in.reachable_entities.push_back(e.identifier);
        // D and E stay reachable but are left out of the semantic entities, because they are names
        // with a definition and not datatypes with a meaning of their own.
        if (e.display != "datatype:http://x/D" && e.display != "datatype:http://x/E")
            in.semantic_entities.push_back(e.identifier);
    }
    auto declared = build_declared_class_signature(in.seed.declared_entities, budget);
    EXPECT_TRUE(declared.ok());
    if (declared.ok()) in.declared_classes = std::move(*declared);
    for (uint32_t literal : {n.one, n.zero_one, n.custom_value, n.quoted, n.tagged, n.empty})
        in.reachable_literals.push_back(w.node_id(literal));
    // The ids are sorted because the list above follows the order of the handles, which need not
    // be the order of the node ids.
    std::sort(in.reachable_literals.begin(), in.reachable_literals.end());

    // Writes the canonical key of a node under the given scope maps. A failure is recorded and
    // yields an empty key.
    auto key_of = [&](uint32_t handle) {
        auto bytes = write_canonical_node_named_class(view, w.node_id(handle), maps, 0, budget);
        EXPECT_TRUE(bytes.ok());
        return bytes.ok() ? *bytes : StructuralKey{};
    };
    NamespaceBytes ns{};
    // Any constant would serve; a fixed one makes the generated keys and displays the same in each
    // run, which comparing whole texts requires.
    ns.fill(0x5a);

    // A synthetic union (the members of the DisjointUnion) and a definition
    // whose body holds the nominal {a, b} by its key.
    GeneratedClassDefinition synthetic;
    synthetic.root_nodes = {w.node_id(n.union_root)};
    synthetic.key = key_of(n.one_ab);
    // Overwrites the leading byte with the union tag, so that this key differs from the plain key
    // of {a, b}, whose remaining bytes it still holds.
    synthetic.key[0] = static_cast<uint8_t>(NodeTag::ObjectUnionOf);
    auto synthetic_entity = generated_class_definition(ns, synthetic.key, false, budget);
    EXPECT_TRUE(synthetic_entity.ok());
    synthetic.generated_key = synthetic_entity->key;
    synthetic.generated_display = synthetic_entity->display;
    in.class_definitions.push_back(std::move(synthetic));

    GeneratedClassDefinition nominal;
    nominal.source_nodes = {w.node_id(n.one_ab)};
    nominal.key = key_of(n.one_ab);
    // The extra zero byte makes the definition's key one byte longer than the nominal's own key.
    // The definition is thus distinct from the nominal, while its operand below still carries the
    // unchanged key.
    nominal.key.push_back(0);
    auto seed_ab = class_expression_seed(key_of(n.one_ab), static_cast<uint16_t>(NodeTag::ObjectOneOf), budget);
    EXPECT_TRUE(seed_ab.ok());
    nominal.class_seeds = {*seed_ab};
    // The operand pairs the key of {a, b} with the entity identifiers of its two members, looked
    // up by display in the extracted symbols.
    nominal.operands = {NominalOperand{key_of(n.one_ab),
                                       {in.entity_of("named_individual:http://x/a"),
                                        in.entity_of("named_individual:http://x/b")},
                                       false}};
    auto nominal_entity = generated_class_definition(ns, nominal.key, true, budget);
    // The flag true goes with the negative polarity set below; the data definitions further down
    // derive both from one variable.
    EXPECT_TRUE(nominal_entity.ok());
    nominal.generated_key = nominal_entity->key;
    nominal.generated_display = nominal_entity->display;
    nominal.polarity = DefinitionPolarity::negative;
    in.class_definitions.push_back(std::move(nominal));

    // The intersection of xsd:integer and xsd:string at both readings, the
    // positive one needed by two roots.
    const StructuralKey boolean_key = key_of(n.integer_and_string);
    auto boolean_seed = literals::data_range_seed(boolean_key, static_cast<uint16_t>(NodeTag::DataIntersectionOf),
                                                  budget);
    EXPECT_TRUE(boolean_seed.ok());
    // Both rounds share key, source node and seed. The first gives a positive definition with
    // operands integer and string and two provenance digests; the second gives a negative one
    // whose string operand has its flag set and which keeps only the digest of "first".
    for (bool negative : {false, true}) {
        GeneratedDataDefinition data;
        data.source_nodes = {w.node_id(n.integer_and_string)};
        data.key = boolean_key;
        data.seeds = {*boolean_seed};
        data.operands = {DataAtomOperand{w.node_id(n.integer), false}, DataAtomOperand{w.node_id(n.string), negative}};
        auto entity = generated_data_definition(ns, boolean_key, negative, budget);
        EXPECT_TRUE(entity.ok());
        data.generated_key = entity->key;
        data.generated_display = entity->display;
        // The vector type is spelled out on both branches because a bare brace list cannot be an
        // operand of the conditional operator.
        data.provenance = negative ? std::vector<Digest>{digest_of("first")}
                                   : std::vector<Digest>{digest_of("first"), digest_of("second")};
        data.intersection = true;
        data.polarity = negative ? DefinitionPolarity::negative : DefinitionPolarity::positive;
        in.data_definitions.push_back(std::move(data));
    }

    data_ranges::PlannedDatatypeBoolean planned;
    planned.key = boolean_key;
    // The root is the DatatypeDefinition axiom of E, while `defining_range` is the expression
    // inside it. Both are node ids of the view, as are the operands below.
    planned.root = w.node_id(n.datatype_boolean_root);
    planned.defining_range = w.node_id(n.integer_and_string);
    planned.intersection = true;
    planned.seeds = {*boolean_seed};
    planned.operands = data_ranges::PlannedDatatypeBoolean::Flat{
        {FlatDataLiteral{1, w.node_id(n.integer), false}, FlatDataLiteral{1, w.node_id(n.string), false}}};
    in.planned.push_back(std::move(planned));
    return in;
}

inline std::string error_text(const EncodedError& error) { return std::string(error.code) + ": " + error.message; }

// Writes one line per symbol in domain order, for example "class 3", the display, "generated" if
// it applies, then "key" and the key in hex. The key is binary, so hex keeps each symbol on one
// line.
inline std::string symbol_lines(std::string_view name, const rules::SymbolDomain& domain) {
    std::string out;
    for (const auto& v : domain.values)
        out += std::string(name) + " " + std::to_string(v.identifier) + " " + v.display + (v.generated ? " generated" : "") +
               " key " + hex_of(v.key) + "\n";
    return out;
}

// A negated operand with symbol 7 prints as "!7", a plain one as "7".
inline std::string operand_text(const DataRangeOperand& o) {
    return (o.negated ? "!" : "") + std::to_string(o.symbol);
}

// Puts the body before the arrow and the head after it, so body 3 and !5 with head 7 reads "clause
// 3 !5 -> 7". An empty side leaves nothing next to the arrow.
inline std::string clause_lines(const std::vector<data_ranges::DataBooleanClause>& clauses) {
    std::string out;
    for (const auto& c : clauses) {
        out += "clause";
        for (const auto& o : c.body) out += " " + operand_text(o);
        out += " ->";
        for (const auto& o : c.head) out += " " + operand_text(o);
        std::string digest;
        append_hex_sha256(digest, c.provenance);
        // Eight hex digits show the first four bytes of the provenance digest, enough to tell the
        // clauses of a small slice apart while keeping the line short.
        out += " " + digest.substr(0, 8) + (c.generated ? " generated" : "") + "\n";
    }
    return out;
}

// Every stage in the driver's order; the first error ends the text.
template <class View>
std::string run_symbol_stages(const EncodedView<View>& view, const DomainInputs& in, AnonymousScopeMaps maps,
                              NamedClassLimits limits = {}) {
    // One budget serves all stages, so the printed figures are running totals and not the cost of
    // a single stage. Passing tighter limits lets a test make a chosen stage run out.
    NamedClassBudget budget(limits);
    const SliceSymbolContext context = in.context();
    std::string out;
    // Captures the budget by reference and reads it when called, so an error line shows what had
    // been charged up to the failure.
    auto charges = [&] { return " [work " + std::to_string(budget.work) + ", owned " + std::to_string(budget.owned) + "]\n"; };

    auto classes = domains::assign_class_expression_symbols(view, context, in.declared_classes, maps,
                                                            in.class_definitions, budget);
    // The text gathered so far is returned in front of the error, so the output of earlier stages
    // can still be compared when a later one fails. The stages below follow the same pattern.
    if (!classes.ok()) return out + "class-expression error " + error_text(classes.error()) + charges();
    out += symbol_lines("class", classes->domain);
    for (const auto& s : classes->class_signature)
        out += "class signature " + std::to_string(s.class_expression_id) + " entity " + std::to_string(s.entity_id) +
               (s.declared ? " declared" : "") + "\n";
    out += "classes" + charges();

    // The range symbols assigned here are read again by the defined-datatype pairs, the emission
    // of generated definitions and the planned datatype Booleans, so this stage has to come before
    // all three.
    auto ranges = domains::assign_data_range_symbols(view, context, in.reachable_entities, maps, in.class_definitions,
                                                     in.data_definitions, in.planned, budget);
    if (!ranges.ok()) return out + "data-range error " + error_text(ranges.error()) + charges();
    out += symbol_lines("range", *ranges);
    out += "ranges" + charges();

    // No charges are printed after this stage succeeds; whatever it adds appears in the total of
    // the individuals line. The nominals below are likewise counted in the literals line.
    auto pairs = data_ranges::collect_defined_datatypes(view, context, in.seed.root_dispatch, ranges->values,
                                                        in.planned, maps, budget);
    if (!pairs.ok()) return out + "defined-datatype error " + error_text(pairs.error()) + charges();
    for (const auto& pair : *pairs)
        out += "defined " + std::to_string(pair.defined) + " by " + std::to_string(pair.range) + "\n";

    auto individuals = domains::assign_individual_symbols(view, context, in.reachable_entities, maps, budget);
    if (!individuals.ok()) return out + "individual error " + error_text(individuals.error()) + charges();
    out += symbol_lines("individual", individuals->domain);
    for (const auto& s : individuals->individual_signature)
        out += "individual signature " + std::to_string(s.individual_id) + " entity " + std::to_string(s.entity_id) +
               (s.declared ? " declared" : "") + "\n";
    out += "individuals" + charges();

    // Needs the class symbols and the individual signature, so it can run only after both of those
    // stages.
    auto nominals = domains::collect_selected_object_nominals(view, context, classes->domain.values,
                                                              individuals->individual_signature, in.class_definitions,
                                                              maps, budget);
    if (!nominals.ok()) return out + "nominal error " + error_text(nominals.error()) + charges();
    for (const auto& binding : *nominals) {
        out += "nominal " + std::to_string(binding.class_symbol) + " =";
        for (uint32_t m : binding.members) out += " " + std::to_string(m);
        out += "\n";
    }

    auto literals = domains::assign_source_literal_symbols(view, context, in.reachable_literals, budget);
    if (!literals.ok()) return out + "source-literal error " + error_text(literals.error()) + charges();
    out += symbol_lines("literal", literals->source_literals);
    out += symbol_lines("value", literals->data_values);
    // `data_identity` and `seeds` are parallel, with one entry per source literal. The identity is
    // optional, and a literal without one prints "none" in place of a value symbol.
    for (size_t i = 0; i < literals->data_identity.size(); ++i) {
        const auto& seed = literals->seeds[i];
        out += "literal " + std::to_string(i) + " value " +
               (literals->data_identity[i] ? std::to_string(*literals->data_identity[i]) : std::string("none")) +
               " seed " + seed.lexical_form + " " + seed.datatype_iri + (seed.language ? " @" + *seed.language : "") +
               "\n";
    }
    out += "literals" + charges();

    // Both emitting steps append to this one list, which is printed only after both succeed. An
    // error in either one therefore leaves no clause lines in the text.
    std::vector<data_ranges::DataBooleanClause> clauses;
    auto emitted = domains::emit_generated_data_boolean_definitions(view, context, ranges->values, in.data_definitions,
                                                                    maps, clauses, budget);
    if (!emitted.ok()) return out + "emission error " + error_text(emitted.error()) + charges();
    // Only the success of each compilation matters here: the returned digest is not printed, and
    // the effect is seen through the clauses it appends.
    for (const data_ranges::PlannedDatatypeBoolean& planned : in.planned) {
        auto digest = data_ranges::compile_datatype_boolean_definition_root(view, context, ranges->values, planned,
                                                                            maps, clauses, budget);
        if (!digest.ok()) return out + "datatype Boolean error " + error_text(digest.error()) + charges();
    }
    out += clause_lines(clauses);
    return out + "done" + charges();
}

}  // namespace tarnwick::encoded::named_classes::testing
