// A named-class slice compiled the way the slice programs compile it
// (symbol extraction, the object-role and data-property signatures, then
// the named-class compile), over either view, and texts of the resulting
// program: a transcript in canonical JSON to compare two programs line by
// line, and a compact text to state a known program. Shared by the tests,
// the fuzz target and the benchmark.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "encoded/named_classes/driver/driver.hpp"
#include "encoded/roles/data_roles.hpp"
#include "encoded/roles/object_roles.hpp"
#include "encoded/symbols/extraction.hpp"
#include "encoded_document_writer.hpp"
#include "rules/ir_json.hpp"

namespace tarnwick::encoded::named_classes::testing {


// A compiled slice: the symbols it was compiled from, and the program or
// the first error's message.
struct CompiledSlice {
    // The context built below holds a pointer to this member, so the slice must stay alive and in
    // place while a context taken from it is in use.
    symbols::EntitySeed seed;
    std::vector<uint32_t> reducible;
    std::vector<uint8_t> literal_flags;
    roles::ObjectRoleSignature objects;
    roles::DataPropertySignature data;
    // Set only when every stage of compile_slice succeeded; each early return leaves it empty and
    // fills the failure text instead, so test this before reading the program.
    std::optional<emission::NamedClassProgram> program;
    std::string failure;

