// The datatype side of permanent-program assembly, end to end from encoded
// documents through the named-class compile and merge: the record each data
// range becomes in the datatype model, the datatypes listed as unknown, the
// sources refused, the literal identity rows, and the same assembled
// program (text, digests, document round trip) from one, two and four
// slices.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <random>
#include <string>
#include <vector>

#include "assembled_programs.hpp"
#include "common/limit_defaults.hpp"
#include "common/sha256.hpp"
#include "datatypes/model.hpp"
#include "datatypes/payloads.hpp"
#include "encoded/named_classes/literals/literal_identity.hpp"
#include "encoded/named_classes/merge/slice_merge.hpp"
#include "encoded/permanent_program/datatype_model.hpp"
#include "encoded/permanent_program/literal_identities.hpp"
#include "encoded/permanent_program/digests.hpp"
#include "encoded_docs_fixture.hpp"
#include "input_document_writer.hpp"
#include "input_wire/program.hpp"
#include "lib/cancellation.hpp"
#include "named_class_programs.hpp"

namespace tarnwick::encoded::permanent_program {
namespace permanent_program_datatypes_test {

using encoded::testing::DocumentWriter;
using encoded::testing::EncodedDocument;
using named_classes::emission::NamedClassProgram;
using named_classes::testing::CompiledSlice;
using W = DocumentWriter;

constexpr std::string_view kXsd = "http://www.w3.org/2001/XMLSchema#";
constexpr std::string_view kRdf = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";

// Both helpers return an owned string, because a view into a joined temporary would dangle once
// the full expression ends.
std::string xsd(std::string_view local) { return std::string(kXsd) + std::string(local); }
std::string rdf(std::string_view local) { return std::string(kRdf) + std::string(local); }

// One axiom, written into any slice's writer.
using Axiom = std::function<uint32_t(W&)>;
// The slices of a cut: which axioms each holds (by position).
using Cut = std::vector<std::vector<size_t>>;

// Node numbers that the helpers below return belong to the writer they were given. Pass them only
// to calls on that same writer.
uint32_t datatype(W& w, std::string_view iri) { return w.entity("datatype", iri); }
// The datatype entity is written first, in the same writer, because the literal refers to it by
// its node number. Leaving out the language writes a literal with none, which differs from one
// with an empty language text.
uint32_t literal(W& w, std::string_view lexical, std::string_view datatype_iri,
                 std::optional<std::string_view> language = {}) {
    return w.literal(lexical, datatype(w, datatype_iri), language);
}
// The value is the node of a literal that is already in this writer, so callers nest the literal
// call inside this one.
uint32_t facet(W& w, std::string_view facet_iri, uint32_t value) {
    return w.add(NodeTag::FacetRestriction, {W::node(w.iri(facet_iri)), W::node(value)});
}
// The base is given by IRI and becomes an entity here, while the facets must already be nodes of
// this writer.
uint32_t restriction(W& w, std::string_view base, std::vector<uint32_t> facets) {
    return w.add(NodeTag::DatatypeRestriction, {W::node(datatype(w, base)), W::set(std::move(facets))});
}
// The property is a local name that gets the shared test prefix, so two axioms naming "d" speak of
// the same property. The range is a finished node, simple or complex.
uint32_t range_axiom(W& w, std::string_view property, uint32_t range) {
    return w.data_property_range(w.data_property(std::string("http://x/") + std::string(property)), range);
}
// The defined datatype comes first and its range second. Nothing here needs the defined IRI to be
// used by another axiom, so a definition can stand alone.
uint32_t definition(W& w, std::string_view iri, uint32_t range) {
    return w.add(NodeTag::DatatypeDefinition, {W::node(datatype(w, iri)), W::node(range), W::set({})});
}
uint32_t data_assertion(W& w, std::string_view property, std::string_view individual, uint32_t value) {
    return w.add(NodeTag::DataPropertyAssertion,
                 {W::node(w.data_property(std::string("http://x/") + std::string(property))),
                  W::node(w.entity("named_individual", std::string("http://x/") + std::string(individual))),
                  W::node(value), W::set({})});
}

// Keeps everything a run produced, so that a test can hold references into the assembled program
// for as long as it keeps the run.
struct AssemblyRun {
    std::vector<EncodedDocument> documents;
    std::vector<CompiledSlice> slices;
    testing::AssemblyOutcome outcome;
    // When this is set, assembly was not reached and the outcome still has its default values. A
    // refusal by assembly itself leaves this empty and shows in the outcome's code and message.
    std::string failure;  // before assembly
};

// Compiles every slice of the cut, merges them, compiles the role part of
// the whole document and assembles.
AssemblyRun assemble_cut(const std::vector<Axiom>& axioms, const Cut& cut,
                 const std::function<void(NamedClassProgram&)>& adjust = {}) {
    AssemblyRun run;
    W whole_writer;
    // Axioms are functions and not nodes because each is written at least twice: once into the
    // whole document and once into its slice's writer.
    for (const Axiom& a : axioms) whole_writer.axiom(a(whole_writer));
    const EncodedDocument whole = whole_writer.finish();
    auto whole_view = encoded::testing::validate(whole);
    if (!whole_view.ok()) {
        run.failure = "validate: " + whole_view.error().message;
        return run;
    }
    // The role part comes from the uncut document, so it does not depend on the cut. A difference
    // between two cuts of the same axioms must then come from slicing or merging.
    auto role_part = slices::compile_document_role_model<ByteView>(*whole_view);
    if (!role_part.ok()) {
        run.failure = "roles: " + role_part.error().message;
        return run;
    }
    // An empty part is allowed and gives a document without axioms, which random cuts can produce.
    // The documents are all stored before the next loop takes a view of one, so growth of the
    // vector cannot move a document under its view.
    for (const auto& part : cut) {
        W w;
        for (size_t i : part) w.axiom(axioms[i](w));
        run.documents.push_back(w.finish());
    }
    // Signatures are gathered in slice order, one entry per slice, because the role merges below
    // take all slices at once.
    std::vector<roles::ObjectRoleSignature> objects;
    std::vector<roles::DataPropertySignature> data;
    for (const EncodedDocument& document : run.documents) {
        auto view = encoded::testing::validate(document);
        if (!view.ok()) {
            run.failure = "validate: " + view.error().message;
            return run;
        }
        run.slices.push_back(named_classes::testing::compile_slice(*view));
        // The slice compiler reports failure by an absent program and a text, not by a result
        // type, so it is checked differently from the steps around it.
        if (!run.slices.back().program) {
            run.failure = "slice: " + run.slices.back().failure;
            return run;
        }
        objects.push_back(run.slices.back().objects);
        data.push_back(run.slices.back().data);
    }
    // Roles are merged before classes, since the named-class merge takes the merged object and
    // data signatures as inputs.
    auto merged_objects = roles::merge_object_role_slices(objects);
    auto merged_data = roles::merge_data_property_slices(data);
    if (!merged_objects.ok() || !merged_data.ok()) {
        run.failure = "role merge";
        return run;
    }
    std::vector<named_classes::merge::NamedClassSliceInput> inputs;
    // The inputs hold pointers into run.slices. They are taken only now, after the last push_back,
    // because a growing vector would have moved the slices and left earlier pointers dangling.
    for (const CompiledSlice& s : run.slices)
        inputs.push_back({&*s.program, s.seed.symbol_work, s.seed.symbol_owned_bytes, &s.objects, &s.data});
    auto merged = named_classes::merge::merge_named_class_slices(inputs, *merged_objects, *merged_data, {});
    if (!merged.ok()) {
        run.failure = "merge: " + merged.error().message;
        return run;
    }
    // The hook changes the merged program just before assembly, so a test can bring in a state
    // that its axioms do not produce. An empty function is skipped.
    if (adjust) adjust(*merged);
    // The merged program is given away here and must not be read afterwards. The role results are
    // passed without a move.
    run.outcome = testing::assemble_named_class_program(std::move(*merged), *merged_objects, *merged_data, *role_part);
    return run;
}

// Lists positions 0 to n-1 in order in a single part. For n = 0 the result still has one slice, an
// empty one.
Cut one_slice(size_t n) {
    Cut cut(1);
    for (size_t i = 0; i < n; ++i) cut[0].push_back(i);
    return cut;
}

// Returns a reference into the run, so the caller must keep the run in a variable. On failure it
// records the error and returns an empty static program, because a function with a return value
// cannot use ASSERT. Callers therefore test run.outcome.assembled themselves before they look
// inside.
const AssembledProgram& expect_assembled(const AssemblyRun& run) {
    static const AssembledProgram kEmpty{};
    EXPECT_TRUE(run.failure.empty()) << run.failure;
    EXPECT_TRUE(run.outcome.assembled) << run.outcome.code << ": " << run.outcome.message;
    return run.outcome.assembled ? *run.outcome.assembled : kEmpty;
}

// Returns the first domain of the kind. If there is none, the caller gets an empty static domain,
// which makes a size comparison fail instead of leaving a dangling reference.
const rules::SymbolDomain& domain_of(const rules::ClauseProgram& program, rules::SymbolDomainKind kind) {
    for (const rules::SymbolDomain& d : program.symbol_domains)
        if (d.kind == kind) return d;
    static const rules::SymbolDomain kNone;
    return kNone;
}

// The data-range records of the model, by the display of their symbols.
// ---- Hand-built sources ------------------------------------------------------
// Structural keys written byte by byte, so that the stages meet shapes the
// named-class compiler does not (yet) produce: nested Booleans, cycles,
// unsupported facets.

std::string leb(uint64_t n) {
    std::string out;
    // The body runs before the test, so zero still gives one byte and a length is never written as
    // nothing.
    do {
        uint8_t byte = n & 0x7F;
        n >>= 7;
        if (n != 0) byte |= 0x80;
        out += static_cast<char>(byte);
    } while (n != 0);
    return out;
}
// The length in front keeps neighbouring parts apart: "ab" then "c" and "a" then "bc" give
// different bytes, although the joined letters are equal.
std::string framed(std::string_view bytes) { return leb(bytes.size()) + std::string(bytes); }
std::string byte(uint8_t b) { return std::string(1, static_cast<char>(b)); }
std::string iri_key(std::string_view iri) { return byte(1) + byte(2) + framed(iri); }
// The IRI's key is framed as a whole inside this one, so its length byte comes before its text.
// Sorting these keys therefore puts a shorter IRI first, whatever its letters are, while the
// lengths fit in one byte.
std::string datatype_key(std::string_view iri) {
    return byte(2) + byte(5) + framed("datatype") + byte(1) + framed(iri_key(iri));
}
// The operand's full key is embedded, so a key holds the keys of everything nested under it and
// grows with the depth.
std::string complement_key(const std::string& operand) { return byte(23) + byte(1) + framed(operand); }
// Items are sorted before they are written, so {a, b} and {b, a} give the same key. Repeated items
// are kept and counted; nothing is removed here.
std::string set_key(uint8_t tag, std::vector<std::string> items) {
    std::sort(items.begin(), items.end());
    std::string out = byte(tag) + byte(6) + leb(items.size());
    for (const std::string& item : items) out += framed(item);
    return out;
}
std::string union_key(std::vector<std::string> items) { return set_key(22, std::move(items)); }
std::string intersection_key(std::vector<std::string> items) { return set_key(21, std::move(items)); }
std::string one_of_key(std::vector<std::string> literals) { return set_key(24, std::move(literals)); }
// The literal is passed by its key, as HandSources::literal returns it, and must be one of the
// source literals for the facet to lead anywhere.
std::string facet_key(std::string_view facet_iri, const std::string& literal) {
    return byte(20) + byte(1) + framed(iri_key(facet_iri)) + byte(1) + framed(literal);
}
// The base stands first and the facets follow as a sorted, counted list, so the order in which a
// test names its facets does not change the key. This only spells the base's key; the base must be
// registered as a range separately.
std::string restriction_key(std::string_view base_iri, std::vector<std::string> facets) {
    std::string out = byte(25) + byte(1) + framed(datatype_key(base_iri));
    std::sort(facets.begin(), facets.end());
    out += byte(6) + leb(facets.size());
    for (const std::string& f : facets) out += framed(f);
    return out;
}

// The separator is appended as a character. A string literal "\0" would add nothing, since it ends
// at its first byte, and tag and JSON would run together.
std::string identity_key(std::string_view json) {
    return std::string(named_classes::literals::kDataIdentityTag) + '\0' + std::string(json);
}
// Here the literal's own key follows the tag in place of value JSON, so two such literals share an
// identity only if their keys are equal.
std::string unsupported_identity_key(std::string_view literal_key) {
    return std::string(named_classes::literals::kUnsupportedDataIdentityTag) + '\0' + std::string(literal_key);
}

// The identity is the complete tagged key as the value domain stores it, not the bare JSON that
// tests write.
struct SourceLiteral {
    std::string key;
    std::string lexical;
    std::string datatype_iri;
    std::optional<std::string> language;
    std::string identity;  // empty: none
};

// Data ranges by key (a named datatype's key is made from its IRI), with
// definitions by IRI and literals.
struct HandSources {
    // The same range may be added more than once, for example when a test names integer both as an
    // operand and alone. Duplicates disappear when build() numbers the domain.
    std::vector<std::pair<std::string, std::string>> ranges;  // key, display
    // Both sides are looked up among the ranges when the sources are built, so the defined
    // datatype and its defining range must each have been added there.
    std::vector<std::pair<std::string, std::string>> definitions;  // defined IRI, defining key
    std::vector<SourceLiteral> literals;
    // These are bare JSON, unlike SourceLiteral::identity, and build() adds the tag.
    std::vector<std::string> extra_values;  // identity JSON of values no literal has
    bool unsupported_extension = false;