    // Call this only after the seed, the reducible identifiers and the literal flags are filled,
    // as compile_slice does, because the context is built from their state at the call.
    SliceSymbolContext context() const { return SliceSymbolContext{&seed, reducible, literal_flags}; }
};

// Accepts both error shapes, a message() function or a plain message field. The test is made at
// compile time on a template parameter, so the branch that does not fit the type is discarded and
// need not compile.
template <class E>
std::string error_text(const E& error) {
    if constexpr (requires { error.message(); }) return std::string(error.message());
    else return error.message;
}

// Runs the stages in order and stops at the first that fails. Extraction and role errors are
// prefixed "symbols: " and "roles: ", while an error of the class compile keeps its bare message,
// so a test can tell which stage refused the input.
template <class View>
CompiledSlice compile_slice(const EncodedView<View>& view, AnonymousScopeMaps maps = {},
                            const DefinitionNamespace& ns = std::nullopt, const NamedClassLimits& limits = {}) {
    CompiledSlice out;
    auto extracted = symbols::extract_document_symbols<View>(view);
    if (!extracted.ok()) {
        out.failure = "symbols: " + error_text(extracted.error());
        return out;
    }
    out.seed = std::move(*extracted);
    // Every extracted entity counts as reducible here, in the order of the symbol table.
    for (const auto& e : out.seed.entity_symbols.values) out.reducible.push_back(e.identifier);
    // One flag per node of the view, all set, so the vector can be indexed by node whether or not
    // that node is a literal.
    out.literal_flags.assign(view.node_count, 1);
    auto objects = roles::compile_object_role_symbols(out.seed);
    auto data = roles::compile_data_property_symbols(out.seed);
    // Both role compiles have already run at this point. If both failed, the object-role error is
    // the one reported.
    if (!objects.ok() || !data.ok()) {
        out.failure = "roles: " + (objects.ok() ? error_text(data.error()) : error_text(objects.error()));
        return out;
    }
    out.objects = std::move(*objects);
    out.data = std::move(*data);
    // The seed was moved into the result before this call, so the context points at its final
    // place and not at the extraction's temporary.
    auto program = driver::compile_named_classes(view, out.context(), out.objects, out.data, maps, ns, limits);
    if (!program.ok()) {
        out.failure = program.error().message;
        return out;
    }
    out.program = std::move(*program);
    return out;
}

// The callback writes one value through a writer bound to the local string, and the writer is
// finished before that string is returned.
inline std::string json_of(auto&& write) {
    std::string out;
    rules::IrJsonWriter w(out);
    write(w);
    (void)w.finish();
    return out;
}

inline std::string fact_json(const emission::GroundFact& fact) {
    // The JSON writer is given a ground atom, so the fact's predicate, terms and provenance are
    // repacked as one; a field added to the fact would have to be carried over here to show in the
    // text.
    const rules::GroundAtom atom{fact.predicate_id, fact.terms, fact.provenance_ids};
    return json_of([&](rules::IrJsonWriter& w) { w.ground_atom(atom); });
}

// The clauses of a program in its order, one canonical text each.
inline std::vector<std::string> clause_texts(const emission::NamedClassProgram& p) {
    std::vector<std::string> out;
    for (const rules::DLClause& c : p.clauses) out.push_back(json_of([&](rules::IrJsonWriter& w) { w.clause(c); }));
    return out;
}
inline std::vector<std::string> fact_texts(const std::vector<emission::GroundFact>& facts) {
    std::vector<std::string> out;
    for (const emission::GroundFact& f : facts) out.push_back(fact_json(f));
    return out;
}

// Everything a program states except the work and owned-byte counters:
// domains, signatures, predicates, provenance, clauses, facts, counts.
inline std::vector<std::string> program_transcript(const emission::NamedClassProgram& p) {
    std::vector<std::string> out;
    // Each line starts with a label for its section, so a mismatch between two transcripts names
    // the part that differs.
    auto domain = [&](const char* name, const rules::SymbolDomain& d) {
        out.push_back(std::string(name) + " " + json_of([&](rules::IrJsonWriter& w) { w.symbol_domain(d); }));
    };
    domain("entities", p.entities.domain);
    domain("classes", p.classes.domain);
    domain("data ranges", p.data_ranges);
    domain("individuals", p.individuals.domain);
    domain("source literals", p.literals.source_literals);
    domain("data values", p.literals.data_values);
    for (const auto& e : p.declared_entities)
        out.push_back("declared " + e.kind + " " + e.iri + " " + std::to_string(e.entity_id));
    // The suffix appears only for declared entries, so a change of that flag alone changes the
    // line.
    for (const auto& e : p.classes.class_signature)
        out.push_back("class signature " + std::to_string(e.class_expression_id) + " " + std::to_string(e.entity_id) +
                      (e.declared ? " declared" : ""));
    for (const auto& e : p.individuals.individual_signature)
        out.push_back("individual signature " + std::to_string(e.individual_id) + " " + std::to_string(e.entity_id));
    // Class symbol 4 with members 7 and 9 gives "nominal 4: 7 9"; with no members the line ends at
    // the colon.
    for (const auto& b : p.object_nominals) {
        std::string line = "nominal ";
        line += std::to_string(b.class_symbol);
        line += ':';
        for (uint32_t m : b.members) {
            line += ' ';
            line += std::to_string(m);
        }
        out.push_back(line);
    }
    for (uint32_t i : p.named_individuals) out.push_back("named individual " + std::to_string(i));
    for (const auto& d : p.defined_datatypes)
        out.push_back("defined datatype " + std::to_string(d.defined) + " " + std::to_string(d.range));
    // The whole registry goes on one line, unlike provenance, clauses and facts, which get a line
    // per entry.
    out.push_back("predicates " + json_of([&](rules::IrJsonWriter& w) { w.predicate_registry(p.predicates.predicates); }));
    for (const auto& e : p.provenance.entries)
        out.push_back("provenance " + json_of([&](rules::IrJsonWriter& w) { w.provenance_entry(e); }));
    for (const std::string& c : clause_texts(p)) out.push_back("clause " + c);
    for (const std::string& f : fact_texts(p.positive_facts)) out.push_back("fact " + f);
    for (const std::string& f : fact_texts(p.negative_facts)) out.push_back("negative fact " + f);
    std::string flags = "evidence";
    // The byte is promoted to an integer, so it prints as a number and not as a character: bytes 1
    // and 0 give "evidence 1 0".
    for (uint8_t b : p.evidence.bytes()) flags += " " + std::to_string(b);
    out.push_back(flags);
    out.push_back("roots " + std::to_string(p.compiled_roots) + " compiled, " + std::to_string(p.deferred_roots) +
                  " deferred");
    return out;
}

// The last segment of an IRI display ("class:http://x/A" is "A").
inline std::string short_display(std::string_view display) {
    // Generated classes all shorten to the same word, so two of them in one program look alike in
    // the compact text; use the transcript where they must be told apart.
    if (display.starts_with("class:urn:tarnwick:generated")) return "gen";
    // A generated datatype: its reading and the first hex digits of its
    // digest, enough to tell the few of one small program apart.
    if (display.starts_with("datatype:urn:tarnwick:generated")) {
        // The matched prefix contains colons, so this search always finds one. A digest of
        // "ab12cd" after ":negative:" gives "dgen-ab12".
        const size_t cut = display.find_last_of(':');
        const bool negative = display.find(":negative:") != std::string_view::npos;
        return std::string(negative ? "dgen-" : "dgen+") + std::string(display.substr(cut + 1, 4));
    }
    const size_t cut = display.find_last_of("/#");
    return std::string(display.substr(cut == std::string_view::npos ? 0 : cut + 1));
}

// A readable text of a program's clauses and facts, every predicate named
// by its kind and what it stands for, so that a table can state a known
// program and a wrong order or identifier shows: "concept:A(x0) ->
// concept:B(x0) @1".
struct CompactWriter {
    // Both members are references, so the slice and the program must outlive the writer.
    const CompiledSlice& slice;
    const emission::NamedClassProgram& p;

    std::string predicate(uint32_t id) const {
        // The identifier is used as a position in the registry; one past its end throws instead of
        // giving a wrong name.
        const rules::Predicate& pred = p.predicates.predicates.at(id);
        std::string out(rules::predicate_kind_word(pred.kind));
        if (pred.symbol_id) {
            // Class and data-range symbols are numbered in separate tables, so the predicate's
            // kind must pick the table before the identifier means anything.
            const bool range = pred.kind == rules::PredicateKind::data_range ||
                               pred.kind == rules::PredicateKind::negated_data_range;
            const auto& values = range ? p.data_ranges.values : p.classes.domain.values;
            out += ":" + short_display(values.at(*pred.symbol_id).display);
        }
        if (pred.role_id) {
            // Role names come from the slice's signatures, not from the program. A new predicate
            // kind over data properties must be added here, or its identifier would be looked up
            // among the object roles.
            const bool data = pred.kind == rules::PredicateKind::data_role ||
                              pred.kind == rules::PredicateKind::negated_data_role ||
                              pred.kind == rules::PredicateKind::at_least_data;
            const auto& values = data ? slice.data.symbols.values : slice.objects.symbols.values;
            out += ":" + short_display(values.at(*pred.role_id).display);
        }
        // A cardinality of 2 with annotations 0 and 3 adds "#2.0.3".
        if (pred.cardinality) out += "#" + std::to_string(*pred.cardinality);
        for (uint32_t a : pred.annotation) out += "." + std::to_string(a);
        return out;
    }
    std::string term(const rules::Term& t) const {
        // The letter shows the sort: x for an object variable, y for a data variable.
        if (const auto* v = std::get_if<rules::Variable>(&t))
            return (v->sort == rules::ProgramSort::object ? "x" : "y") + std::to_string(v->index);
        if (const auto* i = std::get_if<rules::IndividualTerm>(&t))
            return short_display(p.individuals.domain.values.at(i->individual_id).display);
        // Data constants print their identity number, not their value, as in "d5".
        return "d" + std::to_string(std::get<rules::DataConstant>(t).data_identity_id);
    }
    // A template so that clause arguments and fact terms share one rendering.
    template <class Terms>
    std::string atom(uint32_t predicate_id, const Terms& terms) const {
        std::string out = predicate(predicate_id) + "(";
        for (size_t i = 0; i < terms.size(); ++i) out += (i ? ", " : "") + term(terms[i]);
        return out + ")";
    }
    static std::string ids(const rules::IdList& list) {
        std::string out;
        for (uint32_t id : list) out += " @" + std::to_string(id);
        return out;
    }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        for (const rules::DLClause& c : p.clauses) {
            std::string line;
            // Body atoms are joined by commas and head atoms by bars. An empty head leaves the
            // line ending in "->" before any provenance, and an empty body leaves it starting with
            // " ->".
            for (size_t i = 0; i < c.body.size(); ++i)
                line += (i ? ", " : "") + atom(c.body[i].predicate_id, c.body[i].arguments);
            line += " ->";
            for (size_t i = 0; i < c.head.size(); ++i)
                line += (i ? " | " : " ") + atom(c.head[i].predicate_id, c.head[i].arguments);
            out.push_back(line + ids(c.provenance_ids));
        }
        for (const emission::GroundFact& f : p.positive_facts)
            out.push_back("fact " + atom(f.predicate_id, f.terms) + ids(f.provenance_ids));
        // Negative facts carry the same "fact" prefix and follow the positive ones, so the
        // predicate's own text has to show the difference.
        for (const emission::GroundFact& f : p.negative_facts)
            out.push_back("fact " + atom(f.predicate_id, f.terms) + ids(f.provenance_ids));
        return out;
    }
};

}  // namespace tarnwick::encoded::named_classes::testing