    // Sources start with rdfs:Literal because the stages refuse a set of ranges without it. A test
    // for that refusal has to clear the ranges first.
    HandSources() { named(rdfs_literal()); }
    static std::string rdfs_literal() { return "http://www.w3.org/2000/01/rdf-schema#Literal"; }
    // Adds the range and returns its key, so that a call can be nested inside the key of a larger
    // range and register the operand on the way.
    std::string named(std::string_view iri) {
        const std::string key = datatype_key(iri);
        ranges.emplace_back(key, "datatype:" + std::string(iri));
        return key;
    }
    // Registers only the outer range, so its operands must have been added by their own calls. The
    // display uses a digest because the key is binary and cannot be shown as text.
    std::string complex(std::string key) {
        ranges.emplace_back(key, "range:" + common::hex_lower(common::sha256_digest(key)));
        return key;
    }
    // Takes the identity as bare JSON and tags it. The literal's datatype is not added to the
    // ranges. Keys are "L" plus the name, so names that sort as a, b, c receive identifiers 0, 1,
    // 2.
    std::string literal(std::string name, std::string lexical, std::string iri, std::string identity_json,
                        std::optional<std::string> language = {}) {
        std::string key = "L" + name;
        literals.push_back({key, std::move(lexical), std::move(iri), std::move(language), identity_key(identity_json)});
        return key;
    }
};

// The numbered form of HandSources: keys have become identifiers, and the sources refer to ranges,
// literals and values by those identifiers.
struct BuiltSources {
    rules::SymbolDomain ranges{rules::SymbolDomainKind::data_range, {}};
    rules::SymbolDomain literals{rules::SymbolDomainKind::source_literal, {}};
    rules::SymbolDomain values{rules::SymbolDomainKind::data_value, {}};
    DatatypeSources sources;
    bool unsupported_extension = false;
    DatatypeSourceView view() const { return {ranges, literals, values, sources, unsupported_extension}; }
};

// Gives each distinct key its position in key order as identifier, so the numbers do not depend on
// the order of insertion. For keys Lb, La, La the result is La = 0 and Lb = 1.
rules::SymbolDomain numbered(rules::SymbolDomainKind kind, std::vector<std::pair<std::string, std::string>> items) {
    // Sorting must come first because unique removes only neighbouring duplicates. Where one key
    // has two displays, the smaller display stays.
    std::sort(items.begin(), items.end());
    items.erase(std::unique(items.begin(), items.end(),
                            [](const auto& a, const auto& b) { return a.first == b.first; }),
                items.end());
    rules::SymbolDomain d{kind, {}};
    for (size_t i = 0; i < items.size(); ++i) {
        rules::SymbolValue v;
        v.key = items[i].first;
        v.display = items[i].second;
        v.identifier = static_cast<uint32_t>(i);
        d.values.push_back(std::move(v));
    }
    return d;
}

// An unknown key marks the test as failed but returns 0, so the test runs on. Later mismatches in
// the same test may only be a result of that.
uint32_t id_of(const rules::SymbolDomain& d, std::string_view key) {
    for (const auto& v : d.values)
        if (v.key == key) return v.identifier;
    ADD_FAILURE() << "no symbol with this key";
    return 0;
}

BuiltSources build(const HandSources& hand) {
    BuiltSources out;
    out.unsupported_extension = hand.unsupported_extension;
    // Ranges are numbered before definitions are read, because a definition is stored as a pair of
    // range identifiers.
    out.ranges = numbered(rules::SymbolDomainKind::data_range, hand.ranges);
    for (const auto& [iri, defining] : hand.definitions)
        out.sources.definitions.emplace_back(id_of(out.ranges, datatype_key(iri)), id_of(out.ranges, defining));
    // Orders the pairs by the defined datatype's identifier, so the order in which a test lists
    // its definitions does not reach the stages.
    std::sort(out.sources.definitions.begin(), out.sources.definitions.end());
    std::vector<std::pair<std::string, std::string>> literal_items, value_items;
    for (const SourceLiteral& l : hand.literals) {
        literal_items.emplace_back(l.key, "literal:" + l.lexical);
        // Literals with equal identities add the same key several times, and numbering keeps one.
        // "1" and "01" thus end up pointing to a single value.
        if (!l.identity.empty()) value_items.emplace_back(l.identity, "value");
    }
    for (const std::string& v : hand.extra_values) value_items.emplace_back(identity_key(v), "value");
    out.literals = numbered(rules::SymbolDomainKind::source_literal, literal_items);
    out.values = numbered(rules::SymbolDomainKind::data_value, value_items);
    // Both vectors are indexed by literal identifier and need one slot for each literal before the
    // loop below fills them in the order of the hand-written list.
    out.sources.literal_identities.resize(out.literals.values.size());
    out.sources.literal_semantics.resize(out.literals.values.size());
    for (const SourceLiteral& l : hand.literals) {
        const uint32_t id = id_of(out.literals, l.key);
        // A literal without an identity keeps the default slot, so the stages can see that it has
        // none.
        if (!l.identity.empty()) out.sources.literal_identities[id] = id_of(out.values, l.identity);
        out.sources.literal_semantics[id] = {l.lexical, l.datatype_iri, l.language};
    }
    return out;
}

// Results of the stages in the order they run. After an error, the fields of the failing stage and
// of the later ones keep their defaults.
struct DatatypeStages {
    std::string error;  // "CODE: message" of the first failing stage
    bool semantic_phase = false;
    std::vector<rules::LiteralIdentityIR> rows;
    std::string model;
    std::vector<uint32_t> unknown;
    lib::PermanentProgramBudget budget{};
};

// Runs the datatype stages in dependency order and stops at the first error. The default peak
// limit is 512 MiB; a test passes a smaller one to provoke a refusal.
DatatypeStages run_stages(const BuiltSources& built, uint64_t peak_limit = 536870912) {
    DatatypeStages out;
    // One budget serves all the stages, so its live bytes at the end are the sum of what they
    // charged, which the tests compare with exact figures.
    out.budget = lib::PermanentProgramBudget{
        .limits = {.work_limit = common::kStageWork, .peak_owned_byte_limit = peak_limit}};
    auto describe = [](const lib::EncodedError& e) { return std::string(e.code) + ": " + e.message; };
    auto phase = check_datatype_source_semantics(built.view());
    // The comma expression stores the error first and then yields the result to return, which
    // keeps each stage's failure on one line.
    if (!phase.ok()) return out.error = describe(phase.error()), out;
    out.semantic_phase = *phase;
    // The rows come before the model because enumerations and facets in the model embed the
    // literal records that the rows hold.
    auto rows = build_literal_identities(built.literals, built.values, built.sources, out.semantic_phase, out.budget);
    if (!rows.ok()) return out.error = describe(rows.error()), out;
    // Moved, not copied: a test adds up the capacities of the row texts to match the charged
    // bytes, and a copied string need not keep the capacity of its source.
    out.rows = std::move(*rows);
    auto model = encode_datatype_model_payload(built.view(), out.rows, out.budget);
    if (!model.ok()) return out.error = describe(model.error()), out;
    out.model = std::move(*model);
    auto unknown = collect_unknown_datatype_ids(built.view(), out.budget);
    if (!unknown.ok()) return out.error = describe(unknown.error()), out;
    out.unknown = std::move(*unknown);
    return out;
}

// Expected record texts.
std::string range_record(std::string_view kind, std::optional<std::string_view> iri, std::vector<std::string> facets,
                         std::vector<std::string> operands, std::vector<std::string> values) {
    // Joins items that are already JSON texts, adding neither quotes nor escapes. An empty list
    // gives "[]".
    auto list = [](const std::vector<std::string>& items) {
        std::string out = "[";
        for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
        return out + "]";
    };
    // The fields stand in alphabetical order without spaces, since the result is compared with
    // canonical JSON character by character. A range without an IRI of its own has null there, not
    // a missing field.
    return std::string("{\"datatype_iri\":") + (iri ? "\"" + std::string(*iri) + "\"" : "null") +
           ",\"facets\":" + list(facets) + ",\"kind\":\"" + std::string(kind) + "\",\"operands\":" + list(operands) +
           ",\"record\":\"data_range_semantic\",\"schema_version\":1,\"values\":" + list(values) + "}";
}
std::string named_record(std::string_view iri) { return range_record("datatype", iri, {}, {}, {}); }
// Differs from the record of a known datatype only in its kind, so a test that mixes them up fails
// on that one word.
std::string opaque_record(std::string_view iri) { return range_record("opaque", iri, {}, {}, {}); }
// The record of an xsd:integer literal in its plain decimal form. Other lexical forms such as "01"
// or other datatypes need a different text.
std::string integer_literal_record(int n) {
    // The sign is written even for positive numbers and the magnitude is lower-case hexadecimal:
    // 10 becomes "+a", -5 becomes "-5" and 0 becomes "+0".
    const std::string hex = (n < 0 ? "-" : "+") + [&] {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%x", n < 0 ? -n : n);
        return std::string(buffer);
    }();
    // The number appears twice, under the comparison scheme and under the identity scheme, each
    // time as a numerator over "+1". The lexical form stays decimal, so 10 is "10" there and "+a"
    // in the other two places.
    return "{\"comparison\":[\"ordered-numeric-rational-hex-v1\",\"" + hex +
           "\",\"+1\"],\"compatibility\":\"owl2\",\"data_identity\":[\"numeric-rational-hex-v1\",\"" + hex +
           "\",\"+1\"],\"datatype_iri\":\"" + xsd("integer") + "\",\"language\":null,\"lexical_form\":\"" +
           std::to_string(n) + "\",\"record\":\"literal_semantic\",\"schema_version\":1}";
}
// Gives the bare identity JSON, for example "+a" over "+1" for 10. It must agree with the
// data_identity field of integer_literal_record, or the expected enumeration records would not
// match.
std::string integer_identity(int n) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%s%x", n < 0 ? "-" : "+", n < 0 ? -n : n);
    return std::string("[\"numeric-rational-hex-v1\",\"") + buffer + "\",\"+1\"]";
}
// The value is a complete literal record and goes in unquoted, as a nested object.
std::string facet_record(std::string_view facet_iri, const std::string& value) {
    return "{\"facet_iri\":\"" + std::string(facet_iri) + "\",\"record\":\"facet_semantic\",\"schema_version\":1,\"value\":" +
           value + "}";
}

// Looks up a range's record by its identifier, relying on the model listing its ranges in
// identifier order. Bad JSON and a missing entry give marker texts, so the caller's comparison
// fails with a readable message instead of a crash.
std::string record_of(const DatatypeStages& stages, const BuiltSources& built, const std::string& key) {
    auto parsed = json::parse(stages.model);
    if (!parsed.ok()) return "<model is not JSON>";
    const json::Array& ranges = *parsed.value().as_object()->find("data_ranges")->as_array();
    const uint32_t id = id_of(built.ranges, key);
    return id < ranges.size() ? json::to_canonical(ranges[id]).value() : "<missing>";
}

// Every record the stages write is one the session's datatype runtime reads.
void expect_runtime_reads(const DatatypeStages& stages) {
    lib::CancellationState control(0, 0);
    auto model = datatypes::decode_datatype_semantic_model(stages.model, datatypes::DatatypeLimits{}, control);
    EXPECT_TRUE(model.ok()) << (model.ok() ? "" : model.error().message);
    // Rows are decoded one by one because they are payloads of their own, apart from the model
    // text.
    for (const rules::LiteralIdentityIR& row : stages.rows) {
        auto payload = datatypes::decode_datatype_payload(row.source_literal_id, row.semantic_payload_json,
                                                          datatypes::DatatypeLimits{}, control);
        EXPECT_TRUE(payload.ok()) << row.semantic_payload_json;
    }
}

// Each case starts from fresh sources, registers its ranges and names the one to examine. Operands
// are ranges too and get their own records, but only the named range is compared.
TEST(PermanentProgramDatatypeModel, EachRangeBecomesItsRecord) {
    const std::string integer = named_record(xsd("integer"));
    const std::string string = named_record(xsd("string"));
    const std::string boolean = named_record(xsd("boolean"));
    struct Case {
        const char* name;
        // Called once per case on fresh sources. The order of the calls inside does not matter to
        // the result, since identifiers come from the keys.
        std::function<std::string(HandSources&)> range;  // returns the key to look at
        std::string expected;
        bool unknown = false;
    };
    const std::vector<Case> cases = {
        {"implemented datatype", [](HandSources& h) { return h.named(xsd("integer")); }, integer},
        {"undefined custom datatype is opaque", [](HandSources& h) { return h.named("http://x/c"); },
         opaque_record("http://x/c"), true},
        {"complement", [](HandSources& h) { return h.complex(complement_key(h.named(xsd("integer")))); },
         range_record("complement", std::nullopt, {}, {integer}, {})},
        {"complement of an undefined custom datatype is listed",
         [](HandSources& h) { return h.complex(complement_key(h.named("http://x/c"))); },
         range_record("complement", std::nullopt, {}, {opaque_record("http://x/c")}, {}), true},
        {"nested union flattens, operands sorted by text",
         [](HandSources& h) {
             const std::string inner = h.complex(union_key({h.named(xsd("integer")), h.named(xsd("string"))}));
             // The inner union is a separate range, yet its operands are lifted into this one. The
             // expected order is boolean, integer, string, because the record texts first differ
             // in the datatype's local name.
             return h.complex(union_key({inner, h.named(xsd("boolean"))}));
         },
         range_record("union", std::nullopt, {}, {boolean, integer, string}, {})},
        {"repeated operand of a flattened intersection is kept once",
         [](HandSources& h) {
             const std::string x = h.named(xsd("integer")), y = h.named(xsd("string"));
             // The outer intersection below then has the operands x and {x, y}, which flatten to
             // x, x, y. The expected record keeps x once.
             const std::string inner = h.complex(intersection_key({x, y}));
             return h.complex(intersection_key({x, inner}));
         },
         range_record("intersection", std::nullopt, {}, {integer, string}, {})},
        {"union inside an intersection stays whole",
         [](HandSources& h) {
             const std::string inner = h.complex(union_key({h.named(xsd("integer")), h.named(xsd("string"))}));
             // Only a nested range of the same kind is flattened, so the union stays one operand.
             // Boolean comes first because its record continues with a quote after "datatype_iri":
             // while the union's continues with null, and a quote sorts before n.
             return h.complex(intersection_key({inner, h.named(xsd("boolean"))}));
         },
         range_record("intersection", std::nullopt, {},
                      {boolean, range_record("union", std::nullopt, {}, {integer, string}, {})}, {})},
        {"union with an undefined custom datatype is listed",
         [](HandSources& h) { return h.complex(union_key({h.named(xsd("integer")), h.named("http://x/c")})); },
         range_record("union", std::nullopt, {}, {integer, opaque_record("http://x/c")}, {}), true},
        {"enumeration values sorted by text (9 is +9, 10 is +a)",
         [](HandSources& h) {
             // The keys are L10 and L9, so 10 gets the lower identifier. The expected order is
             // nevertheless 9 before 10, since "+9" sorts before "+a"; this shows that the text
             // decides and not the identifier.
             return h.complex(one_of_key({h.literal("10", "10", xsd("integer"), integer_identity(10)),
                                          h.literal("9", "9", xsd("integer"), integer_identity(9))}));
         },
         range_record("enumeration", std::nullopt, {}, {}, {integer_literal_record(9), integer_literal_record(10)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandSources hand;
        const std::string key = c.range(hand);
        const BuiltSources built = build(hand);
        const DatatypeStages stages = run_stages(built);
        ASSERT_EQ(stages.error, "");
        EXPECT_EQ(record_of(stages, built, key), c.expected);
        const uint32_t id = id_of(built.ranges, key);
        // Checks only whether the examined range is listed. A complement or union counts as
        // unknown as soon as an operand is, so the custom datatype itself is not the only entry in
        // those cases.
        EXPECT_EQ(std::find(stages.unknown.begin(), stages.unknown.end(), id) != stages.unknown.end(), c.unknown);
        expect_runtime_reads(stages);
    }
}

TEST(PermanentProgramDatatypeModel, RestrictionsCarryEachSupportedFacet) {
    // The facet value has its own datatype, which may differ from the base: a length on xsd:string
    // is a nonNegativeInteger, and a decimal bound may be given as an integer.
    struct Case {
        std::string facet;
        std::string base;
        std::string lexical, datatype, identity;
    };
    const std::string nn = xsd("nonNegativeInteger");
    const std::vector<Case> cases = {
        {xsd("length"), xsd("string"), "3", nn, integer_identity(3)},
        {xsd("minLength"), xsd("string"), "3", nn, integer_identity(3)},
        {xsd("maxLength"), xsd("hexBinary"), "3", nn, integer_identity(3)},
        {xsd("pattern"), xsd("string"), "[a-z]+", xsd("string"), R"(["plain-string-v1","[a-z]+",null])"},
        {xsd("minInclusive"), xsd("integer"), "5", xsd("integer"), integer_identity(5)},
        {xsd("minExclusive"), xsd("decimal"), "5", xsd("integer"), integer_identity(5)},
        {xsd("maxInclusive"), xsd("integer"), "-5", xsd("integer"), integer_identity(-5)},
        {xsd("maxExclusive"), xsd("integer"), "5", xsd("integer"), integer_identity(5)},
        {rdf("langRange"), rdf("PlainLiteral"), "en", xsd("string"), R"(["plain-string-v1","en",null])"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.facet);
        HandSources hand;
        // restriction_key names the base but does not register it, so this call is needed for the
        // base to be among the ranges.
        hand.named(c.base);
        const std::string literal = hand.literal("f", c.lexical, c.datatype, c.identity);
        const std::string key = hand.complex(restriction_key(c.base, {facet_key(c.facet, literal)}));
        const BuiltSources built = build(hand);
        const DatatypeStages stages = run_stages(built);
        ASSERT_EQ(stages.error, "");
        // The facet's literal is the only one in the sources, so its row is number 0 and its
        // payload is the value expected inside the facet record.
        ASSERT_EQ(stages.rows.size(), 1u);
        EXPECT_EQ(record_of(stages, built, key),
                  range_record("restriction", c.base, {facet_record(c.facet, stages.rows[0].semantic_payload_json)},
                               {}, {}));
        EXPECT_TRUE(stages.unknown.empty());
        expect_runtime_reads(stages);
    }
}

TEST(PermanentProgramDatatypeModel, DefinitionsAreListedOnceSortedByIri) {
    HandSources hand;
    const std::string integer = hand.named(xsd("integer"));
    const std::string string = hand.named(xsd("string"));
    const std::string b = hand.named("http://x/b");
    const std::string a = hand.named("http://x/a");
    const std::string either = hand.complex(union_key({integer, string}));
    // Listed with b before a on purpose, so that the order a, b expected below must come from
    // sorting.
    hand.definitions = {{"http://x/b", integer}, {"http://x/a", either}};
    const BuiltSources built = build(hand);
    const DatatypeStages stages = run_stages(built);
    ASSERT_EQ(stages.error, "");
    // A defined custom datatype is a datatype record with its own IRI.
    EXPECT_EQ(record_of(stages, built, a), named_record("http://x/a"));
    auto parsed = json::parse(stages.model);
    ASSERT_TRUE(parsed.ok());
    const json::Array& definitions = *parsed.value().as_object()->find("definitions")->as_array();
    // Checked with ASSERT because the next lines index both entries.
    ASSERT_EQ(definitions.size(), 2u);
    EXPECT_EQ(json::to_canonical(definitions[0]).value(),
              "{\"data_range\":" +
                  range_record("union", std::nullopt, {}, {named_record(xsd("integer")), named_record(xsd("string"))}, {}) +
                  ",\"datatype_iri\":\"http://x/a\",\"record\":\"datatype_definition_semantic\",\"schema_version\":1}");
    EXPECT_EQ(json::to_canonical(definitions[1]).value(),
              "{\"data_range\":" + named_record(xsd("integer")) +
                  ",\"datatype_iri\":\"http://x/b\",\"record\":\"datatype_definition_semantic\",\"schema_version\":1}");
    EXPECT_TRUE(stages.unknown.empty());
    // The model is canonical JSON, and the runtime reads it.
    EXPECT_TRUE(json::is_canonical(stages.model));
    expect_runtime_reads(stages);
}

// Pins the smallest useful model exactly, so that a change in its fixed text or in what is charged
// for it is noticed.
TEST(PermanentProgramDatatypeModel, ModelWithoutDefinitionsIsItsRangesAndEightyNineCharacters) {
    HandSources hand;
    hand.named(xsd("integer"));
    const BuiltSources built = build(hand);
    const DatatypeStages stages = run_stages(built);
    ASSERT_EQ(stages.error, "");
    // Named, implemented datatypes without literals are the default case, which needs no semantic
    // phase and gives no literal rows.
    EXPECT_FALSE(stages.semantic_phase);
    EXPECT_TRUE(stages.rows.empty());
    // Integer stands first because of length, not spelling: its IRI has 40 characters and
    // rdfs:Literal's has 44, so the length byte inside the key is 43 against 47. By text alone the
    // rdfs IRI would come first.
    const std::string expected = "{\"data_ranges\":[" + named_record(xsd("integer")) + "," +
                                 named_record(HandSources::rdfs_literal()) +
                                 "],\"definitions\":[],\"record\":\"datatype_semantic_model\",\"schema_version\":1}";
    // The integer's key sorts before rdfs:Literal's.
    EXPECT_EQ(stages.model, expected);
    // The fixed text is 16 characters before the ranges and 73 after them, 89 in all. The two
    // records differ only in their IRIs, so the second is the first minus 40 plus 44 characters,
    // and the final 1 is the comma between them.
    EXPECT_EQ(stages.model.size(), 89 + 2 * named_record(xsd("integer")).size() - xsd("integer").size() +
                                       HandSources::rdfs_literal().size() + 1);
    // The model text and one identifier slot per range are charged.
    EXPECT_EQ(stages.budget.live_bytes, stages.model.size() + 4 * 2);
}

TEST(PermanentProgramDatatypeModel, SourcesTheModelCannotCarryAreRefused) {
    const std::string view_invalid = "NATIVE_ENCODED_VIEW_INVALID: ";
    const std::string needs_phase =
        view_invalid +
        "permanent-program source semantics require a datatype semantic phase for non-default ranges or literals";
    // The expected error is compared in full, code and message, so a source refused for another
    // reason than the intended one fails the case, unless that reason has the same message.
    struct Case {
        const char* name;
        std::function<void(HandSources&)> build;
        std::string error;
    };
    const std::vector<Case> cases = {
        {"unsupported extension", [](HandSources& h) { h.unsupported_extension = true; },
         view_invalid + "permanent-program source semantics contain an unsupported extension"},
        {"restriction with an unsupported facet",
         [](HandSources& h) {
             h.named(xsd("decimal"));
             // The literal and the base are both acceptable in other restrictions, which leaves
             // the facet as the only thing to refuse.
             const std::string l = h.literal("t", "3", xsd("integer"), integer_identity(3));
             h.complex(restriction_key(xsd("decimal"), {facet_key(xsd("totalDigits"), l)}));
         },
         needs_phase},
        {"restriction on a custom base",
         [](HandSources& h) {
             // The mirror of the case before it: minInclusive is supported, but this base is an
             // undefined custom datatype.
             h.named("http://x/c");
             const std::string l = h.literal("t", "3", xsd("integer"), integer_identity(3));
             h.complex(restriction_key("http://x/c", {facet_key(xsd("minInclusive"), l)}));
         },
         needs_phase},
        {"definition chain that comes back to itself",
         [](HandSources& h) {
             // Both names are registered and each is defined by the other, so following a leads to
             // b and back to a. The check must end with an error and not follow the chain forever.
             h.named("http://x/a");
             h.named("http://x/b");
             h.definitions = {{"http://x/a", datatype_key("http://x/b")}, {"http://x/b", datatype_key("http://x/a")}};
         },
         needs_phase},
        {"a data identity no literal uses",
         [](HandSources& h) {
             // This literal uses the value 1, so the additional value 2 is the only one without a
             // literal.
             h.literal("a", "1", xsd("integer"), integer_identity(1));
             h.extra_values.push_back(integer_identity(2));
         },
         needs_phase},
        {"an xsd:string literal with a language",
         [](HandSources& h) { h.literal("s", "abc", xsd("string"), R"(["plain-string-v1","abc","en"])", "en"); },
         needs_phase},
        {"rdfs:Literal missing", [](HandSources& h) { h.ranges.clear(); h.named(xsd("integer")); }, needs_phase},
        {"definition of an implemented datatype",
         [](HandSources& h) { h.definitions = {{HandSources::rdfs_literal(), datatype_key(HandSources::rdfs_literal())}}; },
         "NATIVE_ENCODED_INVARIANT: permanent-program definition subject is not a custom datatype"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandSources hand;
        c.build(hand);
        EXPECT_EQ(run_stages(build(hand)).error, c.error);
    }
}

TEST(PermanentProgramDatatypeModel, ModelTheLimitCannotHoldIsRefusedBeforeItIsWritten) {
    HandSources hand;
    std::string range = hand.named(xsd("integer"));
    // Every step registers a new range that wraps the previous one. With integer and rdfs:Literal
    // this makes 42 ranges, the deepest with forty levels.
    for (int i = 0; i < 40; ++i) range = hand.complex(complement_key(range));
    const BuiltSources built = build(hand);
    const DatatypeStages whole = run_stages(built);
    ASSERT_EQ(whole.error, "");
    // Forty nested complements: each record holds its operand's, so the
    // model grows with the square of the depth and the limit must see it.
    EXPECT_GT(whole.model.size(), 40u * 40u * 50u);
    // The limit is derived from the measured size, so it stays too small even if the record texts
    // change.
    EXPECT_EQ(run_stages(built, whole.model.size() / 2).error,
              "NATIVE_ENCODED_RESOURCE_LIMIT: permanent-program assembly exceeds its peak owned-byte limit");
}

// ---- Literal identity rows ------------------------------------------------------

TEST(PermanentProgramLiteralIdentities, IdentityMustFitTheDatatype) {
    // These cases call the check directly with a lexical form, a datatype and an identity, so they
    // can pair an identity with a literal it does not belong to.
    struct Case {
        const char* name;
        std::string lexical, datatype;
        std::optional<std::string> language;
        std::string identity;
        bool fits;
    };
    const std::vector<Case> cases = {
        {"string equal to its lexical form", "abc", xsd("string"), {}, R"(["plain-string-v1","abc",null])", true},
        {"string one character off", "abc", xsd("string"), {}, R"(["plain-string-v1","abd",null])", false},
        {"string with a language", "abc", xsd("string"), "en", R"(["plain-string-v1","abc","en"])", false},
        {"token, lexical form not compared", "a  b", xsd("token"), {}, R"(["plain-string-v1","a b",null])", true},
        {"plain literal with its language", "abc", rdf("PlainLiteral"), "en", R"(["plain-string-v1","abc","en"])",
         true},
        {"plain literal with another language", "abc", rdf("PlainLiteral"), "en", R"(["plain-string-v1","abc","de"])",
         false},
        {"boolean 1 is true", "1", xsd("boolean"), {}, R"(["boolean",true])", true},
        {"boolean 0 is not true", "0", xsd("boolean"), {}, R"(["boolean",true])", false},
        {"boolean with a space", " true", xsd("boolean"), {}, R"(["boolean",true])", false},
        {"float as float32", "1", xsd("float"), {}, R"(["ieee-identity-v1","float32","3f800000"])", true},
        {"float as float64", "1", xsd("float"), {}, R"(["ieee-identity-v1","float64","3ff0000000000000"])", false},
        {"integer", "7", xsd("int"), {}, integer_identity(7), true},
        {"integer under a boolean scheme", "7", xsd("int"), {}, R"(["boolean",true])", false},
        {"identity with a space is not canonical", "7", xsd("integer"), {}, R"(["numeric-rational-hex-v1", "+7","+1"])",
         false},
        {"rdfs:Literal has no record", "7", HandSources::rdfs_literal(), {}, integer_identity(7), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const named_classes::domains::LiteralSemanticSeed seed{c.lexical, c.datatype, c.language};
        // The identity is passed in its tagged form. A misfit is reported by an empty optional and
        // not by an error, and the caller decides what it means.
        const auto record = literal_semantics_for_datatype(seed, identity_key(c.identity));
        EXPECT_EQ(record.has_value(), c.fits);
        if (record) {
            auto text = json::to_canonical(record->record);
            ASSERT_TRUE(text.ok());
            lib::CancellationState control(0, 0);
            // The row number 0 is arbitrary, since no domain is involved; only the text's shape is
            // under test.
            EXPECT_TRUE(datatypes::decode_datatype_payload(0, text.value(), datatypes::DatatypeLimits{}, control).ok())
                << text.value();
        }
    }
    // The comparison is exact, so a capital letter makes "False" match nothing, just as the
    // leading space did in the table above.
    EXPECT_TRUE(boolean_lexical_matches("false", false));
    EXPECT_FALSE(boolean_lexical_matches("False", false));
}

TEST(PermanentProgramLiteralIdentities, RowsCarryValueRecordAndComparisonKey) {
    HandSources hand;
    hand.literal("a", "1", xsd("integer"), integer_identity(1));
    hand.literal("b", "01", xsd("integer"), integer_identity(1));
    hand.literal("c", "1.0", xsd("decimal"), integer_identity(1));
    hand.literal("d", "2", xsd("integer"), integer_identity(2));
    // Added by hand because HandSources::literal would tag the identity as a data value. The key
    // keeps the same pattern, so Le sorts last and becomes row 4.
    hand.literals.push_back({"Le", "zz", "http://x/c", {}, unsupported_identity_key("Le")});
    const BuiltSources built = build(hand);
    const DatatypeStages stages = run_stages(built);
    ASSERT_EQ(stages.error, "");
    EXPECT_TRUE(stages.semantic_phase);
    ASSERT_EQ(stages.rows.size(), 5u);
    for (uint32_t i = 0; i < 5; ++i) EXPECT_EQ(stages.rows[i].source_literal_id, i);
    // Equal values compare equal whatever their lexical forms and datatypes.
    EXPECT_EQ(stages.rows[0].comparison_key, stages.rows[1].comparison_key);
    EXPECT_EQ(stages.rows[0].comparison_key, stages.rows[2].comparison_key);
    EXPECT_NE(stages.rows[0].comparison_key, stages.rows[3].comparison_key);
    // Sharing a comparison key is not enough here: rows 0 and 2 must also point to the same value,
    // as the value domain holds each identity once.
    EXPECT_EQ(stages.rows[0].data_identity_id, stages.rows[2].data_identity_id);
    // The opaque literal's key is the tagged digest of its own key.
    const std::string key = "Le";
    // The digest is taken over the literal's source key, not over its lexical form, so the
    // expected value is computed from "Le" and not from "zz".
    EXPECT_EQ(stages.rows[4].comparison_key,
              common::hex_lower(common::sha256_tagged_digest(
                  common::kUnsupportedDatatypeComparisonTag,
                  std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(key.data()), key.size()))));
    EXPECT_EQ(stages.rows[4].semantic_payload_json,
              R"({"compatibility":"owl2","datatype_iri":"http://x/c","language":null,"lexical_form":"zz",)"
              R"("opaque_identity":["opaque-source-literal-v1","zz","http://x/c",null],)"
              R"("record":"opaque_literal_semantic","schema_version":1})");
    expect_runtime_reads(stages);
    // Each row is charged with its two texts, then the model text and one
    // identifier slot per data range.
    uint64_t rows = 56 * stages.rows.size();
    // Capacities are added and not lengths, because the budget counts memory held. A short text
    // can therefore count for more than its characters.
    for (const rules::LiteralIdentityIR& row : stages.rows)
        rows += row.comparison_key.capacity() + row.semantic_payload_json.capacity();
    EXPECT_EQ(stages.budget.live_bytes, rows + stages.model.size() + 4 * built.ranges.values.size());
}

TEST(PermanentProgramLiteralIdentities, LiteralsWithoutASemanticPhaseAreAnInvariantFault) {
    HandSources hand;
    hand.literal("a", "1", xsd("integer"), integer_identity(1));
    const BuiltSources built = build(hand);
    lib::PermanentProgramBudget budget{
        .limits = {.work_limit = common::kStageWork, .peak_owned_byte_limit = common::kStageOwnedBytes}};
    // The phase flag is passed as false by hand. The regular path sets it to true when there are
    // such literals, so this combination is reachable only by a direct call.
    auto rows = build_literal_identities(built.literals, built.values, built.sources, false, budget);
    ASSERT_FALSE(rows.ok());
    EXPECT_EQ(rows.error().message, "representable datatype shape retained unsupported literals");
    // Without literals nothing is built and nothing charged.
    const BuiltSources empty = build(HandSources{});
    // Uses the budget of the refused call above, so the zero counts below also show that the
    // refusal charged nothing.
    auto none = build_literal_identities(empty.literals, empty.values, empty.sources, false, budget);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    EXPECT_EQ(budget.live_bytes, 0u);
    EXPECT_EQ(budget.work, 0u);
}

// ---- End to end through the named-class side --------------------------------------

std::vector<Axiom> datatype_ontology() {
    // The axioms outlive this function, so those that use these two helpers capture them by copy.
    // Capturing by reference would leave them with dangling references when they are called.
    auto integer = [](W& w, std::string_view lexical) { return literal(w, lexical, xsd("integer")); };
    auto property = [](W& w, std::string_view name) { return w.data_property(std::string("http://x/") + std::string(name)); };
    return {
        [](W& w) { return range_axiom(w, "d", datatype(w, xsd("integer"))); },
        [=](W& w) {
            // The nested calls all write to the same writer: first the literal, then the facet,
            // then the restriction that refers to them.
            return range_axiom(w, "e", restriction(w, xsd("integer"), {facet(w, xsd("minInclusive"), integer(w, "5"))}));
        },
        [](W& w) {
            return range_axiom(w, "s", restriction(w, xsd("string"), {facet(w, xsd("pattern"), literal(w, "[a-z]+", xsd("string"))),
                                                                      facet(w, xsd("maxLength"), literal(w, "8", xsd("nonNegativeInteger")))}));
        },
        [](W& w) { return range_axiom(w, "f", w.add(NodeTag::DataComplementOf, {W::node(datatype(w, xsd("string")))})); },
        [](W& w) {
            return range_axiom(w, "g", w.add(NodeTag::DataOneOf, {W::set({literal(w, "a", xsd("string")),
                                                                          literal(w, "b", xsd("string"))})}));
        },
        [](W& w) { return range_axiom(w, "h", datatype(w, "http://x/custom")); },
        [](W& w) {
            // This definition makes "either" a known datatype, so the range axiom that uses it
            // must not make it appear as unknown. "custom" has no definition and is the one that
            // should.
            return definition(w, "http://x/either",
                              w.add(NodeTag::DataUnionOf, {W::set({datatype(w, xsd("integer")), datatype(w, xsd("boolean"))})}));
        },
        [](W& w) { return range_axiom(w, "k", datatype(w, "http://x/either")); },
        [=](W& w) {
            // No other axiom refers to this datatype, yet it must still be among the two
            // definitions counted in the test.
            return definition(w, "http://x/positive",
                              restriction(w, xsd("integer"), {facet(w, xsd("minExclusive"), integer(w, "0"))}));
        },
        [=](W& w) { return w.functional_data_property(property(w, "d")); },
        [=](W& w) { return w.data_property_domain(property(w, "d"), w.entity("class", "http://x/A")); },
        [](W& w) { return w.sub_class_of(w.entity("class", "http://x/A"), w.entity("class", "http://x/B")); },
        [=](W& w) { return data_assertion(w, "d", "a", integer(w, "1")); },
        [=](W& w) { return data_assertion(w, "d", "b", integer(w, "01")); },
        [](W& w) { return data_assertion(w, "e", "a", literal(w, "1.0", xsd("decimal"))); },
        [](W& w) { return data_assertion(w, "t", "a", literal(w, "true", xsd("boolean"))); },
        [](W& w) { return data_assertion(w, "s", "a", literal(w, "abc", xsd("string"))); },
        [](W& w) { return data_assertion(w, "s", "b", literal(w, "abc", rdf("PlainLiteral"), "en")); },
        [](W& w) { return data_assertion(w, "u", "a", literal(w, "1.5", xsd("double"))); },
        [](W& w) { return data_assertion(w, "u", "b", literal(w, "2020-01-01T00:00:00Z", xsd("dateTime"))); },
        [](W& w) { return data_assertion(w, "v", "a", literal(w, "0A", xsd("hexBinary"))); },
        [](W& w) { return data_assertion(w, "v", "b", literal(w, "http://a/", xsd("anyURI"))); },
        [](W& w) { return data_assertion(w, "h", "a", literal(w, "zz", "http://x/custom")); },
    };
}

// Each axiom goes to exactly one slice, and slices keep the original order inside. A slice may
// stay empty.
Cut random_cut(size_t axioms, size_t slices, uint32_t seed) {
    std::mt19937 random(seed);
    Cut cut(slices);
    // The sequence of mt19937 is fixed by the standard, and the remainder is plain arithmetic, so
    // a seed gives the same cut on each platform. A standard distribution would not promise that.
    for (size_t i = 0; i < axioms; ++i) cut[random() % slices].push_back(i);
    return cut;
}

// The three results compared between cuts. The full text is kept beside the digests so that a
// mismatch shows where the programs differ.
struct Texts {
    std::string program;
    common::Sha256Digest program_digest{};
    common::Sha256Digest compiler{};
};

Texts texts_of(const AssembledProgram& a) {
    Texts t;
    t.program = testing::assembled_program_text(a);
    // A failed digest marks the test and leaves the zero value in place, so later equality checks
    // alone would not be enough to notice it.
    auto digest = permanent_program_sha256(a.program, a.transition_orders, nullptr);
    EXPECT_TRUE(digest.ok());
    if (digest.ok()) t.program_digest = *digest;
    input_wire::OntologyMetadata meta;
    // Given the same value in each call, so that differing compiler digests can only come from the
    // program or its domains.
    meta.package_version = "0.2.0";
    auto handle = lib::new_cancellation_handle(std::nullopt, std::nullopt);
    lib::CompileCheckpointContext context{std::move(handle).value(), 0, std::nullopt};
    // The inputs hold addresses of the program and the metadata, so both must live until the
    // digest call below has returned.
    CompilerManifestInputs inputs{&a.program, a.transition_orders, &meta, a.domains.declared_entities,
                                  a.domains.named_individuals};
    auto compiler = compiler_digest(inputs, context);
    EXPECT_TRUE(compiler.ok());
    if (compiler.ok()) t.compiler = *compiler;
    return t;
}

TEST(PermanentProgramEndToEnd, DatatypeOntologyAssemblesTheSameFromEverySlicing) {
    const std::vector<Axiom> axioms = datatype_ontology();
    const AssemblyRun whole = assemble_cut(axioms, one_slice(axioms.size()));
    const AssembledProgram& a = expect_assembled(whole);
    // Stops here if assembly failed, because the reference would then be to the empty program and
    // the indexing below would have nothing to index.
    ASSERT_TRUE(whole.outcome.assembled);
    const rules::DatatypeModelIR& model = a.program.datatype_model;

    // What the datatype side made of it.
    EXPECT_TRUE(a.program.expressivity.datatypes);
    EXPECT_TRUE(a.program.expressivity.unknown_datatypes);
    const rules::SymbolDomain& ranges = domain_of(a.program, rules::SymbolDomainKind::data_range);
    ASSERT_EQ(model.unknown_datatype_ids.size(), 1u);
    EXPECT_EQ(ranges.values[model.unknown_datatype_ids[0]].display, "datatype:http://x/custom");
    EXPECT_EQ(model.datatype_definitions.size(), 2u);
    const rules::SymbolDomain& literals = domain_of(a.program, rules::SymbolDomainKind::source_literal);
    // There is one row for each source literal, which is why the rows can be joined with the
    // domain's displays below.
    ASSERT_EQ(model.literal_identities.size(), literals.values.size());
    std::map<std::string, std::string> comparison_by_display;
    for (const rules::LiteralIdentityIR& row : model.literal_identities)
        comparison_by_display[literals.values[row.source_literal_id].display] = row.comparison_key;
    // "1", "01" and "1.0" denote one value and compare as one.
    std::set<std::string> ones;
    // The prefixes include the closing quote and the carets, so '1' does not also match '1.5'. The
    // datatype after them is left open.
    for (const auto& [display, key] : comparison_by_display)
        if (display.starts_with("literal:'1'^^") || display.starts_with("literal:'01'^^") ||
            display.starts_with("literal:'1.0'^^"))
            ones.insert(key);
    EXPECT_EQ(ones.size(), 1u);
    // The count covers literals in facets and enumerations as well as those in assertions: 6 in
    // ranges and definitions, 11 in data assertions. As the map is keyed by display, it also shows
    // that no two literals share one.
    EXPECT_EQ(comparison_by_display.size(), 17u);
    // Filled by hand only to reuse the decoder check, which reads the model and the rows and
    // nothing else.
    DatatypeStages stages;
    stages.model = model.semantic_payload_json;
    stages.rows = model.literal_identities;
    expect_runtime_reads(stages);

    // The assembled program written as an ontology document reads back.
    ::tarnwick::testing::OntologyDesc desc;
    desc.program = a.program;
    desc.named_individuals = a.domains.named_individuals;
    auto document = input_wire::read_ontology_document(::tarnwick::testing::encode_ontology(desc).bytes,
                                                       input_wire::session_input_limits());
    ASSERT_TRUE(document.ok()) << document.error().message;
    // Compares the whole program and not its text, so a field that the text leaves out would still
    // have to survive the round trip.
    EXPECT_EQ(document.value().program, a.program);

    // Every cut into two and four slices, and a second run, give the same
    // text and digests.
    const Texts expected = texts_of(a);
    // Ties the digest to the text: it is the plain SHA-256 of exactly what assembled_program_text
    // returns. Equal texts below must then have equal digests.
    EXPECT_EQ(expected.program_digest, common::sha256_digest(expected.program));
    std::vector<std::pair<std::string, Cut>> cuts = {{"again", one_slice(axioms.size())}};
    // Three seeds for each of the two slice counts make six cuts, seven with the repeated run. The
    // repeated run separates a result that varies by itself from one that depends on the cut.
    for (size_t slices : {2, 4})
        for (uint32_t seed = 1; seed <= 3; ++seed)
            cuts.push_back({std::to_string(slices) + " slices, seed " + std::to_string(seed),
                            random_cut(axioms.size(), slices, seed)});
    for (const auto& [name, cut] : cuts) {
        SCOPED_TRACE(name);
        const AssemblyRun run = assemble_cut(axioms, cut);
        const AssembledProgram& b = expect_assembled(run);
        // Goes on to the next cut instead of ending the test, so that one run reports each slicing
        // that fails.
        if (!run.outcome.assembled) continue;
        const Texts got = texts_of(b);
        EXPECT_EQ(got.program, expected.program);
        EXPECT_EQ(got.program_digest, expected.program_digest);
        EXPECT_EQ(got.compiler, expected.compiler);
    }
}

// A negative property assertion on a property nothing else names: its
// negated predicate needs the positive one for its complement clause.
TEST(PermanentProgramEndToEnd, NegativeAssertionsAloneAssembleWithTheirComplementClauses) {
    const std::vector<Axiom> axioms = {
        [](W& w) {
            return w.add(NodeTag::NegativeDataPropertyAssertion,
                         {W::node(w.data_property("http://x/d")), W::node(w.entity("named_individual", "http://x/a")),
                          W::node(literal(w, "-3", xsd("decimal"))), W::set({})});
        },
        [](W& w) {
            return w.add(NodeTag::NegativeObjectPropertyAssertion,
                         {W::node(w.object_property("http://x/p")), W::node(w.entity("named_individual", "http://x/a")),
                          W::node(w.entity("named_individual", "http://x/b")), W::set({})});
        },
    };
    const AssemblyRun run = assemble_cut(axioms, one_slice(axioms.size()));
    const AssembledProgram& a = expect_assembled(run);
    ASSERT_TRUE(run.outcome.assembled);
    int complements = 0;
    for (const auto& clause : a.program.clauses) {
        // A complement clause is recognised by shape: no head and exactly two body atoms, which
        // says that both cannot hold together.
        if (!clause.head.empty() || clause.body.size() != 2) continue;
        // A set ignores the order of the two atoms. If both were of one kind it would have a
        // single element and match neither pair below.
        std::set<rules::PredicateKind> kinds = {a.program.predicates[clause.body[0].predicate_id].kind,
                                                a.program.predicates[clause.body[1].predicate_id].kind};
        using K = rules::PredicateKind;
        if (kinds == std::set<K>{K::data_role, K::negated_data_role} ||
            kinds == std::set<K>{K::object_role, K::negated_object_role})
            ++complements;
    }
    // One clause for the data property and one for the object property. The loop compares only
    // predicate kinds, which is enough because each kind of property occurs once in the axioms.
    EXPECT_EQ(complements, 2);
    EXPECT_EQ(a.program.negative_facts.size(), 2u);
}

TEST(PermanentProgramEndToEnd, SourcesAssemblyCannotCarryAreUserErrors) {
    struct Case {
        const char* name;
        std::vector<Axiom> axioms;
        // Empty when the axioms alone cause the refusal; assemble_cut then leaves the merged
        // program as it is.
        std::function<void(NamedClassProgram&)> adjust;
        std::string message;
    };
    const std::vector<Case> cases = {
        // The profile check refuses it before a compile; compiled anyway,
        // it reaches assembly with an identity that drops its language.
        {"an xsd:string literal with a language",
         {[](W& w) { return data_assertion(w, "d", "a", literal(w, "abc", xsd("string"), "en")); }},
         {},
         "permanent-program source semantics require a datatype semantic phase for non-default ranges or literals"},
        {"an unsupported extension",
         {[](W& w) { return range_axiom(w, "d", datatype(w, xsd("integer"))); }},
         [](NamedClassProgram& p) { p.evidence.rules = true; },
         "permanent-program source semantics contain an unsupported extension"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const AssemblyRun run = assemble_cut(c.axioms, one_slice(c.axioms.size()), c.adjust);
        // Makes sure that every step before assembly succeeded, so the code and message below are
        // assembly's own and not the defaults of an outcome that was never set.
        ASSERT_EQ(run.failure, "");
        EXPECT_FALSE(run.outcome.assembled);
        EXPECT_EQ(run.outcome.code, "NATIVE_ENCODED_VIEW_INVALID");
        EXPECT_EQ(run.outcome.message, c.message);
    }
}

}  // namespace permanent_program_datatypes_test
}  // namespace tarnwick::encoded::permanent_program
